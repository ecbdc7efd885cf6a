// "/api/open-link", "/api/open-data" and "/api/autostart": the desktop shell.
#include "platform/shell.h"
#include "api/endpoints.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/utf8.h"
#include "store/store.h"

namespace tallox::endpoint {

Result<Reply> openLink(API&, const ApiRequest& req) {
  std::string url;
  if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("url", url); })) return fail(err);
  if (!startsWith(url, "https://") && !startsWith(url, "mailto:")) {
    return fail(T("nepovolený odkaz"));
  }
  if (Error err = platform::openWithShell(url)) return fail(err);
  return Reply(okAnswer());
}

Result<Reply> openData(API& api, const ApiRequest&) {
  Store& st = api.store();
  auto folder = st.pcDir(st.pc());
  // A missing or empty folder fails without calling the shell.
  if (!folder || folder->empty()) return fail(format(T("nelze otevřít %s"), ""));
  if (Error err = platform::openWithShell(*folder)) return fail(err);
  return Reply(okAnswer());
}

Result<Reply> autostart(API&, const ApiRequest& req) {
  if (req.method == "POST") {
    bool on = false;
    if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("on", on); })) return fail(err);
    if (Error err = platform::setAutostart(on)) return fail(err);
  }
  // The state is read back after any change, so GET and POST both report what the platform now
  // says. "supported" is always true.
  platform::AutostartState s = platform::autostartState();
  Json j = Json::object();
  j["current"] = s.current;
  j["on"] = s.on;
  j["supported"] = true;
  return Reply(std::move(j));
}

}  // namespace tallox::endpoint

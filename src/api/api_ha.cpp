// "/api/ha", "/api/ha/test", "/api/ha/home" and "/api/ha/status": the Home
// Assistant connection of this PC, a test send, the home network and the
// publisher's status. No answer ever carries the password or the WireGuard
// text.
#include "api/endpoints.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/limits.h"
#include "core/utf8.h"
#include "ha/ha.h"
#include "platform/net.h"
#include "store/store.h"

namespace tallox {

namespace {

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n\f\v");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(a, b - a + 1);
}

// The answer of every request but the status poll.
Json haResp(API& api) {
  Store& st = api.store();
  HAConfig c = st.GetHAConfig();
  const bool hasPassword = !c.Password.empty();
  const bool hasWG = !trimmed(c.WGConf).empty();
  std::string wgInfo;
  if (hasWG) {
    auto conf = parseWGConf(c.WGConf);
    wgInfo = conf ? "Endpoint " + conf->Endpoint + " · adresa " + conf->Addresses.front().String()
                  : "Chyba: " + conf.error().message();
  }
  auto [direct, reason] = autoDirect(c);
  HAStatus status = api.haStatus();
  std::vector<HAEntity> entities = Entities(c);
  const std::string topic = topicBase(c, st.pc());
  c.Password.clear();
  c.WGConf.clear();

  Json j = recordToJson(c);
  j["hasPassword"] = hasPassword;
  j["hasWG"] = hasWG;
  j["wgInfo"] = wgInfo;
  j["status"] = toJson(status, true);
  Json list = Json::array();
  for (const HAEntity& e : entities) list.push_back(toJson(e));
  j["entities"] = std::move(list);
  j["pcName"] = st.pcName();
  j["topic"] = topic;
  j["netNow"] = reason;
  j["netDirect"] = direct;
  return j;
}

}  // namespace

namespace endpoint {

Result<Reply> ha(API& api, const ApiRequest& req) {
  Store& st = api.store();
  if (req.method != "POST") return Reply(haResp(api));

  auto doc = decode(req);
  if (!doc) return fail(doc.error());
  // a fresh record: what the request leaves out is empty
  HAConfig in;
  in.Port = 0;
  in.Scope.clear();
  in.Mode.clear();
  in.Prefix.clear();
  bool keepPassword = false, keepWG = false;
  int64_t port = 0;
  if (*doc) {
    Json body = **doc;
    // any whole number is a port here: one out of range is replaced below
    if (body.is_object() && body.contains("port") && body["port"].is_number_integer()) {
      port = body["port"].get<int64_t>();
      body.erase("port");
    }
    FieldReader r(body);
    readFields(r, in);
    r.get("keepPassword", keepPassword).get("keepWG", keepWG);
    if (!r.ok()) return fail(r.error());
  }

  // Secrets are refused when too long (a cut one would fail later, unseen);
  // the other texts are cut.
  if (!keepPassword && in.Password.size() > limits::kPasswordBytes) {
    return fail(format(T("Heslo je příliš dlouhé (nejvýš %d bajtů)"), limits::kPasswordBytes));
  }
  if (!keepWG && in.WGConf.size() > limits::kWGConfBytes) {
    return fail(format(T("Konfigurace WireGuard je příliš dlouhá (nejvýš %d bajtů)"),
                       limits::kWGConfBytes));
  }
  in.Host = utf8Prefix(trimmed(in.Host), limits::kHostChars);
  in.User = utf8Prefix(in.User, limits::kMQTTUserChars);
  in.Name = utf8Prefix(in.Name, limits::kHANameChars);
  in.Prefix = utf8Prefix(in.Prefix, limits::kTopicPrefixChars);
  in.Scope = utf8Prefix(in.Scope, limits::kChoiceChars);
  in.Mode = utf8Prefix(in.Mode, limits::kChoiceChars);

  HAConfig stored = st.GetHAConfig();
  // the remembered home belongs to the stored broker: a new broker, a new home
  in.HomeMAC = in.Host == trimmed(stored.Host) ? stored.HomeMAC : "";
  in.Port = port < 1 || port > 65535 ? 1883 : static_cast<int>(port);
  if (!keepWG && !trimmed(in.WGConf).empty()) {
    if (auto conf = parseWGConf(in.WGConf); !conf) {
      return fail("WireGuard konfigurace: " + conf.error().message());
    }
  }
  if (Error e = st.SaveHAConfig(in, keepPassword, keepWG)) return fail(e);
  return Reply(haResp(api));
}

Result<Reply> haTest(API& api, const ApiRequest&) {
  if (Publisher* p = api.ha()) p->Test();
  return Reply(haResp(api));
}

Result<Reply> haHome(API& api, const ApiRequest& req) {
  Store& st = api.store();
  std::string action;
  if (Error e = decodeInto(req, [&](FieldReader& r) { r.get("action", action); })) {
    return fail(e);
  }
  if (action == "forget") {
    if (Error e = st.SetHomeMAC("")) return fail(e);
    return Reply(haResp(api));
  }
  HAConfig c = st.GetHAConfig();
  auto server = platform::parseIP(trimmed(c.Host));
  if (!server) return fail(T("Adresa MQTT serveru musí být IP adresa"));
  auto local = platform::localAddrTowards(*server);
  if (!local || !same24(*local, *server)) {
    return fail(format(T("Server %s teď není v místní síti tohoto PC – zapamatovat jde jen doma"),
                       server->String()));
  }
  auto mac = arpMAC(*server);
  if (!mac) {
    return fail(
        format(T("Server %s v místní síti neodpovídá – je PC opravdu doma?"), server->String()));
  }
  if (Error e = st.SetHomeMAC(*mac)) return fail(e);
  return Reply(haResp(api));
}

Result<Reply> haStatus(API& api, const ApiRequest&) {
  return Reply(toJson(api.haStatus(), true));
}

}  // namespace endpoint

}  // namespace tallox

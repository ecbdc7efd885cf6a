// "/api/import/scan", "/api/import/apply" and "/api/import/remove": the
// import of past work from the system's power log.
#include "import/import.h"
#include "api/endpoints.h"
#include "core/clock.h"

namespace tallox {
namespace endpoint {

Result<Reply> importScan(API& api, const ApiRequest& req) {
  std::string from;
  if (Error err = decodeInto(req, [&from](FieldReader& r) { r.get("from", from); })) {
    return fail(err);
  }
  auto preview = api.importer().Scan(importFrom(from, nowUnix()));
  if (!preview) return fail(preview.error());
  // a log that cannot be read is the preview's "error", not a failed request
  return Reply(recordToJson(*preview));
}

Result<Reply> importApply(API& api, const ApiRequest&) {
  auto applied = api.importer().Apply();
  if (!applied) return fail(applied.error());
  Json j = Json::object();
  j["ok"] = true;
  j["secs"] = applied->secs;
  j["segs"] = applied->segs;
  return Reply(std::move(j));
}

Result<Reply> importRemove(API& api, const ApiRequest&) {
  auto removed = api.importer().Remove();
  if (!removed) return fail(removed.error());
  Json j = Json::object();
  j["removed"] = *removed;
  return Reply(std::move(j));
}

}  // namespace endpoint
}  // namespace tallox

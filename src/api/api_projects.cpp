// The project endpoints: the catalogue, starting and stopping, the offered
// resumption and a project's recorded time.
#include "api/endpoints.h"
#include "core/i18n.h"
#include "projects/projects.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace tallox::endpoint {

Result<Reply> projectSave(API& api, const ApiRequest& req) {
  Project in;
  if (Error err = decodeRecord(req, in)) return fail(err);
  auto saved = SaveProject(api.store(), in);
  if (!saved) return fail(saved.error());
  // Archiving the project that is counting also stops the tracker.
  if (saved->Archived && api.tracker().Active() == saved->ID) api.tracker().SetActive("");
  return Reply(recordToJson(*saved));
}

Result<Reply> projectDelete(API& api, const ApiRequest& req) {
  std::string id;
  if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("id", id); })) return fail(err);
  if (id == kOfficeProject) return fail(T("Vestavěný projekt nejde smazat"));
  // The empty-id check keeps an id-less request from matching the "" that Active holds when
  // nothing runs.
  if (!id.empty() && api.tracker().Active() == id) api.tracker().SetActive("");
  if (Error err = DeleteProject(api.store(), id)) return fail(err);
  // The offer is dropped only after the delete has succeeded.
  api.dropResumeAsk(id);
  return Reply(okAnswer());
}

Result<Reply> projectStart(API& api, const ApiRequest& req) {
  std::string id;
  if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("id", id); })) return fail(err);
  if (Error err = api.StartProject(id)) return fail(err);
  return Reply(activeAnswer(api.tracker().Active()));
}

Result<Reply> projectStop(API& api, const ApiRequest&) {
  api.setResumeAsk("");
  api.tracker().SetActive("");
  return Reply(activeAnswer(""));
}

Result<Reply> projectResume(API& api, const ApiRequest& req) {
  bool accept = false;
  if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("accept", accept); })) {
    return fail(err);
  }
  // The offer is taken whether accepted or declined, so a refusal clears it as well; accepting
  // with no offer only reports the active project.
  std::string offered = api.takeResumeAsk();
  if (accept && !offered.empty()) {
    if (Error err = api.StartProject(offered)) return fail(err);
  }
  return Reply(activeAnswer(api.tracker().Active()));
}

Result<Reply> projectSegmentDelete(API& api, const ApiRequest& req) {
  Store& st = api.store();
  std::string id;
  int64_t s = 0, e = 0;
  if (Error err =
          decodeInto(req, [&](FieldReader& r) { r.get("id", id).get("s", s).get("e", e); })) {
    return fail(err);
  }
  // An empty or reversed range, such as s = e, is refused.
  if (s >= e) return fail(T("neplatný úsek"));
  auto [liveID, liveSeg] = api.tracker().LiveProject();
  // Refused when the live segment of this project began before e; for example, a start at 100 with
  // e = 150 is refused, while e = 100 passes.
  if (liveSeg && liveID == id && liveSeg->S < e) {
    return fail(T("Právě běžící úsek nejde smazat – nejdřív zastav projekt."));
  }
  // another PC's time lies in that PC's folder; removing nothing is no success
  if (PCProjectSegments(st, st.pc(), id, s, e).empty()) {
    return fail(T("Tento úsek nezapsalo toto PC – smazat ho jde jen na PC, které ho zapsalo."));
  }
  // Reached only after this PC's folder has shown at least one segment of the project in the
  // range.
  if (Error err = RemoveProjRange(st, st.pc(), id, s, e)) return fail(err);
  return Reply(okAnswer());
}

}  // namespace tallox::endpoint

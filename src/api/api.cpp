/*
 * Binds the local API's paths to their endpoints and runs them. Register installs every route of a
 * static table on the server, Call finds one by exact path for in-process use, and both go through
 * run, which calls the endpoint and then, only for a successful changing request, fires the
 * route's tray-refresh and kick signals in that order. The API object also holds the offered
 * project resumption under a mutex, and StartProject clears that offer once a project is selected.
 */
#include "api/api.h"

#include "api/endpoints.h"
#include "ha/ha.h"
#include "import/import.h"
#include "projects/projects.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace tallox {

const std::vector<Route>& apiRoutes() {
  using namespace endpoint;
  // Built once on first use and kept for the process, so the route references captured in Register
  // stay valid.
  static const std::vector<Route> routes{
      // path, which requests change, endpoint, signals after a successful change
      {"/api/state", Use::Read, state, kNoSignal},
      {"/api/settings", Use::PostChanges, settings, kKick},
      {"/api/holidays", Use::PostChanges, holidays, kNoSignal},
      {"/api/segment/delete", Use::Change, segmentDelete, kKick},
      {"/api/day", Use::Change, day, kKick},
      {"/api/pc", Use::PostChanges, pc, kTrayRefresh | kKick},
      {"/api/projects/save", Use::Change, projectSave, kTrayRefresh | kKick},
      {"/api/projects/delete", Use::Change, projectDelete, kTrayRefresh | kKick},
      {"/api/project/start", Use::Change, projectStart, kTrayRefresh},
      {"/api/project/stop", Use::Change, projectStop, kTrayRefresh},
      {"/api/project/resume", Use::Change, projectResume, kTrayRefresh},
      {"/api/project/segment/delete", Use::Change, projectSegmentDelete, kKick},
      {"/api/export", Use::Change, exportReport, kNoSignal},
      {"/api/open-link", Use::Change, openLink, kNoSignal},
      {"/api/open-data", Use::Change, openData, kNoSignal},
      {"/api/autostart", Use::PostChanges, autostart, kNoSignal},
      {"/api/ha", Use::PostChanges, ha, kKick},
      {"/api/ha/test", Use::Change, haTest, kNoSignal},
      {"/api/ha/home", Use::Change, haHome, kKick},
      {"/api/ha/status", Use::Read, haStatus, kNoSignal},
      {"/api/import/scan", Use::Change, importScan, kNoSignal},
      {"/api/import/apply", Use::Change, importApply, kKick},
      {"/api/import/remove", Use::Change, importRemove, kKick},
  };
  return routes;
}

Error decodeInto(const ApiRequest& req, const std::function<void(FieldReader&)>& read) {
  auto doc = decode(req);
  if (!doc) return doc.error();
  // A request without a document returns success without calling read, so the fields keep the
  // defaults the caller gave them.
  if (!*doc) return {};
  FieldReader r(**doc);
  read(r);
  if (!r.ok()) return Error(r.error());
  return {};
}

Json okAnswer() {
  Json j = Json::object();
  j["ok"] = true;
  return j;
}

Json activeAnswer(const std::string& id) {
  Json j = Json::object();
  j["active"] = id;
  return j;
}

API::API(Store& st, Tracker& tr, ApiLinks links) : st_(st), tr_(tr), links_(std::move(links)) {
  // Without an importer in the links, one is made on the system's power log.
  if (!links_.importer) links_.importer = std::make_shared<Importer>(st_, systemPowerSource());
}

void API::Register(ApiServer& server) {
  for (const Route& r : apiRoutes()) {
    server.route(r.path, [this, &r](const ApiRequest& req) { return run(r, req); });
  }
}

Result<Reply> API::Call(const std::string& path, const ApiRequest& req) {
  for (const Route& r : apiRoutes()) {
    if (path == r.path) return run(r, req);
  }
  return fail("404 page not found");
}

Result<Reply> API::run(const Route& route, const ApiRequest& req) {
  Result<Reply> out = route.handler(*this, req);
  // For example, a GET to "/api/settings" (PostChanges) counts as a read and sends nothing, while
  // a POST there sends kKick.
  bool changed =
      route.use == Use::Change || (route.use == Use::PostChanges && req.method == "POST");
  if (out && changed) {
    if ((route.signals & kTrayRefresh) && links_.trayRefresh) links_.trayRefresh();
    if ((route.signals & kKick) && links_.kick) links_.kick();
  }
  return out;
}

HAStatus API::haStatus() const {
  return links_.ha ? links_.ha->Status() : HAStatus{};
}

std::string API::ResumeAsk() {
  std::lock_guard<std::mutex> lk(mu_);
  return resumeAsk_;
}

void API::setResumeAsk(const std::string& id) {
  std::lock_guard<std::mutex> lk(mu_);
  resumeAsk_ = id;
}

std::string API::takeResumeAsk() {
  std::lock_guard<std::mutex> lk(mu_);
  std::string offered;
  // The swap leaves the offer empty, so a second take returns "".
  offered.swap(resumeAsk_);
  return offered;
}

void API::dropResumeAsk(const std::string& id) {
  std::lock_guard<std::mutex> lk(mu_);
  if (resumeAsk_ == id) resumeAsk_.clear();
}

Error API::StartProject(const std::string& id) {
  // The offer is cleared and the tracker switched only after SelectProject succeeds; on its error
  // neither changes.
  if (Error e = SelectProject(st_, id)) return e;
  setResumeAsk("");
  tr_.SetActive(id);
  return {};
}

}  // namespace tallox

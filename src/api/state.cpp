// "/api/state": everything the page draws, computed afresh on each call.
#include "api/endpoints.h"
#include "core/clock.h"
#include "core/localtime.h"
#include "core/version.h"
#include "ha/ha.h"
#include "platform/eventlog.h"
#include "projects/projects.h"
#include "stats/calendar.h"
#include "stats/month.h"
#include "stats/summary.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace tallox::endpoint {

Result<Reply> state(API& api, const ApiRequest& req) {
  Store& st = api.store();
  Tracker& tr = api.tracker();
  const int64_t now = nowUnix();
  // one reading of the store: the PC list once, the change-watch trusted
  Store::Reading reading(st);
  // An explicit scope is remembered for later calls. Without one, the remembered scope is used,
  // and "this" if none has been stored.
  std::string scope = req.param("scope");
  if (!scope.empty()) {
    st.SetLastScope(scope);
  } else {
    scope = st.LastScope();
    if (scope.empty()) scope = "this";
  }
  LocalDate today = localDate(now);
  int year = today.year, month = today.month;
  // A month parameter that does not parse is ignored, and the current local month is shown.
  if (auto m = parseMonthKey(req.param("month"))) {
    year = m->year;
    month = m->month;
  }
  Settings settings = st.GetSettings();
  // Used only to derive the prev and next keys below.
  int64_t monthStart = localInstant(year, month, 1);
  std::optional<int64_t> running = tr.Running();
  bool haEnabled = st.HAEnabled();
  PCSettings pcs = st.GetPCSettings();
  bool projectMode = pcs.Mode == "projects";
  std::string view = req.param("view");
  // Any view value other than "office" or "projects" follows this PC's mode.
  if (view != "office" && view != "projects") view = projectMode ? "projects" : "office";
  std::string proj = req.param("proj");

  // The office month is built even when the projects view is shown, because the forecast can reuse
  // it.
  MonthView office = buildMonth(st, scope, year, month, now, settings.HoursPerDay);
  Summary sum = summarize(st, scope, now);
  MonthView shown = view == "projects" ? buildProjectMonth(st, proj, year, month, now) : office;
  // The forecast always covers the current month. Viewing an earlier month makes a second
  // buildMonth for today's year and month.
  Forecast fc =
      office.IsCurrent
          ? ForecastOf(office)
          : ForecastOf(buildMonth(st, scope, today.year, today.month, now, settings.HoursPerDay));
  std::string active = tr.Active();

  Json j = jsonObject(32);
  j["version"] = kVersion;
  j["pc"] = st.pc();
  j["pcName"] = st.pcName();
  Json pcList = Json::array();
  for (const PCInfo& p : st.PCs()) pcList.push_back(recordToJson(p));
  j["pcs"] = std::move(pcList);
  j["scope"] = scope;
  j["scopeName"] = st.ScopeName(scope);
  j["month"] = toJson(shown);
  j["summary"] = toJson(sum);
  j["settings"] = recordToJson(settings);
  j["now"] = now;
  j["nowMin"] = minutesOfDay(now);
  j["running"] = running.has_value();
  j["waiting"] = tr.Waiting();
  j["forecast"] = toJson(fc);
  // "since" is 0 when nothing is running.
  j["since"] = running.value_or(0);
  // "error" is present only while the tracker reports a last error.
  if (std::string err = tr.LastError(); !err.empty()) j["error"] = err;
  j["ha"] = toJson(api.haStatus(), false);
  j["haEnabled"] = haEnabled;
  j["earliest"] = st.EarliestMonth(st.pc());
  j["dataDir"] = st.dir();
  // Both keys are derived from the first of the viewed month, so viewing January gives the
  // previous year's December as prev.
  j["prev"] = monthKeyOf(addMonths(monthStart, -1));
  j["next"] = monthKeyOf(addMonths(monthStart, 1));
  j["pcSet"] = pcResp(st);
  j["view"] = view;
  j["proj"] = proj;
  Json projects = Json::array();
  for (const ProjectStat& p : ProjectStats(st, now, active)) projects.push_back(recordToJson(p));
  j["projects"] = std::move(projects);
  j["active"] = active;
  // The resume offer is sent only in project mode; otherwise it is an empty string.
  j["askResume"] = projectMode ? api.ResumeAsk() : "";
  // which log imported segments came from, for the page's wording
  j["systemLog"] = platform::systemLog() == platform::SystemLog::Journal ? "journal" : "eventlog";
  return Reply(std::move(j));
}

}  // namespace tallox::endpoint

#include "api/api.h"

#include <algorithm>

#include "core/clock.h"
#include "core/format.h"
#include "core/holiday_codes.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/utf8.h"
#include "core/version.h"
#include "platform/shell.h"
#include "projects/projects.h"
#include "report/pdf.h"
#include "stats/calendar.h"
#include "stats/holidays.h"
#include "stats/month.h"
#include "stats/summary.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace tallox {

namespace {

// Decodes a body into the fields that `read` takes from it. No body, or only
// white space, leaves every field at its zero value.
Error decodeInto(const ApiRequest& req, const std::function<void(FieldReader&)>& read) {
  auto doc = decode(req);
  if (!doc) return doc.error();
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

// "H:MM" of a minute value of the day.
std::string hmText(int64_t minutes) {
  if (minutes < 0) return "-" + hmText(-minutes);
  return format("%d:%02d", minutes / 60, minutes % 60);
}

Json pcInfoToJson(const PCInfo& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["version"] = p.version;
  j["lastSeen"] = p.lastSeen;
  return j;
}

}  // namespace

Json toJson(const HAStatus& s, bool withLog) {
  Json j = Json::object();
  j["state"] = s.State;
  j["msg"] = s.Msg;
  j["via"] = s.Via;
  j["lastOK"] = s.LastOK;
  if (withLog && !s.Log.empty()) {
    Json log = Json::array();
    for (const auto& line : s.Log) log.push_back(line);
    j["log"] = std::move(log);
  } else {
    j["log"] = nullptr;
  }
  return j;
}

API::API(Store& st, Tracker& tr, ApiLinks links) : st_(st), tr_(tr), links_(std::move(links)) {}

void API::kick() {
  if (links_.kick) links_.kick();
}

void API::trayRefresh() {
  if (links_.trayRefresh) links_.trayRefresh();
}

std::string API::ResumeAsk() {
  std::lock_guard<std::mutex> lk(mu_);
  return resumeAsk_;
}

void API::setResumeAsk(const std::string& id) {
  std::lock_guard<std::mutex> lk(mu_);
  resumeAsk_ = id;
}

void API::Register(ApiServer& server) {
  auto add = [&](const char* path, Result<Reply> (API::*fn)(const ApiRequest&)) {
    server.route(path, [this, fn](const ApiRequest& r) { return (this->*fn)(r); });
  };
  add("/api/state", &API::state);
  add("/api/settings", &API::settings);
  add("/api/holidays", &API::holidays);
  add("/api/segment/delete", &API::segmentDelete);
  add("/api/day", &API::day);
  add("/api/pc", &API::pc);
  add("/api/projects/save", &API::projectSave);
  add("/api/projects/delete", &API::projectDelete);
  add("/api/project/start", &API::projectStart);
  add("/api/project/stop", &API::projectStop);
  add("/api/project/resume", &API::projectResume);
  add("/api/project/segment/delete", &API::projectSegmentDelete);
  add("/api/export", &API::exportReport);
  add("/api/open-link", &API::openLink);
  add("/api/open-data", &API::openData);
  add("/api/autostart", &API::autostart);
}

Json API::pcResp() {
  PCSettings pc = st_.GetPCSettings();
  Json j = Json::object();
  j["lang"] = pc.Lang;
  j["mode"] = pc.Mode;
  j["lastProject"] = pc.LastProject;
  j["langUsed"] = langUsed();
  return j;
}

// --- state ---------------------------------------------------------------------

Result<Reply> API::state(const ApiRequest& req) {
  const int64_t now = nowUnix();
  std::string scope = req.param("scope");
  if (!scope.empty()) {
    st_.SetLastScope(scope);
  } else {
    scope = st_.LastScope();
    if (scope.empty()) scope = "this";
  }
  LocalDate today = localDate(now);
  int year = today.year, month = today.month;
  if (auto m = parseMonthKey(req.param("month"))) {
    year = m->year;
    month = m->month;
  }
  Settings settings = st_.GetSettings();
  int64_t monthStart = localInstant(year, month, 1);
  std::optional<int64_t> running = tr_.Running();
  HAConfig ha = st_.GetHAConfig();
  PCSettings pcs = st_.GetPCSettings();
  bool projectMode = pcs.Mode == "projects";
  std::string view = req.param("view");
  if (view != "office" && view != "projects") view = projectMode ? "projects" : "office";
  std::string proj = req.param("proj");

  MonthView office = buildMonth(st_, scope, year, month, now, settings.HoursPerDay);
  Summary sum = summarize(st_, scope, now);
  MonthView shown = view == "projects" ? buildProjectMonth(st_, proj, year, month, now) : office;
  Forecast fc =
      office.IsCurrent
          ? ForecastOf(office)
          : ForecastOf(buildMonth(st_, scope, today.year, today.month, now, settings.HoursPerDay));
  std::string active = tr_.Active();

  Json j = Json::object();
  j["version"] = kVersion;
  j["pc"] = st_.pc();
  j["pcName"] = st_.pcName();
  Json pcList = Json::array();
  for (const PCInfo& p : st_.PCs()) pcList.push_back(pcInfoToJson(p));
  j["pcs"] = std::move(pcList);
  j["scope"] = scope;
  j["scopeName"] = st_.ScopeName(scope);
  j["month"] = toJson(shown);
  j["summary"] = toJson(sum);
  j["settings"] = settingsToJson(settings);
  j["now"] = now;
  j["nowMin"] = minutesOfDay(now);
  j["running"] = running.has_value();
  j["waiting"] = tr_.Waiting();
  j["forecast"] = toJson(fc);
  j["since"] = running.value_or(0);
  if (std::string err = tr_.LastError(); !err.empty()) j["error"] = err;
  j["ha"] = toJson(links_.haStatus ? links_.haStatus() : HAStatus{}, false);
  j["haEnabled"] = ha.Enabled;
  j["earliest"] = st_.EarliestMonth(st_.pc());
  j["dataDir"] = st_.dir();
  j["prev"] = monthKeyOf(addMonths(monthStart, -1));
  j["next"] = monthKeyOf(addMonths(monthStart, 1));
  j["pcSet"] = pcResp();
  j["view"] = view;
  j["proj"] = proj;
  Json projects = Json::array();
  for (const ProjectStat& p : ProjectStats(st_, now, active)) {
    projects.push_back(projectStatToJson(p));
  }
  j["projects"] = std::move(projects);
  j["active"] = active;
  j["askResume"] = projectMode ? ResumeAsk() : "";
  return Reply(std::move(j));
}

// --- settings and holidays ---------------------------------------------------------

Result<Reply> API::settings(const ApiRequest& req) {
  if (req.method != "POST") return Reply(settingsToJson(st_.GetSettings()));
  Settings s;
  s.Theme.clear();
  s.GanttRange.clear();
  s.HoursPerDay = 0;
  if (Error e = decodeInto(req, [&](FieldReader& r) { readSettingsFields(r, s); })) {
    return fail(e);
  }
  if (s.HoursPerDay < 0.5 || s.HoursPerDay > 24) {
    return fail(T("Pracovní doba na den musí být 0,5–24 h"));
  }
  if (s.LunchMinutes < 0 || s.LunchMinutes > 240) return fail(T("Oběd: 0–240 minut"));
  if (s.LunchMinutes > 0) {
    int from = parseHM(s.LunchFrom), to = parseHM(s.LunchTo);
    if (from < 0 || from >= to) {
      return fail(T("Okno oběda: zadej čas od – do (např. 10:00 – 11:30)"));
    }
  }
  if (s.IdleMinutes < 0 || s.IdleMinutes > 600) {
    return fail(T("Nečinnost: 0–600 minut (0 = vypnuto)"));
  }
  s.HolidayCountry = normCountry(s.HolidayCountry);
  if (s.HolidayCountry == "CZ") s.HolidayCountry.clear();
  s.HolidayRegion = normRegion(s.HolidayCountry, s.HolidayRegion);
  if (Error e = st_.SaveSettings(s)) return fail(e);
  kick();
  return Reply(settingsToJson(st_.GetSettings()));
}

Result<Reply> API::holidays(const ApiRequest& req) {
  bool withList = req.param("list") == "1";
  if (req.method == "POST") {
    std::string country, region;
    if (Error e = decodeInto(
            req, [&](FieldReader& r) { r.get("country", country).get("region", region); })) {
      return fail(e);
    }
    (void)holidayProvider().refresh(country);
    return Reply(toJson(holidayProvider().info(country, region, withList)));
  }
  if (req.query.count("country")) {
    return Reply(
        toJson(holidayProvider().info(req.param("country"), req.param("region"), withList)));
  }
  Settings s = st_.GetSettings();
  return Reply(toJson(holidayProvider().info(s.HolidayCountry, s.HolidayRegion, withList)));
}

// --- segments and days -------------------------------------------------------------

Result<Reply> API::segmentDelete(const ApiRequest& req) {
  std::string pc;
  int64_t s = 0, e = 0;
  if (Error err =
          decodeInto(req, [&](FieldReader& r) { r.get("pc", pc).get("s", s).get("e", e); })) {
    return fail(err);
  }
  if (pc.empty() || pc == "this") pc = st_.pc();
  if (s >= e) return fail(T("neplatný úsek"));
  if (pc == st_.pc()) {
    if (auto live = tr_.Live(); live && live->S < e) {
      return fail(
          T("Právě běžící úsek nejde smazat – smazat jde až po jeho skončení (uspání / "
            "vypnutí PC)."));
    }
  }
  if (Error err = st_.RemoveRange(pc, s, e, "")) return fail(err);
  kick();
  return Reply(okAnswer());
}

Result<Reply> API::day(const ApiRequest& req) {
  std::string scope, date, note;
  std::vector<std::pair<int64_t, int64_t>> rows;
  if (Error err = decodeInto(req, [&](FieldReader& r) {
        r.get("scope", scope).get("date", date).get("note", note);
        const Json* segs = r.find("segs");
        if (!segs) return;
        if (!segs->is_array()) {
          r.fail(std::string("json: cannot unmarshal ") + segs->type_name() +
                 " into field \"segs\" of type list");
          return;
        }
        for (const Json& row : *segs) {
          int64_t from = 0, to = 0;
          FieldReader rr(row);
          rr.get("from", from).get("to", to);
          if (!rr.ok()) {
            r.fail(rr.error());
            return;
          }
          rows.emplace_back(from, to);
        }
      })) {
    return fail(err);
  }
  if (!scope.empty() && scope != "this" && scope != st_.pc()) {
    return fail(
        T("Upravit jde jen den tohoto PC – data jiného PC uprav na tom PC (každé PC "
          "zapisuje jen do své složky)."));
  }
  auto d = parseDateKey(date);
  if (!d) return fail(T("neplatné datum"));
  int64_t dayStart = localInstant(d->year, d->month, d->day);
  int64_t dayEnd = localInstant(d->year, d->month, d->day + 1);
  Segs manual;
  for (auto [from, to] : rows) {
    if (from < 0 || to > 1440 || from >= to) {
      return fail(
          format(T("Neplatný úsek %s – %s (konec musí být po začátku)"), hmText(from), hmText(to)));
    }
    auto instant = [&](int64_t m) {
      if (m >= 1440) return dayEnd;
      return localInstant(d->year, d->month, d->day, static_cast<int>(m / 60),
                          static_cast<int>(m % 60));
    };
    manual.push_back(Seg{instant(from), instant(to), kSrcManual, {}});
  }
  std::optional<Seg> keep;
  if (auto live = tr_.Live(); live && live->E > dayStart && live->S < dayEnd) {
    Seg k = *live;
    k.S = std::max(k.S, dayStart);
    k.E = std::min(k.E, dayEnd);
    if (tr_.Running()) keep = k;
  }
  Segs oldU = unionSegs(st_.Segments(st_.pc(), dayStart, dayEnd), 0, "");
  Segs wanted = manual;
  if (keep) wanted.push_back(*keep);
  Segs newU = unionSegs(wanted, 0, "");
  bool changed = oldU.size() != newU.size();
  for (size_t i = 0; !changed && i < oldU.size(); ++i) {
    changed = oldU[i].S / 60 != newU[i].S / 60 || oldU[i].E / 60 != newU[i].E / 60;
  }
  if (changed) {
    if (Error err = st_.SetDaySegments(st_.pc(), dayStart, dayEnd, manual, keep)) {
      return fail(err);
    }
  }
  bool edited = changed;
  if (!changed) {
    auto infos = st_.DayInfos(st_.pc(), date.substr(0, 7));
    if (auto it = infos.find(date); it != infos.end()) edited = it->second.edited;
  }
  if (Error err = st_.SetDayInfo(st_.pc(), date, trimSpace(note), edited)) return fail(err);
  kick();
  return Reply(okAnswer());
}

// --- this PC -----------------------------------------------------------------------

Result<Reply> API::pc(const ApiRequest& req) {
  if (req.method == "POST") {
    std::optional<std::string> lang, mode;
    if (Error err = decodeInto(req, [&](FieldReader& r) {
          if (r.find("lang")) {
            std::string v;
            r.get("lang", v);
            lang = v;
          }
          if (r.find("mode")) {
            std::string v;
            r.get("mode", v);
            mode = v;
          }
        })) {
      return fail(err);
    }
    std::string oldMode = st_.GetPCSettings().Mode;
    auto updated = st_.UpdatePCSettings([&](LocalFile& f) {
      if (lang) f.PC.Lang = (*lang == "cs" || *lang == "en") ? *lang : "";
      if (mode) f.PC.Mode = *mode;
    });
    if (!updated) return fail(updated.error());
    setLang(updated->Lang);
    if (updated->Mode != oldMode) {
      setResumeAsk("");
      tr_.ModeChanged();
    }
    trayRefresh();
    kick();
  }
  return Reply(pcResp());
}

// --- projects ----------------------------------------------------------------------

Error API::StartProject(const std::string& id) {
  if (st_.GetPCSettings().Mode != "projects") {
    return Error(T("Projekty jsou jen při vypnutém Office mode (Nastavení → Obecné)"));
  }
  if (!id.empty()) {
    auto p = ProjectByID(st_, id);
    if (!p) return Error(T("Projekt nenalezen"));
    if (p->Archived) return Error(T("Projekt je archivovaný"));
    auto up = st_.UpdatePCSettings([&](LocalFile& f) { f.PC.LastProject = id; });
    if (!up) return up.error();
  }
  setResumeAsk("");
  tr_.SetActive(id);
  return {};
}

Result<Reply> API::projectSave(const ApiRequest& req) {
  Json body = Json::object();
  auto doc = decode(req);
  if (!doc) return fail(doc.error());
  if (*doc) body = **doc;
  Project in;
  FieldReader r(body);
  r.get("id", in.ID)
      .get("name", in.Name)
      .get("color", in.Color)
      .get("rate", in.Rate)
      .get("currency", in.Currency)
      .get("archived", in.Archived)
      .get("created", in.Created);
  if (!r.ok()) return fail(r.error());
  auto saved = SaveProject(st_, in);
  if (!saved) return fail(saved.error());
  if (saved->Archived && tr_.Active() == saved->ID) tr_.SetActive("");
  trayRefresh();
  kick();
  return Reply(projectToJson(*saved));
}

Result<Reply> API::projectDelete(const ApiRequest& req) {
  std::string id;
  if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("id", id); })) return fail(err);
  if (id == kOfficeProject) return fail(T("Vestavěný projekt nejde smazat"));
  if (!id.empty() && tr_.Active() == id) tr_.SetActive("");
  if (Error err = DeleteProject(st_, id)) return fail(err);
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (resumeAsk_ == id) resumeAsk_.clear();
  }
  trayRefresh();
  kick();
  return Reply(okAnswer());
}

Result<Reply> API::projectStart(const ApiRequest& req) {
  std::string id;
  if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("id", id); })) return fail(err);
  if (Error err = StartProject(id)) return fail(err);
  trayRefresh();
  return Reply(activeAnswer(tr_.Active()));
}

Result<Reply> API::projectStop(const ApiRequest&) {
  setResumeAsk("");
  tr_.SetActive("");
  trayRefresh();
  return Reply(activeAnswer(""));
}

Result<Reply> API::projectResume(const ApiRequest& req) {
  bool accept = false;
  if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("accept", accept); })) {
    return fail(err);
  }
  std::string offered;
  {
    std::lock_guard<std::mutex> lk(mu_);
    offered.swap(resumeAsk_);
  }
  if (accept && !offered.empty()) {
    if (Error err = StartProject(offered)) return fail(err);
  }
  trayRefresh();
  return Reply(activeAnswer(tr_.Active()));
}

Result<Reply> API::projectSegmentDelete(const ApiRequest& req) {
  std::string id;
  int64_t s = 0, e = 0;
  if (Error err =
          decodeInto(req, [&](FieldReader& r) { r.get("id", id).get("s", s).get("e", e); })) {
    return fail(err);
  }
  if (s >= e) return fail(T("neplatný úsek"));
  auto [liveID, liveSeg] = tr_.LiveProject();
  if (liveSeg && liveID == id && liveSeg->S < e) {
    return fail(T("Právě běžící úsek nejde smazat – nejdřív zastav projekt."));
  }
  if (Error err = RemoveProjRange(st_, st_.pc(), id, s, e)) return fail(err);
  kick();
  return Reply(okAnswer());
}

// --- export and the desktop shell --------------------------------------------------------

Result<Reply> API::exportReport(const ApiRequest& req) {
  auto doc = decode(req);
  if (!doc) return fail(doc.error());
  Json body = *doc ? **doc : Json::object();
  ExportReq er;
  FieldReader r(body);
  r.get("kind", er.Kind)
      .get("from", er.From)
      .get("to", er.To)
      .get("scope", er.Scope)
      .get("withTable", er.WithTable)
      .get("open", er.Open)
      .get("project", er.Project);
  if (!r.ok()) return fail(r.error());
  std::string pdf;
  auto name = writePDF(st_, pdf, er);
  if (!name) return fail(name.error());
  // Without a desktop save dialog the page receives the PDF itself and saves
  // it as a download.
  return Reply::file(std::move(pdf), "application/pdf", *name);
}

Result<Reply> API::openLink(const ApiRequest& req) {
  std::string url;
  if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("url", url); })) return fail(err);
  if (!startsWith(url, "https://") && !startsWith(url, "mailto:")) {
    return fail(T("nepovolený odkaz"));
  }
  if (Error err = platform::openWithShell(url)) return fail(err);
  return Reply(okAnswer());
}

Result<Reply> API::openData(const ApiRequest&) {
  if (Error err = platform::openWithShell(*st_.pcDir(st_.pc()))) return fail(err);
  return Reply(okAnswer());
}

Result<Reply> API::autostart(const ApiRequest& req) {
  if (req.method == "POST") {
    bool on = false;
    if (Error err = decodeInto(req, [&](FieldReader& r) { r.get("on", on); })) return fail(err);
    if (Error err = platform::setAutostart(on)) return fail(err);
  }
  platform::AutostartState s = platform::autostartState();
  Json j = Json::object();
  j["current"] = s.current;
  j["on"] = s.on;
  j["supported"] = true;
  return Reply(std::move(j));
}

}  // namespace tallox

#include "projects/projects.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

#include "core/i18n.h"
#include "core/localtime.h"
#include "core/utf8.h"
#include "platform/random.h"
#include "store/files.h"

namespace tallox {

namespace {

constexpr size_t kMaxName = 60;
constexpr size_t kMaxCurrency = 6;
constexpr double kMaxRate = 10'000'000;
// another PC's running project counts only while its heartbeat is this fresh
constexpr int64_t kHeartbeatFresh = 600;

std::string catalogPath(const Store& st) {
  return st.dir() + "/projects.json";
}

// The PC's time file of a project; nullopt when either id is not a plain name.
std::optional<std::string> timePath(const Store& st, const std::string& pc, const std::string& id) {
  auto folder = st.pcDir(pc);
  if (!folder || !isPlainName(id)) return std::nullopt;
  return *folder + "/projects/" + id + ".json";
}

bool isCatalog(const Json& j) {
  if (!j.is_object()) return false;
  int v = 0;
  FieldReader r(j);
  r.get("v", v);
  if (!r.ok()) return false;
  const Json* list = r.find("projects");
  if (!list) return true;
  if (!list->is_array()) return false;
  for (const Json& e : *list) {
    Project p;
    if (!projectFromJson(e, p)) return false;
  }
  return true;
}

std::vector<Project> readCatalog(const Store& st) {
  std::vector<Project> out;
  auto doc = readJSON(catalogPath(st));
  if (!doc || !isCatalog(*doc)) return out;
  if (auto it = doc->find("projects"); it != doc->end()) {
    for (const Json& e : *it) {
      Project p;
      projectFromJson(e, p);
      out.push_back(std::move(p));
    }
  }
  return out;
}

Error writeCatalogLocked(const Store& st, const std::vector<Project>& list) {
  Json j = Json::object();
  j["v"] = 1;
  Json arr = Json::array();
  for (const Project& p : list) arr.push_back(projectToJson(p));
  j["projects"] = std::move(arr);
  return writeJSON(catalogPath(st), j, isCatalog);
}

// Writes a PC's project time; an empty list deletes the file.
Error writeTimeLocked(const std::string& pc, const std::string& path, const Segs& segs) {
  Segs norm = normalize(segs);
  if (norm.empty()) return removeDataFile(path, isSegFile);
  return writeJSON(path, segFileToJson(pc, norm), isSegFile);
}

void clipInto(Segs& out, Seg s, int64_t a, int64_t b) {
  s.S = std::max(s.S, a);
  s.E = std::min(s.E, b);
  if (s.S < s.E) out.push_back(std::move(s));
}

int64_t overlap(const Seg& s, int64_t a, int64_t b) {
  return std::max<int64_t>(0, std::min(s.E, b) - std::max(s.S, a));
}

}  // namespace

Json projectToJson(const Project& p) {
  Json j = Json::object();
  j["id"] = p.ID;
  j["name"] = p.Name;
  j["color"] = p.Color;
  j["rate"] = p.Rate;
  j["currency"] = p.Currency;
  j["archived"] = p.Archived;
  j["created"] = p.Created;
  return j;
}

bool projectFromJson(const Json& j, Project& out) {
  if (!j.is_object()) return false;
  FieldReader r(j);
  r.get("id", out.ID)
      .get("name", out.Name)
      .get("color", out.Color)
      .get("rate", out.Rate)
      .get("currency", out.Currency)
      .get("archived", out.Archived)
      .get("created", out.Created);
  return r.ok();
}

Json projectStatToJson(const ProjectStat& s) {
  Json j = projectToJson(s);
  j["totalSecs"] = s.TotalSecs;
  j["todaySecs"] = s.TodaySecs;
  j["weekSecs"] = s.WeekSecs;
  j["monthSecs"] = s.MonthSecs;
  j["amount"] = s.Amount;
  j["first"] = s.First;
  j["last"] = s.Last;
  j["days"] = s.Days;
  j["running"] = s.Running;
  j["builtin"] = s.Builtin;
  return j;
}

Project officeProject() {
  Project p;
  p.ID = kOfficeProject;
  p.Name = T("Práce (Office)");
  p.Color = "#0f6b52";
  return p;
}

std::vector<Project> Projects(const Store& st) {
  return readCatalog(st);
}

std::optional<Project> ProjectByID(const Store& st, const std::string& id) {
  if (id == kOfficeProject) return officeProject();
  for (Project& p : readCatalog(st)) {
    if (p.ID == id) return std::move(p);
  }
  return std::nullopt;
}

std::string nextProjectColor(const std::vector<Project>& catalogue) {
  std::set<std::string> used;
  for (const Project& p : catalogue) {
    if (!p.Archived) used.insert(asciiLower(p.Color));
  }
  for (const char* c : kProjectPalette) {
    if (!used.count(c)) return c;
  }
  return kProjectPalette[catalogue.size() % kProjectPalette.size()];
}

Result<std::string> newProjectID() {
  unsigned char bytes[5];
  if (Error e = platform::randomBytes(bytes, sizeof bytes)) return fail(e);
  static const char* hex = "0123456789abcdef";
  std::string id = "p";
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 0x0f];
  }
  return id;
}

Result<Project> SaveProject(Store& st, const Project& in) {
  Project p = in;
  p.Name = trimSpace(p.Name);
  if (p.Name.empty()) return fail(T("Zadej název projektu"));
  if (utf8Length(p.Name) > kMaxName) p.Name = utf8Prefix(p.Name, kMaxName);
  if (std::isnan(p.Rate) || p.Rate < 0 || p.Rate > kMaxRate) return fail(T("Neplatná sazba"));
  p.Currency = trimSpace(p.Currency);
  if (utf8Length(p.Currency) > kMaxCurrency) p.Currency = utf8Prefix(p.Currency, kMaxCurrency);
  if (p.ID == kOfficeProject) return fail(T("Vestavěný projekt nejde upravit"));

  std::lock_guard<std::mutex> lk(st.mu());
  std::vector<Project> list = readCatalog(st);
  if (!p.ID.empty()) {
    bool found = false;
    for (Project& e : list) {
      if (e.ID != p.ID) continue;
      p.Created = e.Created;
      e = p;
      found = true;
    }
    if (!found) return fail(T("Projekt nenalezen"));
  } else {
    auto id = newProjectID();
    if (!id) return fail(id.error());
    p.ID = *id;
    if (p.Created == 0) p.Created = nowUnix();
    if (p.Color.empty()) p.Color = nextProjectColor(list);
    list.push_back(p);
  }
  if (Error e = writeCatalogLocked(st, list)) return fail(e);
  return p;
}

Error DeleteProject(Store& st, const std::string& id) {
  std::lock_guard<std::mutex> lk(st.mu());
  std::vector<Project> list = readCatalog(st);
  auto gone = std::erase_if(list, [&](const Project& p) { return p.ID == id; });
  if (gone == 0) return Error(T("Projekt nenalezen"));
  if (auto path = timePath(st, st.pc(), id)) (void)removeDataFile(*path, isSegFile);
  return writeCatalogLocked(st, list);
}

Error AddProjSegs(Store& st, const std::string& id, const Segs& list) {
  if (id == kOfficeProject) {
    Segs home = list;
    for (Seg& s : home) s.Src = kSrcHome;
    return st.AddSegs(st.pc(), home);
  }
  auto path = timePath(st, st.pc(), id);
  if (!path) return {};
  std::lock_guard<std::mutex> lk(st.mu());
  Segs segs = readSegFile(*path).value_or(Segs{});
  for (Seg s : list) {
    s.Src = kSrcLive;
    segs.push_back(std::move(s));
  }
  // a failure here shows as the write's error below
  (void)makeDirs(std::filesystem::path(*path).parent_path().string());
  return writeTimeLocked(st.pc(), *path, segs);
}

Error RemoveProjRange(Store& st, const std::string& pc, const std::string& id, int64_t a,
                      int64_t b) {
  if (id == kOfficeProject) return st.RemoveRange(pc, a, b, kSrcHome);
  auto path = timePath(st, pc, id);
  if (!path) return {};
  std::lock_guard<std::mutex> lk(st.mu());
  Segs kept;
  for (const Seg& s : readSegFile(*path).value_or(Segs{})) {
    if (!(s.S < b && a < s.E)) {
      kept.push_back(s);
      continue;
    }
    if (s.S < a) kept.push_back(Seg{s.S, a, s.Src, {}});
    if (b < s.E) kept.push_back(Seg{b, s.E, s.Src, {}});
  }
  return writeTimeLocked(pc, *path, kept);
}

Segs ProjectSegments(const Store& st, const std::string& id, int64_t a, int64_t b, int64_t now) {
  Segs out;
  if (id == kOfficeProject) {
    for (Seg& s : st.SegmentsScope("all", a, b)) {
      if (s.Src == kSrcHome) out.push_back(std::move(s));
    }
    return out;
  }
  if (!isPlainName(id)) return out;
  for (const PCInfo& pc : st.PCs()) {
    if (auto path = timePath(st, pc.id, id)) {
      for (const Seg& s : readSegFile(*path).value_or(Segs{})) clipInto(out, s, a, b);
    }
    // time on the project that the PC's tracker could not store yet
    for (const Seg& s : st.PendingSegs(pc.id)) {
      if (s.P == id) clipInto(out, Seg{s.S, s.E, kSrcLive, {}}, a, b);
    }
    if (pc.id == st.pc()) {
      if (st.liveProjFn()) {
        auto [liveID, seg] = st.liveProjFn()();
        if (liveID == id && seg) clipInto(out, *seg, a, b);
      }
      continue;
    }
    CurrentFile c = st.readCurrent(pc.id);
    if (c.valid && c.proj == id && now - c.last < kHeartbeatFresh) {
      clipInto(out, Seg{c.start, c.last, kSrcLive, {}}, a, b);
    }
  }
  return normalize(out);
}

std::map<std::string, Segs> AllProjectSegments(const Store& st, int64_t a, int64_t b,
                                               bool withBuiltin, int64_t now) {
  std::map<std::string, Segs> out;
  for (const Project& p : readCatalog(st)) {
    Segs s = ProjectSegments(st, p.ID, a, b, now);
    if (!s.empty()) out[p.ID] = std::move(s);
  }
  if (withBuiltin) {
    Segs s = ProjectSegments(st, kOfficeProject, a, b, now);
    if (!s.empty()) out[kOfficeProject] = std::move(s);
  }
  return out;
}

ProjectStat projectStat(const Project& p, const Segs& segs, int64_t now,
                        const std::string& active) {
  ProjectStat st;
  static_cast<Project&>(st) = p;
  int64_t today = dayStart(now);
  int64_t tomorrow = addDays(now, 1);
  int64_t week = addDays(now, -((weekdayOf(now) + 6) % 7));
  int64_t month = startOfMonth(now);
  int64_t monthEnd = addMonths(now, 1);
  std::set<std::string> dates;
  for (const Seg& s : segs) {
    st.TotalSecs += s.Dur();
    if (st.First == 0 || s.S < st.First) st.First = s.S;
    if (s.E > st.Last) st.Last = s.E;
    st.TodaySecs += overlap(s, today, tomorrow);
    st.WeekSecs += overlap(s, week, tomorrow);
    st.MonthSecs += overlap(s, month, monthEnd);
    for (int64_t d = dayStart(s.S); d < s.E; d = addDays(d, 1)) dates.insert(dateKeyOf(d));
  }
  st.Days = static_cast<int>(dates.size());
  st.Running = p.ID == active;
  st.Builtin = p.ID == kOfficeProject;
  st.Amount = projectAmount(p, st.TotalSecs);
  return st;
}

double projectAmount(const Project& p, int64_t secs) {
  if (!(p.Rate > 0)) return 0;
  return std::round(p.Rate * (static_cast<double>(secs) / 3600) * 100) / 100;
}

std::vector<ProjectStat> ProjectStats(const Store& st, int64_t now, const std::string& active) {
  LocalTime t = localTime(now);
  int64_t end = localInstant(t.date.year + 1, t.date.month, t.date.day, t.hour, t.minute, t.second);
  std::vector<ProjectStat> out;
  out.push_back(
      projectStat(officeProject(), ProjectSegments(st, kOfficeProject, 0, end, now), now, active));
  std::vector<Project> list = readCatalog(st);
  std::stable_sort(list.begin(), list.end(), [](const Project& x, const Project& y) {
    if (x.Archived != y.Archived) return !x.Archived;
    return x.Created > y.Created;
  });
  for (const Project& p : list) {
    out.push_back(projectStat(p, ProjectSegments(st, p.ID, 0, end, now), now, active));
  }
  return out;
}

}  // namespace tallox

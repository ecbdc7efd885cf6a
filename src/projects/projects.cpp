/*
 * Keeps the shared project catalogue and each PC's per-project time files, and derives the time
 * and totals of projects from them. Catalogue reads go through the store's cache of parsed files,
 * and catalogue writes go through updateCatalog, which rebuilds the whole list under the store
 * lock. Time reads combine three sources per PC: the stored time file, pending segments the
 * tracker has not stored, and the running segment. This PC's running segment comes from the
 * live-project reader; another PC's comes from its heartbeat file. ProjectStats reads every PC's
 * unstored time once. It reuses a cached union of stored runs when all of a project's time is
 * "live" and inside the window.
 */
#include "projects/projects.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <tuple>
#include <utility>

#include "core/i18n.h"
#include "core/limits.h"
#include "core/localtime.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "platform/random.h"
#include "store/files.h"

namespace tallox {

namespace {

constexpr size_t kMaxName = limits::kProjectNameChars;
constexpr size_t kMaxCurrency = limits::kCurrencyChars;
constexpr double kMaxRate = limits::kMaxRate;
// another PC's running project counts only while its heartbeat is this fresh
constexpr int64_t kHeartbeatFresh = 600;

constexpr const char* kCatalogFile = "projects.json";

std::string catalogPath(const Store& st) {
  return st.dir() + "/" + kCatalogFile;
}

// The PC's time file of a project; nullopt when either id is not a plain name.
std::optional<std::string> timePath(const Store& st, const std::string& pc, const std::string& id) {
  auto folder = st.pcDir(pc);
  // A PC whose folder the store cannot give also yields nullopt, so the id and the PC must both be
  // usable before a path is built.
  if (!folder || !isPlainName(id)) return std::nullopt;
  return *folder + "/projects/" + id + ".json";
}

bool isCatalog(const Json& j) {
  if (!j.is_object()) return false;
  // A catalogue whose "v" field is missing or of the wrong type fails here and counts as damaged.
  int v = 0;
  FieldReader r(j);
  r.get("v", v);
  if (!r.ok()) return false;
  const Json* list = r.find("projects");
  // A catalogue without a "projects" key is valid and reads as an empty list.
  if (!list) return true;
  if (!list->is_array()) return false;
  for (const Json& e : *list) {
    // One bad entry rejects the whole document, so catalogOf can ignore readRecord's result.
    if (!isRecord<Project>(e)) return false;
  }
  return true;
}

// The projects of a catalogue document that passed isCatalog.
std::vector<Project> catalogOf(const Json& doc) {
  std::vector<Project> out;
  if (auto it = doc.find("projects"); it != doc.end()) {
    for (const Json& e : *it) {
      Project p;
      (void)readRecord(e, p);
      out.push_back(std::move(p));
    }
  }
  return out;
}

// The readers' cache holds the parsed catalogue under this kind.
constexpr int kKindCatalog = 20;

std::vector<Project> readCatalog(const Store& st) {
  auto list = st.Cache().getAs<std::vector<Project>>(
      catalogPath(st), kKindCatalog, [](const std::string& bytes, size_t& cost) {
        auto doc = parseJSON(bytes);
        if (!doc || !isCatalog(*doc)) return std::shared_ptr<const void>();
        auto parsed = std::make_shared<const std::vector<Project>>(catalogOf(*doc));
        // The cost is charged to the cache as the raw byte size plus the vector object; the heap
        // size of the projects is not counted.
        cost = bytes.size() + sizeof(*parsed);
        return std::static_pointer_cast<const void>(parsed);
      });
  return list ? *list : std::vector<Project>{};
}

Json catalogToJson(const std::vector<Project>& list) {
  Json j = Json::object();
  j["v"] = 1;
  Json arr = Json::array();
  for (const Project& p : list) arr.push_back(recordToJson(p));
  j["projects"] = std::move(arr);
  return j;
}

// Changes the catalogue under the store lock: `change` edits the stored list
// (empty when missing or damaged) or refuses with an error.
Error updateCatalog(Store& st, const std::function<Error(std::vector<Project>&)>& change) {
  return st.UpdateDataFile(kCatalogFile, isCatalog, [&](std::optional<Json> doc) -> Result<Json> {
    std::vector<Project> list;
    if (doc) list = catalogOf(*doc);
    // An error from `change` aborts the update before anything is written, so the file keeps its
    // previous content.
    if (Error e = change(list)) return fail(e);
    return catalogToJson(list);
  });
}

void clipInto(Segs& out, Seg s, int64_t a, int64_t b) {
  // The segment is cut to [a, b) and dropped when nothing is left. For example, [10, 50) cut to
  // [30, 80) becomes [30, 50), and [10, 20) cut to [30, 80) is dropped.
  s.S = std::max(s.S, a);
  s.E = std::min(s.E, b);
  if (s.S < s.E) out.push_back(std::move(s));
}

// The segments of a time file cut to [a, b). A file in stored form (sorted,
// disjoint) is looked at only where it reaches into the range: a project's
// file holds all of its history.
void clipFileInto(Segs& out, const SegFileData& data, int64_t a, int64_t b) {
  auto from = data.segs.begin(), to = data.segs.end();
  if (data.stored) {
    // This skips the leading records that end at or before a, then stops at the first record that
    // starts at or after b. For stored [0,10), [20,30), [40,50) and range [25,45), only [20,30)
    // and [40,50) are visited, giving [25,30) and [40,45). Unstored data is scanned in full
    // because it may be unsorted.
    from = std::partition_point(from, to, [&](const SegRec& r) { return r.E <= a; });
    to = std::partition_point(from, to, [&](const SegRec& r) { return r.S < b; });
  }
  for (auto it = from; it != to; ++it) clipInto(out, segOf(*it), a, b);
}

int64_t overlap(const Seg& s, int64_t a, int64_t b) {
  // For segment [100, 200) and range [150, 300), this gives 200 − 150 = 50. A segment outside the
  // range gives 0, never a negative value.
  return std::max<int64_t>(0, std::min(s.E, b) - std::max(s.S, a));
}

}  // namespace

template <>
const FieldTable<Project>& fieldsOf<Project>() {
  static const FieldTable<Project> t{
      field("id", &Project::ID),
      field("name", &Project::Name),
      field("color", &Project::Color),
      field("rate", &Project::Rate),
      field("currency", &Project::Currency),
      field("archived", &Project::Archived),
      field("created", &Project::Created),
  };
  return t;
}

template <>
const FieldTable<ProjectStat>& fieldsOf<ProjectStat>() {
  static const FieldTable<ProjectStat> t{
      embed<Project, ProjectStat>(),
      field("totalSecs", &ProjectStat::TotalSecs),
      field("todaySecs", &ProjectStat::TodaySecs),
      field("weekSecs", &ProjectStat::WeekSecs),
      field("monthSecs", &ProjectStat::MonthSecs),
      field("amount", &ProjectStat::Amount),
      field("first", &ProjectStat::First),
      field("last", &ProjectStat::Last),
      field("days", &ProjectStat::Days),
      field("running", &ProjectStat::Running),
      field("builtin", &ProjectStat::Builtin),
  };
  return t;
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
  // "office" is answered without reading the catalogue, so it is found even when projects.json is
  // missing.
  if (id == kOfficeProject) return officeProject();
  for (Project& p : readCatalog(st)) {
    if (p.ID == id) return std::move(p);
  }
  return std::nullopt;
}

std::string nextProjectColor(const std::vector<Project>& catalogue) {
  std::set<std::string> used;
  for (const Project& p : catalogue) {
    // Archived projects free their colour. Colours are lower-cased so that "#ABCDEF" and "#abcdef"
    // count as the same palette entry.
    if (!p.Archived) used.insert(asciiLower(p.Color));
  }
  for (const char* c : kProjectPalette) {
    if (!used.count(c)) return c;
  }
  // When every palette colour is taken, the entry is chosen by catalogue size, so successive new
  // projects cycle through the palette.
  return kProjectPalette[catalogue.size() % kProjectPalette.size()];
}

Result<std::string> newProjectID() {
  unsigned char bytes[5];
  if (Error e = platform::randomBytes(bytes, sizeof bytes)) return fail(e);
  static const char* hex = "0123456789abcdef";
  std::string id = "p";
  // Each byte becomes two hex digits, high nibble first; for example 0xa7 gives "a7". Five bytes
  // therefore give the 10 digits after "p".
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
  // The name is cut by UTF-8 characters, not bytes, so a multi-byte character is never split.
  if (utf8Length(p.Name) > kMaxName) p.Name = utf8Prefix(p.Name, kMaxName);
  if (std::isnan(p.Rate) || p.Rate < 0 || p.Rate > kMaxRate) return fail(T("Neplatná sazba"));
  p.Currency = trimSpace(p.Currency);
  if (utf8Length(p.Currency) > kMaxCurrency) p.Currency = utf8Prefix(p.Currency, kMaxCurrency);
  // the colour is kept as sent (the page sends "#rrggbb"), within a bound
  if (utf8Length(p.Color) > limits::kChoiceChars)
    p.Color = utf8Prefix(p.Color, limits::kChoiceChars);
  // The "office" id is refused only after the field checks, so an invalid rate is reported first
  // even for "office".
  if (p.ID == kOfficeProject) return fail(T("Vestavěný projekt nejde upravit"));

  Error err = updateCatalog(st, [&](std::vector<Project>& list) -> Error {
    if (!p.ID.empty()) {
      bool found = false;
      // Every entry with a matching id is replaced, not only the first. The stored creation time
      // wins over the caller's value, so Created never changes after creation.
      for (Project& e : list) {
        if (e.ID != p.ID) continue;
        p.Created = e.Created;
        e = p;
        found = true;
      }
      if (!found) return Error(T("Projekt nenalezen"));
      return {};
    }
    // The id is drawn inside the locked update, so a random-source failure also leaves the
    // catalogue unwritten.
    auto id = newProjectID();
    if (!id) return id.error();
    p.ID = *id;
    // The creation time and the default colour are set only for new projects. The colour is picked
    // against the list as read under the lock, so two concurrent creations see each other's
    // colours.
    if (p.Created == 0) p.Created = nowUnix();
    if (p.Color.empty()) p.Color = nextProjectColor(list);
    list.push_back(p);
    return {};
  });
  if (err) return fail(err);
  return p;
}

Error DeleteProject(Store& st, const std::string& id) {
  // an unknown id changes nothing, not even the lock file
  if (!ProjectByID(st, id)) return Error(T("Projekt nenalezen"));
  Error err = updateCatalog(st, [&](std::vector<Project>& list) -> Error {
    auto gone = std::erase_if(list, [&](const Project& p) { return p.ID == id; });
    if (gone == 0) return Error(T("Projekt nenalezen"));
    return {};
  });
  if (err) return err;
  // the time file goes only after its catalogue entry is gone
  if (auto path = timePath(st, st.pc(), id)) {
    (void)st.UpdateSegFile(*path, st.pc(), [](Segs) { return Segs{}; });
  }
  return {};
}

Error SelectProject(Store& st, const std::string& id) {
  // The mode check comes before the empty-id case, so clearing the selection is also refused
  // outside project mode.
  if (!st.ProjectMode()) {
    return Error(T("Projekty jsou jen při vypnutém Office mode (Nastavení → Obecné)"));
  }
  // An empty id is accepted without storing anything, so lastProject keeps its old value.
  if (id.empty()) return {};
  auto p = ProjectByID(st, id);
  if (!p) return Error(T("Projekt nenalezen"));
  if (p->Archived) return Error(T("Projekt je archivovaný"));
  auto up = st.UpdatePCSettings([&](LocalFile& f) { f.PC.LastProject = id; });
  if (!up) return up.error();
  return {};
}

Error AddProjSegs(Store& st, const std::string& id, const Segs& list) {
  if (id == kOfficeProject) {
    Segs home = list;
    // "office" time is stored as "home" month time through the month files, whatever tag the
    // caller gave it.
    for (Seg& s : home) s.Src = kSrcHome;
    return st.AddSegs(st.pc(), home);
  }
  auto path = timePath(st, st.pc(), id);
  if (!path) return {};
  // a failure here shows as the write's error
  (void)makeDirs(pathText(fsPath(*path).parent_path()));
  return st.UpdateSegFile(*path, st.pc(), [&](Segs segs) {
    for (Seg s : list) {
      // Every appended segment is tagged "live", which lets ProjectStats use its cached run for
      // files that hold only such time.
      s.Src = kSrcLive;
      segs.push_back(std::move(s));
    }
    return segs;
  });
}

Error RemoveProjRange(Store& st, const std::string& pc, const std::string& id, int64_t a,
                      int64_t b) {
  if (id == kOfficeProject) return st.RemoveRange(pc, a, b, kSrcHome);
  auto path = timePath(st, pc, id);
  if (!path) return {};
  return st.UpdateSegFile(*path, pc, [&](const Segs& segs) {
    Segs kept;
    for (const Seg& s : segs) {
      // Segments that do not overlap [a, b) are kept whole. An overlapping one keeps only its
      // parts outside the range; for example, [100, 500) cut by [200, 300) leaves [100, 200) and
      // [300, 500). The pieces keep the source tag but not the fourth field.
      if (!(s.S < b && a < s.E)) {
        kept.push_back(s);
        continue;
      }
      if (s.S < a) kept.push_back(Seg{s.S, a, s.Src, {}});
      if (b < s.E) kept.push_back(Seg{b, s.E, s.Src, {}});
    }
    return kept;
  });
}

Segs PCProjectSegments(const Store& st, const std::string& pc, const std::string& id, int64_t a,
                       int64_t b) {
  Segs out;
  if (id == kOfficeProject) {
    // Month segments of other sources are dropped, leaving only the time stored as "office".
    for (Seg& s : st.Segments(pc, a, b)) {
      if (s.Src == kSrcHome) out.push_back(std::move(s));
    }
    return out;
  }
  if (auto path = timePath(st, pc, id)) {
    if (auto data = st.SegFile(*path)) clipFileInto(out, *data, a, b);
  }
  return normalize(out);
}

Segs ProjectSegments(const Store& st, const std::string& id, int64_t a, int64_t b, int64_t now) {
  Segs out;
  if (id == kOfficeProject) {
    for (Seg& s : st.SegmentsScope("all", a, b)) {
      if (s.Src == kSrcHome) out.push_back(std::move(s));
    }
    return out;
  }
  // Unlike PCProjectSegments, this checks the id once up front rather than per PC through
  // timePath.
  if (!isPlainName(id)) return out;
  for (const PCInfo& pc : st.PCs()) {
    if (auto path = timePath(st, pc.id, id)) {
      if (auto data = st.SegFile(*path)) clipFileInto(out, *data, a, b);
    }
    // time on the project that the PC's tracker could not store yet
    for (const Seg& s : st.PendingSegs(pc.id)) {
      // Pending segments carry their project id in P. They are re-tagged "live" so that they merge
      // with stored project time in normalize.
      if (s.P == id) clipInto(out, Seg{s.S, s.E, kSrcLive, {}}, a, b);
    }
    if (pc.id == st.pc()) {
      // This PC's running segment comes only from the live-project reader and never from its own
      // heartbeat file, because the loop continues before reading it.
      if (st.liveProjFn()) {
        auto [liveID, seg] = st.liveProjFn()();
        if (liveID == id && seg) clipInto(out, *seg, a, b);
      }
      continue;
    }
    CurrentFile c = st.readCurrent(pc.id);
    // The heartbeat must be fresh. With now − last = 599 it counts; at 600 it no longer does. The
    // segment counted runs from its start to the last beat, not to now.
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
    // Projects without time in the range get no map entry.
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
  // The "today" and "week" windows both end at tomorrow, so the week total includes today and
  // never extends past it.
  int64_t tomorrow = addDays(now, 1);
  // This steps back to Monday. With Sunday as weekday 0, (0 + 6) % 7 = 6 days back; a Monday,
  // weekday 1, gives 0.
  int64_t week = addDays(now, -((weekdayOf(now) + 6) % 7));
  int64_t month = startOfMonth(now);
  int64_t monthEnd = addMonths(now, 1);
  std::set<std::string> dates;
  for (const Seg& s : segs) {
    st.TotalSecs += s.Dur();
    // A segment starting at Unix time 0 is indistinguishable from "no first segment yet", since
    // First uses 0 for none.
    if (st.First == 0 || s.S < st.First) st.First = s.S;
    if (s.E > st.Last) st.Last = s.E;
    st.TodaySecs += overlap(s, today, tomorrow);
    st.WeekSecs += overlap(s, week, tomorrow);
    st.MonthSecs += overlap(s, month, monthEnd);
    // The loop walks each local day the segment touches, so a segment from 23:00 to 01:00 counts
    // two dates. The set collapses dates already counted by earlier segments.
    for (int64_t d = dayStart(s.S); d < s.E; d = addDays(d, 1)) dates.insert(dateKeyOf(d));
  }
  st.Days = static_cast<int>(dates.size());
  st.Running = p.ID == active;
  st.Builtin = p.ID == kOfficeProject;
  st.Amount = projectAmount(p, st.TotalSecs);
  return st;
}

double projectAmount(const Project& p, int64_t secs) {
  // The negated test also catches a NaN rate, which compares false with everything, so both 0 and
  // NaN give no amount.
  if (!(p.Rate > 0)) return 0;
  // For example, a rate of 500 over 5400 s gives 500 × 1.5 = 750, and ×100, rounded, /100 keeps
  // 750.00. std::round rounds halves away from zero.
  return std::round(p.Rate * (static_cast<double>(secs) / 3600) * 100) / 100;
}

namespace {

// A project's stored time over all PCs, when all of it counts as "live": the
// union across 120 s, with running totals to cut it anywhere.
struct ProjectRun {
  // total, days and lastDay each have one more entry than segs: entry i holds the sums over
  // segs[0..i), so the last entry covers the whole run.
  std::vector<SegRec> segs;  // sorted, disjoint, more than 120 s apart
  // before segs[i]: the time, the dates counted and the last date counted
  std::vector<int64_t> total;
  std::vector<int> days;
  std::vector<int64_t> lastDay;
};

// Gaps of up to this many seconds between live segments are joined into one run when unioned.
constexpr int64_t kLiveJoin = 120;

// The totals of a project's time: its stored run with the unstored segments
// `extra` (tagged "live", cut to the window) merged in.
SegTotals runTotals(const ProjectRun& run, Segs extra, const TotalsFrame& f) {
  const auto& u = run.segs;
  // When there are no extra segments, every run counts as settled and cut stays at the full
  // length.
  size_t cut = u.size();
  if (!extra.empty()) {
    int64_t lo = extra.front().S;
    for (const Seg& x : extra) lo = std::min(lo, x.S);
    // runs that end more than 120 s before the first extra segment stay as
    // they are; the rest merge with the extra segments
    cut = static_cast<size_t>(
        std::partition_point(u.begin(), u.end(),
                             [&](const SegRec& r) { return r.E + kLiveJoin < lo; }) -
        u.begin());
  }
  SegTotals t;
  if (cut > 0) {
    // The prefix entries at index cut give the totals of the settled runs without walking them.
    t.total = run.total[cut];
    t.first = u[0].S != 0 ? u[0].S : (cut > 1 ? u[1].S : 0);
    t.last = u[cut - 1].E;
    t.days = run.days[cut];
    t.lastDay = run.lastDay[cut];
  }
  // windows of the settled part: only its runs that end inside them
  const int64_t winLo = std::min(f.week, f.month);
  auto w = std::partition_point(u.begin(), u.begin() + static_cast<std::ptrdiff_t>(cut),
                                [&](const SegRec& r) { return r.E <= winLo; });
  for (; w != u.begin() + static_cast<std::ptrdiff_t>(cut); ++w) t.addWindows(w->S, w->E, f);
  if (extra.empty()) return t;
  // The unsettled runs are merged with the extra segments so that time joined across the 120 s gap
  // is counted once.
  for (size_t i = cut; i < u.size(); ++i) extra.push_back(segOf(u[i]));
  for (const Seg& x : unionSegs(extra, kLiveJoin, kSrcLive)) {
    t.add(x.S, x.E);
    t.addWindows(x.S, x.E, f);
  }
  return t;
}

ProjectStat statOf(const Project& p, const SegTotals& t, const std::string& active) {
  ProjectStat st;
  static_cast<Project&>(st) = p;
  st.TotalSecs = t.total;
  st.TodaySecs = t.today;
  st.WeekSecs = t.week;
  st.MonthSecs = t.month;
  st.First = t.first;
  st.Last = t.last;
  st.Days = t.days;
  st.Running = p.ID == active;
  st.Builtin = p.ID == kOfficeProject;
  st.Amount = projectAmount(p, st.TotalSecs);
  return st;
}

// One PC's unstored project time: its pending segments and its running one.
struct PCRunning {
  std::string pc;
  Segs pending;      // with their project ids
  std::string proj;  // project of the running segment
  std::optional<Seg> running;
};

}  // namespace

std::vector<ProjectStat> ProjectStats(const Store& st, int64_t now, const std::string& active) {
  Store::Reading reading(st);
  LocalTime t = localTime(now);
  // The window ends at the same local clock time one year later, so time stamped in the near
  // future still counts. A segment past that instant is cut off.
  int64_t end = localInstant(t.date.year + 1, t.date.month, t.date.day, t.hour, t.minute, t.second);
  const TotalsFrame frame = totalsFrame(now);
  std::vector<ProjectStat> out;
  // "office" totals come from the store's home totals, not from project files, and it is always
  // the first entry.
  out.push_back(statOf(officeProject(), st.HomeTotals(0, end, frame), active));
  std::vector<Project> list = readCatalog(st);
  std::stable_sort(list.begin(), list.end(), [](const Project& x, const Project& y) {
    // Projects that are not archived come before archived ones, then newer creation times come
    // first. The stable sort keeps catalogue order on ties.
    if (x.Archived != y.Archived) return !x.Archived;
    return x.Created > y.Created;
  });
  // With an empty catalogue, no PC's pending or running state is read.
  if (list.empty()) return out;

  // what each PC has not stored, read once for all projects
  const std::vector<PCInfo> pcs = st.PCs();
  std::vector<PCRunning> running;
  for (const PCInfo& pc : pcs) {
    PCRunning r;
    r.pc = pc.id;
    r.pending = st.PendingSegs(pc.id);
    if (pc.id == st.pc()) {
      // An unset live-project reader leaves this PC with no running segment.
      if (st.liveProjFn()) std::tie(r.proj, r.running) = st.liveProjFn()();
    } else {
      CurrentFile c = st.readCurrent(pc.id);
      if (c.valid && now - c.last < kHeartbeatFresh) {
        r.proj = c.proj;
        r.running = Seg{c.start, c.last, kSrcLive, {}};
      }
    }
    running.push_back(std::move(r));
  }

  for (const Project& p : list) {
    // an id that names no file has no time at all
    if (!isPlainName(p.ID)) {
      out.push_back(statOf(p, SegTotals{}, active));
      continue;
    }
    Segs extra;
    for (const PCRunning& r : running) {
      for (const Seg& x : r.pending) {
        // Unstored time is cut to [0, end), so a running segment that reaches past the window is
        // shortened.
        if (x.P == p.ID) clipInto(extra, Seg{x.S, x.E, kSrcLive, {}}, 0, end);
      }
      if (r.running && r.proj == p.ID) clipInto(extra, *r.running, 0, end);
    }
    // the stored time of every PC
    std::vector<std::shared_ptr<const SegFileData>> files;
    bool asRun = true, keep = true;
    for (const Seg& x : extra) {
      // Extra time from another source than "live" rules out the cached live run, since the run
      // would re-tag it.
      if (x.Src == kSrcHome || x.Src == kSrcManual || x.Src == kSrcImport) asRun = false;
    }
    std::string key;
    for (const PCInfo& pc : pcs) {
      auto path = timePath(st, pc.id, p.ID);
      if (!path) continue;
      std::optional<platform::FileId> id;
      auto data = st.SegFile(*path, &id);
      if (!data || data->segs.empty()) continue;
      // A file with non-live time or with segments outside [0, end] also forces the direct
      // computation below.
      if (!data->allLive || data->minS < 0 || data->maxE > end) asRun = false;
      // The derived value is cached for reuse only when every contributing file is settled in the
      // file cache.
      if (!st.Cache().settled(*id)) keep = false;
      // The cache key lists each contributing PC with the identity of its file, so any change to a
      // file leads to a new key.
      key += pc.id;
      key += '\0';
      FileCache::addToKey(key, *id);
      files.push_back(std::move(data));
    }
    if (!asRun) {
      // time of other sources, or outside the window: as ProjectSegments gives it
      Segs segs;
      for (const auto& data : files) {
        // This path clips every stored record to the window and normalises it with the extra time,
        // without joining gaps as the live run does.
        for (const SegRec& r : data->segs) clipInto(segs, segOf(r), 0, end);
      }
      segs.insert(segs.end(), extra.begin(), extra.end());
      SegTotals tot;
      for (const Seg& x : normalize(segs)) {
        tot.add(x.S, x.E);
        tot.addWindows(x.S, x.E, frame);
      }
      out.push_back(statOf(p, tot, active));
      continue;
    }
    auto run = std::static_pointer_cast<const ProjectRun>(
        st.Cache().derived("project:" + p.ID, key, keep, [&](size_t& cost) {
          Segs all;
          for (const auto& data : files) {
            for (const SegRec& r : data->segs) all.push_back(segOf(r));
          }
          auto made = std::make_shared<ProjectRun>();
          SegTotals acc;
          for (const Seg& x : unionSegs(all, kLiveJoin, kSrcLive)) {
            made->total.push_back(acc.total);
            made->days.push_back(acc.days);
            made->lastDay.push_back(acc.lastDay);
            made->segs.push_back(SegRec{x.S, x.E, kSrcLiveId});
            acc.add(x.S, x.E);
          }
          made->total.push_back(acc.total);
          made->days.push_back(acc.days);
          made->lastDay.push_back(acc.lastDay);
          // The cost charged to the cache counts each run once, plus its three prefix entries.
          cost = sizeof(ProjectRun) +
                 made->segs.size() * (sizeof(SegRec) + 2 * sizeof(int64_t) + sizeof(int));
          return made;
        }));
    out.push_back(statOf(p, runTotals(*run, std::move(extra), frame), active));
  }
  return out;
}

}  // namespace tallox

#include "store/store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>

#include "core/clock.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/version.h"
#include "platform/fileio.h"
#include "platform/random.h"
#include "store/files.h"

namespace fs = std::filesystem;

namespace tallox {

namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The month key between "segs-" and ".json" of a month file name, or "".
std::string monthKeyOfFile(const std::string& name) {
  static const std::string pre = "segs-", post = ".json";
  if (name.size() <= pre.size() + post.size() || !startsWith(name, pre) || !endsWith(name, post)) {
    return "";
  }
  return name.substr(pre.size(), name.size() - pre.size() - post.size());
}

// Kinds of parsed files in the readers' cache.
enum CacheKind { kKindSegs = 1, kKindPending, kKindCurrent, kKindInfo };

uint8_t srcId(const std::string& src) {
  if (src == kSrcHome) return kSrcHomeId;
  if (src == kSrcManual) return kSrcManualId;
  if (src == kSrcImport) return kSrcImportId;
  return kSrcLiveId;
}

std::shared_ptr<const void> parseSegData(const std::string& bytes, size_t& cost) {
  auto doc = parseJSON(bytes);
  if (!doc || !isSegFile(*doc)) return nullptr;
  Segs list;
  if (auto it = doc->find("segs"); it != doc->end() && it->is_array()) {
    for (const Json& e : *it) {
      Seg seg;
      segFromJson(e, seg);
      list.push_back(std::move(seg));
    }
  }
  auto d = std::make_shared<SegFileData>();
  d->segs.reserve(list.size());
  d->allLive = true;
  for (const Seg& x : list) {
    SegRec r{x.S, x.E, srcId(x.Src)};
    if (d->segs.empty() || r.S < d->minS) d->minS = r.S;
    if (d->segs.empty() || r.E > d->maxE) d->maxE = r.E;
    if (r.src != kSrcLiveId || r.S >= r.E) d->allLive = false;
    d->segs.push_back(r);
  }
  d->stored = normalize(list) == list;
  cost = sizeof(SegFileData) + d->segs.size() * sizeof(SegRec);
  return d;
}

std::shared_ptr<const void> parsePending(const std::string& bytes, size_t& cost) {
  auto doc = parseJSON(bytes);
  if (!doc || !isSegFile(*doc)) return nullptr;
  auto list = std::make_shared<Segs>();
  if (auto it = doc->find("segs"); it != doc->end() && it->is_array()) {
    for (const Json& e : *it) {
      Seg seg;
      segFromJson(e, seg);
      list->push_back(std::move(seg));
    }
  }
  cost = sizeof(Segs) + list->size() * sizeof(Seg);
  return list;
}

std::shared_ptr<const void> parseCurrent(const std::string& bytes, size_t& cost) {
  auto c = std::make_shared<CurrentFile>();
  cost = sizeof(CurrentFile);
  auto doc = parseJSON(bytes);
  if (!doc) return c;
  Error e = readRecord(*doc, *c);
  c->valid = !e && c->start != 0 && c->last >= c->start;
  return c;
}

std::shared_ptr<const void> parseInfo(const std::string& bytes, size_t& cost) {
  cost = sizeof(PCInfo);
  auto doc = parseJSON(bytes);
  if (!doc) return nullptr;
  auto p = std::make_shared<PCInfo>();
  if (readRecord(*doc, *p) || p->name.empty()) return nullptr;
  cost += p->name.size() + p->id.size() + p->version.size();
  return p;
}

thread_local Store::Reading* readings = nullptr;

// A random token for this program instance: 16 hexadecimal digits.
std::string newInstanceToken() {
  unsigned char bytes[8] = {};
  if (platform::randomBytes(bytes, sizeof bytes)) {
    // without a random source the time still tells two starts apart
    int64_t t = nowUnix();
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(t);
      t >>= 8;
    }
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0x0f];
  }
  return out;
}

// Removes the temporary files that killed writers left in the folders this PC
// writes to.
void removeLeftovers(const std::string& dir, const std::string& pcFolder,
                     const std::string& local) {
  for (const std::string& f : {dir, pcFolder, pcFolder + "/projects", dir + "/holidays", local}) {
    removeStaleTemps(f);
  }
}

}  // namespace

template <>
const FieldTable<PCInfo>& fieldsOf<PCInfo>() {
  static const FieldTable<PCInfo> t{
      field("id", &PCInfo::id),
      field("name", &PCInfo::name),
      field("version", &PCInfo::version),
      field("lastSeen", &PCInfo::lastSeen),
  };
  return t;
}

template <>
const FieldTable<CurrentFile>& fieldsOf<CurrentFile>() {
  // clang-format off
  static const FieldTable<CurrentFile> t{
      field("start", &CurrentFile::start),
      field("last", &CurrentFile::last),
      field("ver", &CurrentFile::ver),
      omitEmpty("proj", &CurrentFile::proj),
      omitEmpty("inst", &CurrentFile::inst),
  };
  // clang-format on
  return t;
}

bool plausibleOpen(const CurrentFile& c) {
  return c.valid && c.start >= kPlausibleFrom && c.last - c.start <= kLongestOpen;
}

std::string pcIDFrom(const std::string& name) {
  std::string out;
  bool run = false;
  for (char ch : asciiLower(name)) {
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
    if (ok) {
      out += ch;
      run = false;
    } else if (!run) {
      out += '-';
      run = true;
    }
  }
  size_t a = out.find_first_not_of('-');
  if (a == std::string::npos) return "pc";
  size_t b = out.find_last_not_of('-');
  return out.substr(a, b - a + 1);
}

Json segFileToJson(const std::string& pc, const Segs& segs) {
  Json j = Json::object();
  j["v"] = 1;
  j["pc"] = pc;
  Json arr = Json::array();
  for (const Seg& s : segs) arr.push_back(segToJson(s));
  j["segs"] = std::move(arr);
  return j;
}

bool isSegFile(const Json& j) {
  int v = 0;
  std::string pc;
  FieldReader r(j);
  r.get("v", v).get("pc", pc);
  if (!r.ok()) return false;
  const Json* segs = r.find("segs");
  if (!segs) return true;
  if (!segs->is_array()) return false;
  for (const Json& e : *segs) {
    Seg s;
    if (!segFromJson(e, s)) return false;
  }
  return true;
}

std::optional<Segs> readSegFile(const std::string& path) {
  auto doc = readJSON(path);
  if (!doc || !isSegFile(*doc)) return std::nullopt;
  Segs out;
  if (auto it = doc->find("segs"); it != doc->end() && it->is_array()) {
    for (const Json& e : *it) {
      Seg s;
      segFromJson(e, s);
      out.push_back(std::move(s));
    }
  }
  return out;
}

const char* srcName(uint8_t id) {
  switch (id) {
    case kSrcHomeId:
      return kSrcHome;
    case kSrcManualId:
      return kSrcManual;
    case kSrcImportId:
      return kSrcImport;
    default:
      return kSrcLive;
  }
}

Seg segOf(const SegRec& r) {
  return Seg{r.S, r.E, srcName(r.src), {}};
}

Store::Reading::Reading(const Store& st) : st_(&st), outer_(readings), session_(st.cache_) {
  readings = this;
}

Store::Reading::~Reading() {
  readings = outer_;
}

std::shared_ptr<const SegFileData> Store::SegFile(const std::string& path,
                                                  std::optional<platform::FileId>* id) const {
  return cache_.getAs<SegFileData>(path, kKindSegs, parseSegData, id);
}

Store::Store(std::string dir, std::string local, std::string pc, std::string pcName,
             StoreHooks hooks)
    : dir_(std::move(dir)),
      local_(std::move(local)),
      pc_(std::move(pc)),
      pcName_(std::move(pcName)),
      hooks_(std::move(hooks)),
      inst_(newInstanceToken()),
      pcsRoot_(pathText(fsPath(dir_) / "pcs")) {}

Result<std::unique_ptr<Store>> newStore(const std::string& dir, const std::string& local,
                                        StoreHooks hooks) {
  std::string name = envOr("TALLOX_PC");
  if (name.empty()) name = platform::hostName();
  if (name.empty()) name = "PC";
  std::string id = pcIDFrom(name);
  // nothing of the store is ever written outside its folders through a link
  confineWrites(dir);
  confineWrites(local);
  if (Error e = makeDirs(pathText(fsPath(dir) / "pcs" / id))) return fail(e);
  if (Error e = makeDirs(local)) return fail(e);
  auto st = std::make_unique<Store>(dir, local, id, name, std::move(hooks));
  removeLeftovers(dir, *st->pcDir(id), local);
  st->cache_.watchBelow(dir);
  st->touchInfo();
  if (st->hooks_.holidayDir) st->hooks_.holidayDir(pathText(fsPath(dir) / "holidays"));
  (void)st->GetSettings();
  return st;
}

std::optional<std::string> Store::pcDir(const std::string& pc) const {
  if (!isPlainName(pc)) return std::nullopt;
  // as fsPath(dir_) / "pcs" / pc gives it, without making path objects
  return pcsRoot_ + static_cast<char>(std::filesystem::path::preferred_separator) + pc;
}

std::string Store::monthPath(const std::string& pcFolder, const std::string& key) const {
  return pcFolder + "/segs-" + key + ".json";
}

std::string Store::scopePC(const std::string& scope) const {
  return scope.empty() || scope == "this" ? pc_ : scope;
}

// --- info and heartbeat ------------------------------------------------------

void Store::touchInfo() {
  PCInfo info{pc_, pcName_, kVersion, nowUnix()};
  const std::string path = *pcDir(pc_) + "/info.json";
  (void)writeJSON(path, recordToJson(info), isRecord<PCInfo>);
  cache_.changed(path);
}

CurrentFile Store::readCurrent(const std::string& pc) const {
  auto folder = pcDir(pc);
  if (!folder) return CurrentFile{};
  auto c = cache_.getAs<CurrentFile>(*folder + "/current.json", kKindCurrent, parseCurrent);
  return c ? *c : CurrentFile{};
}

Error Store::writeCurrent(int64_t start, int64_t last, const std::string& proj) {
  CurrentFile c{start, last, kVersion, proj, inst_};
  const std::string path = *pcDir(pc_) + "/current.json";
  Error e = writeJSON(path, recordToJson(c), isRecord<CurrentFile>);
  cache_.changed(path);
  return e;
}

void Store::clearCurrent() {
  const std::string path = *pcDir(pc_) + "/current.json";
  (void)removeDataFile(path, isRecord<CurrentFile>);
  cache_.changed(path);
}

// --- month files ---------------------------------------------------------------

std::vector<std::string> Store::monthKeysIn(const std::string& pcFolder, const std::string& prefix,
                                            int64_t a, int64_t b) const {
  if (a >= b) return {};
  // times the local calendar can name (years 1–9999)
  constexpr int64_t kCalendarFrom = -62135596800, kCalendarTo = 253402300799;
  constexpr int64_t kFewMonths = 100 * 24 * 3600;
  if (a >= kCalendarFrom && b <= kCalendarTo && b - a <= kFewMonths) {
    return monthKeysBetween(a, b - 1);
  }
  // A long range (a year, "all time", or whatever a request says) mostly names
  // months without a file: list the folder instead of walking the calendar.
  std::vector<std::string> keys;
  // Months strictly between those of a and of b - 1 lie inside the range;
  // only the others need their bounds worked out.
  const bool named = a >= kCalendarFrom && b <= kCalendarTo;
  const std::string lo = named ? monthKeyOf(a) : std::string();
  const std::string hi = named ? monthKeyOf(b - 1) : std::string();
  const auto entries = cache_.list(pcFolder);
  for (const FileCache::DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (!startsWith(name, prefix) || !endsWith(name, ".json")) continue;
    std::string key = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    auto month = parseMonthKey(key);
    if (!month) continue;
    if (named && lo < key && key < hi) {
      keys.push_back(std::move(key));
      continue;
    }
    int64_t from = localInstant(month->year, month->month, 1);
    int64_t to = addMonths(from, 1);
    if (from < b && a < to) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

Segs Store::readMonth(const std::string& pcFolder, const std::string& key) const {
  return readSegFile(monthPath(pcFolder, key)).value_or(Segs{});
}

Error Store::writeMonthLocked(const std::string& pc, const std::string& pcFolder,
                              const std::string& key, const Segs& segs) {
  Segs norm = normalize(segs);
  std::string path = monthPath(pcFolder, key);
  Error e = norm.empty() ? removeDataFile(path, isSegFile)
                         : writeJSON(path, segFileToJson(pc, norm), isSegFile);
  cache_.changed(path);
  return e;
}

Error Store::addSegsLocked(const std::string& pc, const std::string& pcFolder, const Segs& list) {
  std::map<std::string, Segs> byMonth;
  for (const Seg& s : list) {
    if (s.S >= s.E) continue;
    for (auto& [key, piece] : splitByMonth(s)) byMonth[key].push_back(piece);
  }
  Error first;
  for (auto& [key, pieces] : byMonth) {
    Segs segs = readMonth(pcFolder, key);
    segs.insert(segs.end(), pieces.begin(), pieces.end());
    Error e = writeMonthLocked(pc, pcFolder, key, segs);
    if (e && !first) first = e;
  }
  return first;
}

Error Store::AddSegs(const std::string& pc, const Segs& list) {
  auto folder = pcDir(pc);
  if (!folder) return {};
  std::lock_guard<std::mutex> lk(mu_);
  auto held = lockFolder(*folder);
  if (!held) return held.error();
  return addSegsLocked(pc, *folder, list);
}

Error Store::removeRangeLocked(const std::string& pc, const std::string& pcFolder, int64_t a,
                               int64_t b, const std::string& tag) {
  Error first;
  for (const std::string& key : monthKeysIn(pcFolder, "segs-", a, b)) {
    Segs kept;
    for (const Seg& s : readMonth(pcFolder, key)) {
      bool cut = (tag.empty() || s.Src == tag) && s.S < b && a < s.E;
      if (!cut) {
        kept.push_back(s);
        continue;
      }
      if (s.S < a) kept.push_back(Seg{s.S, a, s.Src, {}});
      if (b < s.E) kept.push_back(Seg{b, s.E, s.Src, {}});
    }
    Error e = writeMonthLocked(pc, pcFolder, key, kept);
    if (e && !first) first = e;
  }
  return first;
}

Error Store::RemoveRange(const std::string& pc, int64_t a, int64_t b, const std::string& tag) {
  if (a >= b) return {};
  auto folder = pcDir(pc);
  if (!folder) return {};
  std::lock_guard<std::mutex> lk(mu_);
  auto held = lockFolder(*folder);
  if (!held) return held.error();
  return removeRangeLocked(pc, *folder, a, b, tag);
}

Result<int> Store::RemoveSource(const std::string& pc, const std::string& tag) {
  auto folder = pcDir(pc);
  if (!folder) return 0;
  std::lock_guard<std::mutex> lk(mu_);
  auto held = lockFolder(*folder);
  if (!held) return fail(held.error());
  std::vector<std::string> keys;
  std::error_code ec;
  for (auto it = fs::directory_iterator(fsPath(*folder), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string key = monthKeyOfFile(pathText(it->path().filename()));
    if (!key.empty()) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  int count = 0;
  for (const std::string& key : keys) {
    Segs kept;
    int dropped = 0;
    for (const Seg& s : readMonth(*folder, key)) {
      if (s.Src == tag)
        ++dropped;
      else
        kept.push_back(s);
    }
    if (dropped == 0) continue;
    count += dropped;
    if (Error e = writeMonthLocked(pc, *folder, key, kept)) return fail(e);
  }
  return count;
}

Store::Unstored Store::unstored(const std::string& pc) const {
  Unstored u;
  if (pc == pc_) {
    if (liveFn_) u.open = liveFn_();
  } else {
    CurrentFile c = readCurrent(pc);
    c.valid = plausibleOpen(c);
    if (c.valid && c.proj.empty())
      u.open = Seg{c.start, c.last, kSrcLive, {}};
    else if (c.valid && c.proj == "office")
      u.open = Seg{c.start, c.last, kSrcHome, {}};
  }
  // time that a tracker closed but could not store yet still counts
  for (Seg p : PendingSegs(pc)) {
    if (!p.P.empty() && p.P != "office") continue;
    p.Src = p.P.empty() ? kSrcLive : kSrcHome;
    p.P.clear();
    u.pending.push_back(std::move(p));
  }
  return u;
}

Segs Store::segmentsWith(const std::string& pcFolder, int64_t a, int64_t b,
                         const Unstored& u) const {
  Segs out;
  std::vector<std::string> keys = monthKeysIn(pcFolder, "segs-", a, b);
  auto clipInto = [&](Seg s) {
    s.S = std::max(s.S, a);
    s.E = std::min(s.E, b);
    if (s.S < s.E) out.push_back(std::move(s));
  };
  std::vector<std::shared_ptr<const SegFileData>> files;
  for (const std::string& key : keys) {
    auto data = SegFile(monthPath(pcFolder, key));
    if (data && !data->segs.empty()) files.push_back(std::move(data));
  }
  for (const Seg& p : u.pending) clipInto(p);
  if (u.open) clipInto(*u.open);
  // One month stored merged, inside the range and with nothing else: it is
  // its own normalize.
  if (out.empty() && files.size() == 1 && files[0]->stored && files[0]->minS >= a &&
      files[0]->maxE <= b) {
    for (const SegRec& r : files[0]->segs) out.push_back(segOf(r));
    return out;
  }
  for (const auto& data : files) {
    for (const SegRec& r : data->segs) clipInto(segOf(r));
  }
  return normalize(out);
}

Segs Store::Segments(const std::string& pc, int64_t a, int64_t b) const {
  auto folder = pcDir(pc);
  if (!folder || a >= b) return {};
  return segmentsWith(*folder, a, b, unstored(pc));
}

Segs Store::SegmentsScope(const std::string& scope, int64_t a, int64_t b) const {
  if (scope != "all") return scopeSegs({scopePC(scope)}, false, a, b);
  std::vector<std::string> ids;
  for (const PCInfo& p : PCs()) ids.push_back(p.id);
  return scopeSegs(ids, true, a, b);
}

namespace {

// The stored time of a scope over a few months, as kept between reads.
struct StoredScope {
  Segs segs;         // in stored form
  bool tidy = true;  // every file's time lies within its own month
};

// Normalize joins time at most this far apart: time more than twice this
// apart on both sides of an instant is normalised apart.
constexpr int64_t kReach = 121;

}  // namespace

Segs Store::scopeSegs(const std::vector<std::string>& ids, bool all, int64_t a, int64_t b) const {
  if (a >= b) return {};
  // the time of [from, b), read and normalised afresh
  auto direct = [&](int64_t from) {
    if (!all) return Segments(ids.front(), from, b);
    Segs out;
    for (const std::string& id : ids) {
      Segs one = Segments(id, from, b);
      out.insert(out.end(), one.begin(), one.end());
    }
    return normalize(out);
  };
  // times the local calendar can name (years 1–9999); a few months at most
  constexpr int64_t kCalendarFrom = -62135596800, kCalendarTo = 253402300799;
  constexpr int64_t kFewMonths = 100 * 24 * 3600;
  if (a < kCalendarFrom || b > kCalendarTo || b - a > kFewMonths) return direct(a);

  // The stored part, kept between reads for the whole months of the range:
  // under the folders' stamps of month files where the change-watch gives
  // them, else under the identities of the month files.
  const int64_t to = addMonths(startOfMonth(b - 1), 1);
  std::string key;
  bool stamped = true, keep = true;
  for (const std::string& id : ids) {
    auto folder = pcDir(id);
    if (!folder) continue;
    key += id;
    key += '\0';
    if (stamped) {
      if (auto stamp = cache_.stamp(*folder, "segs")) {
        FileCache::addToKey(key, *stamp);
        continue;
      }
      stamped = false;
    }
    for (const std::string& month : monthKeysIn(*folder, "segs-", a, to)) {
      std::optional<platform::FileId> fid;
      (void)SegFile(monthPath(*folder, month), &fid);
      key += month;
      if (fid) {
        FileCache::addToKey(key, *fid);
        if (!cache_.settled(*fid)) keep = false;
      }
    }
  }
  std::string slot = "scope:";
  slot += all ? "*" : ids.front();
  slot += ':' + std::to_string(a) + ':' + std::to_string(to);
  auto stored = std::static_pointer_cast<const StoredScope>(
      cache_.derived(slot, key, stamped || keep, [&](size_t& cost) {
        auto made = std::make_shared<StoredScope>();
        Segs out;
        for (const std::string& id : ids) {
          auto folder = pcDir(id);
          if (!folder) continue;
          for (const std::string& month : monthKeysIn(*folder, "segs-", a, to)) {
            auto data = SegFile(monthPath(*folder, month));
            if (!data || data->segs.empty()) continue;
            auto m = parseMonthKey(month);
            const int64_t from = localInstant(m->year, m->month, 1);
            if (data->minS < from || data->maxE > addMonths(from, 1)) made->tidy = false;
          }
          Segs one = segmentsWith(*folder, a, to, Unstored{});
          out.insert(out.end(), one.begin(), one.end());
        }
        made->segs = all ? normalize(out) : std::move(out);
        cost = sizeof(StoredScope) + made->segs.size() * sizeof(Seg);
        return made;
      }));
  if (!stored->tidy) return direct(a);

  // The time no file holds yet, cut to the range: it may change the stored
  // time only within kReach of it, and b cuts the stored time as well.
  int64_t reach = b;
  for (const std::string& id : ids) {
    if (!pcDir(id)) continue;
    Unstored u = unstored(id);
    if (u.open) u.pending.push_back(*u.open);
    for (const Seg& seg : u.pending) {
      const int64_t s = std::max(seg.S, a), e = std::min(seg.E, b);
      if (s < e) reach = std::min(reach, s);
    }
  }
  // The latest instant with more than 2 × kReach seconds free of time around
  // it before everything that the stored part does not settle: the time
  // before it is the stored part's, the rest is read afresh.
  const Segs& list = stored->segs;
  size_t keepN = list.size();
  int64_t next = reach;
  while (keepN > 0) {
    const int64_t prevE = list[keepN - 1].E;
    if (next - prevE > 2 * kReach) break;
    --keepN;
    next = std::min(next, list[keepN].S);
  }
  if (keepN == 0) return direct(a);
  Segs out(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(keepN));
  Segs rest = direct(list[keepN - 1].E + kReach);
  out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return out;
}

namespace {

// The built-in project's time of one stretch of the history: the "home" part
// of the stretch's segments over all PCs, with its totals.
struct HomeStretch {
  std::vector<SegRec> home;
  SegTotals totals;  // without the window sums
};

// Time closer than this to other time may merge with it (normalize joins
// "live" and "home" time across 120 s and "import" time across 60 s).
constexpr int64_t kJoinGap = 120;

// What holds time of the built-in project: a month file of a PC or a PC's
// unstored segment, with the span it covers (cut to the range asked for).
struct HomeItem {
  int64_t lo = 0, hi = 0;
  size_t pc = 0;
  std::shared_ptr<const SegFileData> file;  // or the unstored segment
  platform::FileId id;
  std::string path;
  std::optional<Seg> seg;
};

// A run of items with more than kJoinGap seconds without any time before and
// after it, and its result.
struct HomeRun {
  int64_t lo = 0, hi = 0;
  size_t from = 0, to = 0;  // its items
  std::shared_ptr<const HomeStretch> data;
};

// The built-in project's stored time of all PCs, run by run, as kept between
// reads: no file contents, only where each run's files are and its result.
struct HomeIndex {
  struct File {
    std::string path;
    size_t pc = 0;
    int64_t lo = 0, hi = 0;
  };
  std::vector<File> files;        // in the order of the runs
  std::vector<HomeRun> runs;      // from and to index files
  std::vector<SegTotals> before;  // before[i]: the totals of runs [0, i)
  int64_t maxE = 0;               // the latest end of any file
};

}  // namespace

// Splits the items (sorted here by their start) into runs and gives each
// run's result: kept between reads under the identities of its files when all
// of them are settled and none needs a cut.
static std::vector<HomeRun> homeRuns(FileCache& cache, std::vector<HomeItem>& items,
                                     const std::vector<PCInfo>& pcs, int64_t a, int64_t b) {
  std::stable_sort(items.begin(), items.end(),
                   [](const HomeItem& x, const HomeItem& y) { return x.lo < y.lo; });
  std::vector<HomeRun> runs;
  size_t from = 0;
  while (from < items.size()) {
    size_t to = from + 1;
    int64_t hi = items[from].hi;
    while (to < items.size() && items[to].lo - hi <= kJoinGap) {
      hi = std::max(hi, items[to].hi);
      ++to;
    }
    bool keep = true;
    std::string key;
    for (size_t k = from; k < to; ++k) {
      const HomeItem& it = items[k];
      if (!it.file || it.file->minS < a || it.file->maxE > b || !cache.settled(it.id)) {
        keep = false;
        break;
      }
      key += pcs[it.pc].id;
      key += '\0';
      FileCache::addToKey(key, it.id);
    }
    const std::string slot = "home:" + (items[from].file ? items[from].path : std::string());
    auto stretch = std::static_pointer_cast<const HomeStretch>(
        cache.derived(slot, key, keep && !items[from].path.empty(), [&](size_t& cost) {
          // per PC as Segments gives it, then all PCs together
          std::vector<size_t> order;
          for (size_t k = from; k < to; ++k) order.push_back(k);
          std::stable_sort(order.begin(), order.end(),
                           [&](size_t x, size_t y) { return items[x].pc < items[y].pc; });
          Segs all;
          size_t pcsIn = 0;
          for (size_t k = 0; k < order.size();) {
            size_t end = k;
            while (end < order.size() && items[order[end]].pc == items[order[k]].pc) ++end;
            const HomeItem& one = items[order[k]];
            ++pcsIn;
            if (end == k + 1 && one.file && one.file->stored && one.file->minS >= a &&
                one.file->maxE <= b) {
              for (const SegRec& r : one.file->segs) all.push_back(segOf(r));
            } else {
              Segs mine;
              for (size_t m = k; m < end; ++m) {
                const HomeItem& it = items[order[m]];
                if (it.seg) {
                  mine.push_back(*it.seg);
                  continue;
                }
                for (const SegRec& r : it.file->segs) {
                  Seg x = segOf(r);
                  x.S = std::max(x.S, a);
                  x.E = std::min(x.E, b);
                  if (x.S < x.E) mine.push_back(std::move(x));
                }
              }
              mine = normalize(mine);
              all.insert(all.end(), mine.begin(), mine.end());
            }
            k = end;
          }
          // one PC's time is already in normal form
          if (pcsIn > 1) all = normalize(all);
          auto st = std::make_shared<HomeStretch>();
          for (const Seg& x : all) {
            if (x.Src != kSrcHome) continue;
            st->home.push_back(SegRec{x.S, x.E, kSrcHomeId});
            st->totals.add(x.S, x.E);
          }
          cost = sizeof(HomeStretch) + st->home.size() * sizeof(SegRec);
          return st;
        }));
    runs.push_back(HomeRun{items[from].lo, hi, from, to, std::move(stretch)});
    from = to;
  }
  return runs;
}

std::vector<std::pair<std::string, size_t>> Store::monthFilesOf(const std::vector<PCInfo>& pcs,
                                                                int64_t a, int64_t b) const {
  std::vector<std::pair<std::string, size_t>> out;
  for (size_t i = 0; i < pcs.size(); ++i) {
    auto folder = pcDir(pcs[i].id);
    if (!folder) continue;
    for (const std::string& key : monthKeysIn(*folder, "segs-", a, b)) {
      out.emplace_back(monthPath(*folder, key), i);
    }
  }
  return out;
}

SegTotals Store::HomeTotals(int64_t a, int64_t b, const TotalsFrame& f) const {
  SegTotals out;
  if (a >= b) return out;
  constexpr int64_t kOpen = std::numeric_limits<int64_t>::max();
  const std::vector<PCInfo> pcs = PCs();

  // The stored part, kept between reads: under the PCs and their folders'
  // stamps of month files where the change-watch gives them, else under the
  // identities of every month file (one check each). It is made for [a, ∞)
  // and used when no file reaches beyond b.
  auto fileItems = [&](int64_t to, bool& keep, std::string* key) {
    std::vector<HomeItem> items;
    for (auto& [path, pc] : monthFilesOf(pcs, a, to)) {
      HomeItem it;
      std::optional<platform::FileId> id;
      it.file = SegFile(path, &id);
      if (!it.file || it.file->segs.empty()) continue;
      it.lo = std::max(it.file->minS, a);
      it.hi = std::min(it.file->maxE, to);
      if (it.lo >= it.hi) continue;
      it.pc = pc;
      it.id = *id;
      it.path = std::move(path);
      if (!cache_.settled(it.id)) keep = false;
      if (key) {
        *key += it.path;
        FileCache::addToKey(*key, it.id);
      }
      items.push_back(std::move(it));
    }
    return items;
  };
  auto build = [&](std::vector<HomeItem> items, int64_t to) {
    auto index = std::make_shared<HomeIndex>();
    index->runs = homeRuns(cache_, items, pcs, a, to);
    index->before.push_back(SegTotals{});
    for (const HomeItem& it : items) {
      index->files.push_back(HomeIndex::File{it.path, it.pc, it.lo, it.hi});
      index->maxE = std::max(index->maxE, it.file->maxE);
    }
    for (const HomeRun& r : index->runs) {
      SegTotals t = index->before.back();
      t.append(r.data->totals);
      index->before.push_back(t);
    }
    return index;
  };

  std::string key;
  FileCache::addToKey(key, static_cast<uint64_t>(a));
  bool stamped = true;
  for (const PCInfo& p : pcs) {
    key += p.id;
    key += '\0';
    auto folder = pcDir(p.id);
    if (!folder) continue;
    auto stamp = cache_.stamp(*folder, "segs");
    if (!stamp) {
      stamped = false;
      break;
    }
    FileCache::addToKey(key, *stamp);
  }
  bool keep = true;
  std::vector<HomeItem> collected;
  if (!stamped) {
    key.resize(sizeof(uint64_t));
    for (const PCInfo& p : pcs) {
      key += p.id;
      key += '\0';
    }
    collected = fileItems(kOpen, keep, &key);
  }
  auto index = std::static_pointer_cast<const HomeIndex>(
      cache_.derived("home-index", key, stamped || keep, [&](size_t& cost) {
        bool ignored = true;
        auto made =
            build(stamped ? fileItems(kOpen, ignored, nullptr) : std::move(collected), kOpen);
        cost = sizeof(HomeIndex) + made->files.size() * (sizeof(HomeIndex::File) + 64) +
               made->runs.size() * (sizeof(HomeRun) + sizeof(SegTotals));
        return made;
      }));
  if (index->maxE > b) {
    // time stored beyond the range: made for it alone, not kept
    bool ignored = true;
    index = build(fileItems(b, ignored, nullptr), b);
  }

  // The unstored time of every PC, and where it may touch the stored runs:
  // runs that end more than kJoinGap before it stay as they are.
  std::vector<HomeItem> extra;
  for (size_t i = 0; i < pcs.size(); ++i) {
    Unstored u = unstored(pcs[i].id);
    if (u.open) u.pending.push_back(*u.open);
    for (Seg seg : u.pending) {
      seg.S = std::max(seg.S, a);
      seg.E = std::min(seg.E, b);
      if (seg.S >= seg.E) continue;
      HomeItem it;
      it.lo = seg.S;
      it.hi = seg.E;
      it.pc = i;
      it.seg = std::move(seg);
      extra.push_back(std::move(it));
    }
  }
  const auto& runs = index->runs;
  size_t cut = runs.size();
  if (!extra.empty()) {
    int64_t lo = extra.front().lo;
    for (const HomeItem& it : extra) lo = std::min(lo, it.lo);
    cut = static_cast<size_t>(
        std::partition_point(runs.begin(), runs.end(),
                             [&](const HomeRun& r) { return r.hi + kJoinGap < lo; }) -
        runs.begin());
  }
  out = index->before[cut];
  const int64_t winLo = std::min(f.week, f.month), winHi = std::max(f.tomorrow, f.monthEnd);
  auto addWindows = [&](const HomeRun& r) {
    if (r.lo < winHi && winLo < r.hi) {
      for (const SegRec& x : r.data->home) out.addWindows(x.S, x.E, f);
    }
  };
  for (auto r = std::partition_point(runs.begin(), runs.begin() + static_cast<std::ptrdiff_t>(cut),
                                     [&](const HomeRun& x) { return x.hi <= winLo; });
       r != runs.begin() + static_cast<std::ptrdiff_t>(cut); ++r) {
    addWindows(*r);
  }
  if (extra.empty()) return out;
  // the runs the unstored time may touch, made again with it
  std::vector<HomeItem> items = std::move(extra);
  for (size_t r = cut; r < runs.size(); ++r) {
    for (size_t k = runs[r].from; k < runs[r].to; ++k) {
      const HomeIndex::File& file = index->files[k];
      HomeItem it;
      std::optional<platform::FileId> id;
      it.file = SegFile(file.path, &id);
      // a file gone or emptied since the index was made counts as it is now
      if (!it.file || it.file->segs.empty() || !id) continue;
      it.lo = std::max(it.file->minS, a);
      it.hi = std::min(it.file->maxE, b);
      if (it.lo >= it.hi) continue;
      it.pc = file.pc;
      it.id = *id;
      it.path = file.path;
      items.push_back(std::move(it));
    }
  }
  for (const HomeRun& r : homeRuns(cache_, items, pcs, a, b)) {
    out.append(r.data->totals);
    addWindows(r);
  }
  return out;
}

Segs Store::PendingSegs(const std::string& pc) const {
  if (pc == pc_) return pendingFn_ ? pendingFn_() : Segs{};
  auto folder = pcDir(pc);
  if (!folder) return {};
  auto list = cache_.getAs<Segs>(*folder + "/pending.json", kKindPending, parsePending);
  return list ? *list : Segs{};
}

Error Store::UpdateSegFile(const std::string& path, const std::string& pc,
                           const std::function<Segs(Segs)>& change) {
  std::lock_guard<std::mutex> lk(mu_);
  auto held = lockFolder(pathText(fsPath(path).parent_path()));
  if (!held) return held.error();
  Segs norm = normalize(change(readSegFile(path).value_or(Segs{})));
  Error e = norm.empty() ? removeDataFile(path, isSegFile)
                         : writeJSON(path, segFileToJson(pc, norm), isSegFile);
  cache_.changed(path);
  return e;
}

Error Store::UpdateDataFile(const std::string& name, const JsonShape& shape,
                            const std::function<Result<Json>(std::optional<Json>)>& change) {
  if (!isPlainName(name)) return Error("invalid file name " + name);
  std::string path = dir_ + "/" + name;
  std::lock_guard<std::mutex> lk(mu_);
  auto held = lockFolder(dir_);
  if (!held) return held.error();
  std::optional<Json> doc;
  if (auto read = readJSON(path); read && (!shape || shape(*read))) doc = std::move(*read);
  auto next = change(std::move(doc));
  if (!next) return next.error();
  Error e = writeJSON(path, *next, shape);
  cache_.changed(path);
  return e;
}

std::vector<PCInfo> Store::PCs() const {
  for (Reading* s = readings; s; s = s->outer_) {
    if (s->st_ != this) continue;
    // the outermost one of this store holds the list
    Reading* top = s;
    for (Reading* o = s->outer_; o; o = o->outer_) {
      if (o->st_ == this) top = o;
    }
    if (!top->list_) top->list_ = readPCs();
    return *top->list_;
  }
  return readPCs();
}

std::vector<PCInfo> Store::readPCs() const {
  std::vector<PCInfo> out;
  const std::string root = dir_ + "/pcs";
  // sorted by folder name, so that PCs of equal names keep one order
  const auto entries = cache_.list(root);
  for (const FileCache::DirEntry& entry : *entries) {
    if (!entry.folder) continue;
    const std::string& folder = entry.name;
    auto info = cache_.getAs<PCInfo>(root + "/" + folder + "/info.json", kKindInfo, parseInfo);
    PCInfo p = info ? *info : PCInfo{folder, folder, "", 0};
    p.id = folder;
    out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(), [this](const PCInfo& x, const PCInfo& y) {
    if ((x.id == pc_) != (y.id == pc_)) return x.id == pc_;
    return asciiLower(x.name) < asciiLower(y.name);
  });
  return out;
}

std::string Store::ScopeName(const std::string& scope) const {
  if (scope.empty() || scope == "this") return pcName_;
  if (scope == "all") return T("všechna PC");
  for (const PCInfo& p : PCs()) {
    if (p.id == scope) return p.name;
  }
  return scope;
}

std::string Store::EarliestMonth(const std::string& pc) const {
  auto folder = pcDir(pc);
  if (!folder) return "";
  std::string best;
  const auto entries = cache_.list(*folder);
  for (const FileCache::DirEntry& entry : *entries) {
    std::string key = monthKeyOfFile(entry.name);
    if (!key.empty() && (best.empty() || key < best)) best = key;
  }
  return best;
}

}  // namespace tallox

#include "store/store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

thread_local Store::SharedPCs* sharedPCs = nullptr;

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

Store::SharedPCs::SharedPCs(const Store& st) : st_(&st), outer_(sharedPCs) {
  sharedPCs = this;
}

Store::SharedPCs::~SharedPCs() {
  sharedPCs = outer_;
}

std::shared_ptr<const SegFileData> Store::SegFile(const std::string& path,
                                                  std::optional<platform::FileId>* id) const {
  return cache_.getAs<SegFileData>(path, kKindSegs, parseSegData, id);
}

std::shared_ptr<const SegFileData> Store::SegFileIn(const platform::Folder& folder,
                                                    const std::string& folderPath,
                                                    const std::string& name,
                                                    std::optional<platform::FileId>* id) const {
  *id = folder.idOf(name);
  auto got = cache_.getAt(folderPath + "/" + name, *id, kKindSegs, parseSegData);
  *id = got.id;
  return std::static_pointer_cast<const SegFileData>(got.value);
}

Store::Store(std::string dir, std::string local, std::string pc, std::string pcName,
             StoreHooks hooks)
    : dir_(std::move(dir)),
      local_(std::move(local)),
      pc_(std::move(pc)),
      pcName_(std::move(pcName)),
      hooks_(std::move(hooks)),
      inst_(newInstanceToken()) {}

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
  st->touchInfo();
  if (st->hooks_.holidayDir) st->hooks_.holidayDir(pathText(fsPath(dir) / "holidays"));
  (void)st->GetSettings();
  return st;
}

std::optional<std::string> Store::pcDir(const std::string& pc) const {
  if (!isPlainName(pc)) return std::nullopt;
  return pathText(fsPath(dir_) / "pcs" / pc);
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
  (void)writeJSON(*pcDir(pc_) + "/info.json", recordToJson(info), isRecord<PCInfo>);
}

CurrentFile Store::readCurrent(const std::string& pc) const {
  auto folder = pcDir(pc);
  if (!folder) return CurrentFile{};
  auto c = cache_.getAs<CurrentFile>(*folder + "/current.json", kKindCurrent, parseCurrent);
  return c ? *c : CurrentFile{};
}

Error Store::writeCurrent(int64_t start, int64_t last, const std::string& proj) {
  CurrentFile c{start, last, kVersion, proj, inst_};
  return writeJSON(*pcDir(pc_) + "/current.json", recordToJson(c), isRecord<CurrentFile>);
}

void Store::clearCurrent() {
  (void)removeDataFile(*pcDir(pc_) + "/current.json", isRecord<CurrentFile>);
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
  if (norm.empty()) return removeDataFile(path, isSegFile);
  return writeJSON(path, segFileToJson(pc, norm), isSegFile);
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
  if (scope != "all") return Segments(scopePC(scope), a, b);
  Segs all;
  for (const PCInfo& p : PCs()) {
    Segs s = Segments(p.id, a, b);
    all.insert(all.end(), s.begin(), s.end());
  }
  return normalize(all);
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

}  // namespace

SegTotals Store::HomeTotals(int64_t a, int64_t b, const TotalsFrame& f) const {
  // Everything that holds time of [a, b): each month file of each PC and each
  // PC's unstored time, with the span it covers (cut to [a, b)).
  struct Item {
    int64_t lo = 0, hi = 0;
    size_t pc = 0;
    std::shared_ptr<const SegFileData> file;  // or the unstored segment
    platform::FileId id;
    std::string path;
    std::optional<Seg> seg;
  };
  SegTotals out;
  if (a >= b) return out;
  const std::vector<PCInfo> pcs = PCs();
  std::vector<Item> items;
  for (size_t i = 0; i < pcs.size(); ++i) {
    auto folder = pcDir(pcs[i].id);
    if (!folder) continue;
    // one walk of the folder's path, then each month file by its name
    const platform::Folder open = platform::Folder::open(*folder);
    for (const std::string& key : monthKeysIn(*folder, "segs-", a, b)) {
      Item it;
      it.path = monthPath(*folder, key);
      std::optional<platform::FileId> id;
      it.file = SegFileIn(open, *folder, "segs-" + key + ".json", &id);
      if (!it.file || it.file->segs.empty()) continue;
      it.lo = std::max(it.file->minS, a);
      it.hi = std::min(it.file->maxE, b);
      if (it.lo >= it.hi) continue;
      it.pc = i;
      it.id = *id;
      items.push_back(std::move(it));
    }
    Unstored u = unstored(pcs[i].id);
    if (u.open) u.pending.push_back(*u.open);
    for (Seg seg : u.pending) {
      seg.S = std::max(seg.S, a);
      seg.E = std::min(seg.E, b);
      if (seg.S >= seg.E) continue;
      Item it;
      it.lo = seg.S;
      it.hi = seg.E;
      it.pc = i;
      it.seg = std::move(seg);
      items.push_back(std::move(it));
    }
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& x, const Item& y) { return x.lo < y.lo; });

  // Stretches of items with more than kJoinGap seconds without any time
  // between them are normalised apart: no segment merges or cuts across such
  // a gap, so the result over all of them is the stretches' results in turn.
  const int64_t winLo = std::min(f.week, f.month), winHi = std::max(f.tomorrow, f.monthEnd);
  size_t from = 0;
  while (from < items.size()) {
    size_t to = from + 1;
    int64_t hi = items[from].hi;
    while (to < items.size() && items[to].lo - hi <= kJoinGap) {
      hi = std::max(hi, items[to].hi);
      ++to;
    }
    // a stretch of settled files that need no cut is kept between requests
    bool keep = true;
    std::string key;
    for (size_t k = from; k < to; ++k) {
      const Item& it = items[k];
      if (!it.file || it.file->minS < a || it.file->maxE > b || !cache_.settled(it.id)) {
        keep = false;
        break;
      }
      key += pcs[it.pc].id;
      key += '\0';
      FileCache::addToKey(key, it.id);
    }
    const std::string slot = "home:" + (items[from].file ? items[from].path : std::string());
    auto stretch = std::static_pointer_cast<const HomeStretch>(
        cache_.derived(slot, key, keep && !items[from].path.empty(), [&](size_t& cost) {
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
            const Item& one = items[order[k]];
            ++pcsIn;
            if (end == k + 1 && one.file && one.file->stored && one.file->minS >= a &&
                one.file->maxE <= b) {
              for (const SegRec& r : one.file->segs) all.push_back(segOf(r));
            } else {
              Segs mine;
              for (size_t m = k; m < end; ++m) {
                const Item& it = items[order[m]];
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
    out.append(stretch->totals);
    if (items[from].lo < winHi && winLo < hi) {
      for (const SegRec& r : stretch->home) out.addWindows(r.S, r.E, f);
    }
    from = to;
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
  if (norm.empty()) return removeDataFile(path, isSegFile);
  return writeJSON(path, segFileToJson(pc, norm), isSegFile);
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
  return writeJSON(path, *next, shape);
}

std::vector<PCInfo> Store::PCs() const {
  for (SharedPCs* s = sharedPCs; s; s = s->outer_) {
    if (s->st_ != this) continue;
    // the outermost one of this store holds the list
    SharedPCs* top = s;
    for (SharedPCs* o = s->outer_; o; o = o->outer_) {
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

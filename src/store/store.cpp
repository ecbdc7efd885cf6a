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
  CurrentFile c;
  auto folder = pcDir(pc);
  if (!folder) return c;
  auto doc = readJSON(*folder + "/current.json");
  if (!doc) return c;
  Error e = readRecord(*doc, c);
  c.valid = !e && c.start != 0 && c.last >= c.start;
  return c;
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
  std::error_code ec;
  for (auto it = fs::directory_iterator(fsPath(pcFolder), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = pathText(it->path().filename());
    if (!startsWith(name, prefix) || !endsWith(name, ".json")) continue;
    std::string key = name.substr(prefix.size(), name.size() - prefix.size() - 5);
    auto month = parseMonthKey(key);
    if (!month) continue;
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
  for (const std::string& key : keys) {
    for (Seg s : readMonth(pcFolder, key)) clipInto(std::move(s));
  }
  for (const Seg& p : u.pending) clipInto(p);
  if (u.open) clipInto(*u.open);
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

Segs Store::PendingSegs(const std::string& pc) const {
  if (pc == pc_) return pendingFn_ ? pendingFn_() : Segs{};
  auto folder = pcDir(pc);
  if (!folder) return {};
  return readSegFile(*folder + "/pending.json").value_or(Segs{});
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
  std::vector<PCInfo> out;
  std::error_code ec;
  fs::path root = fsPath(dir_) / "pcs";
  for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    std::string folder = pathText(it->path().filename());
    PCInfo p;
    auto doc = readJSON(pathText(it->path() / "info.json"));
    bool ok = false;
    if (doc) ok = !readRecord(*doc, p) && !p.name.empty();
    if (!ok) p = PCInfo{folder, folder, "", 0};
    p.id = folder;
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), [this](const PCInfo& x, const PCInfo& y) {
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
  std::error_code ec;
  for (auto it = fs::directory_iterator(fsPath(*folder), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string key = monthKeyOfFile(pathText(it->path().filename()));
    if (!key.empty() && (best.empty() || key < best)) best = key;
  }
  return best;
}

}  // namespace tallox

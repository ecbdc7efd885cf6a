/*
 * Answers which holiday falls on a date: the built-in Czech rules while no country is set, else
 * the public-holiday list of the country's year, fetched over HTTP as JSON and kept in memory
 * (years_) and as one cache file per country and year in dir_. Shared state sits behind mu_; cache
 * writes take fileMu_ instead, so lookups never wait on them. lookup never waits for the network:
 * a year missing from memory and disk starts a background thread and reads as pending until that
 * thread stores it. fetchYear, refresh, info and countries download on the caller's thread, and
 * every failed year download delays background retries.
 */
#include "stats/holidays.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/version.h"
#include "stats/calendar.h"
#include "stats/httpget.h"
#include "store/files.h"

#ifndef TALLOX_NAGER_DEFAULT
#define TALLOX_NAGER_DEFAULT "https://date.nager.at/api/v3"
#endif
#ifndef TALLOX_DOWNLOAD_PAGE
#define TALLOX_DOWNLOAD_PAGE "https://tallox.app/download"
#endif

namespace fs = std::filesystem;

namespace tallox {

namespace {

// A failed year is not requested again by lookup until more than 600 seconds have passed; the test
// uses <=, so exactly 600 s still waits.
constexpr int64_t kRetryAfter = 600;              // seconds after a failed background download
constexpr int64_t kCountriesMaxAge = 30 * 86400;  // seconds a cached country list stays fresh
constexpr auto kTotalLimit = std::chrono::seconds(12);
constexpr size_t kMaxBody = 4194304;

// Key of a country's year in the maps and the cache file name: "DE" and 2025 give "DE-2025",
// stored as DE-2025.json.
std::string yearKey(const std::string& country, int year) {
  return format("%s-%d", country, year);
}

// A base ending in '/' would otherwise give "//" before every appended path.
std::string stripSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

HttpGetOptions requestOptions() {
  // Shared by both endpoints: a 12-second total limit, a body cap of 4194304 bytes (4 MiB), JSON
  // accepted and a user agent naming the version and the download page.
  HttpGetOptions o;
  o.total = kTotalLimit;
  o.maxBody = kMaxBody;
  o.headers = {{"Accept", "application/json"},
               {"User-Agent", format("Tallox/%s (+%s)", kVersion, TALLOX_DOWNLOAD_PAGE)}};
  return o;
}

// The entry applies in the configured region: it is nation-wide, names no
// counties, or names the region.
bool appliesIn(const NagerDay& d, const std::string& region) {
  if (d.global || d.counties.empty()) return true;
  // An entry bound to counties never applies while no region is configured; matching ignores ASCII
  // letter case.
  if (region.empty()) return false;
  std::string r = asciiUpper(region);
  return std::any_of(d.counties.begin(), d.counties.end(),
                     [&](const std::string& c) { return asciiUpper(c) == r; });
}

bool isRegionCode(const std::string& s) {
  // The first two characters are taken as the country, and s counts only when normRegion gives it
  // back unchanged.
  return s.size() >= 2 && normRegion(s.substr(0, 2), s) == s;
}

std::optional<std::vector<std::string>> stringList(const Json* j) {
  std::vector<std::string> out;
  // A missing key gives an empty list; a present value that is not an array of strings rejects the
  // whole entry.
  if (j == nullptr) return out;
  if (!j->is_array()) return std::nullopt;
  for (const Json& e : *j) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::vector<NagerDay>> nagerDaysFromJson(const Json& j) {
  // One malformed entry rejects the whole list rather than being skipped.
  if (!j.is_array()) return std::nullopt;
  std::vector<NagerDay> out;
  for (const Json& e : j) {
    auto d = nagerDayFromJson(e);
    if (!d) return std::nullopt;
    out.push_back(std::move(*d));
  }
  return out;
}

bool isYearFileShape(const Json& j) {
  return holYearFileFromJson(j).has_value();
}

bool isCountriesShape(const Json& j) {
  return holCountriesFromJson(j).has_value();
}

int64_t fileMtime(const std::string& path) {
  std::error_code ec;
  auto ft = fs::last_write_time(fsPath(path), ec);
  // A file that cannot be read for its time yields 0, so the cached country list counts as stale
  // and a download is tried.
  if (ec) return 0;
  auto sys = std::chrono::file_clock::to_sys(ft);
  // a file time is a wall-clock reading: moved like the process clock, a file
  // written now is as old as the wall clock says
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count() +
         clockShiftMillis() / 1000;
}

// Read without mu_ by holidayProvider, hence atomic.
std::atomic<HolidayProvider*> testProvider{nullptr};

}  // namespace

// --- JSON forms ----------------------------------------------------------------

Json toJson(const NagerDay& d) {
  Json j = Json::object();
  j["date"] = d.date;
  j["localName"] = d.localName;
  j["name"] = d.name;
  j["global"] = d.global;
  j["counties"] = d.counties.empty() ? Json(nullptr) : Json(d.counties);
  j["types"] = d.types;
  return j;
}

Json toJson(const HolYearFile& f) {
  Json days = Json::array();
  for (const NagerDay& d : f.days) days.push_back(toJson(d));
  Json j = Json::object();
  j["country"] = f.country;
  j["year"] = f.year;
  j["fetched"] = f.fetched;
  j["days"] = std::move(days);
  return j;
}

Json toJson(const HolCountry& c) {
  Json j = Json::object();
  j["countryCode"] = c.countryCode;
  j["name"] = c.name;
  return j;
}

Json toJson(const HolidayInfo& i) {
  Json j = Json::object();
  j["country"] = i.country;
  j["region"] = i.region;
  if (!i.countries.empty()) {
    Json list = Json::array();
    for (const HolCountry& c : i.countries) list.push_back(toJson(c));
    j["countries"] = std::move(list);
  }
  j["regions"] = Json(i.regions);  // [] when empty, never null
  j["year"] = i.year;
  j["count"] = i.count;
  j["fetched"] = i.fetched;
  j["ready"] = i.ready;
  if (!i.error.empty()) j["error"] = i.error;
  if (!i.listErr.empty()) j["listErr"] = i.listErr;
  return j;
}

std::optional<NagerDay> nagerDayFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  NagerDay d;
  FieldReader r(j);
  r.get("date", d.date).get("localName", d.localName).get("name", d.name).get("global", d.global);
  auto counties = stringList(r.find("counties"));
  auto types = stringList(r.find("types"));
  if (!r.ok() || !counties || !types) return std::nullopt;
  d.counties = std::move(*counties);
  d.types = std::move(*types);
  return d;
}

std::optional<HolYearFile> holYearFileFromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  HolYearFile f;
  FieldReader r(j);
  r.get("country", f.country).get("year", f.year).get("fetched", f.fetched);
  if (!r.ok()) return std::nullopt;
  // A file without "days" loads as a year with no holidays rather than failing.
  if (const Json* days = r.find("days")) {
    auto list = nagerDaysFromJson(*days);
    if (!list) return std::nullopt;
    f.days = std::move(*list);
  }
  return f;
}

std::optional<std::vector<HolCountry>> holCountriesFromJson(const Json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<HolCountry> out;
  for (const Json& e : j) {
    if (!e.is_object()) return std::nullopt;
    HolCountry c;
    FieldReader r(e);
    r.get("countryCode", c.countryCode).get("name", c.name);
    if (!r.ok()) return std::nullopt;
    out.push_back(std::move(c));
  }
  return out;
}

// --- helpers -------------------------------------------------------------------

std::string shortNetErr(const Error& err) {
  const std::string& s = err.message();
  // Messages are classified by substring: host lookup and connection failures become the short
  // translated no-connection text, any timeout the translated time-out text.
  if (s.find("no such host") != std::string::npos || s.find("dial tcp") != std::string::npos ||
      s.find("connectex") != std::string::npos) {
    return T("bez připojení k internetu");
  }
  if (s.find("Timeout") != std::string::npos || s.find("timeout") != std::string::npos) {
    return T("vypršel čas");
  }
  if (s.size() <= 120) return s;
  size_t cut = 120;
  // never leave half a character before the ellipsis
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut) + "…";
}

std::string nagerBaseFromEnv() {
  const char* env = std::getenv("TALLOX_NAGER");
  // TALLOX_NAGER, when set and non-empty, replaces the built-in base address.
  if (env != nullptr && *env != '\0') return stripSlashes(env);
  return stripSlashes(TALLOX_NAGER_DEFAULT);
}

const std::string& nagerBase() {
  // Read once on first use; later changes to the environment are not seen.
  static const std::string base = nagerBaseFromEnv();
  return base;
}

// --- provider --------------------------------------------------------------------

HolidayProvider::HolidayProvider(std::string base, ClockFn now)
    : base_(stripSlashes(std::move(base))), now_(now ? std::move(now) : ClockFn(nowUnix)) {}

HolidayProvider::~HolidayProvider() {
  // Joins every download thread, since each one captures this and locks mu_ as it ends.
  waitIdle();
}

void HolidayProvider::setDir(const std::string& dir) {
  std::lock_guard lk(mu_);
  dir_ = dir;
}

void HolidayProvider::configure(const std::string& country, const std::string& region) {
  std::string c = normCountry(country);
  // Czech is stored as the empty country, which makes lookup use the built-in rules instead of
  // downloads.
  if (c == "CZ") c.clear();
  std::string r = normRegion(c, region);
  std::lock_guard lk(mu_);
  country_ = std::move(c);
  region_ = std::move(r);
}

std::pair<std::string, std::string> HolidayProvider::current() const {
  std::lock_guard lk(mu_);
  return {country_, region_};
}

HolidayLookup HolidayProvider::lookup(int64_t t) {
  // mu_ is held for the whole lookup, including any cache-file read in yearDataLocked.
  std::lock_guard lk(mu_);
  if (country_.empty()) {
    HolidayLookup h;
    h.name = czHoliday(t);
    if (!h.name.empty()) h.nameEn = holidayNameEn(h.name);
    return h;
  }
  LocalDate date = localDate(t);
  const HolYearFile* year = yearDataLocked(country_, date.year, true);
  // Year not available: empty names with the last field true, whether a download was just started,
  // is already running or is backing off.
  if (year == nullptr) return {"", "", true};
  std::string key = dateKey(date);
  for (const NagerDay& d : year->days) {
    // The first public entry for the date that applies in the region wins, giving its local name
    // and then its English name.
    if (d.date == key && isPublic(d) && appliesIn(d, region_)) return {d.localName, d.name, false};
  }
  return {};
}

const HolYearFile* HolidayProvider::yearDataLocked(const std::string& country, int year,
                                                   bool download) {
  // Caller holds mu_. The pointer refers into years_, which fetchYearAs overwrites under mu_, so
  // it may be read only while mu_ stays held.
  std::string key = yearKey(country, year);
  if (auto it = years_.find(key); it != years_.end()) return &it->second;
  if (!dir_.empty()) {
    auto j = readJSON(pathText(fsPath(dir_) / (key + ".json")));
    if (j) {
      auto f = holYearFileFromJson(*j);
      // A file whose content names another country or year than its key is ignored and falls
      // through to the download step.
      if (f && f->country == country && f->year == year) {
        return &(years_[key] = std::move(*f));
      }
    }
  }
  // Nothing new starts while this key is running or failed within kRetryAfter seconds.
  if (!download || fetching_.count(key) != 0) return nullptr;
  if (auto it = failedAt_.find(key); it != failedAt_.end() && now_() - it->second <= kRetryAfter) {
    return nullptr;
  }
  startDownloadLocked(country, year);
  return nullptr;
}

void HolidayProvider::startDownloadLocked(const std::string& country, int year) {
  reapLocked();
  std::string key = yearKey(country, year);
  // The mark keeps later lookups from starting a second thread for the same key until fetchYearAs
  // clears it.
  fetching_.insert(key);
  // The slot lives in a std::list, so the iterator the thread captures stays valid while other
  // slots are added, erased or spliced into waitIdle's list.
  auto slot = downloads_.emplace(downloads_.end());
  try {
    slot->thread = std::thread([this, country, year, slot] {
      (void)fetchYearAs(country, year, true);
      std::lock_guard lk(mu_);
      slot->done = true;
    });
  } catch (const std::system_error&) {
    // no thread: count it as a failed attempt so that the back-off applies
    downloads_.erase(slot);
    fetching_.erase(key);
    failedAt_[key] = now_();
  }
}

void HolidayProvider::reapLocked() {
  // Runs before each new download, so finished threads are joined lazily instead of piling up.
  for (auto it = downloads_.begin(); it != downloads_.end();) {
    if (it->done) {
      // the task has left its last critical section; only its exit remains
      it->thread.join();
      it = downloads_.erase(it);
    } else {
      ++it;
    }
  }
}

void HolidayProvider::waitIdle() {
  for (;;) {
    std::list<Download> running;
    {
      std::lock_guard lk(mu_);
      if (downloads_.empty()) return;
      // The threads are moved out and joined without mu_, because each needs mu_ to finish; the
      // loop repeats for downloads started meanwhile.
      running.splice(running.end(), downloads_);
    }
    for (Download& d : running) d.thread.join();
  }
}

Result<HolYearFile> HolidayProvider::fetchYear(const std::string& country, int year) {
  // Synchronous; unlike the background path it leaves any running mark untouched.
  return fetchYearAs(country, year, false);
}

Result<HolYearFile> HolidayProvider::fetchYearAs(const std::string& country, int year,
                                                 bool background) {
  std::string c = normCountry(country);
  if (c.empty()) return fail(format(T("pro zemi %s nejsou svátky k dispozici"), country));
  std::string key = yearKey(c, year);
  // The download runs without either lock, so lookups continue meanwhile.
  Result<HolYearFile> out = downloadYear(c, year);

  std::string dir;
  {
    std::lock_guard lk(mu_);
    dir = dir_;
  }
  if (out && !dir.empty()) {
    std::lock_guard lk(fileMu_);
    // a cache that cannot be written only costs a download later
    if (!makeDirs(dir)) {
      (void)writeJSON(pathText(fsPath(dir) / (key + ".json")), toJson(*out), isYearFileShape);
    }
  }

  std::lock_guard lk(mu_);
  // only the background task owns the key's "running" mark; a user's
  // synchronous download beside it must not let a second one start
  if (background) fetching_.erase(key);
  if (out) {
    years_[key] = *out;
    failedAt_.erase(key);
  } else {
    // Any failure, background or synchronous, holds lookup's background downloads back for
    // kRetryAfter seconds; a success clears that.
    failedAt_[key] = now_();
  }
  return out;
}

Result<HolYearFile> HolidayProvider::downloadYear(const std::string& country, int year) {
  auto ans = httpGet(base_ + format("/PublicHolidays/%d/%s", year, country), requestOptions());
  if (!ans) return fail(format(T("svátky se nepodařilo stáhnout (%v)"), shortNetErr(ans.error())));
  int status = ans->status;
  // 204, 404 or a blank 200 body mean no data for the country; any other non-200 status, such as
  // 500, gives the HTTP-code message, and an unparsable body the "JSON" one.
  if ((status == 200 && trimSpace(ans->body).empty()) || status == 204 || status == 404) {
    return fail(format(T("pro zemi %s nejsou svátky k dispozici"), country));
  }
  if (status != 200) return fail(format(T("svátky se nepodařilo stáhnout (HTTP %d)"), status));
  auto j = parseJSON(ans->body);
  std::optional<std::vector<NagerDay>> days;
  if (j) days = nagerDaysFromJson(*j);
  if (!days) return fail(format(T("svátky se nepodařilo stáhnout (%v)"), "JSON"));
  HolYearFile f;
  f.country = country;
  f.year = year;
  f.fetched = rfc3339(now_());
  f.days = std::move(*days);
  return f;
}

Result<std::vector<HolCountry>> HolidayProvider::countries() {
  std::string dir;
  {
    std::lock_guard lk(mu_);
    dir = dir_;
  }
  std::string path = dir.empty() ? "" : pathText(fsPath(dir) / "countries.json");
  std::optional<std::vector<HolCountry>> cached;
  if (!path.empty()) {
    auto j = readJSON(path);
    if (j) cached = holCountriesFromJson(*j);
    // An empty cached list is treated as no cache at all.
    if (cached && cached->empty()) cached.reset();
    // A cached list younger than 30 days is returned without network access.
    if (cached && now_() - fileMtime(path) < kCountriesMaxAge) return *cached;
  }

  auto ans = httpGet(base_ + "/AvailableCountries", requestOptions());
  if (ans && ans->status == 200) {
    auto j = parseJSON(ans->body);
    std::optional<std::vector<HolCountry>> list;
    if (j) list = holCountriesFromJson(*j);
    if (list && !list->empty()) {
      // Sorted by display name; the sort is stable, so equal names keep the service's order.
      std::stable_sort(list->begin(), list->end(),
                       [](const HolCountry& a, const HolCountry& b) { return a.name < b.name; });
      if (!path.empty()) {
        Json out = Json::array();
        for (const HolCountry& c : *list) out.push_back(toJson(c));
        std::lock_guard lk(fileMu_);
        if (!makeDirs(dir)) (void)writeJSON(path, out, isCountriesShape);
      }
      return *list;
    }
  }
  // When the download fails, an older cache is still returned instead of an error.
  if (cached) return *cached;
  std::string why =
      ans ? shortNetErr(Error(format("HTTP %d", ans->status))) : shortNetErr(ans.error());
  return fail(format(T("seznam zemí se nepodařilo stáhnout (%v)"), why));
}

HolidayInfo HolidayProvider::info(const std::string& country, const std::string& region,
                                  bool withList) {
  HolidayInfo out;
  out.country = normCountry(country);
  // Same normalisation as configure, so the result describes what lookup would use.
  if (out.country == "CZ") out.country.clear();
  out.region = normRegion(out.country, region);
  out.year = localDate(now_()).year;

  if (withList) {
    auto list = countries();
    if (list) {
      out.countries = std::move(*list);
    } else {
      out.listErr = list.error().message();
    }
  }

  if (out.country.empty()) {
    // Built-in rules: counts the days of the current year for which czHoliday names a holiday,
    // stepping one local day at a time.
    for (int64_t d = localInstant(out.year, 1, 1); localDate(d).year == out.year;
         d = addDays(d, 1)) {
      if (!czHoliday(d).empty()) ++out.count;
    }
    out.ready = true;
    return out;
  }

  std::optional<HolYearFile> thisYear;
  // Next year is loaded as well, so the cache is ready across the turn of the year; only the
  // current year's failure is reported.
  for (int y : {out.year, out.year + 1}) {
    std::optional<HolYearFile> data;
    {
      std::lock_guard lk(mu_);
      // With download false a missing year is fetched synchronously below instead of by a
      // background thread; the copy is taken while mu_ is held.
      if (const HolYearFile* p = yearDataLocked(out.country, y, false)) data = *p;
    }
    if (!data) {
      auto got = fetchYear(out.country, y);
      if (got) {
        data = std::move(*got);
      } else if (y == out.year) {
        out.error = got.error().message();
      }
    }
    if (y == out.year) thisYear = std::move(data);
  }
  if (!thisYear) return out;

  out.ready = true;
  out.fetched = thisYear->fetched;
  std::set<std::string> regions;
  for (const NagerDay& d : thisYear->days) {
    if (!isPublic(d)) continue;
    for (const std::string& c : d.counties) {
      // Regions are gathered from all public entries, while count includes only those that apply
      // in the chosen region.
      if (isRegionCode(c)) regions.insert(c);
    }
    if (appliesIn(d, out.region)) ++out.count;
  }
  out.regions.assign(regions.begin(), regions.end());  // std::set: byte-wise order
  return out;
}

Error HolidayProvider::refresh(const std::string& country) {
  std::string c = normCountry(country);
  // Czech and unknown countries need no download and report no error.
  if (c.empty() || c == "CZ") return {};
  int year = localDate(now_()).year;
  auto first = fetchYear(c, year);
  (void)fetchYear(c, year + 1);
  // The next year's result is only cached; the current year's error is what the caller sees.
  if (!first) return first.error();
  return {};
}

HolidayProvider& holidayProvider() {
  // A test provider, when set, overrides the global one on every call.
  if (HolidayProvider* p = testProvider.load()) return *p;
  // kept for the life of the process: background downloads may still run
  // while static objects are destroyed at exit
  static HolidayProvider* const global = new HolidayProvider(nagerBase());
  return *global;
}

void useHolidayProviderForTest(HolidayProvider* p) {
  // Storing nullptr returns later calls to the global provider.
  testProvider.store(p);
}

}  // namespace tallox

#pragma once
// The holiday service client: public holidays of countries other than the
// Czech Republic, downloaded per year from the Nager.Date service (version-3
// API), kept in memory and cached as JSON files in the "holidays" folder of
// the data folder, so that after one download they work offline and on every
// PC sharing the data folder.
//
// One provider serves the whole process (holidayProvider()); the calendar
// asks it through lookup, which never waits for the network: a missing year
// is downloaded in the background (at most one download per country and
// year, none for 10 minutes after a failed one) and counts as pending until
// then. info and refresh are the synchronous calls behind the settings
// dialog.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/holiday_codes.h"  // normCountry, normRegion
#include "core/json.h"
#include "core/result.h"

namespace tallox {

// One holiday as the service sends it (other keys of the service are ignored).
struct NagerDay {
  std::string date;                   // YYYY-MM-DD
  std::string localName;              // name in the country's language
  std::string name;                   // English name
  bool global = false;                // valid in the whole country
  std::vector<std::string> counties;  // subdivision codes such as DE-BY; null = empty
  std::vector<std::string> types;     // "Public", "Optional", …
};

// One country and year, in memory and in the cache file "<CC>-<year>.json".
struct HolYearFile {
  std::string country;
  int year = 0;
  std::string fetched;         // local time of the download, RFC 3339
  std::vector<NagerDay> days;  // in the service's order
};

// One entry of the country list.
struct HolCountry {
  std::string countryCode;
  std::string name;  // English name
};

// The answer behind the settings dialog's holiday line.
struct HolidayInfo {
  std::string country;
  std::string region;
  std::vector<HolCountry> countries;  // only when asked for the list
  std::vector<std::string> regions;   // county codes of the current year, sorted
  int year = 0;
  int count = 0;
  std::string fetched;
  bool ready = false;
  std::string error;
  std::string listErr;
};

// The holiday on one date: its local and English name, or pending when the
// year of the configured country is not available yet.
struct HolidayLookup {
  std::string name;
  std::string nameEn;
  bool pending = false;
};

// JSON forms (keys as the service and the cache files spell them).
Json toJson(const NagerDay& d);
Json toJson(const HolYearFile& f);
Json toJson(const HolCountry& c);
// {"country", "region", "countries"?, "regions", "year", "count", "fetched",
// "ready", "error"?, "listErr"?}: empty countries, error and listErr omitted.
Json toJson(const HolidayInfo& i);

// Parsers; nullopt when the document does not have the expected shape.
std::optional<NagerDay> nagerDayFromJson(const Json& j);
std::optional<HolYearFile> holYearFileFromJson(const Json& j);
std::optional<std::vector<HolCountry>> holCountriesFromJson(const Json& j);

// A network error text shortened for the user: "bez připojení k internetu"
// when the host cannot be reached, "vypršel čas" on a time-out (both through
// T), else the text cut to 120 bytes plus "…".
std::string shortNetErr(const Error& err);

// The service's base address: TALLOX_NAGER when set and not empty (trailing
// "/" removed), else the built-in default. Read once per process.
const std::string& nagerBase();
// The same, read from the environment on every call.
std::string nagerBaseFromEnv();

class HolidayProvider {
 public:
  // base: the service's base address without a trailing "/" (tests point it
  // at a loopback server); now: the clock used for the fetch stamp, the
  // current year, the back-off and the age of the country list.
  explicit HolidayProvider(std::string base, ClockFn now = nowUnix);
  // Waits for running background downloads.
  ~HolidayProvider();
  HolidayProvider(const HolidayProvider&) = delete;
  HolidayProvider& operator=(const HolidayProvider&) = delete;

  // Sets the cache folder ("" = no file cache). Never fails.
  void setDir(const std::string& dir);

  // Normalises and stores the configured country and region; "CZ", an empty
  // or invalid country select the built-in Czech rules.
  void configure(const std::string& country, const std::string& region);

  // The configured (country, region); empty country = built-in rules.
  std::pair<std::string, std::string> current() const;

  // The holiday on t's local date under the configured country (see the
  // HolidayLookup record). Never blocks on the network; a missing year may
  // start a background download.
  HolidayLookup lookup(int64_t t);

  // Downloads one year synchronously (at most 12 seconds), writes its cache
  // file when a folder is set and keeps it in memory. Errors (through T):
  // "svátky se nepodařilo stáhnout (%v)" (transport, or "JSON" for a body
  // that does not parse), "pro zemi %s nejsou svátky k dispozici" (204, 404,
  // empty body), "svátky se nepodařilo stáhnout (HTTP %d)" (other status).
  Result<HolYearFile> fetchYear(const std::string& country, int year);

  // The countries the service knows, sorted by name: from countries.json
  // when younger than 30 days, else downloaded (and cached); an older cached
  // list when the download fails. Error: "seznam zemí se nepodařilo stáhnout
  // (%v)".
  Result<std::vector<HolCountry>> countries();

  // The state of a country and region for the settings dialog; downloads
  // missing years synchronously. Errors are carried in the record.
  HolidayInfo info(const std::string& country, const std::string& region, bool withList);

  // Downloads the current and the next year of the country again; returns
  // the error of the current year. Nothing is done for "CZ" or no country.
  Error refresh(const std::string& country);

  // Waits until every background download started so far has ended.
  void waitIdle();

 private:
  // Year data from memory or the cache file; else, when allowed, schedules
  // a background download. Returns a pointer into years_ (valid under mu_).
  const HolYearFile* yearDataLocked(const std::string& country, int year, bool download);
  void startDownloadLocked(const std::string& country, int year);
  // Joins the background tasks that have finished.
  void reapLocked();
  // fetchYear; background marks the call made by startDownloadLocked, which
  // owns the key's entry in fetching_.
  Result<HolYearFile> fetchYearAs(const std::string& country, int year, bool background);
  // The request and its answer, without the lock and without bookkeeping.
  Result<HolYearFile> downloadYear(const std::string& country, int year);

  struct Download {
    std::thread thread;
    bool done = false;
  };

  const std::string base_;
  const ClockFn now_;
  mutable std::mutex mu_;
  std::mutex fileMu_;  // serialises cache writes, which run without mu_
  std::string dir_;
  std::string country_;
  std::string region_;
  std::map<std::string, HolYearFile> years_;
  std::set<std::string> fetching_;
  std::map<std::string, int64_t> failedAt_;
  std::list<Download> downloads_;
};

// The process-wide provider (base address nagerBase()), made on first use and
// kept for the life of the process.
HolidayProvider& holidayProvider();

// Makes holidayProvider() return p until called again with nullptr (tests
// only; p must outlive its use).
void useHolidayProviderForTest(HolidayProvider* p);

}  // namespace tallox

// The holiday service client against a real HTTP server on the loopback
// interface that answers like the public service (v3 API), with the cache in
// a temporary folder and an injected clock.
#include "stats/holidays.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/i18n.h"
#include "core/version.h"
#include "stats/calendar.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;

// Joins the holidays subfolder of the TALLOX_TEST_DATA path with the given name and returns that
// file's content through test::readFile, so every fixture is read fresh on each call.
std::string fixture(const std::string& name) {
  return test::readFile(fs::path(TALLOX_TEST_DATA) / "holidays" / name);
}

// A stand-in for the public-holiday service: answers per path as configured,
// 404 with an empty body for everything else, and records what it was asked.
class HolidayService {
 public:
  // One configured answer for a path. Status defaults to 200 and the body to empty. In the
  // handler, a positive trickleSeconds wins over chunked, and chunked wins over a plain body.
  struct Reply {
    int status = 200;
    std::string body;
    bool chunked = false;
    // When positive, the configured body and the chunked flag are both ignored; the client only
    // ever gets an unfinished JSON array.
    int trickleSeconds = 0;  // send "[" and then one blank a second for this long
  };
  // One recorded request. Accept and userAgent hold the header values as httplib returns them,
  // which is an empty string when the header is absent.
  struct Seen {
    std::string path;
    std::string accept;
    std::string userAgent;
  };

  // port 0: any free port.
  explicit HolidayService(int port = 0) {
    // The ".*" pattern sends every GET to this handler. The request is recorded before its path is
    // looked up, so hits() also counts requests that end as 404. The lock is held only while
    // reading the configuration.
    svr_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      {
        std::lock_guard lk(mu_);
        seen_.push_back(
            {req.path, req.get_header_value("Accept"), req.get_header_value("User-Agent")});
        auto it = replies_.find(req.path);
        // An unconfigured path returns here. It neither waits on hold() nor counts in answered_,
        // so only configured paths can be held back.
        if (it == replies_.end()) {
          res.status = 404;
          return;
        }
        // The reply is copied out under the lock so the wait and the send below run without mu_.
        // This lets set(), hits() and seen() work while a request is held or trickling.
        r = it->second;
      }
      while (held_ && !stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      // Counted only after the hold is lifted. A test can therefore tell a request that arrived
      // (hits) from one that has been answered.
      ++answered_;
      res.status = r.status;
      // httplib calls the provider with offset equal to the bytes sent so far. With secs = 30,
      // offset 0 sends "[" at once, and offsets 1 to 30 each send a blank after about a second.
      // Offset 31 ends the stream, so it lasts about 30 s in all.
      if (r.trickleSeconds > 0) {
        int secs = r.trickleSeconds;
        res.set_chunked_content_provider(
            "application/json", [this, secs](size_t offset, httplib::DataSink& sink) {
              // Ends the stream once the configured seconds have passed, or at once when the
              // server is being torn down.
              if (offset > static_cast<size_t>(secs) || stopping_) {
                sink.done();
                return true;
              }
              // The first byte goes out without delay so headers and "[" arrive at once. The
              // one-second pause is cut into 100 ms slices so a destructor waits at most about 0.1
              // s.
              if (offset > 0) {
                for (int i = 0; i < 10 && !stopping_; ++i) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
              }
              return sink.write(offset == 0 ? "[" : " ", 1);
            });
      } else if (r.chunked) {
        // The local Reply is gone when the handler returns, but httplib calls the provider later.
        // The shared_ptr keeps the body alive for as long as the provider lambda exists.
        auto body = std::make_shared<std::string>(r.body);
        res.set_chunked_content_provider(
            "application/json", [body](size_t offset, httplib::DataSink& sink) {
              if (offset >= body->size()) {
                sink.done();
                return true;
              }
              // At most 64 KiB per call. A body of 5 MiB plus its JSON wrapper therefore goes out
              // as 80 full pieces and one short one.
              size_t n = std::min<size_t>(65536, body->size() - offset);
              return sink.write(body->data() + offset, n);
            });
      } else if (!r.body.empty()) {
        // An empty, unchunked body sends only the status line and headers. The 204 and bodiless
        // 404 cases depend on this.
        res.set_content(r.body, "application/json; charset=utf-8");
      }
    });
    // With port 0, bind_to_any_port picks a free loopback port and returns it. With a fixed port,
    // a failed bind leaves port_ at -1 and starts no thread, which tests detect through port().
    if (port == 0) {
      port_ = svr_.bind_to_any_port("127.0.0.1");
    } else if (svr_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    }
    if (port_ > 0) {
      // The accept loop runs on its own thread. The constructor returns only once the server
      // reports running.
      thread_ = std::thread([this] { svr_.listen_after_bind(); });
      // stop() is a no-op until the server runs
      while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // stopping_ is set first so a handler still in the hold loop or a trickling provider finishes
  // quickly. Otherwise they could keep stop() and the join waiting for their full duration.
  ~HolidayService() {
    stopping_ = true;
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // -1 when binding failed.
  int port() const { return port_; }
  // Includes the /api/v3 prefix. set, remove and hits add the same prefix, so tests name paths
  // relative to it.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v3"; }

  // Replaces any earlier reply for the path. The handler copies replies under the same mutex, so
  // the change applies from the next request on.
  void set(const std::string& path, Reply r) {
    std::lock_guard lk(mu_);
    replies_["/api/v3" + path] = std::move(r);
  }
  void setJSON(const std::string& path, const std::string& body) {
    Reply r;
    r.body = body;
    set(path, r);
  }
  // After removal the path answers 404 with an empty body.
  void remove(const std::string& path) {
    std::lock_guard lk(mu_);
    replies_.erase("/api/v3" + path);
  }
  // While held, requests wait before they are answered.
  void hold(bool on) { held_ = on; }
  // Only requests that passed the hold, as counted in the handler.
  int answered() const { return answered_; }
  // Counts exact path matches among all recorded requests, including 404s and requests still held.
  int hits(const std::string& path) {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const Seen& s : seen_) n += s.path == "/api/v3" + path;
    return n;
  }
  // Returns a copy taken under the lock, so callers can read it while the server keeps recording.
  std::vector<Seen> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  httplib::Server svr_;
  // Stays -1 unless a bind succeeded.
  int port_ = -1;
  std::thread thread_;
  // Read by handler threads and content providers, written by the destructor.
  std::atomic<bool> stopping_{false};
  std::atomic<bool> held_{false};
  std::atomic<int> answered_{0};
  std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<Seen> seen_;
};

// A clock that moves only when told to.
struct TestClock {
  // Unix seconds, starting at 10:00 local time on 1 March 2025. It is atomic because provider
  // background work may read it while a test advances it.
  std::atomic<int64_t> now{at(2025, 3, 1, 10)};
  // The closure captures this, so the TestClock must outlive every provider built with fn().
  ClockFn fn() {
    return [this] { return now.load(); };
  }
};

// Points the calendar's process-wide provider at a test instance.
struct UseProvider {
  // Routes the calendar's free functions, such as isWorkday and holidayName, through p until
  // destruction restores the default with nullptr. Declare it after the provider so it is
  // destroyed first.
  explicit UseProvider(HolidayProvider& p) { useHolidayProviderForTest(&p); }
  ~UseProvider() { useHolidayProviderForTest(nullptr); }
};

// Resets the language on destruction, even when the test switched languages with setLang in
// between.
struct LangGuard {
  explicit LangGuard(const char* lang) { setLang(lang); }
  ~LangGuard() { resetLangForTest(); }
};

// Members are built in declaration order: temporary folder, server, clock, language. They are
// destroyed in reverse, so the server stops before the folder goes away.
class Holidays : public ::testing::Test {
 protected:
  // Serves DE for 2025 and 2026 but AT only for 2025. Several tests rely on that missing AT year.
  // The ASSERT stops a test early if the server could not bind.
  void SetUp() override {
    service.setJSON("/PublicHolidays/2025/DE", fixture("PublicHolidays_2025_DE.json"));
    service.setJSON("/PublicHolidays/2026/DE", fixture("PublicHolidays_2026_DE.json"));
    service.setJSON("/PublicHolidays/2025/AT", fixture("PublicHolidays_2025_AT.json"));
    service.setJSON("/AvailableCountries", fixture("AvailableCountries.json"));
    ASSERT_GT(service.port(), 0);
  }
  // Not created here. BuiltInRulesNeedNoService expects the folder never to appear.
  std::string cacheDir() const { return (tmp / "data" / "holidays").string(); }
  // Each provider uses the fixture server, the test clock and the fixture cache folder, then gets
  // the given country and region.
  std::unique_ptr<HolidayProvider> provider(const std::string& country = "",
                                            const std::string& region = "") {
    auto p = std::make_unique<HolidayProvider>(service.base(), clock.fn());
    p->setDir(cacheDir());
    p->configure(country, region);
    return p;
  }

  test::TempDir tmp;
  HolidayService service;
  TestClock clock;
  LangGuard lang{"cs"};
};

// A port on which nothing listens (it was free a moment ago).
int deadPort() {
  // The server closes when this returns. Connections to the port then find nothing listening,
  // unless something else has taken the port since.
  HolidayService gone;
  return gone.port();
}

// The table expects codes to be trimmed and upper-cased. A country must be two letters, and CZ or
// empty clear both fields. A region is kept only when it starts with the country code and has the
// expected length. The unreachable base is never used, because configure sends nothing.
TEST(HolidayCodes, ConfigureNormalises) {
  HolidayProvider p("http://127.0.0.1:1");
  struct Case {
    const char *country, *region, *wantCountry, *wantRegion;
  } cases[] = {
      {" de ", "de-by", "DE", "DE-BY"}, {"DE", " DE-BW ", "DE", "DE-BW"},
      {"Deu", "DE-BY", "", ""},         {"D1", "", "", ""},
      {"DE", "AT-9", "DE", ""},         {"", "DE-BY", "", ""},
      {"cz", "CZ-10", "", ""},          {"AT", "at-9", "AT", "AT-9"},
      {"DE", "DE-BYXXX", "DE", ""},
  };
  // One provider is reconfigured for every row, so a rejected row must also clear the values left
  // by the row before it.
  for (const Case& c : cases) {
    p.configure(c.country, c.region);
    auto [country, region] = p.current();
    EXPECT_EQ(country, c.wantCountry) << c.country;
    EXPECT_EQ(region, c.wantRegion) << c.country << " " << c.region;
  }
}

// Connection failures and timeouts map to short localised texts, and other texts are kept. The
// limit is 120 bytes: "ž" takes two bytes at positions 120 and 121, so the cut falls back to 119
// bytes and adds "…".
TEST(HolidayCodes, ShortNetErr) {
  LangGuard lang("cs");
  struct Case {
    std::string in, want;
  } cases[] = {
      {"GET http://x/y: dial tcp 127.0.0.1:9: connection failed", "bez připojení k internetu"},
      {"lookup date.nager.at: no such host", "bez připojení k internetu"},
      {"connectex: A connection attempt failed", "bez připojení k internetu"},
      {"net/http: request canceled (Client.Timeout exceeded)", "vypršel čas"},
      {"GET u: timeout after 12 s awaiting the answer", "vypršel čas"},
      {"HTTP 500", "HTTP 500"},
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'a'), std::string(120, 'a') + "…"},
      // a cut never splits a character
      {std::string(119, 'a') + "ž" + "zz", std::string(119, 'a') + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortNetErr(Error(c.in)), c.want) << c.in;
  // The same classification must follow the language switched to here.
  setLang("en");
  EXPECT_EQ(shortNetErr(Error("dial tcp: refused")), "no internet connection");
  EXPECT_EQ(shortNetErr(Error("read timeout")), "timed out");
}

// Empty, "CZ" and " cz " all select the built-in Czech rules. info then reports no country or
// region even for "CZ-10", and counts 13 holidays for 2025. No request is sent and no cache folder
// is created.
TEST_F(Holidays, BuiltInRulesNeedNoService) {
  for (const char* country : {"", "CZ", " cz "}) {
    auto p = provider(country);
    EXPECT_EQ(p->lookup(at(2025, 10, 28, 9)).name, "Vznik Československa");
    EXPECT_EQ(p->lookup(at(2025, 10, 28, 9)).nameEn, "Independence Day");
    EXPECT_FALSE(p->lookup(at(2025, 10, 29)).pending);
    HolidayInfo info = p->info(country, "CZ-10", false);
    EXPECT_EQ(info.country, "");
    EXPECT_EQ(info.region, "");
    EXPECT_EQ(info.year, 2025);
    EXPECT_EQ(info.count, 13);
    EXPECT_TRUE(info.ready);
    EXPECT_EQ(info.fetched, "");
    EXPECT_TRUE(info.error.empty());
    // An Error with an empty message is success. For built-in rules there is nothing to download.
    EXPECT_EQ(p->refresh(country).message(), "");
  }
  EXPECT_TRUE(service.seen().empty());
  EXPECT_FALSE(fs::exists(cacheDir()));
}

// The first lookup only starts a background download and answers pending with no name. The January
// loop checks that repeated lookups of the same year, while that download may run, add no second
// request.
TEST_F(Holidays, LookupDownloadsOnceInBackgroundAndMatchesRegions) {
  auto p = provider("DE", "de-by");
  HolidayLookup first = p->lookup(at(2025, 1, 6, 12));
  EXPECT_TRUE(first.pending);
  EXPECT_EQ(first.name, "");
  // more lookups of the same year while the download may still run
  for (int64_t d = at(2025, 1, 1); d < at(2025, 2, 1); d = addDays(d, 1)) (void)p->lookup(d);
  // Waits for the background work. Without it the hit count and cache checks below could run too
  // early.
  p->waitIdle();
  EXPECT_EQ(service.hits("/PublicHolidays/2025/DE"), 1);

  auto seen = service.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The request must ask for JSON, and the User-Agent must start with the product name and
  // kVersion followed by " (+" and end with ")".
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].userAgent.rfind(std::string("Tallox/") + kVersion + " (+", 0), 0u)
      << seen[0].userAgent;
  EXPECT_EQ(seen[0].userAgent.back(), ')');

  // The rows switch the region only. Every answer must come from the one 2025 download, as the hit
  // count afterwards confirms.
  struct Case {
    const char* region;
    int m, d;
    const char *name, *nameEn;
  } cases[] = {
      {"", 1, 1, "Neujahr", "New Year's Day"},
      {"DE-BY", 1, 1, "Neujahr", "New Year's Day"},
      {"", 1, 6, "", ""},  // counties only, no region configured
      {"DE-BY", 1, 6, "Heilige Drei Könige", "Epiphany"},
      {"de-by", 1, 6, "Heilige Drei Könige", "Epiphany"},
      {"DE-NW", 1, 6, "", ""},
      {"DE-BY", 6, 19, "Fronleichnam", "Corpus Christi"},  // county written "de-by"
      {"DE-BW", 6, 19, "Fronleichnam", "Corpus Christi"},
      {"DE-NW", 6, 19, "", ""},
      {"DE-BY", 8, 8, "", ""},                                       // county text that is no code
      {"", 11, 19, "Buß- und Bettag", "Repentance and Prayer Day"},  // not global, no counties
      {"DE-NI", 12, 24, "", ""},                                     // only "Optional"
      {"", 12, 25, "Erster Weihnachtstag", "Christmas Day"},         // types "Bank", "public"
      {"", 3, 3, "", ""},
  };
  for (const Case& c : cases) {
    p->configure("DE", c.region);
    // 23:59 local time checks that a holiday covers its whole local date, not only midnight.
    HolidayLookup h = p->lookup(at(2025, c.m, c.d, 23, 59));
    EXPECT_FALSE(h.pending);
    EXPECT_EQ(h.name, c.name) << c.region << " " << c.m << "-" << c.d;
    EXPECT_EQ(h.nameEn, c.nameEn) << c.region << " " << c.m << "-" << c.d;
  }
  EXPECT_EQ(service.hits("/PublicHolidays/2025/DE"), 1);
  // The cache file name is the country code and year joined by a hyphen.
  EXPECT_TRUE(fs::exists(fs::path(cacheDir()) / "DE-2025.json"));
}

// While held, the server records the request but does not answer it.
TEST_F(Holidays, LookupNeverWaitsForARunningDownload) {
  service.hold(true);
  // a safety net: should a lookup wait for the network, it returns only after
  // the release, and the checks below see the answer already sent
  std::atomic<bool> checked{false};
  // Lifts the hold once the checks are done, or after about 3 s (300 × 10 ms) at the latest, so a
  // lookup that wrongly waits cannot hang the test.
  std::thread release([this, &checked] {
    for (int i = 0; i < 300 && !checked; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    service.hold(false);
  });
  auto p = provider("DE");
  EXPECT_TRUE(p->lookup(at(2025, 1, 1)).pending);
  // Waits until the request has reached the server, so the checks below run while the download is
  // in flight.
  while (service.hits("/PublicHolidays/2025/DE") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // the download hangs at the service; the provider still answers at once
  EXPECT_TRUE(p->lookup(at(2025, 1, 1)).pending);
  // 28 October is a Czech holiday. With DE configured and its data still pending, the built-in
  // names must not fill in.
  EXPECT_EQ(p->lookup(at(2025, 10, 28)).name, "");
  p->configure("DE", "DE-BY");
  EXPECT_EQ(p->current().second, "DE-BY");
  // Still 0: none of the calls above waited for the answer. A waiting call would have returned
  // only after the release, which sends that answer first.
  EXPECT_EQ(service.answered(), 0);
  checked = true;
  release.join();
  p->waitIdle();
  // The data that arrived after the region changed to DE-BY now serves the Bavarian entry.
  EXPECT_EQ(p->lookup(at(2025, 1, 6)).name, "Heilige Drei Könige");
  EXPECT_EQ(service.hits("/PublicHolidays/2025/DE"), 1);
}

TEST_F(Holidays, CalendarUsesTheConfiguredCountry) {
  auto p = provider("DE");
  UseProvider use(*p);
  // 2027 is not served: that year stays pending, so no names and every
  // Monday to Friday works (1 January 2027 is a Friday)
  for (int64_t d = at(2027, 1, 1); d < at(2027, 1, 8); d = addDays(d, 1)) {
    EXPECT_EQ(holidayName(d), "");
    EXPECT_EQ(isWorkday(d), !isWeekend(d));
  }
  // Calendar queries for 2027 must not have turned the year into anything other than pending.
  EXPECT_TRUE(p->lookup(at(2027, 1, 1)).pending);
  (void)p->lookup(at(2025, 1, 1));
  p->waitIdle();
  // The calendar now uses the DE data: New Year's Day is off. Epiphany, Bavarian only, and 28
  // October, Czech only, are working days with no region set.
  EXPECT_FALSE(isWorkday(at(2025, 1, 1, 10)));
  EXPECT_TRUE(isWorkday(at(2025, 1, 6, 10)));    // Bavaria only
  EXPECT_TRUE(isWorkday(at(2025, 10, 28, 10)));  // a Czech holiday only
  EXPECT_EQ(holidayName(at(2025, 1, 1, 10)), "Neujahr");
  setLang("en");
  EXPECT_EQ(holidayName(at(2025, 1, 1, 10)), "New Year's Day");
  // The Czech holiday stays unnamed in English too, because only the configured country counts.
  EXPECT_EQ(holidayName(at(2025, 10, 28, 10)), "");
}

// fetchYear downloads synchronously and works even though this provider has no country configured.
TEST_F(Holidays, CacheFileIsExactAndServesARestartOffline) {
  {
    auto p = provider();
    auto got = p->fetchYear("AT", 2025);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->days.size(), 2u);
  }
  const std::string want = R"({
 "country": "AT",
 "year": 2025,
 "fetched": "2025-03-01T10:00:00+01:00",
 "days": [
  {
   "date": "2025-01-01",
   "localName": "Neujahr",
   "name": "New Year's Day",
   "global": true,
   "counties": null,
   "types": [
    "Public"
   ]
  },
  {
   "date": "2025-12-08",
   "localName": "Mariä Empfängnis",
   "name": "Immaculate Conception \u0026 Co",
   "global": false,
   "counties": [
    "AT-9"
   ],
   "types": [
    "Public",
    "Bank"
   ]
  }
 ]
})";
  EXPECT_EQ(test::readFile(fs::path(cacheDir()) / "AT-2025.json"), want);

  // a new process without the service knows the holidays at once
  HolidayProvider offline("http://127.0.0.1:" + std::to_string(deadPort()), clock.fn());
  offline.setDir(cacheDir());
  offline.configure("AT", "AT-9");
  HolidayLookup h = offline.lookup(at(2025, 12, 8));
  EXPECT_FALSE(h.pending);
  EXPECT_EQ(h.name, "Mariä Empfängnis");
  HolidayInfo info = offline.info("AT", "AT-9", false);
  EXPECT_TRUE(info.ready);
  EXPECT_EQ(info.count, 2);
  EXPECT_EQ(info.fetched, "2025-03-01T10:00:00+01:00");
  EXPECT_EQ(info.regions, std::vector<std::string>{"AT-9"});
  EXPECT_EQ(info.error, "");  // the next year's failure is not reported
}

// Each case puts a bad file in a fresh folder. The provider must ignore it, report pending,
// download once and overwrite the file with the 8 DE days.
TEST_F(Holidays, ForeignOrDamagedCacheFileIsFetchedAgain) {
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"other country", R"({"country": "AT", "year": 2025, "fetched": "x", "days": []})"},
      {"other year", R"({"country": "DE", "year": 2024, "fetched": "x", "days": []})"},
      {"damaged", R"({"country": "DE", "year": 2025, "days": [)"},
      {"wrong shape", R"({"country": "DE", "year": "2025", "days": []})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    fs::path file = dir / "DE-2025.json";
    test::writeFile(file, c.content);
    int before = service.hits("/PublicHolidays/2025/DE");
    HolidayProvider p(service.base(), clock.fn());
    p.setDir(dir.str());
    p.configure("DE", "");
    EXPECT_TRUE(p.lookup(at(2025, 1, 1)).pending);
    p.waitIdle();
    EXPECT_EQ(service.hits("/PublicHolidays/2025/DE"), before + 1);
    EXPECT_EQ(p.lookup(at(2025, 1, 1)).name, "Neujahr");
    auto j = parseJSON(test::readFile(file));
    ASSERT_TRUE(j);
    EXPECT_EQ((*j)["country"], "DE");
    EXPECT_EQ((*j)["year"], 2025);
    EXPECT_EQ((*j)["days"].size(), 8u);
  }
}

// 404 with or without a body, 204, and a blank 200 all mean "no holidays for this country". 500
// keeps its status, and a body that is not JSON or not a list reports JSON. The Reply initialisers
// are status, body, chunked, trickleSeconds.
TEST_F(Holidays, ServiceAnswersWithoutHolidays) {
  struct Case {
    const char* what;
    HolidayService::Reply reply;
    const char *cs, *en;
  } cases[] = {
      {"404",
       {404, "", false, 0},
       "pro zemi XK nejsou svátky k dispozici",
       "no holidays are available for XK"},
      {"404 with text",
       {404, R"({"title":"Not Found"})", false, 0},
       "pro zemi XK nejsou svátky k dispozici",
       "no holidays are available for XK"},
      {"204",
       {204, "", false, 0},
       "pro zemi XK nejsou svátky k dispozici",
       "no holidays are available for XK"},
      {"200 blank",
       {200, " \n ", false, 0},
       "pro zemi XK nejsou svátky k dispozici",
       "no holidays are available for XK"},
      {"500",
       {500, "oops", false, 0},
       "svátky se nepodařilo stáhnout (HTTP 500)",
       "holidays could not be downloaded (HTTP 500)"},
      {"not JSON",
       {200, "<html>", false, 0},
       "svátky se nepodařilo stáhnout (JSON)",
       "holidays could not be downloaded (JSON)"},
      {"not a list",
       {200, R"({"date":"2025-01-01"})", false, 0},
       "svátky se nepodařilo stáhnout (JSON)",
       "holidays could not be downloaded (JSON)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service.set("/PublicHolidays/2025/XK", c.reply);
    // Set for 2026 as well, so info's fetch of the following year gets the same answer.
    service.set("/PublicHolidays/2026/XK", c.reply);
    auto p = provider();
    setLang("cs");
    auto got = p->fetchYear("XK", 2025);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.cs);
    setLang("en");
    // The lower-case "xk" must come back upper-cased. The error text follows the language active
    // now, not the one during fetchYear.
    HolidayInfo info = p->info("xk", "", false);
    EXPECT_EQ(info.country, "XK");
    EXPECT_FALSE(info.ready);
    EXPECT_EQ(info.error, c.en);
    EXPECT_EQ(info.count, 0);
    EXPECT_TRUE(info.regions.empty());
    // toJson must keep this exact key order.
    EXPECT_EQ(toJson(info).dump(), R"({"country":"XK","region":"","regions":[],"year":2025,)"
                                   R"("count":0,"fetched":"","ready":false,"error":")" +
                                       std::string(c.en) + "\"}");
    // A failed fetch writes no cache file.
    EXPECT_FALSE(fs::exists(fs::path(cacheDir()) / "XK-2025.json"));
  }
}

// 5 << 20 is 5 MiB of filler, so the body goes past the 4194304-byte cap both with a
// Content-Length and chunked. The refusal is reported as a JSON failure.
TEST_F(Holidays, BodyOverFourMebibytesIsRefused) {
  // a valid answer that only the size cap can make fail
  std::string big = R"([{"date":"2025-01-01","localName":")" + std::string(5 << 20, 'x') +
                    R"(","name":"N","global":true,"counties":null,"types":["Public"]}])";
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    service.set("/PublicHolidays/2025/BG", {200, big, chunked, 0});
    auto p = provider("BG");
    auto got = p->fetchYear("BG", 2025);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "svátky se nepodařilo stáhnout (JSON)");
    EXPECT_FALSE(fs::exists(fs::path(cacheDir()) / "BG-2025.json"));
  }
  // just under the cap still parses
  std::string fits = R"([{"date":"2025-01-01","localName":")" + std::string(4194304 - 200, 'x') +
                     R"(","name":"N","global":true,"counties":null,"types":["Public"]}])";
  // The filler is 200 bytes under the cap, and the JSON around it adds less than that. This
  // assertion proves the whole body is still below 4194304.
  ASSERT_LT(fits.size(), 4194304u);
  service.set("/PublicHolidays/2025/BG", {200, fits, true, 0});
  auto p = provider("BG");
  auto got = p->fetchYear("BG", 2025);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->days.at(0).localName.size(), 4194304u - 200);
}

// Thirty trickle seconds keep bytes arriving well past the deadline. The fetch must fail as timed
// out after at least 11 and under 25 seconds.
TEST_F(Holidays, SlowAnswerEndsAfterTwelveSeconds) {
  // headers at once, then one byte a second: only a total deadline ends it
  service.set("/PublicHolidays/2025/SE", {200, "", false, 30});
  auto p = provider("SE");
  auto start = std::chrono::steady_clock::now();
  auto got = p->fetchYear("SE", 2025);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "svátky se nepodařilo stáhnout (vypršel čas)");
  EXPECT_GE(took, std::chrono::seconds(11));
  EXPECT_LT(took, std::chrono::seconds(25));
}

// Built directly because the base must point at a port where nothing listens. Within the scope the
// calendar treats every weekday as a working day with no names.
TEST_F(Holidays, NoServiceBacksOffForTenMinutes) {
  int port = deadPort();
  HolidayProvider p("http://127.0.0.1:" + std::to_string(port) + "/api/v3", clock.fn());
  p.setDir(cacheDir());
  p.configure("DE", "");
  {
    UseProvider use(p);
    for (int64_t d = at(2025, 3, 3); d < at(2025, 3, 10); d = addDays(d, 1)) {
      EXPECT_EQ(isWorkday(d), !isWeekend(d));
      EXPECT_EQ(holidayName(d), "");
    }
  }
  EXPECT_TRUE(p.lookup(at(2025, 1, 1)).pending);
  p.waitIdle();  // the one attempt has failed

  // the service comes back on the same port; lookups leave it alone for 10 minutes
  HolidayService back(port);
  ASSERT_EQ(back.port(), port);
  back.setJSON("/PublicHolidays/2025/DE", fixture("PublicHolidays_2025_DE.json"));
  // Exactly 600 s after the failure no request is made; one second more allows the retry.
  clock.now += 600;
  EXPECT_TRUE(p.lookup(at(2025, 1, 1)).pending);
  p.waitIdle();
  EXPECT_EQ(back.hits("/PublicHolidays/2025/DE"), 0);

  clock.now += 1;
  EXPECT_TRUE(p.lookup(at(2025, 1, 1)).pending);
  p.waitIdle();
  EXPECT_EQ(back.hits("/PublicHolidays/2025/DE"), 1);
  EXPECT_EQ(p.lookup(at(2025, 1, 1)).name, "Neujahr");
}

// With true, info also asks for the country list, so both texts report no connection and countries
// stays empty. With false, listErr stays empty.
TEST_F(Holidays, InfoWithoutServiceReportsNoConnection) {
  HolidayProvider p("http://127.0.0.1:" + std::to_string(deadPort()), clock.fn());
  p.setDir(cacheDir());
  HolidayInfo info = p.info("DE", "DE-BY", true);
  EXPECT_FALSE(info.ready);
  EXPECT_EQ(info.error, "svátky se nepodařilo stáhnout (bez připojení k internetu)");
  EXPECT_EQ(info.listErr, "seznam zemí se nepodařilo stáhnout (bez připojení k internetu)");
  EXPECT_TRUE(info.countries.empty());
  setLang("en");
  info = p.info("DE", "", false);
  EXPECT_EQ(info.error, "holidays could not be downloaded (no internet connection)");
  EXPECT_EQ(info.listErr, "");
}

// DE has 4 nationwide entries in 2025; DE-BY adds two. A region of another country is dropped. The
// region list is sorted and holds only well-formed codes.
TEST_F(Holidays, InfoCountsRegionsAndFetchesBothYears) {
  auto p = provider();
  struct Case {
    const char* region;
    const char* wantRegion;
    int count;
  } cases[] = {
      {"", "", 4},
      {"de-by", "DE-BY", 6},  // + Epiphany, + Corpus Christi (county "de-by")
      {"DE-NW", "DE-NW", 4},
      {"AT-9", "", 4},
  };
  for (const Case& c : cases) {
    HolidayInfo info = p->info("de", c.region, false);
    EXPECT_EQ(info.country, "DE");
    EXPECT_EQ(info.region, c.wantRegion);
    EXPECT_EQ(info.year, 2025);
    EXPECT_TRUE(info.ready);
    EXPECT_EQ(info.count, c.count) << c.region;
    EXPECT_EQ(info.fetched, "2025-03-01T10:00:00+01:00");
    // neither "Augsburg", nor "de-by", nor a county of an Optional-only entry
    EXPECT_EQ(info.regions, (std::vector<std::string>{"DE-BW", "DE-BY", "DE-HE", "DE-ST"}));
    EXPECT_EQ(info.error, "");
  }
  // the first info downloaded this year and the next; later ones used memory
  EXPECT_EQ(service.hits("/PublicHolidays/2025/DE"), 1);
  EXPECT_EQ(service.hits("/PublicHolidays/2026/DE"), 1);
  EXPECT_TRUE(fs::exists(fs::path(cacheDir()) / "DE-2026.json"));

  // the next year missing at the service is not reported
  service.remove("/PublicHolidays/2026/AT");
  HolidayInfo at25 = p->info("AT", "", false);
  EXPECT_TRUE(at25.ready);
  EXPECT_EQ(at25.error, "");
  EXPECT_EQ(at25.count, 1);
}

// The list is sorted by name bytewise, so "Åland", starting with a multibyte character, comes
// after "United States". The cache keeps only countryCode and name.
TEST_F(Holidays, CountriesAreSortedCachedAndKeptWhenTheRefreshFails) {
  auto p = provider();
  auto list = p->countries();
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> names;
  for (const HolCountry& c : *list) names.push_back(c.countryCode + " " + c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"AT Austria", "DE Germany", "ZA South Africa",
                                             "US United States", "AX Åland Islands"}));
  fs::path file = fs::path(cacheDir()) / "countries.json";
  auto cached = parseJSON(test::readFile(file));
  ASSERT_TRUE(cached);
  EXPECT_EQ((*cached)[0].dump(), R"({"countryCode":"AT","name":"Austria"})");
  EXPECT_EQ(cached->size(), 5u);

  // Backdates the file relative to the test clock by converting through system_clock to
  // file_clock.
  auto setAge = [&](int64_t seconds) {
    auto tp = std::chrono::system_clock::from_time_t(clock.now.load() - seconds);
    fs::last_write_time(file, std::chrono::file_clock::from_sys(tp));
  };
  // younger than 30 days: no request
  setAge(29 * 86400);
  ASSERT_TRUE(p->countries());
  EXPECT_EQ(service.hits("/AvailableCountries"), 1);

  // older: asked again, and a failure still gives the old list
  setAge(31 * 86400);
  service.set("/AvailableCountries", {500, "down", false, 0});
  list = p->countries();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->size(), 5u);
  EXPECT_EQ(service.hits("/AvailableCountries"), 2);

  // an empty list from the service does not replace the cache either
  service.setJSON("/AvailableCountries", "[]");
  list = p->countries();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 5u);
  EXPECT_EQ(service.hits("/AvailableCountries"), 3);

  // a fresh answer replaces the old file
  service.setJSON("/AvailableCountries", R"([{"countryCode":"PL","name":"Poland"}])");
  list = p->countries();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(test::readFile(file),
            "[\n {\n  \"countryCode\": \"PL\",\n  \"name\": \"Poland\"\n }\n]");

  // without a usable cache the failure is reported
  test::writeFile(file, "[{");
  service.set("/AvailableCountries", {503, "", false, 0});
  list = p->countries();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "seznam zemí se nepodařilo stáhnout (HTTP 503)");
  HolidayInfo info = p->info("CZ", "", true);
  EXPECT_EQ(info.listErr, "seznam zemí se nepodařilo stáhnout (HTTP 503)");
  EXPECT_EQ(info.count, 13);
}

// Reset restores the process clock on scope exit, even when an ASSERT ends the test early.
TEST_F(Holidays, CountriesCacheAgeOnAMovedProcessClock) {
  // the provider on the process clock, moved a year ahead and a year back:
  // the list it has just cached is as fresh as the wall clock says
  struct Reset {
    ~Reset() { resetClock(); }
  } reset;
  for (int64_t shift : {int64_t{365} * 86400, int64_t{-365} * 86400}) {
    SCOPED_TRACE(shift);
    // setClockNow takes milliseconds, hence the factor of 1000 on the shifted Unix seconds.
    setClockNow((nowUnix() + shift) * 1000);
    // Removes the cache so the first countries() call below must download.
    fs::remove_all(cacheDir());
    // No clock function is given, so this provider runs on the shifted process clock.
    HolidayProvider p(service.base());
    p.setDir(cacheDir());
    int before = service.hits("/AvailableCountries");
    ASSERT_TRUE(p.countries());
    ASSERT_TRUE(p.countries());
    EXPECT_EQ(service.hits("/AvailableCountries"), before + 1);
    // and an old file is old on it too
    fs::path file = fs::path(cacheDir()) / "countries.json";
    // The age is set from the real filesystem clock. The provider must still see 31 days and ask
    // again, with the process clock shifted either way.
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * 31));
    ASSERT_TRUE(p.countries());
    EXPECT_EQ(service.hits("/AvailableCountries"), before + 2);
  }
}
// refresh downloads again even though the year is already cached and in memory.
TEST_F(Holidays, RefreshReplacesMemoryAndCache) {
  auto p = provider("DE");
  (void)p->lookup(at(2025, 1, 1));
  p->waitIdle();
  ASSERT_EQ(p->lookup(at(2025, 1, 1)).name, "Neujahr");

  service.setJSON(
      "/PublicHolidays/2025/DE",
      R"([{"date":"2025-01-01","localName":"Neujahrstag","name":"New Year's Day","countryCode":"DE","global":true,"counties":null,"types":["Public"]}])");
  // The extra hour must show up as 11:00 in the "fetched" field of the rewritten file.
  clock.now += 3600;
  // The country is trimmed and upper-cased, as in configure. Both years are requested again.
  EXPECT_EQ(p->refresh(" de ").message(), "");
  EXPECT_EQ(p->lookup(at(2025, 1, 1)).name, "Neujahrstag");
  EXPECT_EQ(service.hits("/PublicHolidays/2025/DE"), 2);
  EXPECT_EQ(service.hits("/PublicHolidays/2026/DE"), 1);
  auto j = parseJSON(test::readFile(fs::path(cacheDir()) / "DE-2025.json"));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["fetched"], "2025-03-01T11:00:00+01:00");
  EXPECT_EQ((*j)["days"][0]["localName"], "Neujahrstag");

  // the error of this year is returned; the next year is still asked
  service.set("/PublicHolidays/2025/DE", {500, "", false, 0});
  EXPECT_EQ(p->refresh("DE").message(), "svátky se nepodařilo stáhnout (HTTP 500)");
  EXPECT_EQ(service.hits("/PublicHolidays/2026/DE"), 2);
  // a failed refresh keeps what was known
  EXPECT_EQ(p->lookup(at(2025, 1, 1)).name, "Neujahrstag");

  // Built-in countries and an empty code must not reach the server.
  size_t before = service.seen().size();
  EXPECT_EQ(p->refresh("CZ").message(), "");
  EXPECT_EQ(p->refresh("").message(), "");
  EXPECT_EQ(service.seen().size(), before);
}

TEST_F(Holidays, BaseAddressFromEnvironmentLosesTrailingSlashes) {
  // The variable is saved and restored at the end so other tests see the environment unchanged.
  const char* old = std::getenv("TALLOX_NAGER");
  std::string saved = old ? old : "";
  // Both trailing slashes must be stripped, or request paths would contain an empty segment.
  setenv("TALLOX_NAGER", (service.base() + "//").c_str(), 1);
  EXPECT_EQ(nagerBaseFromEnv(), service.base());
  HolidayProvider p(nagerBaseFromEnv(), clock.fn());
  auto got = p.fetchYear("DE", 2025);
  ASSERT_TRUE(got) << got.error().message();
  auto seen = service.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/api/v3/PublicHolidays/2025/DE");

  setenv("TALLOX_NAGER", "", 1);
  EXPECT_EQ(nagerBaseFromEnv().rfind("https://", 0), 0u);
  if (old) {
    setenv("TALLOX_NAGER", saved.c_str(), 1);
  } else {
    unsetenv("TALLOX_NAGER");
  }
}

}  // namespace
}  // namespace tallox

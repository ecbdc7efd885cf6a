// The route table in process: every API path once, endpoints reached through
// it, and the signals sent after a successful change only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "api/api.h"
#include "core/i18n.h"
#include "core/limits.h"
#include "projects/projects.h"
#include "store/store.h"
#include "support/sandbox.h"
#include "tracker/tracker.h"

namespace tallox {
namespace {

using test::at;
using test::TempDir;

// Fixture with one store, tracker and API per test, on a fresh temporary folder; the two link
// callbacks only count, so a test sees which signals a call sent.
class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the store and tracker are built so that anything reading the PC name during setup
    // sees it; TearDown removes it so later tests do not inherit it.
    setenv("TALLOX_PC", "Desk", 1);
    auto opened = newStore((tmp / "data").string(), (tmp / "local").string());
    // A fatal failure here stops SetUp, so the test body never runs on a missing store.
    ASSERT_TRUE(opened) << opened.error().message();
    st = std::move(*opened);
    // The clock lambda reads the fixture's `now` at each call, so a test can move time by
    // assigning `now`.
    tr = std::make_unique<Tracker>(*st, [this] { return now; });
    // The first link counts into `kicks`, the second into `trays`; the third is left null.
    api = std::make_unique<API>(*st, *tr,
                                ApiLinks{[this] { ++kicks; }, [this] { ++trays; }, nullptr});
  }
  void TearDown() override {
    unsetenv("TALLOX_PC");
    // The last signals case may switch the language, so it is reset for the next test.
    resetLangForTest();
  }

  // Builds the request as the server would, then dispatches on `path`. An empty body counts as no
  // body, so `call(m, p)` and `call(m, p, "")` are the same request.
  Result<Reply> call(const std::string& method, const std::string& path,
                     const std::string& body = "") {
    ApiRequest r;
    r.method = method;
    r.path = path;
    r.hasBody = !body.empty();
    r.body = body;
    return api->Call(path, r);
  }

  TempDir tmp;
  // Noon of 3 March 2025, the same day the day-route cases post.
  int64_t now = at(2025, 3, 3, 12);
  std::unique_ptr<Store> st;
  std::unique_ptr<Tracker> tr;
  std::unique_ptr<API> api;
  // Signal counters; cases compare differences, never absolute values.
  int kicks = 0;
  int trays = 0;
};

// Fails on a duplicate path, on a null handler, and on any route added or removed without this
// list being updated.
TEST(RouteTable, EveryPathOnce) {
  std::set<std::string> paths;
  for (const Route& r : apiRoutes()) {
    // `insert(...).second` is false when the path was already seen.
    EXPECT_TRUE(paths.insert(r.path).second) << r.path;
    EXPECT_NE(r.handler, nullptr) << r.path;
  }
  EXPECT_EQ(paths, (std::set<std::string>{"/api/state",
                                          "/api/settings",
                                          "/api/holidays",
                                          "/api/segment/delete",
                                          "/api/day",
                                          "/api/pc",
                                          "/api/projects/save",
                                          "/api/projects/delete",
                                          "/api/project/start",
                                          "/api/project/stop",
                                          "/api/project/resume",
                                          "/api/project/segment/delete",
                                          "/api/export",
                                          "/api/open-link",
                                          "/api/open-data",
                                          "/api/autostart",
                                          "/api/ha",
                                          "/api/ha/test",
                                          "/api/ha/home",
                                          "/api/ha/status",
                                          "/api/import/scan",
                                          "/api/import/apply",
                                          "/api/import/remove"}));
}

TEST_F(RoutesTest, SignalsFollowASuccessfulChange) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* error;  // nullptr: success
    // Expected increase of each counter caused by this one call alone.
    int kicks;
    int trays;
  };
  // The cases share one store and run in order, so later cases see earlier changes. The final
  // 7.5-hour check relies on the PUT coming before the POST of 7.5.
  const Case cases[] = {
      {"GET", "/api/state", "", nullptr, 0, 0},
      {"GET", "/api/settings", "", nullptr, 0, 0},
      // any method but POST reads, even with a body
      {"PUT", "/api/settings", R"({"hoursPerDay": 0.1})", nullptr, 0, 0},
      {"POST", "/api/settings", R"({"hoursPerDay": 7.5})", nullptr, 1, 0},
      {"POST", "/api/settings", R"({"hoursPerDay": 0.1})", "Pracovní doba na den musí být 0,5–24 h",
       0, 0},
      {"POST", "/api/settings", R"({"hoursPerDay": "8"})",
       "json: cannot unmarshal string into field \"hoursPerDay\" of type number", 0, 0},
      {"GET", "/api/pc", "", nullptr, 0, 0},
      {"POST", "/api/day", R"({"date": "2025-03-03", "segs": [{"from": 480, "to": 600}]})", nullptr,
       1, 0},
      // a route that changes does so with any method
      {"GET", "/api/day", R"({"date": "2025-03-04", "segs": []})", nullptr, 1, 0},
      {"GET", "/api/day", "", "neplatné datum", 0, 0},
      {"POST", "/api/segment/delete", R"({"s": 2, "e": 1})", "neplatný úsek", 0, 0},
      {"POST", "/api/segment/delete", R"({"s": 1, "e": 2})", nullptr, 1, 0},
      {"POST", "/api/project/start", R"({"id": ""})",
       "Projekty jsou jen při vypnutém Office mode (Nastavení → Obecné)", 0, 0},
      {"POST", "/api/project/stop", "", nullptr, 0, 1},
      {"POST", "/api/project/resume", R"({"accept": false})", nullptr, 0, 1},
      {"POST", "/api/projects/save", R"({"name": "Web"})", nullptr, 1, 1},
      {"POST", "/api/projects/delete", R"({"id": "office"})", "Vestavěný projekt nejde smazat", 0,
       0},
      {"POST", "/api/open-link", R"({"url": "http://example.com"})", "nepovolený odkaz", 0, 0},
      {"POST", "/api/nothing", "", "404 page not found", 0, 0},
      {"GET", "/api/ha", "", nullptr, 0, 0},
      {"POST", "/api/ha/home", R"({"action": "learn"})", "Adresa MQTT serveru musí být IP adresa",
       0, 0},
      {"POST", "/api/ha", R"({"host": "10.0.0.1", "wgConf": "x"})",
       "WireGuard konfigurace: v konfiguraci chybí [Interface] PrivateKey", 0, 0},
      {"POST", "/api/ha", R"({"host": "10.0.0.1"})", nullptr, 1, 0},
      {"POST", "/api/ha/home", R"({"action": "forget"})", nullptr, 1, 0},
      {"POST", "/api/ha/test", "", nullptr, 0, 0},
      {"GET", "/api/ha/status", "", nullptr, 0, 0},
      // an empty change still refreshes both (it may switch the language, so
      // it comes last)
      {"POST", "/api/pc", "{}", nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    // The counters are read before each call, so a case that expects 0 also catches a signal sent
    // on failure.
    int k = kicks, t = trays;
    auto out = call(c.method, c.path, c.body);
    if (c.error) {
      // ASSERT ends the whole test at the first wrong case; SCOPED_TRACE names it.
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message(), c.error);
    } else {
      ASSERT_TRUE(out) << out.error().message();
    }
    EXPECT_EQ(kicks - k, c.kicks);
    EXPECT_EQ(trays - t, c.trays);
  }
  // the PUT only read: the POST after it stored 7.5 hours
  EXPECT_EQ(st->GetSettings().HoursPerDay, 7.5);
}

// Every body here is refused. The check at the end shows that no refusal sent a kick.
TEST_F(RoutesTest, DayBodyNamesTheFieldOfAWrongType) {
  struct Case {
    const char* body;
    const char* error;
  };
  // With both `note` and `segs` of the wrong type, the message names `note`. Minutes are shown as
  // h:mm: 90 and 60 become "1:30 – 1:00".
  const Case cases[] = {
      {R"({"segs": 5})", "json: cannot unmarshal number into field \"segs\" of type list"},
      {R"({"segs": [5]})", "json: cannot unmarshal number into an object"},
      {R"({"segs": [{"from": "8:00", "to": 600}]})",
       "json: cannot unmarshal string into field \"from\" of type integer"},
      {R"({"note": 5, "segs": 5})",
       "json: cannot unmarshal number into field \"note\" of type string"},
      {R"({"scope": "laptop", "date": "2025-03-03"})",
       "Upravit jde jen den tohoto PC – data jiného PC uprav na tom PC (každé PC zapisuje jen do "
       "své složky)."},
      {R"({"date": "2025-03-03", "segs": [{"from": 90, "to": 60}]})",
       "Neplatný úsek 1:30 – 1:00 (konec musí být po začátku)"},
  };
  for (const Case& c : cases) {
    auto out = call("POST", "/api/day", c.body);
    ASSERT_FALSE(out) << c.body;
    EXPECT_EQ(out.error().message(), c.error) << c.body;
  }
  // Counted over all cases: no refused day body signalled.
  EXPECT_EQ(kicks, 0);
}

// A text of n characters of two bytes each: a cut by bytes would split one.
std::string wide(size_t n) {
  // Each "ř" is two bytes, so `wide(200)` is 400 bytes but 200 characters.
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "ř";
  return s;
}

// Adds quotes without escaping; enough for the texts used here, which contain no quote or
// backslash.
std::string quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// Each case posts 200 two-byte characters and expects exactly `bound` characters back. This shows
// the cut counts characters, not bytes.
TEST_F(RoutesTest, StoredTextsFromRequestsAreCutToTheirBound) {
  struct Case {
    const char* what;
    const char* path;
    std::string body;
    // Reads the stored value back after the call; captures the fixture by reference.
    std::function<std::string()> stored;
    size_t bound;
  };
  const std::string long200 = wide(200);
  const Case cases[] = {
      {"day note", "/api/day",
       R"({"date": "2025-03-03", "segs": [], "note": )" + quoted(long200) + "}",
       [&] { return st->DayInfos(st->pc(), "2025-03")["2025-03-03"].note; }, limits::kNoteChars},
      {"report name", "/api/settings",
       R"({"hoursPerDay": 8, "reportName": )" + quoted(long200) + "}",
       [&] { return st->GetSettings().ReportName; }, limits::kReportNameChars},
      {"theme", "/api/settings", R"({"hoursPerDay": 8, "theme": )" + quoted(long200) + "}",
       [&] { return st->GetSettings().Theme; }, limits::kChoiceChars},
      {"chart range", "/api/settings",
       R"({"hoursPerDay": 8, "ganttRange": )" + quoted(long200) + "}",
       [&] { return st->GetSettings().GanttRange; }, limits::kChoiceChars},
      {"project name", "/api/projects/save", R"({"name": )" + quoted(long200) + "}",
       [&] { return Projects(*st).back().Name; }, limits::kProjectNameChars},
      {"project colour", "/api/projects/save",
       R"({"name": "Web", "color": )" + quoted(long200) + "}",
       [&] { return Projects(*st).back().Color; }, limits::kChoiceChars},
      {"project currency", "/api/projects/save",
       R"({"name": "Web", "currency": )" + quoted(long200) + "}",
       [&] { return Projects(*st).back().Currency; }, limits::kCurrencyChars},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = call("POST", c.path, c.body);
    ASSERT_TRUE(out) << out.error().message();
    // Equal only if the text was cut at a character boundary to exactly the bound, so every bound
    // here must be below 200.
    EXPECT_EQ(c.stored(), wide(c.bound));
  }
  // a text within its bound is stored whole
  ASSERT_TRUE(call("POST", "/api/day",
                   R"({"date": "2025-03-04", "segs": [], "note": )" + quoted(wide(80)) + "}"));
  // A different date from the first case, so the 200-character note stored on 3 March does not
  // affect this one.
  EXPECT_EQ(st->DayInfos(st->pc(), "2025-03")["2025-03-04"].note, wide(80));
}

TEST_F(RoutesTest, ValuesPastTheirBoundAreRefusedBeforeAnyWork) {
  // `n` ascending, non-overlapping segments of 5 minutes each; `rows(3)` gives 0–5, 10–15 and
  // 20–25, all on 3 March with a note.
  auto rows = [](size_t n) {
    std::string segs;
    for (size_t i = 0; i < n; ++i) {
      if (i) segs += ",";
      segs +=
          "{\"from\": " + std::to_string(i * 10) + ", \"to\": " + std::to_string(i * 10 + 5) + "}";
    }
    return R"({"date": "2025-03-03", "note": "x", "segs": [)" + segs + "]}";
  };
  struct Case {
    const char* what;
    const char* path;
    std::string atBound;  // accepted
    std::string past;     // refused with `error`
    const char* error;
  };
  // Each pair differs by one step past the bound. For example, 2020-01 to 2024-12 is 60 months and
  // is accepted, while ending at 2025-01 makes 61 and is refused.
  const Case cases[] = {
      {"rows of a day", "/api/day", rows(limits::kDayRows), rows(limits::kDayRows + 1),
       "Příliš mnoho úseků za den (nejvýš 100)"},
      {"months of a report", "/api/export",
       R"({"kind": "range", "from": "2020-01", "to": "2024-12"})",
       R"({"kind": "range", "from": "2020-01", "to": "2025-01"})", "rozsah je delší než 5 let"},
      {"hours of a day", "/api/settings", R"({"hoursPerDay": 24})", R"({"hoursPerDay": 24.01})",
       "Pracovní doba na den musí být 0,5–24 h"},
      {"lunch", "/api/settings", R"({"hoursPerDay": 8, "lunchMinutes": 240, "lunchFrom": "11:00",
          "lunchTo": "13:00"})",
       R"({"hoursPerDay": 8, "lunchMinutes": 241, "lunchFrom": "11:00", "lunchTo": "13:00"})",
       "Oběd: 0–240 minut"},
      {"idleness", "/api/settings", R"({"hoursPerDay": 8, "idleMinutes": 600})",
       R"({"hoursPerDay": 8, "idleMinutes": 601})", "Nečinnost: 0–600 minut (0 = vypnuto)"},
      {"rate", "/api/projects/save", R"({"name": "A", "rate": 10000000})",
       R"({"name": "B", "rate": 10000000.5})", "Neplatná sazba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The accepted call comes first, so the bound itself is shown valid and the folder already
    // holds data that a refusal could wrongly change.
    auto ok = call("POST", c.path, c.atBound);
    ASSERT_TRUE(ok) << ok.error().message();
    // Taken after the accepted call, so only the refusal is compared against it.
    auto before = test::snapshotTree(tmp.str());
    int k = kicks;
    auto refused = call("POST", c.path, c.past);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.error);
    EXPECT_EQ(test::snapshotTree(tmp.str()), before) << "the refusal changed a file";
    // A refusal must not send a kick either.
    EXPECT_EQ(kicks, k);
  }
}

}  // namespace
}  // namespace tallox

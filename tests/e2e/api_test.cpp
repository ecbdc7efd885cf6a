// The local API of the real program over loopback HTTP.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "core/format.h"
#include "core/localtime.h"
#include "core/version.h"
#include "projects/projects.h"
#include "store/segments.h"
#include "store/store.h"
#include "support/pdf_text.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::at;
using test::readFile;
using test::RunningApp;
using test::TempDir;
using test::writeFile;

// Minute of the local day for Unix seconds t, found as hour * 60 + minute of localTime; for
// example, 09:15 local time gives 555. The tests use it to check the state's nowMin and to make
// sure the running segment starts late enough in its day.
int minuteOfDay(int64_t t) {
  LocalTime lt = localTime(t);
  return lt.hour * 60 + lt.minute;
}

// One program for the whole suite: starting it takes a moment.
class Api : public ::testing::Test {
 protected:
  // Writes every fixture file before the program starts, so the program finds them at start-up.
  // One TempDir and one RunningApp serve the whole suite, so each test sees whatever earlier tests
  // changed.
  static void SetUpTestSuite() {
    tmp = new TempDir;
    // a fixture month of this PC and one of another PC, written before start
    Segs april = {
        {at(2025, 4, 1, 8), at(2025, 4, 1, 16), "live", ""},
        {at(2025, 4, 2, 8), at(2025, 4, 2, 12), "import", ""},
        {at(2025, 4, 3, 9), at(2025, 4, 3, 10), "manual", ""},
    };
    // This PC's April 2025: 8 h live on the 1st, 4 h imported on the 2nd and 1 h manual on the
    // 3rd. These give StateOfAFixtureMonth its daysWorked 3, hasImport and hasManual.
    writeFile(tmp->path() / "data" / "pcs" / "e2e-box" / "segs-2025-04.json",
              dumpJSON(segFileToJson("e2e-box", april), 1));
    // The other PC has one segment, 9:00–11:00 on 7 April. It shows only with scope "all" (a
    // fourth worked day) and in laptop-scope reports. RunningSegmentIsProtected later cuts it to
    // 9:00–10:00.
    writeFile(
        tmp->path() / "data" / "pcs" / "laptop" / "segs-2025-04.json",
        dumpJSON(segFileToJson("laptop", {{at(2025, 4, 7, 9), at(2025, 4, 7, 11), "live", ""}}),
                 1));
    // two projects with time of this PC in May 2025: "Web" at 850 Kč an hour
    // with 3.5 h on two days, "Docs" without a rate with one hour
    writeFile(tmp->path() / "data" / "projects.json",
              R"({"v": 1, "projects": [)"
              R"({"id": "p0123456789", "name": "Web", "color": "#2e86de", "rate": 850,)"
              R"( "currency": "Kč", "archived": false, "created": 1735689600},)"
              R"({"id": "pabcdef0123", "name": "Docs", "color": "#16a085", "rate": 0,)"
              R"( "currency": "", "archived": false, "created": 1735689700}]})");
    // Web's time in May: 17:00–19:00 on the 6th and 17:00–18:30 on the 7th, 3.5 h in all. At rate
    // 850 that makes 3.5 × 850 = 2975, the "2 975,00 Kč" the project reports expect.
    writeFile(tmp->path() / "data" / "pcs" / "e2e-box" / "projects" / "p0123456789.json",
              dumpJSON(segFileToJson("e2e-box",
                                     {{at(2025, 5, 6, 17), at(2025, 5, 6, 19), "live", ""},
                                      {at(2025, 5, 7, 17), at(2025, 5, 7, 18, 30), "live", ""}}),
                       1));
    // Docs' single hour, 20:00–21:00 on 7 May. It appears in the all-projects report but never in
    // Web's.
    writeFile(
        tmp->path() / "data" / "pcs" / "e2e-box" / "projects" / "pabcdef0123.json",
        dumpJSON(segFileToJson("e2e-box", {{at(2025, 5, 7, 20), at(2025, 5, 7, 21), "live", ""}}),
                 1));
    // Started only after every fixture file exists. Each test's SetUp then asserts that the start
    // succeeded.
    app = new RunningApp(tmp->path());
  }
  // Deletes the program before its temporary folder, so the program stops before the files under
  // it are removed.
  static void TearDownTestSuite() {
    delete app;
    delete tmp;
  }
  // If the start failed, every test stops here with the program's own problem text instead of
  // failing later on a missing answer.
  void SetUp() override { ASSERT_TRUE(app->ok()) << app->problem(); }

  // Every file of both folders but the tracker's heartbeat, which it rewrites
  // on its own schedule.
  static std::map<std::string, std::string> files() {
    // Keys are paths relative to the data folder. The local folder's entries get a "local/" prefix
    // so names from the two trees cannot collide. Two equal snapshots prove that a refused request
    // wrote nothing.
    auto all = test::snapshotTree(tmp->path() / "data");
    for (auto& [k, v] : test::snapshotTree(tmp->path() / "local")) all["local/" + k] = v;
    all.erase("pcs/e2e-box/current.json");
    return all;
  }

  static std::string errorOf(const httplib::Result& r) {
    // Only a 400 carries an error message. Any other status, or no answer at all, yields a fixed
    // text that no expected error string can match.
    if (!r || r->status != 400) return "(no 400 answer)";
    auto j = parseJSON(r->body);
    // Returns the "error" field when the body is JSON that has one, otherwise the raw body. For
    // example, {"error":"neplatné datum"} gives neplatné datum.
    return j && j->contains("error") ? (*j)["error"].get<std::string>() : r->body;
  }

  // Shared by all tests of the suite: set in SetUpTestSuite and freed in TearDownTestSuite.
  static inline TempDir* tmp = nullptr;
  static inline RunningApp* app = nullptr;
};

// Every /api request needs the exact token in X-Token, while the page itself and unknown paths
// answer without one.
TEST_F(Api, TokenAndPaths) {
  // A client with no default headers, unlike app->get, so a request goes without the token unless
  // a case adds it.
  httplib::Client bare("127.0.0.1", app->port());
  struct Case {
    std::string token;
    bool send;
  };
  // The token upper-cased, to show that the comparison is case-sensitive.
  std::string upper = app->token();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Four refusals: no header at all, a wrong value, the right token upper-cased, and the right
  // token with one extra character (so matching a prefix is not enough).
  for (const Case& c :
       {Case{"", false}, Case{"wrong", true}, Case{upper, true}, Case{app->token() + "0", true}}) {
    httplib::Headers h;
    if (c.send) h.emplace("X-Token", c.token);
    auto r = bare.Get("/api/state", h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << c.token;
    EXPECT_EQ(r->body, "forbidden\n");
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  }
  auto page = bare.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  EXPECT_NE(page->body.find("<html"), std::string::npos);
  // Unknown paths give 404 with or without the token. This includes a trailing slash on a known
  // endpoint, the bare /api prefix and a missing script.
  for (const char* path : {"/api/nothing", "/api/state/", "/api", "/nothing.js"}) {
    auto r = bare.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404) << path;
    auto withToken = app->get(path);
    ASSERT_TRUE(withToken);
    EXPECT_EQ(withToken->status, 404) << path;
  }
  auto ok = app->get("/api/settings");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-store");
  // JSON answers end in a newline.
  EXPECT_EQ(ok->body.back(), '\n');
}

TEST_F(Api, BodyLimitAndEmptyBodies) {
  auto before = files();
  // Valid JSON of about 2 MB whose only fault is its size, so the body limit alone must refuse it.
  std::string big = "{\"lang\": \"" + std::string(2 * 1000 * 1000, 'x') + "\"}";
  auto r = app->post("/api/pc", big);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"error\":\"http: request body too large\"}\n");
  // the same without a declared length
  auto c = app->client();
  size_t sent = 0;
  // The content provider declares no length, so the body goes out chunked and the server must
  // count bytes as they arrive.
  auto chunked = c.Post(
      "/api/pc",
      [&](size_t, httplib::DataSink& sink) {
        // Once everything is sent the provider signals done. Returning true on every call keeps
        // the transfer going until then.
        if (sent >= big.size()) {
          sink.done();
          return true;
        }
        // Sends at most 64 KiB per call. The 2 000 012-byte body therefore takes 31 chunks: 30
        // full ones and a last one of 33 932 bytes.
        size_t n = std::min<size_t>(65536, big.size() - sent);
        sink.write(big.data() + sent, n);
        sent += n;
        return true;
      },
      "application/json");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(errorOf(chunked), "http: request body too large");
  // Neither oversized request, declared or chunked, wrote a file.
  EXPECT_EQ(files(), before);

  // no body acts as if every field were absent
  for (const char* body : {"", "  \n\t "}) {
    auto e = app->post("/api/pc", body);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 200) << "[" << body << "] " << e->body;
    // The answer is the PC settings, whose mode is "office" unless set otherwise.
    EXPECT_EQ((*parseJSON(e->body))["mode"], "office");
  }
  before = files();
  // Truncated JSON and a number where a string belongs are both 400s. The type error carries the
  // decoder's wording.
  auto bad = app->post("/api/pc", "{\"lang\": ");
  EXPECT_EQ(bad->status, 400);
  auto wrongType = app->post("/api/pc", "{\"lang\": 5}");
  EXPECT_NE(errorOf(wrongType).find("cannot unmarshal number"), std::string::npos)
      << errorOf(wrongType);
  EXPECT_EQ(files(), before);
}

TEST_F(Api, SettingsMethodsAndChecks) {
  auto before = files();
  std::string body = "{\"hoursPerDay\": 6}";
  // only POST changes; GET with a body and PUT only read
  auto c = app->client();
  // PUT with a body only reads: the answer still shows hoursPerDay 8, although the body asks for
  // 6.
  auto put = c.Put("/api/settings", body, "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 200);
  EXPECT_NE(put->body.find("\"hoursPerDay\":8"), std::string::npos) << put->body;
  EXPECT_EQ(files(), before);

  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  // A lunch part that passes every check, so each case below fails only on the field it varies.
  const std::string valid = R"("lunchMinutes":30,"lunchFrom":"10:00","lunchTo":"11:30")";
  // hoursPerDay 0.25 and 24.5 lie outside 0.5–24, and a body without it gets the same error. Lunch
  // 241 and -1 lie outside 0–240. A window from 12:00 to 12:00, or from "x", is refused. Idle 601
  // and -5 lie outside 0–600. A string for a number fails at decoding.
  Case cases[] = {
      {R"({"hoursPerDay":0.25,)" + valid + "}", "Pracovní doba na den musí být 0,5–24 h"},
      {R"({"hoursPerDay":24.5,)" + valid + "}", "Pracovní doba na den musí být 0,5–24 h"},
      {"{" + valid + "}", "Pracovní doba na den musí být 0,5–24 h"},
      {R"({"hoursPerDay":8,"lunchMinutes":241,"lunchFrom":"10:00","lunchTo":"11:30"})",
       "Oběd: 0–240 minut"},
      {R"({"hoursPerDay":8,"lunchMinutes":-1})", "Oběd: 0–240 minut"},
      {R"({"hoursPerDay":8,"lunchMinutes":30,"lunchFrom":"12:00","lunchTo":"12:00"})",
       "Okno oběda: zadej čas od – do (např. 10:00 – 11:30)"},
      {R"({"hoursPerDay":8,"lunchMinutes":30,"lunchFrom":"x","lunchTo":"12:00"})",
       "Okno oběda: zadej čas od – do (např. 10:00 – 11:30)"},
      {R"({"hoursPerDay":8,"idleMinutes":601,)" + valid + "}",
       "Nečinnost: 0–600 minut (0 = vypnuto)"},
      {R"({"hoursPerDay":8,"idleMinutes":-5,)" + valid + "}",
       "Nečinnost: 0–600 minut (0 = vypnuto)"},
      {R"({"hoursPerDay":"8"})",
       "json: cannot unmarshal string into field \"hoursPerDay\" of type number"},
  };
  for (const auto& cs : cases) {
    auto r = app->post("/api/settings", cs.body);
    EXPECT_EQ(errorOf(r), cs.error) << cs.body;
  }
  EXPECT_EQ(files(), before) << "a refused request changed a file";

  struct Accepted {
    std::string body;
    std::string country;
    std::string region;
  };
  // 24 h a day and 0 lunch minutes are accepted boundaries. The answer shows an empty country for
  // "cz" and for the unknown "XYZ". "de " comes back trimmed and upper-cased as DE, with its
  // region as DE-BY.
  Accepted ok[] = {
      {R"({"hoursPerDay":24,"lunchMinutes":0,"holidayCountry":"cz"})", "", ""},
      {R"({"hoursPerDay":7.5,"lunchMinutes":0,"holidayCountry":"de ","holidayRegion":"de-by"})",
       "DE", "DE-BY"},
      {R"({"hoursPerDay":8,"lunchMinutes":0,"holidayCountry":"XYZ"})", "", ""},
  };
  for (const auto& a : ok) {
    auto r = app->post("/api/settings", a.body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto j = *parseJSON(r->body);
    EXPECT_EQ(j.value("holidayCountry", ""), a.country);
    EXPECT_EQ(j.value("holidayRegion", ""), a.region);
  }
  // restore the defaults for the other cases
  ASSERT_EQ(
      app->post("/api/settings",
                R"({"hoursPerDay":8,"lunchMinutes":30,"lunchFrom":"10:00","lunchTo":"11:30"})")
          ->status,
      200);
}

TEST_F(Api, StateOfAFixtureMonth) {
  // The scope is stored with each request, so this call also sets it to "this".
  Json s = app->getJson("/api/state?month=2025-04&scope=this");
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  // All keys of the state answer, in order. Adding, removing or reordering a key breaks this
  // check.
  std::vector<std::string> want = {
      "version", "pc",       "pcName",    "pcs",      "scope",   "scopeName", "month",
      "summary", "settings", "now",       "nowMin",   "running", "waiting",   "forecast",
      "since",   "ha",       "haEnabled", "earliest", "dataDir", "prev",      "next",
      "pcSet",   "view",     "proj",      "projects", "active",  "askResume", "systemLog"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(s["version"], kVersion);
  EXPECT_EQ(s["systemLog"], "journal");
  // the answer's clock is the program's, started at the pin
  EXPECT_GE(s["now"].get<int64_t>(), *app->program().pin());
  EXPECT_LE(s["now"].get<int64_t>(), app->program().clockBound());
  EXPECT_EQ(s["nowMin"], minuteOfDay(s["now"].get<int64_t>()));
  EXPECT_EQ(s["pc"], "e2e-box");
  EXPECT_EQ(s["pcName"], "E2E box");
  EXPECT_EQ(s["pcs"].size(), 2u);
  EXPECT_EQ(s["pcs"][0]["id"], "e2e-box");
  EXPECT_EQ(s["prev"], "2025-03");
  EXPECT_EQ(s["next"], "2025-05");
  EXPECT_EQ(s["earliest"], "2025-04");
  EXPECT_EQ(s["view"], "office");
  EXPECT_TRUE(s["ha"]["log"].is_null());
  EXPECT_FALSE(s.contains("error"));
  EXPECT_EQ(s["askResume"], "");
  EXPECT_EQ(s["pcSet"]["langUsed"], "cs");
  const Json& m = s["month"];
  EXPECT_EQ(m["key"], "2025-04");
  // April has 30 days and 20 workdays; 20 × 8 h × 3600 s gives the 576 000 s fund.
  EXPECT_EQ(m["days"].size(), 30u);
  EXPECT_EQ(m["workdays"], 20);
  EXPECT_EQ(m["fundSecs"], 576000);
  EXPECT_EQ(m["isCurrent"], false);
  // A past month is not current and has no remaining days.
  EXPECT_EQ(m["remainDays"], 0);
  EXPECT_EQ(m["hasImport"], true);
  EXPECT_EQ(m["hasManual"], true);
  int64_t sum = 0;
  for (const Json& d : m["days"]) sum += d["secs"].get<int64_t>();
  EXPECT_EQ(m["totalSecs"].get<int64_t>(), sum);
  // 1 April has raw 8 h from its 8:00–16:00 segment, less a 1800 s break that matches the 30 lunch
  // minutes the settings test restores.
  EXPECT_EQ(m["days"][0]["rawSecs"], 8 * 3600);
  EXPECT_EQ(m["days"][0]["breakSecs"], 1800);
  // Days with any time at all: the 1st, 2nd and 3rd.
  EXPECT_EQ(m["daysWorked"], 3);
  // the forecast is of the current month, whatever month is shown
  EXPECT_EQ(s["forecast"]["fundSecs"], app->getJson("/api/state")["month"]["fundSecs"]);

  // scope "all" is remembered and adds the other PC
  Json all = app->getJson("/api/state?month=2025-04&scope=all");
  // The laptop's 7 April adds a fourth worked day.
  EXPECT_EQ(all["scopeName"], "všechna PC");
  EXPECT_EQ(all["month"]["daysWorked"], 4);
  // Without a scope parameter the stored one applies, and it is written to local.json.
  Json again = app->getJson("/api/state?month=2025-04");
  EXPECT_EQ(again["scope"], "all");
  EXPECT_NE(readFile(app->local() / "local.json").find("\"scope\": \"all\""), std::string::npos);
  // Puts the scope back to "this" so later tests see only this PC.
  app->getJson("/api/state?scope=this");

  // a bad month key shows the current month
  for (const char* bad : {"2024-13", "2024-1", "x"}) {
    Json cur = app->getJson(std::string("/api/state?month=") + bad);
    EXPECT_EQ(cur["month"]["isCurrent"], true) << bad;
  }
  // prev and next cross the year boundary both ways.
  Json jan = app->getJson("/api/state?month=2024-01");
  EXPECT_EQ(jan["prev"], "2023-12");
  EXPECT_EQ(jan["next"], "2024-02");
  // the projects view is honoured in office mode
  Json pv = app->getJson("/api/state?month=2025-04&view=projects");
  EXPECT_EQ(pv["view"], "projects");
  // In the projects view the month is not marked as office.
  EXPECT_EQ(pv["month"]["office"], false);
}

TEST_F(Api, DayEdits) {
  auto before = files();
  struct Bad {
    std::string body;
    std::string error;
  };
  // Segment times are minutes of the day, so 600 is 10:00. Refused here: from equal to to, a
  // negative from (shown as -0:01) and a to of 1441 (shown as 24:01). 31 April and a dotted date
  // are not dates. Another PC's day cannot be edited.
  Bad bad[] = {
      {R"({"date":"2025-04-10","segs":[{"from":600,"to":600}]})",
       "Neplatný úsek 10:00 – 10:00 (konec musí být po začátku)"},
      {R"({"date":"2025-04-10","segs":[{"from":60,"to":90},{"from":-1,"to":90}]})",
       "Neplatný úsek -0:01 – 1:30 (konec musí být po začátku)"},
      {R"({"date":"2025-04-10","segs":[{"from":0,"to":1441}]})",
       "Neplatný úsek 0:00 – 24:01 (konec musí být po začátku)"},
      {R"({"date":"2025-04-31","segs":[]})", "neplatné datum"},
      {R"({"date":"10.4.2025"})", "neplatné datum"},
      {R"({"scope":"laptop","date":"2025-04-10"})",
       "Upravit jde jen den tohoto PC – data jiného PC uprav na tom PC (každé PC zapisuje jen do "
       "své složky)."},
  };
  for (const auto& b : bad) EXPECT_EQ(errorOf(app->post("/api/day", b.body)), b.error) << b.body;
  EXPECT_EQ(files(), before);

  // the whole day up to the next midnight
  auto r = app->post("/api/day",
                     R"({"scope":"this","date":"2025-04-10","segs":[{"from":0,"to":1440}]})");
  ASSERT_EQ(r->status, 200) << r->body;
  Json m = app->getJson("/api/state?month=2025-04")["month"];
  // 10 April is index 9. Minutes 0–1440 fill the whole 24 h and mark the day edited.
  EXPECT_EQ(m["days"][9]["rawSecs"], 24 * 3600);
  EXPECT_EQ(m["days"][9]["edited"], true);

  // the same times with a new note keep the imported time and the flag
  r = app->post("/api/day",
                R"({"date":"2025-04-02","segs":[{"from":480,"to":720}],"note":"  trip "})");
  ASSERT_EQ(r->status, 200) << r->body;
  m = app->getJson("/api/state?month=2025-04")["month"];
  // 2 April is index 1. Minutes 480–720 are 8:00–12:00, the imported segment unchanged, so its
  // source stays import and edited stays false. The note is trimmed.
  EXPECT_EQ(m["days"][1]["segs"][0]["src"], "import");
  EXPECT_EQ(m["days"][1]["edited"], false);
  EXPECT_EQ(m["days"][1]["note"], "trip");
}

TEST_F(Api, RunningSegmentIsProtected) {
  // give the running segment a few seconds of length
  Json s = app->getJson("/api/state");
  // Polls up to 50 times at 0.1 s (about 5 s) until the running segment is at least 3 s long.
  for (int i = 0; i < 50 && s["now"].get<int64_t>() - s["since"].get<int64_t>() < 3; ++i) {
    usleep(100000);
    s = app->getJson("/api/state");
  }
  ASSERT_EQ(s["running"], true);
  const int64_t now = s["now"].get<int64_t>();
  const int64_t since = s["since"].get<int64_t>();
  // the segment started with the program, on its pinned clock
  EXPECT_GE(since, *app->program().pin());
  EXPECT_LE(now, app->program().clockBound());
  auto before = files();
  // A range from a minute before the segment's start to a minute after now fully covers the
  // running segment.
  auto r = app->post("/api/segment/delete",
                     format("{\"pc\":\"this\",\"s\":%d,\"e\":%d}", since - 60, now + 60));
  EXPECT_EQ(errorOf(r),
            "Právě běžící úsek nejde smazat – smazat jde až po jeho skončení (uspání / vypnutí "
            "PC).");
  // A range whose start equals its end is refused as no segment at all.
  EXPECT_EQ(errorOf(app->post("/api/segment/delete", R"({"s":10,"e":10})")), "neplatný úsek");
  EXPECT_EQ(files(), before);

  // another PC's range is removed from that PC's own files
  r = app->post("/api/segment/delete", format("{\"pc\":\"laptop\",\"s\":%d,\"e\":%d}",
                                              at(2025, 4, 7, 10), at(2025, 4, 7, 12)));
  ASSERT_EQ(r->status, 200) << r->body;
  // Only 10:00–12:00 is removed, so the laptop's 9:00–11:00 keeps 9:00–10:00 in its own file.
  auto laptop = readSegFile((app->data() / "pcs" / "laptop" / "segs-2025-04.json").string());
  ASSERT_TRUE(laptop);
  EXPECT_EQ(*laptop, (Segs{{at(2025, 4, 7, 9), at(2025, 4, 7, 10), "live", ""}}));

  // a day edit of the day the segment started on keeps the running part with
  // its source, whether the clock is still on that day or past its midnight
  ASSERT_GE(minuteOfDay(since), 31) << "the pin leaves no room before the running segment";
  const LocalDate day = localDate(since);
  r = app->post("/api/day",
                format("{\"date\":\"%s\",\"segs\":[{\"from\":0,\"to\":30}]}", dateKey(day)));
  ASSERT_EQ(r->status, 200) << r->body;
  Json cur = app->getJson("/api/state?month=" + monthKeyOf(since));
  // Days are indexed from 0, hence day.day - 1.
  const Json& segs = cur["month"]["days"][day.day - 1]["segs"];
  ASSERT_EQ(segs.size(), 2u) << segs.dump();
  EXPECT_EQ(segs[0]["src"], "manual");
  EXPECT_EQ(segs[0]["to"], 30);
  const Json& running = segs[1];
  EXPECT_EQ(running["src"], "live");
  EXPECT_EQ(running["s"], since);
  const int64_t midnight = addDays(since, 1);
  // Before that boundary the running part is still open. After it, the running part ends there and
  // reaches minute 1440 of its day.
  if (cur["now"].get<int64_t>() < midnight) {
    EXPECT_EQ(running["open"], true);
  } else {
    // (still marked open for the 5 s after midnight that the view allows)
    EXPECT_EQ(running["e"], midnight);
    EXPECT_EQ(running["to"], 1440);
  }
}

TEST_F(Api, PCLanguageAndMode) {
  // "de" is not taken: the stored lang is empty, and the language used falls back to cs from the
  // test's environment.
  auto r = app->post("/api/pc", R"({"lang":"de"})");
  ASSERT_EQ(r->status, 200);
  Json pc = *parseJSON(r->body);
  EXPECT_EQ(pc["lang"], "");
  EXPECT_EQ(pc["langUsed"], "cs");  // TALLOX_LANG of the test
  // With lang "en" the open-link refusal comes in English. The language is set back to cs
  // afterwards.
  r = app->post("/api/pc", R"({"lang":"en"})");
  EXPECT_EQ((*parseJSON(r->body))["langUsed"], "en");
  EXPECT_EQ(errorOf(app->post("/api/open-link", R"({"url":"http://example.org"})")),
            "link not allowed");
  ASSERT_EQ(app->post("/api/pc", R"({"lang":"cs"})")->status, 200);

  auto before = files();
  r = app->post("/api/pc", "{}");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ((*parseJSON(r->body))["mode"], "office");

  // Every link is refused in Czech, including an empty one. %q writes each URL as a quoted JSON
  // string.
  for (const char* url : {"http://example.org", "file:///etc/passwd", "javascript:alert(1)", ""}) {
    EXPECT_EQ(errorOf(app->post("/api/open-link", format("{\"url\":%q}", url))), "nepovolený odkaz")
        << url;
  }
  // resuming without an offer changes nothing
  r = app->post("/api/project/resume", R"({"accept":false})");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"active\":\"\"}\n");
  // Starting a project is refused while office mode is on.
  EXPECT_EQ(errorOf(app->post("/api/project/start", R"({"id":"office"})")),
            "Projekty jsou jen při vypnutém Office mode (Nastavení → Obecné)");
  EXPECT_EQ(files(), before);
}

TEST_F(Api, AutostartEntry) {
  // Turning autostart on writes tallox.desktop under the sandbox's config/autostart with --tray,
  // and the answer reports it current. Turning it off reports current false.
  auto r = app->post("/api/autostart", R"({"on":true})");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, "{\"current\":true,\"on\":true,\"supported\":true}\n");
  std::string entry = readFile(tmp->path() / "config" / "autostart" / "tallox.desktop");
  EXPECT_NE(entry.find("--tray"), std::string::npos);
  r = app->post("/api/autostart", R"({"on":false})");
  EXPECT_EQ(r->body, "{\"current\":false,\"on\":false,\"supported\":true}\n");
}

}  // namespace
}  // namespace tallox

namespace tallox {
namespace {

TEST_F(Api, ExportAnswersThePDFItself) {
  auto r = app->post("/api/export", R"({"kind":"month","from":"2025-04","scope":"this"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
  EXPECT_NE(r->get_header_value("Content-Disposition").find("Tallox_2025-04.pdf"),
            std::string::npos)
      << r->get_header_value("Content-Disposition");
  // The body is the PDF itself, as its "%PDF-" header shows, and its text is then read back.
  EXPECT_EQ(r->body.substr(0, 5), "%PDF-");
  fs::path pdf = tmp->path() / "export.pdf";
  writeFile(pdf, r->body);
  ASSERT_TRUE(test::havePoppler()) << "poppler-utils missing (scripts/install-deps test)";
  std::string text = test::PdfFile{pdf}.text();
  EXPECT_NE(text.find("Duben 2025"), std::string::npos) << text.substr(0, 600);

  auto before = files();
  // A one-digit month and a number for kind are refused, and neither writes a file.
  EXPECT_EQ(errorOf(app->post("/api/export", R"({"kind":"month","from":"2025-4"})")),
            "neplatný měsíc \"2025-4\"");
  EXPECT_EQ(errorOf(app->post("/api/export", R"({"kind":5})")),
            "json: cannot unmarshal number into field \"kind\" of type string");
  EXPECT_EQ(files(), before);
}

// The export endpoint hands every field of the request to the report: the
// day tables on request, the project report for a project or for all of
// them, the scope of a work-time report. The PDFs are read back with
// pdftotext.
TEST_F(Api, ExportedReportsFollowTheRequest) {
  ASSERT_TRUE(test::havePoppler()) << "poppler-utils missing (scripts/install-deps test)";
  struct Case {
    const char* body;
    const char* file;
    int pages;
    std::vector<std::vector<std::string>> texts;  // texts per page, from page 1
    std::vector<std::string> absent;              // texts on no page
    // A row check finds the first line of all pages' text that contains date, then tests whether
    // text occurs on that line.
    struct Row {
      const char* date;  // the first line with this text,
      const char* text;  // has (or has not) this one
      bool has;
    };
    std::vector<Row> rows;
  };
  // Without withTable a month fits one page; with it, a "Přehled po dnech" page follows. Laptop
  // scope shows 7 April but not 1 April. March–April adds a page per month. Web's report omits
  // Docs; the all-projects report lists both.
  const Case cases[] = {
      {R"({"kind":"month","from":"2025-04","scope":"this","withTable":false})",
       "Tallox_2025-04.pdf",
       1,
       {{"Duben 2025", "PC E2E box", "Fond měsíce"}},
       {"Přehled po dnech", "1. 4. 2025"},
       {}},
      {R"({"kind":"month","from":"2025-04","scope":"this","withTable":true})",
       "Tallox_2025-04.pdf",
       2,
       {{"Duben 2025", "PC E2E box"}, {"Přehled po dnech"}},
       {},
       {{"1. 4. 2025", "08:00–16:00", true}, {"7. 4. 2025", "09:00", false}}},
      {R"({"kind":"month","from":"2025-04","scope":"laptop","withTable":true})",
       "Tallox_2025-04.pdf",
       2,
       {{"Duben 2025", "PC laptop"}, {"Přehled po dnech"}},
       {},
       {{"1. 4. 2025", "08:00", false}, {"7. 4. 2025", "09:00", true}}},
      {R"({"kind":"range","from":"2025-03","to":"2025-04","scope":"all","withTable":true})",
       "Tallox_2025-03_az_2025-04.pdf",
       3,
       {{"všechna PC", "Březen 2025", "Duben 2025"}, {"Duben 2025"}, {"Přehled po dnech"}},
       {},
       {{"1. 4. 2025", "08:00", true}, {"7. 4. 2025", "09:00", true}}},
      {R"({"kind":"month","from":"2025-05","project":"p0123456789","withTable":false})",
       "Tallox_Web_2025-05.pdf",
       2,
       {{"Výkaz projektu", "Web", "Květen 2025", "2 975,00 Kč"}, {"Hodin v měsíci"}},
       {"Úseky", "Docs", "Pracovní doba"},
       {}},
      {R"({"kind":"month","from":"2025-05","project":"p0123456789","withTable":true})",
       "Tallox_Web_2025-05.pdf",
       3,
       {{"Výkaz projektu", "2 975,00 Kč"}, {"Hodin v měsíci"}, {"Úseky"}},
       {"Docs"},
       {{"6. 5. 2025", "17:00–19:00", true}}},
      {R"({"kind":"month","from":"2025-05","project":"*","withTable":true})",
       "Tallox_Všechny_projekty_2025-05.pdf",
       3,
       {{"Výkaz projektů", "Web", "Docs", "2 975,00 Kč"}, {"Hodin v měsíci"}, {"Úseky"}},
       {},
       {{"7. 5. 2025", "20:00–21:00", true}}},
  };
  // Numbers the files so each case writes its own PDF.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = app->post("/api/export", c.body);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->get_header_value("Content-Disposition").find(c.file), std::string::npos)
        << r->get_header_value("Content-Disposition");
    test::PdfFile pdf{tmp->path() / ("report-" + std::to_string(++n) + ".pdf")};
    writeFile(pdf.path, r->body);
    // Page count first, then the expected texts for each listed page from page 1; pages beyond the
    // list are not checked.
    ASSERT_EQ(pdf.pages(), c.pages);
    for (size_t i = 0; i < c.texts.size(); ++i) {
      std::string text = pdf.text(static_cast<int>(i) + 1);
      for (const std::string& want : c.texts[i]) {
        EXPECT_TRUE(test::has(text, want)) << "page " << i + 1 << " lacks " << want << ":\n"
                                           << text;
      }
    }
    std::string all = pdf.text();
    for (const std::string& no : c.absent) EXPECT_FALSE(test::has(all, no)) << no;
    for (const auto& row : c.rows) {
      std::string line = test::lineWith(all, {row.date});
      EXPECT_EQ(test::has(line, row.text), row.has) << row.date << ": " << line;
    }
  }
}

// The page's project colours are the program's: palette.js, which the build
// writes from the program's list, holds the same colours in the same order.
TEST_F(Api, PageGetsTheProgramsPalette) {
  auto r = app->get("/palette.js");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  std::vector<std::string> colours;
  // Takes the 7 characters after each quote that opens "#, one #rrggbb colour. Searching again
  // from at + 1 moves past each match, so every colour is taken once.
  for (size_t at = r->body.find("\"#"); at != std::string::npos; at = r->body.find("\"#", at + 1)) {
    colours.push_back(r->body.substr(at + 1, 7));
  }
  // Both the colours and their order must match kProjectPalette.
  std::vector<std::string> want(kProjectPalette.begin(), kProjectPalette.end());
  EXPECT_EQ(colours, want) << r->body;
  EXPECT_NE(r->body.find("const PROJECT_PALETTE = "), std::string::npos) << r->body;
  auto page = app->get("/");
  ASSERT_TRUE(page);
  // palette.js is loaded immediately before app.js, so PROJECT_PALETTE is already defined when
  // app.js runs.
  EXPECT_NE(page->body.find("<script src=\"palette.js\"></script>\n<script src=\"app.js\">"),
            std::string::npos);
}

}  // namespace
}  // namespace tallox

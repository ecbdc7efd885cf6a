// The Windows program (tallox.exe of the Windows build, under Wine) beside
// this build's program, headless, on copies of one fixture folder: the state
// answer, the month files written through the API and the text of an
// exported PDF must be the same on both.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "core/format.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/version.h"
#include "platform/secrets.h"
#include "store/store.h"
#include "support/pdf_text.h"
#include "support/program.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

// A running program of either build: its folders and its HTTP client.
struct Side {
  std::string name;
  fs::path root;
  std::unique_ptr<test::Program> prog;
  int port = 0;
  std::string token;
  std::string startLine;  // the first line that begins with "Tallox "

  std::string problem;

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port);
    c.set_default_headers({{"X-Token", token}});
    c.set_read_timeout(60, 0);
    return c;
  }
};

// The folder as the Windows program names it: Wine's drive Z: is /.
std::string winPath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// One PC besides the program's own, with time in September and October 2026,
// a day note, shared settings and a project.
void writeFixture(const fs::path& data) {
  test::writeFile(data / "settings.json",
                  R"({"hoursPerDay": 7.5, "reportName": "Jiří Šťastný", "lunchMinutes": 30,)"
                  R"( "lunchFrom": "11:00", "lunchTo": "12:30", "idleMinutes": 0})");
  test::writeFile(data / "pcs" / "other-pc" / "info.json",
                  R"({"id": "other-pc", "name": "Other PC", "version": "1.2.0"})");
  // 2026-09-01 … 2026-09-30 weekdays 08:00–16:30 local (CEST, UTC+2)
  Json segs = Json::array();
  const int64_t sep1 = 1788213600;  // 2026-09-01 00:00 CEST
  for (int d = 0; d < 30; ++d) {
    int64_t day = sep1 + d * 86400;
    int weekday = (2 + d) % 7;  // 2026-09-01 is a Tuesday
    if (weekday == 0 || weekday == 6) continue;
    segs.push_back({{"s", day + 8 * 3600}, {"e", day + 16 * 3600 + 1800}, {"src", "live"}});
    if (d % 5 == 0) {
      segs.push_back({{"s", day + 18 * 3600}, {"e", day + 19 * 3600}, {"src", "home"}});
    }
  }
  Json file = {{"v", 1}, {"pc", "other-pc"}, {"segs", segs}};
  test::writeFile(data / "pcs" / "other-pc" / "segs-2026-09.json", file.dump(1));
  const int64_t oct1 = sep1 + 30 * 86400;
  Json oct = {
      {"v", 1},
      {"pc", "other-pc"},
      {"segs",
       Json::array({{{"s", oct1 + 9 * 3600}, {"e", oct1 + 15 * 3600}, {"src", "manual"}}})}};
  test::writeFile(data / "pcs" / "other-pc" / "segs-2026-10.json", oct.dump(1));
  test::writeFile(data / "pcs" / "other-pc" / "days-2026-09.json",
                  R"({"2026-09-14": {"note": "služební cesta – Brno"}})");
}

std::unique_ptr<Side> start(const std::string& name, const fs::path& root, bool windows) {
  auto s = std::make_unique<Side>();
  s->name = name;
  s->root = root;
  fs::create_directories(root / "run");
  writeFixture(root / "data");
  std::map<std::string, std::string> env = {
      {"TALLOX_DATA", windows ? winPath(root / "data") : (root / "data").string()},
      {"TALLOX_LOCAL", windows ? winPath(root / "local") : (root / "local").string()},
      {"TALLOX_PC", "E2E box"},
      {"TALLOX_HEADLESS", "1"},
      {"TALLOX_PORT", ""},
      {"TALLOX_LANG", "cs"},
      // the middle of a working day: both programs see the same day whatever
      // the time between their starts
      {"TALLOX_TEST_NOW", "2026-10-14T12:00:00"},
      {"TZ", "Europe/Prague"},
      {"LANG", "C.UTF-8"},
      {"XDG_RUNTIME_DIR", (root / "run").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallox-test-bus"},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tallox-test-bus"},
      {"ASAN_OPTIONS", "detect_leaks=0"},
  };
  std::vector<std::string> args = {TALLOX_BINARY};
  if (windows) args = {TALLOX_WINE_RUN, TALLOX_WINDOWS_EXE};
  s->prog = std::make_unique<test::Program>(args, env, root / "app.err");
  // a cold Wine starts its server and services first, and on a new machine
  // makes its prefix (wineboot)
  if (!s->prog->waitForErr(std::string("Tallox ") + kVersion + ": ", 300000)) {
    s->problem = name + " did not start: " + s->prog->errText();
    return s;
  }
  std::string line = s->prog->errText();
  line = line.substr(line.find("Tallox "));
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  s->startLine = line;
  auto at = line.find("http://127.0.0.1:");
  auto t = line.find("/#t=");
  if (at == std::string::npos || t == std::string::npos) {
    s->problem = name + ": no page address in " + line;
    return s;
  }
  s->port = std::stoi(line.substr(at + 17, t - at - 17));
  s->token = line.substr(t + 4, 32);
  return s;
}

class WindowsBeside : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(TALLOX_WINDOWS_EXE)) return;
    tmp_ = new test::TempDir;
    // both start at once: Wine takes its time. The folders are a Czech
    // user's, whose name is not ASCII.
    const fs::path user = tmp_->path() / fs::path(u8"Jiří Šťastný");
    linux_ = start("the Linux program", user / "linux", false).release();
    windows_ = start("the Windows program", user / "windows", true).release();
  }
  static void TearDownTestSuite() {
    delete linux_;
    delete windows_;
    delete tmp_;
    linux_ = windows_ = nullptr;
    tmp_ = nullptr;
  }
  void SetUp() override {
    // scripts/test fails on its own when the Windows build fails
    if (!fs::exists(TALLOX_WINDOWS_EXE)) {
      GTEST_SKIP() << TALLOX_WINDOWS_EXE << " is missing: build it with cmake --preset windows && "
                   << "cmake --build --preset windows";
    }
    ASSERT_TRUE(linux_->problem.empty()) << linux_->problem;
    ASSERT_TRUE(windows_->problem.empty()) << windows_->problem;
  }

  static test::TempDir* tmp_;
  static Side* linux_;
  static Side* windows_;
};
test::TempDir* WindowsBeside::tmp_ = nullptr;
Side* WindowsBeside::linux_ = nullptr;
Side* WindowsBeside::windows_ = nullptr;

// The answer without what differs by nature: the instant of the answer and of
// the PC's record, the program's own running segment, the folder's name and
// the log of the system.
std::string comparable(const std::string& body) {
  auto j = parseJSON(body);
  if (!j) return "<not JSON: " + body + ">";
  for (const char* key : {"now", "nowMin", "since", "running", "waiting", "dataDir", "systemLog"}) {
    j->erase(key);
  }
  // when each program wrote its PC's record
  for (Json& pc : (*j)["pcs"]) pc.erase("lastSeen");
  return j->dump(1);
}

// Both print the same start line: the version, the page's address with its
// token, the data folder as the system names it and the PC.
TEST_F(WindowsBeside, StartLineNamesAddressFolderAndPC) {
  for (const Side* s : {linux_, windows_}) {
    const bool onWindows = s == windows_;
    const std::string data = onWindows ? winPath(s->root / "data") : (s->root / "data").string();
    EXPECT_EQ(s->startLine, format("Tallox %s: http://127.0.0.1:%d/#t=%s  (data %s, PC e2e-box)",
                                   kVersion, s->port, s->token, data))
        << s->name;
    EXPECT_EQ(s->token.size(), 32u) << s->name;
  }
  EXPECT_NE(windows_->port, linux_->port);
}

// A password saved by each program is sealed in that system's own form; each
// system reads the other's form as empty (the user types it again), and the
// Linux layer names it "neznámý formát".
TEST_F(WindowsBeside, SealedSecretsStayOnTheirSystem) {
  const std::string body =
      R"({"enabled":false,"host":"192.168.1.5","port":1884,"user":"tallox","password":"tajné"})";
  for (const Side* s : {linux_, windows_}) {
    auto r = s->client().Post("/api/ha", body, "application/json");
    ASSERT_TRUE(r) << s->name;
    ASSERT_EQ(r->status, 200) << s->name << ": " << r->body;
    auto j = parseJSON(r->body);
    ASSERT_TRUE(j);
    EXPECT_TRUE((*j)["hasPassword"].get<bool>()) << s->name;
  }
  auto passEnc = [](const Side* s) {
    auto j = parseJSON(test::readFile(s->root / "local" / "local.json"));
    return j && j->contains("passEnc") ? (*j)["passEnc"].get<std::string>() : std::string();
  };
  const std::string sealedOnLinux = passEnc(linux_);
  const std::string sealedOnWindows = passEnc(windows_);
  EXPECT_EQ(sealedOnLinux.rfind(platform::kSealedPrefix, 0), 0u) << sealedOnLinux;
  ASSERT_EQ(sealedOnWindows.rfind(platform::kDpapiPrefix, 0), 0u) << sealedOnWindows;
  const std::string linuxFile = test::readFile(linux_->root / "local" / "local.json");
  const std::string windowsFile = test::readFile(windows_->root / "local" / "local.json");
  EXPECT_EQ(windowsFile.find("tajné"), std::string::npos) << windowsFile;

  // the Linux layer: the Windows form is of no known form
  setLang("cs");
  auto opened = platform::unprotect((linux_->root / "local").string(), sealedOnWindows);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "neznámý formát");

  // each program with the other's file: the settings stay, the password is empty
  test::writeFile(linux_->root / "local" / "local.json", windowsFile);
  test::writeFile(windows_->root / "local" / "local.json", linuxFile);
  for (const Side* s : {linux_, windows_}) {
    auto r = s->client().Get("/api/ha");
    ASSERT_TRUE(r) << s->name;
    ASSERT_EQ(r->status, 200) << s->name << ": " << r->body;
    auto j = parseJSON(r->body);
    ASSERT_TRUE(j);
    EXPECT_FALSE((*j)["hasPassword"].get<bool>()) << s->name;
    EXPECT_EQ((*j)["host"], "192.168.1.5") << s->name;
    EXPECT_EQ((*j)["port"], 1884) << s->name;
  }
}

TEST_F(WindowsBeside, StateAnswerIsTheSame) {
  struct Case {
    std::string query;
    bool withTime;  // the fixture has time in that month
  };
  const Case cases[] = {
      {"/api/state?month=2026-09&scope=other-pc", true},
      {"/api/state?month=2026-10&scope=other-pc", true},
      {"/api/state?month=2026-08&scope=other-pc&view=office", false},
  };
  for (const Case& c : cases) {
    const std::string& q = c.query;
    auto a = linux_->client().Get(q);
    auto b = windows_->client().Get(q);
    ASSERT_TRUE(a && b) << q;
    ASSERT_EQ(a->status, 200) << a->body;
    ASSERT_EQ(b->status, 200) << b->body;
    auto ja = parseJSON(a->body);
    ASSERT_TRUE(ja);
    // a month of day rows, with the fixture's time where it has some
    int64_t secs = 0;
    for (const Json& d : (*ja)["month"]["days"]) secs += d["secs"].get<int64_t>();
    EXPECT_GT((*ja)["month"]["days"].size(), 27u) << q;
    EXPECT_EQ(secs > 0, c.withTime) << q;
    EXPECT_EQ(comparable(b->body), comparable(a->body)) << q;
    // the figures themselves, byte for byte as the writer wrote them
    auto month = [](const std::string& body) {
      size_t from = body.find("\"month\"");
      size_t to = body.find("\"summary\"");
      return from == std::string::npos || to == std::string::npos
                 ? std::string("<none>")
                 : body.substr(from, to > from ? to - from : 0);
    };
    EXPECT_EQ(month(b->body), month(a->body)) << q;
  }
}

TEST_F(WindowsBeside, DayEditsWriteTheSameMonthFiles) {
  const std::string edits[] = {
      R"({"scope":"this","date":"2026-10-12","segs":[{"from":480,"to":750},{"from":780,"to":1020}],"note":"porada – Šťastný"})",
      R"({"scope":"this","date":"2026-09-30","segs":[{"from":0,"to":1440}]})",
      R"({"scope":"this","date":"2026-10-13","segs":[{"from":600,"to":660}]})",
  };
  for (const std::string& body : edits) {
    auto a = linux_->client().Post("/api/day", body, "application/json");
    auto b = windows_->client().Post("/api/day", body, "application/json");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->status, 200) << a->body;
    ASSERT_EQ(b->status, 200) << b->body;
    EXPECT_EQ(b->body, a->body);
  }
  for (const char* file : {"segs-2026-09.json", "segs-2026-10.json", "days-2026-10.json"}) {
    fs::path la = linux_->root / "data" / "pcs" / "e2e-box" / file;
    fs::path wa = windows_->root / "data" / "pcs" / "e2e-box" / file;
    ASSERT_TRUE(fs::exists(la)) << la;
    ASSERT_TRUE(fs::exists(wa)) << wa;
    EXPECT_EQ(test::readFile(wa), test::readFile(la)) << file;
  }
}

TEST_F(WindowsBeside, ExportedPdfReadsTheSame) {
  if (!test::havePoppler()) GTEST_SKIP() << "pdftotext (poppler-utils) is missing";
  const std::string req = R"({"kind":"month","from":"2026-09","scope":"other-pc","table":true})";
  auto a = linux_->client().Post("/api/export", req, "application/json");
  auto b = windows_->client().Post("/api/export", req, "application/json");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->status, 200) << a->body;
  ASSERT_EQ(b->status, 200) << b->body;
  EXPECT_EQ(b->get_header_value("Content-Disposition"), a->get_header_value("Content-Disposition"));
  test::PdfFile pa{tmp_->path() / "linux.pdf"}, pb{tmp_->path() / "windows.pdf"};
  test::writeFile(pa.path, a->body);
  test::writeFile(pb.path, b->body);
  // the footer's time of writing is the one thing allowed to differ
  std::regex stamp("vygenerováno [^\\n]*?\\d{1,2}:\\d{2}");
  std::string ta = std::regex_replace(pa.text(), stamp, "vygenerováno <time>");
  std::string tb = std::regex_replace(pb.text(), stamp, "vygenerováno <time>");
  EXPECT_NE(ta.find("Jiří Šťastný"), std::string::npos) << ta;
  EXPECT_EQ(tb, ta);
  EXPECT_EQ(pb.pages(), pa.pages());
  EXPECT_NE(pb.fonts().find("Carlito"), std::string::npos) << pb.fonts();
}

}  // namespace
}  // namespace tallox

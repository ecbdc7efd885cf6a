// Start-up and life cycle of the real program: single instance, folders,
// headless start line, termination signals, fault reports.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "core/format.h"
#include "core/json.h"
#include "core/version.h"
#include "store/store.h"
#include "support/program.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::Program;
using test::readFile;
using test::TempDir;
using test::writeFile;

class Startup : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env(const std::string& data = "data",
                                         const std::string& local = "local") {
    return {{"TALLOX_DATA", (tmp / data).string()},
            {"TALLOX_LOCAL", (tmp / local).string()},
            {"TALLOX_PC", "E2E box"},
            {"TALLOX_HEADLESS", "1"},
            {"TALLOX_PORT", ""},
            {"XDG_RUNTIME_DIR", (tmp / "run").string()},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallox-test-bus"},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tallox-test-bus"},
            {"TALLOX_LANG", "cs"},
            {"TALLOX_TEST_NOW", test::pinText()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  void SetUp() override { fs::create_directories(tmp / "run"); }
  // The start of the headless line: "Tallox <version>:".
  static std::string startLine() { return format("Tallox %s:", kVersion); }

  TempDir tmp;
};

TEST_F(Startup, HeadlessLineAndSecondInstanceTouchesNothing) {
  Program first({TALLOX_BINARY}, env(), tmp / "first.err");
  ASSERT_TRUE(first.waitForErr(startLine(), 20000)) << first.errText();
  std::string line = first.errText();
  std::regex form(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Tallox )" +
                  std::regex_replace(std::string(kVersion), std::regex("\\."), "\\.") +
                  R"(: http://127\.0\.0\.1:\d+/#t=[0-9a-f]{32}  \(data (.*), PC e2e-box\)\n$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, form)) << line;
  EXPECT_EQ(m[1].str(), (tmp / "data").string());
  EXPECT_EQ(first.pinCheck(), "");

  auto dataBefore = test::snapshotTree(tmp / "data");
  auto localBefore = test::snapshotTree(tmp / "local");
  // the same folders and the ones a second start would have chosen
  for (std::vector<std::string> args : {std::vector<std::string>{TALLOX_BINARY},
                                        {TALLOX_BINARY, "--tray"},
                                        {TALLOX_BINARY, "x", "--TrAy"}}) {
    for (auto folders :
         {std::pair<std::string, std::string>{"data", "local"}, {"data2", "local2"}}) {
      auto rc = test::runToEnd(args, env(folders.first, folders.second), tmp / "second.err", 20000);
      ASSERT_TRUE(rc.has_value());
      EXPECT_EQ(*rc, 0);
      EXPECT_FALSE(fs::exists(tmp / "data2"));
      EXPECT_FALSE(fs::exists(tmp / "local2"));
    }
  }
  // a show request reached the first instance only for the starts without --tray
  EXPECT_TRUE(first.waitForErr("\n", 2000));
  auto countLines = [&] {
    std::string t = first.errText();
    return std::count(t.begin(), t.end(), '\n');
  };
  for (int i = 0; i < 100 && countLines() < 3; ++i) usleep(20000);
  EXPECT_EQ(countLines(), 3) << first.errText();
  // the heartbeat may have been rewritten meanwhile by the first instance's
  // tracker; the second instances wrote nothing
  dataBefore.erase("pcs/e2e-box/current.json");
  auto dataAfter = test::snapshotTree(tmp / "data");
  dataAfter.erase("pcs/e2e-box/current.json");
  EXPECT_EQ(dataAfter, dataBefore);
  EXPECT_EQ(test::snapshotTree(tmp / "local"), localBefore);

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(20000), 0);
}

TEST_F(Startup, TerminationStoresTheOpenSegment) {
  // a heartbeat from a moment before the program's clock starts: the
  // program continues that segment
  const int64_t pin = test::pinInstant();
  fs::create_directories(tmp / "data" / "pcs" / "e2e-box");
  writeFile(tmp / "data" / "pcs" / "e2e-box" / "current.json",
            format("{\"start\": %d, \"last\": %d, \"ver\": %q}", pin - 600, pin - 20, kVersion));
  Program p({TALLOX_BINARY}, env(), tmp / "p.err");
  ASSERT_TRUE(p.waitForErr(startLine(), 20000)) << p.errText();
  ASSERT_EQ(p.pinCheck(), "");
  p.signal(SIGTERM);
  ASSERT_EQ(p.wait(20000), 0) << p.errText();
  const int64_t end = p.clockBound();
  EXPECT_FALSE(fs::exists(tmp / "data" / "pcs" / "e2e-box" / "current.json"));

  setenv("TALLOX_PC", "E2E box", 1);
  auto st = newStore((tmp / "data").string(), (tmp / "local-reader").string());
  unsetenv("TALLOX_PC");
  ASSERT_TRUE(st);
  Segs segs = (*st)->Segments("e2e-box", pin - 3600, end + 60);
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].S, pin - 600);
  EXPECT_GE(segs[0].E, pin);
  EXPECT_LE(segs[0].E, end);
}

TEST_F(Startup, PortInUseEndsWithMessage) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  auto e = env();
  e["TALLOX_PORT"] = std::to_string(ntohs(addr.sin_port));
  auto rc = test::runToEnd({TALLOX_BINARY}, e, tmp / "port.err", 20000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 1);
  EXPECT_NE(readFile(tmp / "port.err").find("Nelze otevřít lokální port: "), std::string::npos)
      << readFile(tmp / "port.err");
  // the first tick's heartbeat stays for the next start
  EXPECT_TRUE(fs::exists(tmp / "data" / "pcs" / "e2e-box" / "current.json"));

  // the message follows the language
  e["TALLOX_LANG"] = "en";
  rc = test::runToEnd({TALLOX_BINARY}, e, tmp / "port.err", 20000);
  ::close(s);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 1);
  EXPECT_NE(readFile(tmp / "port.err").find("Can't open a local port: "), std::string::npos)
      << readFile(tmp / "port.err");

  e["TALLOX_PORT"] = "http";
  rc = test::runToEnd({TALLOX_BINARY}, e, tmp / "port.err", 20000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 1);
}

TEST_F(Startup, DataFolderThatCannotBeMadeEndsWithMessage) {
  writeFile(tmp / "plainfile", "x");
  auto e = env();
  e["TALLOX_DATA"] = (tmp / "plainfile").string();
  auto rc = test::runToEnd({TALLOX_BINARY}, e, tmp / "data.err", 20000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 1);
  EXPECT_NE(readFile(tmp / "data.err").find("Nelze otevřít data Tallox: "), std::string::npos);

  // The message is in the language of the environment, which decides until
  // this PC's stored choice can be read.
  e["TALLOX_LANG"] = "en";
  rc = test::runToEnd({TALLOX_BINARY}, e, tmp / "data.err", 20000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 1);
  EXPECT_NE(readFile(tmp / "data.err").find("Can't open the Tallox data: "), std::string::npos)
      << readFile(tmp / "data.err");
}

TEST_F(Startup, StoredLanguageWinsOnceTheStoreIsOpen) {
  // this PC chose Czech in its local.json; the environment says English
  fs::create_directories(tmp / "local");
  writeFile(tmp / "local" / "local.json", R"({"pc": {"lang": "cs"}})");
  auto e = env();
  e["TALLOX_LANG"] = "en";
  e["TALLOX_PORT"] = "http";  // a port that cannot be opened ends after the store opened
  auto rc = test::runToEnd({TALLOX_BINARY}, e, tmp / "port.err", 20000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 1);
  EXPECT_NE(readFile(tmp / "port.err").find("Nelze otevřít lokální port: "), std::string::npos)
      << readFile(tmp / "port.err");
}

TEST_F(Startup, FatalSignalIsReportedInCrashLog) {
  Program p({TALLOX_BINARY}, env(), tmp / "crash.err");
  ASSERT_TRUE(p.waitForErr(startLine(), 20000)) << p.errText();
  p.signal(SIGSEGV);
  auto rc = p.wait(20000);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 128 + SIGSEGV);
  std::string log = readFile(tmp / "local" / "crash.log");
  EXPECT_NE(log.find("fatal signal 11"), std::string::npos) << log;
  EXPECT_NE(p.errText().find("fatal signal 11"), std::string::npos);
  // the open segment stays in the heartbeat file for the next start
  EXPECT_TRUE(fs::exists(tmp / "data" / "pcs" / "e2e-box" / "current.json"));
}

}  // namespace
}  // namespace tallox

namespace tallox {
namespace {

// Every JSON file under root parses: nothing was left half-written.
void expectNoPartialFile(const fs::path& root) {
  for (const auto& [rel, content] : test::snapshotTree(root)) {
    if (!rel.ends_with(".json")) continue;
    EXPECT_TRUE(parseJSON(content).has_value()) << rel << ": " << content;
  }
}

TEST_F(Startup, KilledWhileRecordingLosesNothing) {
  fs::path hb = tmp / "data" / "pcs" / "e2e-box" / "current.json";
  const int64_t pin = test::pinInstant();
  int64_t start = 0, ranUntil = 0;
  {
    Program p({TALLOX_BINARY}, env(), tmp / "k1.err");
    ASSERT_TRUE(p.waitForErr(startLine(), 20000)) << p.errText();
    ASSERT_EQ(p.pinCheck(), "");
    ASSERT_TRUE(fs::exists(hb));
    p.signal(SIGKILL);
    ASSERT_EQ(p.wait(20000), 128 + SIGKILL);
    ranUntil = p.clockBound();
  }
  expectNoPartialFile(tmp / "data");
  auto beat = parseJSON(readFile(hb));
  ASSERT_TRUE(beat);
  start = (*beat)["start"].get<int64_t>();
  EXPECT_GE(start, pin);
  EXPECT_LE(start, ranUntil);

  // A restart within three minutes continues the same segment: the second
  // run's clock starts a minute after the first one's ended.
  {
    auto e = env();
    e["TALLOX_TEST_NOW"] = std::to_string(ranUntil + 60);
    Program p({TALLOX_BINARY}, e, tmp / "k2.err");
    ASSERT_TRUE(p.waitForErr(startLine(), 20000)) << p.errText();
    ASSERT_EQ(p.pinCheck(), "");
    p.signal(SIGKILL);
    ASSERT_EQ(p.wait(20000), 128 + SIGKILL);
    ranUntil = p.clockBound();
  }
  EXPECT_EQ((*parseJSON(readFile(hb)))["start"].get<int64_t>(), start);

  // A heartbeat older than three minutes: its time up to the last beat is
  // stored, and a new segment starts.
  const int64_t now = ranUntil + 3600;
  writeFile(hb,
            format("{\"start\": %d, \"last\": %d, \"ver\": %q}", now - 900, now - 200, kVersion));
  {
    auto e = env();
    e["TALLOX_TEST_NOW"] = std::to_string(now);
    Program p({TALLOX_BINARY}, e, tmp / "k3.err");
    ASSERT_TRUE(p.waitForErr(startLine(), 20000)) << p.errText();
    ASSERT_EQ(p.pinCheck(), "");
    p.signal(SIGTERM);
    ASSERT_EQ(p.wait(20000), 0);
    ranUntil = p.clockBound();
  }
  expectNoPartialFile(tmp / "data");
  setenv("TALLOX_PC", "E2E box", 1);
  auto st = newStore((tmp / "data").string(), (tmp / "local-reader").string());
  unsetenv("TALLOX_PC");
  ASSERT_TRUE(st);
  Segs segs = (*st)->Segments("e2e-box", now - 3600, ranUntil + 60);
  ASSERT_GE(segs.size(), 1u);
  EXPECT_EQ(segs[0].S, now - 900);
  EXPECT_EQ(segs[0].E, now - 200);
  // the runs lasted seconds each: segments under 30 s are not kept
  EXPECT_LE(totalDur(segs), 700 + 60);
}

}  // namespace
}  // namespace tallox

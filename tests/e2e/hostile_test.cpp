// Requests that once ended the whole program or reached what they should
// not, against the real program over loopback: deep JSON, extreme numbers,
// a foreign Host, and the desktop opener.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/json.h"
#include "support/raw_http.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::RawConn;
using test::readFile;
using test::RunningApp;
using test::TempDir;
using test::writeFile;

// One program serves every test of this suite, so each test runs against whatever files earlier
// tests left. For that reason each test snapshots the folders first and compares them afterwards
// instead of expecting a fixed content.
class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The temporary folder and the program are plain pointers held in static members. They live
    // from the first test of the suite to the last, and TearDownTestSuite deletes the program
    // before its folder.
    tmp = new TempDir;
    // a stand-in for the desktop's opener records each argument on a line
    fs::create_directories(tmp->path() / "bin");
    // The script writes each of its arguments in brackets on its own line and appends it to the
    // file "opened". A path that holds spaces therefore still shows as a single argument.
    writeFile(tmp->path() / "bin" / "xdg-open",
              "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" +
                  (tmp->path() / "opened").string() + "'; done\n");
    chmod((tmp->path() / "bin" / "xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    // The script's folder is put in front of the inherited PATH, so the program finds this
    // xdg-open before any system one. When PATH is unset, the list ends with an empty entry.
    app = new RunningApp(tmp->path(),
                         {{"PATH", (tmp->path() / "bin").string() + ":" + (path ? path : "")}});
  }
  static void TearDownTestSuite() {
    delete app;
    delete tmp;
  }
  // If the program died in an earlier test, every later test stops here with its error text, not
  // with a string of confusing failures.
  void SetUp() override { ASSERT_TRUE(app->ok()) << app->program().errText(); }

  // Every file of both folders but the tracker's heartbeat.
  static std::map<std::string, std::string> files() {
    // The keys are paths relative to data. Files under local get a "local/" prefix so that the two
    // trees cannot clash. The heartbeat is dropped because it changes while the program runs,
    // whatever the requests do.
    auto all = test::snapshotTree(tmp->path() / "data");
    for (auto& [k, v] : test::snapshotTree(tmp->path() / "local")) all["local/" + k] = v;
    all.erase("pcs/e2e-box/current.json");
    return all;
  }

  static std::string errorOf(const httplib::Result& r) {
    // Any answer that is not a 400 turns into a fixed text. A wrong status or a missing answer
    // then shows up as a readable mismatch in the EXPECT_EQ of the caller.
    if (!r || r->status != 400) return "(no 400 answer)";
    auto j = parseJSON(r->body);
    return j && j->contains("error") ? (*j)["error"].get<std::string>() : r->body;
  }

  // Still running, still answering, and nothing reported as a crash.
  static void expectAlive() {
    auto r = app->get("/api/settings");
    ASSERT_TRUE(r) << "the program no longer answers";
    EXPECT_EQ(r->status, 200);
    // wait(0) returns a value only once the process has exited, so an empty optional means the
    // program is still running.
    EXPECT_FALSE(app->program().wait(0).has_value()) << app->program().errText();
    // A crash.log that exists but is empty still passes. Only a log with content counts as a
    // reported crash.
    EXPECT_FALSE(fs::exists(app->local() / "crash.log") &&
                 !readFile(app->local() / "crash.log").empty())
        << readFile(app->local() / "crash.log");
  }

  static inline TempDir* tmp = nullptr;
  static inline RunningApp* app = nullptr;
};

TEST_F(Hostile, DeepJSONIsRefusedBeforeItIsBuilt) {
  auto before = files();
  // about 180 KB of nested arrays: well under the body limit
  std::string deep = std::string(90000, '[') + std::string(90000, ']');
  for (const std::string& body :
       {deep, "{\"name\":" + deep + "}", "{\"kind\":\"month\",\"from\":" + deep + "}"}) {
    for (const char* path : {"/api/projects/save", "/api/export", "/api/day", "/api/settings"}) {
      EXPECT_EQ(errorOf(app->post(path, body)), "json: nesting deeper than 64 levels") << path;
    }
  }
  EXPECT_EQ(files(), before);
  expectAlive();
}

TEST_F(Hostile, ExtremeMinutesOfADayAreRefused) {
  auto before = files();
  struct Case {
    std::string segs;
    std::string error;
  };
  // The expected texts split the minute count into hours and minutes. For example,
  // 9223372036854775807 equals 153722867280912930 × 60 + 7, so it reads 153722867280912930:07. The
  // two last values fit no int64, so they fail while being parsed, before any range check.
  const Case cases[] = {
      {R"([{"from":-9223372036854775808,"to":0}])",
       "Neplatný úsek -153722867280912930:08 – 0:00 (konec musí být po začátku)"},
      {R"([{"from":0,"to":9223372036854775807}])",
       "Neplatný úsek 0:00 – 153722867280912930:07 (konec musí být po začátku)"},
      {R"([{"from":-9223372036854775808,"to":-9223372036854775808}])",
       "Neplatný úsek -153722867280912930:08 – -153722867280912930:08 (konec musí být po "
       "začátku)"},
      {R"([{"from":18446744073709551615,"to":0}])",
       "json: cannot unmarshal number into field \"from\" of type integer"},
      {R"([{"from":1e300,"to":0}])",
       "json: cannot unmarshal number into field \"from\" of type integer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf(app->post("/api/day", R"({"date":"2025-04-10","segs":)" + c.segs + "}")),
              c.error)
        << c.segs;
  }
  EXPECT_EQ(files(), before);
  expectAlive();
}

TEST_F(Hostile, AForeignHostIsRefusedAndChangesNothing) {
  auto before = files();
  const std::string port = std::to_string(app->port());
  const std::string token = "X-Token: " + app->token() + "\r\n";
  struct Case {
    std::string host;
    std::string target;
    int status;
  };
  const Case cases[] = {
      // a site that rebinds its name to the loopback address
      {"rebound.example:" + port, "/", 403},
      {"rebound.example:" + port, "/app.js", 403},
      {"rebound.example:" + port, "/api/pc", 403},
      {"127.0.0.1:1", "/api/pc", 403},
      {"127.0.0.1:" + port, "/", 200},
      {"localhost:" + port, "/", 200},
  };
  for (const Case& c : cases) {
    RawConn conn(app->port());
    std::string body = R"({"lang":"en","mode":"projects"})";
    std::string method = c.target == "/api/pc" ? "POST" : "GET";
    // The request is written by hand because the Host header has to be set freely. Only /api/pc
    // gets a body and a Content-Length.
    std::string req = method + " " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + token;
    if (method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    if (method == "POST") req += body;
    ASSERT_TRUE(conn.send(req));
    auto a = conn.answers(1, 10000);
    ASSERT_EQ(a.size(), 1u) << c.host << c.target;
    EXPECT_EQ(a[0].status, c.status) << c.host << c.target;
    if (c.status == 403) {
      EXPECT_EQ(a[0].body, "forbidden\n");
      EXPECT_EQ(a[0].headers["content-type"], "text/plain; charset=utf-8");
    }
  }
  EXPECT_EQ(files(), before) << "a request with a foreign Host changed a file";
}

TEST_F(Hostile, OpenDataHandsOverThePCFolder) {
  // The file of an earlier run is removed first, so the comparison sees only what this one call
  // handed to the opener.
  fs::remove(tmp->path() / "opened");
  auto r = app->post("/api/open-data", "");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(readFile(tmp->path() / "opened"), "[" + app->pcFolder().string() + "]\n");
}

}  // namespace
}  // namespace tallox

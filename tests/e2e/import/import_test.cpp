// The import endpoints of the real program over loopback, reading a year of
// a fixture journal (TALLOX_JOURNAL), and an import killed half-way: every
// file stays whole and the import simply runs again.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/json.h"
#include "core/localtime.h"
#include "store/files.h"
#include "store/store.h"
#include "support/journal_fixture.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::RunningApp;
using test::TempDir;

// A year of work that ends a week before the tests' pin, its last boot shut
// down in order, as a journal in dir.
void writeYear(const fs::path& dir) {
  const int64_t end = addDays(test::pinInstant(), -7);
  test::JournalBuilder b = test::yearOfWork(end, 40);
  const int64_t last = addDays(end, -1);
  b.boot(last + 7 * 3600).shutdown(last + 15 * 3600);
  ASSERT_EQ(test::writeJournal(dir, b.exportText()), "");
}

std::string scanBody() {
  // a year and a month back from the pin
  const LocalDate d = localDate(addMonths(test::pinInstant(), -13));
  return R"({"from": ")" + dateKey(LocalDate{d.year, d.month, 1}) + R"("})";
}

// The imported segments of the PC's month files.
Segs imported(const fs::path& pcDir) {
  Segs out;
  for (const auto& e : fs::directory_iterator(pcDir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("segs-", 0) != 0 || e.path().extension() != ".json") continue;
    auto segs = readSegFile(e.path().string());
    if (!segs) continue;
    for (const Seg& s : *segs) {
      if (s.Src == kSrcImport) out.push_back(s);
    }
  }
  std::sort(out.begin(), out.end(), [](const Seg& a, const Seg& b) { return a.S < b.S; });
  return out;
}

// Every JSON file under root parses; returns the ones that do not.
std::vector<std::string> broken(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".json") continue;
    if (!readJSON(e.path().string())) out.push_back(e.path().string());
  }
  return out;
}

TEST(ImportE2E, EndpointsOverLoopback) {
  TempDir tmp;
  writeYear(tmp / "journal");
  RunningApp app(tmp.path(), {{"TALLOX_JOURNAL", (tmp / "journal").string()}});
  ASSERT_TRUE(app.ok()) << app.problem();

  // apply and remove before any scan
  auto r = app.post("/api/import/apply", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"error\":\"Nejdřív načti náhled ze systémového žurnálu\"}\n");
  r = app.post("/api/import/remove", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"removed\":0}\n");

  // a date that is none scans from three months before today
  r = app.post("/api/import/scan", R"({"from": "2026-13-01"})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  const LocalDate today = localDate(test::pinInstant());
  EXPECT_EQ(r->body.rfind(R"({"from":")" +
                              dateKey(normalizeDate(today.year, today.month - 3, today.day)) +
                              R"(","logFrom":")",
                          0),
            0u)
      << r->body.substr(0, 200);
  r = app.post("/api/import/scan", R"({"from": 7})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body,
            "{\"error\":\"json: cannot unmarshal number into field \\\"from\\\" of type "
            "string\"}\n");

  r = app.post("/api/import/scan", scanBody());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  auto preview = parseJSON(r->body);
  ASSERT_TRUE(preview);
  std::vector<std::string> keys;
  for (auto it = preview->begin(); it != preview->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "logFrom", "events", "segs", "foundSecs",
                                            "newSecs", "days"}));
  EXPECT_GT((*preview)["segs"].get<int64_t>(), 200);
  const int64_t newSecs = (*preview)["newSecs"].get<int64_t>();
  EXPECT_GT(newSecs, 0);
  EXPECT_TRUE(fs::exists(app.pcFolder() / "import-protokol.txt"));

  r = app.post("/api/import/apply", "{}");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto applied = parseJSON(r->body);
  ASSERT_TRUE(applied);
  EXPECT_EQ(r->body.rfind("{\"ok\":true,\"secs\":", 0), 0u);
  EXPECT_EQ((*applied)["secs"].get<int64_t>(), newSecs);
  EXPECT_EQ((*applied)["segs"].get<size_t>(), imported(app.pcFolder()).size());

  r = app.post("/api/import/apply", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  r = app.post("/api/import/remove", "");
  ASSERT_TRUE(r);
  auto removed = parseJSON(r->body);
  ASSERT_TRUE(removed);
  EXPECT_GT((*removed)["removed"].get<int>(), 200);
  EXPECT_TRUE(imported(app.pcFolder()).empty());
  EXPECT_EQ(app.stop(), 0);
}

TEST(ImportE2E, KilledHalfWayLeavesFilesWholeAndRunsAgain) {
  TempDir tmp;
  writeYear(tmp / "journal");
  const std::map<std::string, std::string> env{{"TALLOX_JOURNAL", (tmp / "journal").string()}};

  // the import as it ends when nothing interrupts it
  Segs reference;
  {
    RunningApp app(tmp / "clean", env);
    ASSERT_TRUE(app.ok()) << app.problem();
    ASSERT_EQ(app.post("/api/import/scan", scanBody())->status, 200);
    ASSERT_EQ(app.post("/api/import/apply", "")->status, 200);
    reference = imported(app.pcFolder());
    EXPECT_EQ(app.stop(), 0);
  }
  ASSERT_GT(reference.size(), 200u);

  const fs::path root = tmp / "killed";
  {
    RunningApp app(root, env);
    ASSERT_TRUE(app.ok()) << app.problem();
    ASSERT_EQ(app.post("/api/import/scan", scanBody())->status, 200);
    std::thread apply([&app] { (void)app.post("/api/import/apply", ""); });
    // killed as soon as the first month file holds imported time
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && imported(app.pcFolder()).empty()) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    app.program().signal(SIGKILL);
    apply.join();
    EXPECT_TRUE(app.program().wait(10000).has_value());
    const size_t atKill = imported(app.pcFolder()).size();
    std::cout << "imported at the kill: " << atKill << " of " << reference.size() << " segments\n";
    EXPECT_LT(atKill, reference.size()) << "the kill came after the import ended";
  }
  EXPECT_EQ(broken(root / "data"), std::vector<std::string>{});

  // started again, the same import completes it
  RunningApp again(root, env);
  ASSERT_TRUE(again.ok()) << again.problem();
  auto r = again.post("/api/import/apply", "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400) << "the preview lives in memory only";
  ASSERT_EQ(again.post("/api/import/scan", scanBody())->status, 200);
  ASSERT_EQ(again.post("/api/import/apply", "")->status, 200);
  EXPECT_EQ(imported(again.pcFolder()), reference);
  EXPECT_EQ(broken(root / "data"), std::vector<std::string>{});
  EXPECT_EQ(again.stop(), 0);
}

}  // namespace
}  // namespace tallox

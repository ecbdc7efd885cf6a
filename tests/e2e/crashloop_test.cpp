// A crash loop: the real program is killed with SIGKILL again and again, each
// run right after a segment opened between two ticks (a mode change from the
// page), and watched meanwhile. The heartbeat file must never fall further
// behind than the heartbeat interval (what a kill at that moment would lose),
// and everything it held at each kill must be stored in the end.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "core/format.h"
#include "core/json.h"
#include "store/store.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace tallox {
namespace {

using test::RunningApp;
using test::TempDir;

// the heartbeat interval the README promises
constexpr double kInterval = 60;
// what a loaded test machine may add: whole seconds in the file, the polling
// step, a late tick
constexpr double kSlack = 3;
constexpr int kKills = 3;

double wallNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

struct Beat {
  int64_t start = 0;
  int64_t last = 0;
};

std::optional<Beat> readBeat(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = parseJSON(text);
  if (!doc) return std::nullopt;
  Beat b;
  FieldReader r(*doc);
  r.get("start", b.start).get("last", b.last);
  if (!r.ok() || b.start == 0) return std::nullopt;
  return b;
}

TEST(CrashLoop, AKillLosesAtMostTheHeartbeatInterval) {
  TempDir tmp;
  const fs::path hb = tmp / "data" / "pcs" / "e2e-box" / "current.json";
  std::mt19937 rng(std::random_device{}());
  std::uniform_real_distribution<double> extra(2, 12);
  double worstAge = 0;     // the oldest the heartbeat got while running
  double worstAtKill = 0;  // what the kills actually lost
  std::vector<Beat> held;  // the heartbeat each kill left

  for (int kill = 0; kill < kKills; ++kill) {
    // the losses are measured against this process's wall clock
    RunningApp app(tmp.path(), {{"TALLOX_TEST_NOW", ""}});
    ASSERT_TRUE(app.ok()) << app.program().errText();
    // a segment that opens between two ticks: office → projects → office
    for (const char* mode : {"projects", "office"}) {
      auto r = app.post("/api/pc", format("{\"mode\": \"%s\"}", mode));
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, 200) << r->body;
    }
    const double opened = wallNow();
    auto first = readBeat(hb);
    ASSERT_TRUE(first) << "the heartbeat is written as the segment opens";
    EXPECT_GE(first->start, static_cast<int64_t>(opened) - 5);

    // past the first full interval after the opening, then a kill at a
    // moment that differs from run to run
    const double until = opened + kInterval + extra(rng);
    while (wallNow() < until) {
      if (auto b = readBeat(hb)) worstAge = std::max(worstAge, wallNow() - b->last);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    app.program().signal(SIGKILL);
    const double killedAt = wallNow();
    ASSERT_EQ(app.program().wait(20000), 128 + SIGKILL);
    auto left = readBeat(hb);
    ASSERT_TRUE(left) << "the kill leaves the heartbeat";
    worstAtKill = std::max(worstAtKill, killedAt - left->last);
    worstAge = std::max(worstAge, killedAt - left->last);
    held.push_back(*left);
  }

  std::string report = format(
      "crash loop: %d kills with SIGKILL; worst loss at a kill %s s; oldest heartbeat seen while "
      "running %s s (interval %d s)\n",
      kKills, std::to_string(worstAtKill).substr(0, 4), std::to_string(worstAge).substr(0, 4),
      static_cast<int>(kInterval));
  std::fputs(report.c_str(), stdout);
  std::ofstream(test::outputDir("crashloop") / "worst-loss.txt") << report;
  RecordProperty("worst_loss_seconds", std::to_string(worstAge));
  EXPECT_LE(worstAge, kInterval + kSlack);

  // a last run continues the segment and stores it at its end: nothing a kill
  // left in the heartbeat is lost
  {
    RunningApp app(tmp.path(), {{"TALLOX_TEST_NOW", ""}});
    ASSERT_TRUE(app.ok()) << app.program().errText();
    EXPECT_EQ(app.stop(), 0);
  }
  setenv("TALLOX_PC", "Reader", 1);
  auto st = newStore((tmp / "data").string(), (tmp / "local-reader").string());
  unsetenv("TALLOX_PC");
  ASSERT_TRUE(st);
  for (const Beat& b : held) {
    Segs got = (*st)->Segments("e2e-box", b.start, b.last);
    EXPECT_EQ(totalDur(got), b.last - b.start) << b.start << " – " << b.last;
  }
}

}  // namespace
}  // namespace tallox

// The real program on a pinned clock across the awkward instants of the
// calendar: midnight of the day summer time ends (25 hours) and of the
// evening before the day it begins (23 hours), New Year, and the hour that
// spring skips. Each program starts 30 seconds before the boundary and is
// watched while its clock runs across it.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>

#include "core/format.h"
#include "core/localtime.h"
#include "store/segments.h"
#include "store/store.h"
#include "support/running_app.h"
#include "support/sandbox.h"

namespace tallox {
namespace {

using test::at;
using test::RunningApp;
using test::TempDir;

struct Case {
  const char* name;
  const char* pin;     // local time, 30 s before the boundary
  int64_t boundary;    // the instant the clock runs across
  bool midnight;       // the boundary is a midnight (else the skipped hour)
  const char* before;  // current month at the pin
  const char* after;   // current month after the boundary
  int64_t fundAfter;   // the fund of that month
};

int minuteOfDay(int64_t t) {
  LocalTime lt = localTime(t);
  return lt.hour * 60 + lt.minute;
}

// The day row of `t` in a state answer showing its month.
const Json& dayOf(const Json& state, int64_t t) {
  return state["month"]["days"][localDate(t).day - 1];
}

TEST(PinnedClock, AcrossMidnightNewYearAndTheSkippedHour) {
  const Case cases[] = {
      {"the 25-hour day ends", "2026-10-25T23:59:30", at(2026, 10, 26), true, "2026-10", "2026-10",
       21 * 8 * 3600},
      {"the 23-hour day begins", "2026-03-28T23:59:30", at(2026, 3, 29), true, "2026-03", "2026-03",
       22 * 8 * 3600},
      {"New Year", "2026-12-31T23:59:30", at(2027, 1, 1), true, "2026-12", "2027-01",
       20 * 8 * 3600},
      {"the skipped hour", "2026-03-29T01:59:30", at(2026, 3, 29, 3), false, "2026-03", "2026-03",
       22 * 8 * 3600},
  };
  // all programs at once: their clocks reach the boundaries together
  struct Run {
    const Case& c;
    std::unique_ptr<TempDir> tmp;
    std::unique_ptr<RunningApp> app;
    int64_t since = 0;
  };
  std::vector<Run> runs;
  for (const Case& c : cases) {
    auto tmp = std::make_unique<TempDir>();
    auto app = std::make_unique<RunningApp>(
        tmp->path(), std::map<std::string, std::string>{{"TALLOX_TEST_NOW", c.pin}});
    runs.push_back(Run{c, std::move(tmp), std::move(app)});
  }

  for (Run& r : runs) {
    SCOPED_TRACE(r.c.name);
    ASSERT_TRUE(r.app->ok()) << r.app->problem();
    const int64_t pin = *r.app->program().pin();
    // the running segment shows once it is a second long
    Json s = r.app->getJson("/api/state");
    for (int i = 0; i < 50 && s["now"].get<int64_t>() - s["since"].get<int64_t>() < 1; ++i) {
      usleep(100000);
      s = r.app->getJson("/api/state");
    }
    ASSERT_EQ(s["running"], true);
    r.since = s["since"].get<int64_t>();
    EXPECT_GE(r.since, pin);
    ASSERT_LT(s["now"].get<int64_t>(), r.c.boundary) << "the start took 30 s";
    EXPECT_EQ(s["month"]["key"], r.c.before);
    EXPECT_EQ(s["month"]["isCurrent"], true);
    const Json& today = dayOf(s, pin);
    EXPECT_EQ(today["today"], true);
    EXPECT_EQ(today["future"], false);
    ASSERT_EQ(today["segs"].size(), 1u) << today.dump();
    EXPECT_EQ(today["segs"][0]["open"], true);
    EXPECT_EQ(today["segs"][0]["from"], minuteOfDay(pin));
  }

  // wait until every clock is 8 s past its boundary (a piece that ended up to
  // 5 s before now still shows as running)
  for (Run& r : runs) {
    SCOPED_TRACE(r.c.name);
    Json s;
    for (int i = 0; i < 300; ++i) {
      s = r.app->getJson("/api/state");
      if (s.value("now", int64_t{0}) >= r.c.boundary + 8) break;
      usleep(200000);
    }
    const int64_t now = s.value("now", int64_t{0});
    ASSERT_GE(now, r.c.boundary + 8) << "the clock did not run on";
    EXPECT_LE(now, r.app->program().clockBound());
    EXPECT_EQ(s["month"]["key"], r.c.after);
    EXPECT_EQ(s["month"]["isCurrent"], true);
    EXPECT_EQ(s["month"]["fundSecs"], r.c.fundAfter);
    EXPECT_EQ(s["forecast"]["fundSecs"], r.c.fundAfter);
    EXPECT_EQ(s["nowMin"], minuteOfDay(now));
    EXPECT_EQ(s["since"], r.since);
    const Json& today = dayOf(s, now);
    EXPECT_EQ(today["today"], true);
    const Json& sum = s["summary"];
    if (r.c.midnight) {
      // the running segment is cut at midnight: a closed piece ends the old
      // day, the open one starts the new day
      Json old = r.app->getJson(std::string("/api/state?month=") + r.c.before);
      const Json& last = dayOf(old, r.since);
      EXPECT_EQ(last["today"], false);
      ASSERT_EQ(last["segs"].size(), 1u) << last.dump();
      EXPECT_EQ(last["segs"][0]["e"], r.c.boundary);
      EXPECT_EQ(last["segs"][0]["to"], 1440);
      EXPECT_EQ(last["segs"][0]["open"], false);
      EXPECT_EQ(last["rawSecs"], r.c.boundary - r.since);
      ASSERT_EQ(today["segs"].size(), 1u) << today.dump();
      EXPECT_EQ(today["segs"][0]["s"], r.c.boundary);
      EXPECT_EQ(today["segs"][0]["from"], 0);
      EXPECT_EQ(today["segs"][0]["open"], true);
      EXPECT_EQ(sum["yesterday"], r.c.boundary - r.since);
      EXPECT_NEAR(sum["today"].get<int64_t>(), now - r.c.boundary, 1);
    } else {
      // the skipped hour: one piece from 01:59 to past 03:00 that lasts
      // only the seconds that passed
      ASSERT_EQ(today["segs"].size(), 1u) << today.dump();
      EXPECT_EQ(today["segs"][0]["from"], 119);
      EXPECT_GE(today["segs"][0]["to"].get<int>(), 180);
      EXPECT_EQ(today["segs"][0]["open"], true);
      EXPECT_LT(today["rawSecs"].get<int64_t>(), 3600);
      EXPECT_NEAR(sum["today"].get<int64_t>(), now - r.since, 1);
    }
  }

  // New Year: the week of 28 December 2026 runs into 2027, and the old year
  // is last month now
  {
    const Run& r = runs[2];
    Json s = r.app->getJson("/api/state");
    EXPECT_EQ(s["prev"], "2026-12");
    EXPECT_EQ(s["month"]["days"][0]["week"], 53);
    EXPECT_NEAR(s["summary"]["week"].get<int64_t>(), s["now"].get<int64_t>() - r.since, 1);
    EXPECT_EQ(s["summary"]["lastMonth"], r.c.boundary - r.since);
  }

  // stopped after the boundary, each program stores its segment whole; New
  // Year's is split between the two month files
  for (Run& r : runs) {
    SCOPED_TRACE(r.c.name);
    ASSERT_EQ(r.app->stop(), 0);
    const int64_t end = r.app->program().clockBound();
    setenv("TALLOX_PC", "E2E box", 1);
    auto st = newStore(r.app->data().string(), (r.tmp->path() / "reader").string());
    unsetenv("TALLOX_PC");
    ASSERT_TRUE(st);
    Segs segs = (*st)->Segments("e2e-box", r.since - 3600, end + 3600);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].S, r.since);
    EXPECT_GE(segs[0].E, r.c.boundary + 8);
    EXPECT_LE(segs[0].E, end);
  }
  auto dec = readSegFile((runs[2].app->pcFolder() / "segs-2026-12.json").string());
  auto jan = readSegFile((runs[2].app->pcFolder() / "segs-2027-01.json").string());
  ASSERT_TRUE(dec && jan);
  ASSERT_EQ(dec->size(), 1u);
  ASSERT_EQ(jan->size(), 1u);
  EXPECT_EQ((*dec)[0].S, runs[2].since);
  EXPECT_EQ((*dec)[0].E, at(2027, 1, 1));
  EXPECT_EQ((*jan)[0].S, at(2027, 1, 1));
}

}  // namespace
}  // namespace tallox

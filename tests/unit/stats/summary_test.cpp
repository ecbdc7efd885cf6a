/*
 * Checks summarize, which gives today's, yesterday's, this week's, this month's and last month's
 * net seconds for a PC scope at a given moment, plus the start of today's first piece. It also
 * checks netSecs, which counts the net seconds of a segment list over any range. Both split pieces
 * at midnight and deduct lunch per day only once the day's window has ended, never from home time.
 * The fixture stores segments for the PC "desk", and each test picks the current moment.
 */
#include "stats/summary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/i18n.h"
#include "core/json.h"
#include "store/store.h"
#include "support/desk_store.h"
#include "support/sandbox.h"

namespace tallox {
namespace {

using test::at;
using test::TempDir;

// Segment with the given source, live by default, and no project.
Seg seg(int64_t s, int64_t e, const std::string& src = kSrcLive) {
  return Seg{s, e, src, {}};
}

// A store of the PC "desk" with the default lunch (30 minutes in 10:00–11:30).
class SummaryTest : public test::DeskStoreTest {};

// March 2025: 08:00–16:00 every day (27 000 s net after lunch);
// 1–20 April: 08:00–09:00 every day (3 600 s, outside the lunch window).
TEST_F(SummaryTest, TotalsOfTodayWeekAndMonths) {
  Segs list;
  for (int d = 1; d <= 31; ++d) list.push_back(seg(at(2025, 3, d, 8), at(2025, 3, d, 16)));
  for (int d = 1; d <= 20; ++d) list.push_back(seg(at(2025, 4, d, 8), at(2025, 4, d, 9)));
  add(list);

  struct Case {
    const char* name;
    int64_t now;
    int64_t today, yesterday, week, month, lastMonth;
  };
  // The week runs from Monday to now and the month from the 1st to now. On Tuesday the 1st the
  // week began on 31 March, so it holds 27 000 + 3600 s. At 07:00 on the 16th today is still 0.
  const Case cases[] = {
      // the 1st: the month is today, last month is the whole of March; the
      // week began on Monday 31 March
      {"Tuesday 1st", at(2025, 4, 1, 12), 3600, 27000, 27000 + 3600, 3600, 31 * 27000},
      {"Monday", at(2025, 4, 14, 12), 3600, 3600, 3600, 14 * 3600, 31 * 27000},
      {"Sunday", at(2025, 4, 20, 12), 3600, 3600, 7 * 3600, 20 * 3600, 31 * 27000},
      // time after now does not count yet
      {"before the day's work", at(2025, 4, 16, 7), 0, 3600, 2 * 3600, 15 * 3600, 31 * 27000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Scope "this" means this PC; each case changes only the current moment.
    Summary s = summarize(*st, "this", c.now);
    EXPECT_EQ(s.Today, c.today);
    EXPECT_EQ(s.Yesterday, c.yesterday);
    EXPECT_EQ(s.Week, c.week);
    EXPECT_EQ(s.Month, c.month);
    EXPECT_EQ(s.LastMonth, c.lastMonth);
    // TodayStart is the start of today's first piece, 08:00 here, or 0 when nothing has been
    // worked today.
    EXPECT_EQ(s.TodayStart, c.today > 0 ? at(localDate(c.now).year, localDate(c.now).month,
                                             localDate(c.now).day, 8)
                                        : 0);
  }
}

TEST_F(SummaryTest, TodaysLunchCountsOnceItsWindowHasEnded) {
  add({seg(at(2025, 4, 15, 8), at(2025, 4, 15, 11))});
  // At 11:00 the 10:00–11:30 window is still open, so the 3 h are not reduced.
  EXPECT_EQ(summarize(*st, "", at(2025, 4, 15, 11)).Today, 3 * 3600);
  add({seg(at(2025, 4, 15, 11), at(2025, 4, 15, 12))});
  Summary s = summarize(*st, "", at(2025, 4, 15, 12));
  // Once the window has ended, the 30 minutes come off both today's and the week's totals.
  EXPECT_EQ(s.Today, 4 * 3600 - 1800);
  EXPECT_EQ(s.Week, 4 * 3600 - 1800);
}

TEST_F(SummaryTest, SegmentAcrossMidnightCountsOnBothDays) {
  // 23:00–01:00 gives an hour to each day, and today starts at midnight, where its part begins.
  add({seg(at(2025, 4, 14, 23), at(2025, 4, 15, 1))});
  Summary s = summarize(*st, "this", at(2025, 4, 15, 10));
  EXPECT_EQ(s.Yesterday, 3600);
  EXPECT_EQ(s.Today, 3600);
  EXPECT_EQ(s.TodayStart, at(2025, 4, 15));
}

TEST_F(SummaryTest, NothingToday) {
  add({seg(at(2025, 4, 14, 8), at(2025, 4, 14, 9))});
  Summary s = summarize(*st, "this", at(2025, 4, 15, 10));
  EXPECT_EQ(s.Today, 0);
  EXPECT_EQ(s.TodayStart, 0);
  EXPECT_EQ(s.Yesterday, 3600);
}

TEST_F(SummaryTest, LiveTimeCountsButTheRecordNeverRuns) {
  const int64_t now = at(2025, 4, 15, 9, 30);
  add({seg(at(2025, 4, 15, 7, 15), at(2025, 4, 15, 7, 45))});
  // The live piece 09:00–09:30 adds to the 30 stored minutes, but Running and Since stay unset.
  st->setLiveFn([&] { return std::optional<Seg>(seg(at(2025, 4, 15, 9), now)); });
  Summary s = summarize(*st, "this", now);
  EXPECT_EQ(s.Today, 3600);
  EXPECT_EQ(s.TodayStart, at(2025, 4, 15, 7, 15));
  EXPECT_FALSE(s.Running);
  EXPECT_EQ(s.Since, 0);
}

TEST_F(SummaryTest, ScopeChoosesThePC) {
  add({seg(at(2025, 4, 15, 8), at(2025, 4, 15, 9))});
  // The laptop's hour overlaps this PC's hour by 30 minutes.
  addOther("laptop", {seg(at(2025, 4, 15, 8, 30), at(2025, 4, 15, 9, 30))});
  const int64_t now = at(2025, 4, 15, 10);
  EXPECT_EQ(summarize(*st, "this", now).Today, 3600);
  EXPECT_EQ(summarize(*st, "laptop", now).Today, 3600);
  EXPECT_EQ(summarize(*st, "laptop", now).TodayStart, at(2025, 4, 15, 8, 30));
  EXPECT_EQ(summarize(*st, "all", now).Today, 5400);  // overlapping time counts once
  // An unknown PC name gives no time.
  EXPECT_EQ(summarize(*st, "nobody", now).Today, 0);
}

TEST(NetSecs, CutsToTheRangeDayByDay) {
  Settings lunch;
  lunch.LunchMinutes = 30;
  lunch.LunchFrom = "10:00";
  lunch.LunchTo = "11:30";
  const int64_t later = at(2025, 5, 1);
  const Segs office = {seg(at(2025, 4, 15, 8), at(2025, 4, 15, 16))};
  const Segs home = {seg(at(2025, 4, 15, 8), at(2025, 4, 15, 16), kSrcHome)};
  const int64_t day = at(2025, 4, 15);
  const int64_t next = at(2025, 4, 16);

  // 8 h less 30 minutes of lunch; the same home time loses nothing.
  EXPECT_EQ(netSecs(office, day, next, lunch, later), 8 * 3600 - 1800);
  EXPECT_EQ(netSecs(home, day, next, lunch, later), 8 * 3600);
  // a range inside the day sees only its own part, and no lunch outside it
  EXPECT_EQ(netSecs(office, at(2025, 4, 15, 12), at(2025, 4, 15, 14), lunch, later), 7200);
  // With the current moment at 11:00 the window has not ended, so all 8 h count.
  EXPECT_EQ(netSecs(office, day, next, lunch, at(2025, 4, 15, 11)), 8 * 3600);
  EXPECT_EQ(netSecs({}, day, next, lunch, later), 0);

  // 23- and 25-hour days counted whole, over several days
  const Segs spring = {seg(at(2025, 3, 29), at(2025, 4, 1))};
  // 29–31 March hold 24 + 23 + 24 = 71 h, and a default Settings deducts nothing here. 26 October
  // has 25 h.
  EXPECT_EQ(netSecs(spring, at(2025, 3, 29), at(2025, 4, 1), Settings{}, later), 71 * 3600);
  const Segs autumn = {seg(at(2025, 10, 26), at(2025, 10, 27), kSrcHome)};
  EXPECT_EQ(netSecs(autumn, at(2025, 10, 26), at(2025, 10, 27), lunch, later), 25 * 3600);
}

TEST(SummaryJson, KeysInDeclaredOrder) {
  // The aggregate order matches the JSON keys.
  Summary s{28800, 27000, 55800, 300000, 576000, 1744696800, false, 0};
  EXPECT_EQ(dumpJSON(toJson(s), -1),
            R"({"today":28800,"yesterday":27000,"week":55800,"month":300000,)"
            R"("lastMonth":576000,"todayStart":1744696800,"running":false,"since":0})");

  MonthView m;
  m.RemainDays = 8;
  m.NeedSecs = 276000;
  m.PerDaySecs = 35750;
  m.TodayLeftSecs = 25750;
  m.FundSecs = 576000;
  m.TotalSecs = 300000;
  // ForecastOf takes the four forecast figures plus fund and total from the month view.
  EXPECT_EQ(dumpJSON(toJson(ForecastOf(m)), -1),
            R"({"remainDays":8,"needSecs":276000,"perDaySecs":35750,"todayLeftSecs":25750,)"
            R"("fundSecs":576000,"totalSecs":300000})");
}

}  // namespace
}  // namespace tallox

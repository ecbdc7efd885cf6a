/*
 * Checks the month view built from stored work segments: buildMonth for an office scope,
 * buildProjectMonth for project time and buildMonthWith on plain segment lists, plus lunchBreak,
 * parseHM and the JSON form. Each fixture test adds segments to a store of the PC "desk", may
 * install a live-segment function, then builds a month for a chosen current moment. That moment
 * decides which rows are today or future, how much fund counts to date, whether today's lunch is
 * already deducted and whether a forecast is given. Segments added in a test stay for the rest of
 * it, so cases within one test use separate days or months.
 */
#include "stats/month.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/format.h"
#include "core/i18n.h"
#include "core/json.h"
#include "projects/projects.h"
#include "stats/holidays.h"
#include "stats/summary.h"
#include "store/store.h"
#include "support/desk_store.h"
#include "support/sandbox.h"

namespace tallox {
namespace {

using test::at;
using test::TempDir;

// Makes a segment from start to end with the given source, live by default, and an empty fourth
// field, which the project tests fill with a project id.
Seg seg(int64_t s, int64_t e, const std::string& src = kSrcLive) {
  return Seg{s, e, src, {}};
}

// Days holds one row per calendar day with day 1 at index 0; at() throws for a day outside the
// month, so a wrong day fails the test instead of reading past the end.
const DayView& dayOf(const MonthView& m, int day) {
  return m.Days.at(static_cast<size_t>(day - 1));
}

// A store on a fresh data folder as the PC "desk" opens it, with the default
// settings (lunch 30 minutes inside 10:00–11:30).
class MonthTest : public test::DeskStoreTest {
 protected:
  // Changes only the three lunch fields of the saved settings. SaveSettings gives a false value on
  // success, and a failed ASSERT here leaves only this helper, not the calling test.
  void setLunch(int minutes, const std::string& from, const std::string& to) {
    Settings s = st->GetSettings();
    s.LunchMinutes = minutes;
    s.LunchFrom = from;
    s.LunchTo = to;
    ASSERT_FALSE(st->SaveSettings(s));
  }
  // April 2025 for scope "this", with the given current moment and daily hours, 8 by default.
  MonthView april(int64_t now, double hours = 8) {
    return buildMonth(*st, "this", 2025, 4, now, hours);
  }
};

// --- calendar, fund and rows ---------------------------------------------------

TEST_F(MonthTest, April2025HasTwentyWorkdaysAndTheEasterHolidays) {
  // Now lies in June, so every April row is past. April 2025 has 30 days, 8 weekend days and two
  // holidays (18 and 21 April), leaving 20 workdays; 20 × 8 h × 3600 = 576 000 s.
  MonthView m = april(at(2025, 6, 2, 12));
  EXPECT_EQ(m.Key, "2025-04");
  EXPECT_EQ(m.Year, 2025);
  EXPECT_EQ(m.Month, 4);
  EXPECT_EQ(m.Title, "Duben 2025");
  ASSERT_EQ(m.Days.size(), 30u);
  EXPECT_EQ(m.Workdays, 20);
  EXPECT_EQ(m.FundSecs, 576000);
  EXPECT_EQ(m.FundToDate, 576000);  // the whole month lies in the past
  EXPECT_TRUE(m.Office);
  EXPECT_FALSE(m.IsCurrent);
  EXPECT_TRUE(m.HolidayWarn.empty());

  // Each row must carry its day number and ISO date, be a workday exactly when it is neither
  // weekend nor holiday, and be neither today nor future nor hold any segment.
  int weekend = 0;
  for (size_t i = 0; i < m.Days.size(); ++i) {
    const DayView& d = m.Days[i];
    EXPECT_EQ(d.Day, static_cast<int>(i) + 1);
    EXPECT_EQ(d.Date, format("2025-04-%02d", d.Day));
    EXPECT_EQ(d.Workday, !d.Weekend && d.Holiday.empty()) << d.Date;
    EXPECT_FALSE(d.Today);
    EXPECT_FALSE(d.Future);
    EXPECT_TRUE(d.Segs.empty());
    if (d.Weekend) ++weekend;
  }
  EXPECT_EQ(weekend, 8);
  // 1 April 2025 is a Tuesday; DowIdx counts Sunday as 0, so Tuesday is 2 and Sunday 6 April is 0.
  EXPECT_EQ(dayOf(m, 1).Dow, "Út");
  EXPECT_EQ(dayOf(m, 1).DowIdx, 2);
  EXPECT_EQ(dayOf(m, 6).Dow, "Ne");
  EXPECT_EQ(dayOf(m, 6).DowIdx, 0);
  EXPECT_TRUE(dayOf(m, 6).Weekend);
  EXPECT_EQ(dayOf(m, 18).Holiday, "Velký pátek");
  EXPECT_FALSE(dayOf(m, 18).Workday);
  EXPECT_EQ(dayOf(m, 21).Holiday, "Velikonoční pondělí");
  EXPECT_FALSE(dayOf(m, 21).Workday);
}

// The fund per day is hours × 3600 rounded: 8.33 h gives 29 988 s and 7.5 h gives 27 000 s. The
// month fund is 20 workdays times that.
TEST_F(MonthTest, FundPerDayRoundsHalvesAwayFromZero) {
  struct Case {
    double hours;
    int64_t perDay;
  };
  // 8.03125 h is exactly 28 912.5 s: halves go up, not to the even neighbour.
  for (Case c : {Case{8, 28800}, Case{8.33, 29988}, Case{7.5, 27000}, Case{8.03125, 28913}}) {
    MonthView m = april(at(2025, 6, 2), c.hours);
    EXPECT_EQ(m.FundSecs, 20 * c.perDay) << c.hours;
  }
}

TEST_F(MonthTest, FundToDateCountsWorkdaysUpToToday) {
  // Thursday 17 April: 1–4, 7–11 and 14–17 April are 13 working days.
  MonthView m = april(at(2025, 4, 17, 9));
  // Today itself counts into the fund to date: 13 × 28 800 = 374 400 s. The 18th is the first
  // future row.
  EXPECT_EQ(m.FundToDate, 13 * 28800);
  EXPECT_TRUE(dayOf(m, 17).Today);
  EXPECT_FALSE(dayOf(m, 17).Future);
  EXPECT_TRUE(dayOf(m, 18).Future);
  EXPECT_FALSE(dayOf(m, 16).Future);
}

TEST_F(MonthTest, EnglishNamesAndLabels) {
  // A segment is added so MaxDay is filled; its English form is weekday, day and month name,
  // unlike the Czech "St 9. 4.".
  setLang("en");
  add({seg(at(2025, 4, 15, 8), at(2025, 4, 15, 9))});
  MonthView m = april(at(2025, 6, 2));
  EXPECT_EQ(m.Title, "April 2025");
  EXPECT_EQ(dayOf(m, 1).Dow, "Tu");
  EXPECT_EQ(dayOf(m, 18).Holiday, "Good Friday");
  EXPECT_EQ(m.MaxDay, "Tu 15 Apr");
}

// A day across a daylight-saving change has 23 or 25 hours; a segment running
// through it fills the whole day and the rows still run 1, 2, 3 … without a
// gap or a repeated date.
TEST_F(MonthTest, DaylightSavingDaysHaveTheirRealLength) {
  struct Case {
    int month;
    int day;
    int64_t length;
  };
  // Each case adds a segment from 22:00 the day before to 02:00 the day after, so the days before
  // and after get 2 h each and the changing day is covered whole. The two cases lie in different
  // months, so the March segment never enters the October view.
  for (Case c : {Case{3, 30, 23 * 3600}, Case{10, 26, 25 * 3600}}) {
    SCOPED_TRACE(c.month);
    add({seg(at(2025, c.month, c.day - 1, 22), at(2025, c.month, c.day + 1, 2))});
    // Now in December keeps every row past, so lunch applies in full.
    MonthView m = buildMonth(*st, "this", 2025, c.month, at(2025, 12, 1), 8);
    ASSERT_EQ(m.Days.size(), 31u);
    for (size_t i = 0; i < m.Days.size(); ++i) EXPECT_EQ(m.Days[i].Day, static_cast<int>(i) + 1);

    const DayView& before = dayOf(m, c.day - 1);
    const DayView& dst = dayOf(m, c.day);
    const DayView& after = dayOf(m, c.day + 1);
    EXPECT_EQ(before.RawSecs, 2 * 3600);
    ASSERT_EQ(dst.Segs.size(), 1u);
    // From and To are minutes on a 0–1440 scale even when the day lasts 23 or 25 hours; the real
    // length shows only in S and E.
    EXPECT_EQ(dst.Segs[0].From, 0);
    EXPECT_EQ(dst.Segs[0].To, 1440);
    EXPECT_EQ(dst.Segs[0].E - dst.Segs[0].S, c.length);
    EXPECT_EQ(dst.RawSecs, c.length);
    EXPECT_EQ(dst.BreakSecs, 1800);  // ran through the whole lunch window
    // Spring: 23 × 3600 − 1800 = 81 000 s net.
    EXPECT_EQ(dst.Secs, c.length - 1800);
    // The piece runs from midnight to the next midnight, shown as 00:00 at both ends.
    EXPECT_EQ(dst.First, "00:00");
    EXPECT_EQ(dst.Last, "00:00");
    EXPECT_EQ(after.RawSecs, 2 * 3600);
    EXPECT_EQ(after.Segs[0].To, 120);
    EXPECT_EQ(m.TotalSecs, before.Secs + dst.Secs + after.Secs);
  }
}

// The lunch window is elapsed time from midnight: on the day the clock
// jumps forward it lies at 11:00–12:30 on the clock.
TEST_F(MonthTest, LunchWindowOnTheSpringDayIsElapsedTime) {
  // 08:00–11:00 on the clock is 7 h to 10 h after midnight on this day, so the piece ends exactly
  // where the shifted window opens and nothing is deducted.
  add({seg(at(2025, 3, 30, 8), at(2025, 3, 30, 11))});
  MonthView m = buildMonth(*st, "this", 2025, 3, at(2025, 4, 1), 8);
  EXPECT_EQ(dayOf(m, 30).BreakSecs, 0);
  EXPECT_EQ(dayOf(m, 30).Secs, 3 * 3600);
}

TEST_F(MonthTest, SegmentAcrossMidnightIsCutIntoTwoRows) {
  // 22:00 on the 9th to 02:00 on the 10th. From 1320 is 22 × 60 minutes, and the first part's end
  // is clipped to midnight of the 10th.
  add({seg(at(2025, 4, 9, 22), at(2025, 4, 10, 2))});
  MonthView m = april(at(2025, 6, 1));
  const DayView& first = dayOf(m, 9);
  const DayView& second = dayOf(m, 10);
  ASSERT_EQ(first.Segs.size(), 1u);
  ASSERT_EQ(second.Segs.size(), 1u);
  EXPECT_EQ(first.Segs[0].From, 1320);
  EXPECT_EQ(first.Segs[0].To, 1440);
  EXPECT_EQ(first.Segs[0].S, at(2025, 4, 9, 22));
  EXPECT_EQ(first.Segs[0].E, at(2025, 4, 10));
  EXPECT_EQ(first.First, "22:00");
  EXPECT_EQ(first.Last, "00:00");
  EXPECT_EQ(first.Secs, 7200);
  EXPECT_EQ(second.Segs[0].From, 0);
  EXPECT_EQ(second.Segs[0].To, 120);
  EXPECT_EQ(second.Segs[0].S, at(2025, 4, 10));
  EXPECT_EQ(second.First, "00:00");
  EXPECT_EQ(second.Last, "02:00");
  // Two parts of 7200 s each. MinFrom and MaxTo span the rows of the whole month, here 00:00 to
  // 24:00.
  EXPECT_EQ(m.TotalSecs, 14400);
  EXPECT_EQ(m.MinFrom, 0);
  EXPECT_EQ(m.MaxTo, 1440);
  EXPECT_EQ(m.DaysWorked, 2);
  EXPECT_EQ(m.MaxSecs, 7200);
  EXPECT_EQ(m.MaxDay, "St 9. 4.");  // the earlier of two equal days
}

TEST_F(MonthTest, TotalsStatisticsAndFlags) {
  // Day 2 runs 07:30–09:00 (5400 s) and days 3 and 4 lie after the lunch window, so no day here
  // loses lunch time.
  add({seg(at(2025, 4, 1, 8), at(2025, 4, 1, 8, 0, 59)),  // 59 s: counted, not a day worked
       seg(at(2025, 4, 2, 7, 30), at(2025, 4, 2, 9)),
       seg(at(2025, 4, 3, 12), at(2025, 4, 3, 17, 15), kSrcManual),
       seg(at(2025, 4, 4, 13), at(2025, 4, 4, 14), kSrcImport)});
  MonthView m = april(at(2025, 6, 1));
  EXPECT_EQ(m.TotalSecs, 59 + 5400 + 18900 + 3600);
  EXPECT_EQ(m.DaysWorked, 3);
  // 27 959 s over 3 days worked; integer division gives 9319 s.
  EXPECT_EQ(m.AvgSecs, (59 + 5400 + 18900 + 3600) / 3);
  EXPECT_EQ(m.MaxSecs, 18900);
  EXPECT_EQ(m.MaxDay, "Čt 3. 4.");
  // 450 is 07:30, the earliest start; the 08:00 start on the 1st is later. MaxTo 1035 is 17:15,
  // the end of the manual piece.
  EXPECT_EQ(m.MinFrom, 450);
  EXPECT_EQ(m.MaxTo, 17 * 60 + 15);
  // The flags follow the sources: manual on the 3rd and import on the 4th. Only the imported day
  // is marked Imported.
  EXPECT_TRUE(m.HasImport);
  EXPECT_TRUE(m.HasManual);
  EXPECT_FALSE(m.HasHome);
  EXPECT_TRUE(dayOf(m, 4).Imported);
  EXPECT_FALSE(dayOf(m, 3).Imported);
  EXPECT_EQ(dayOf(m, 1).Secs, 59);
}

TEST_F(MonthTest, EmptyMonthKeepsTheDefaultAxis) {
  // With no segments the axis stays at 420–960, 07:00 to 16:00, and the average is 0 with no day
  // worked.
  MonthView m = april(at(2025, 6, 1));
  EXPECT_EQ(m.MinFrom, 420);
  EXPECT_EQ(m.MaxTo, 960);
  EXPECT_EQ(m.MaxDay, "");
  EXPECT_EQ(m.AvgSecs, 0);
  EXPECT_EQ(m.TotalSecs, 0);
  EXPECT_EQ(m.DaysWorked, 0);
  // In JSON every day still has a segs array, empty here, and holidayWarn is left out while the
  // warning is empty.
  Json j = toJson(m);
  for (const Json& d : j["days"]) {
    ASSERT_TRUE(d["segs"].is_array());
    EXPECT_TRUE(d["segs"].empty());
  }
  EXPECT_FALSE(j.contains("holidayWarn"));
}

TEST_F(MonthTest, NotesAndEditMarksOfTheScope) {
  // SetDayInfo takes PC, date, note and the edited mark, and gives a false value on success; scope
  // "this" shows the notes saved for "desk".
  ASSERT_FALSE(st->SetDayInfo("desk", "2025-04-07", "dentist", true));
  ASSERT_FALSE(st->SetDayInfo("desk", "2025-04-08", "home office", false));
  MonthView m = april(at(2025, 6, 1));
  EXPECT_EQ(dayOf(m, 7).Note, "dentist");
  EXPECT_TRUE(dayOf(m, 7).Edited);
  EXPECT_EQ(dayOf(m, 8).Note, "home office");
  EXPECT_FALSE(dayOf(m, 8).Edited);
  EXPECT_EQ(dayOf(m, 9).Note, "");
}

// --- lunch -------------------------------------------------------------------------

TEST_F(MonthTest, LunchIsDeductedOnlyForTimeRunInsideTheWindow) {
  // Each case puts its pieces on its own day and checks lunchBreak for that day with a current
  // moment in May, after the window. The window is 90 minutes and lunch 30; the expected values
  // are 30 minutes less the window time not worked, never below zero. A 20-minute gap leaves 10
  // minutes, 600 s; a 30-minute gap or 80 minutes away leaves nothing.
  struct Piece {
    int h1, m1, h2, m2;
  };
  struct Case {
    const char* name;
    int day;  // a working day of April 2025, one per case
    std::vector<Piece> pieces;
    int64_t expected;
  };
  const Case cases[] = {
      {"through the window", 7, {{8, 0, 16, 0}}, 1800},
      {"20-minute gap", 8, {{8, 0, 10, 50}, {11, 10, 16, 0}}, 600},
      {"30-minute gap", 9, {{8, 0, 10, 45}, {11, 15, 16, 0}}, 0},
      {"only after the window", 10, {{12, 0, 16, 0}}, 0},
      // 10 of the window's 90 minutes: the other 80 count as lunch taken
      {"short run inside", 11, {{10, 0, 10, 10}}, 0},
  };
  for (const Case& c : cases) {
    Segs list;
    for (const Piece& p : c.pieces) {
      list.push_back(seg(at(2025, 4, c.day, p.h1, p.m1), at(2025, 4, c.day, p.h2, p.m2)));
    }
    add(list);
    EXPECT_EQ(lunchBreak(list, at(2025, 4, c.day), at(2025, 5, 1), st->GetSettings()), c.expected)
        << c.name;
  }
  // The month built on 16 April at 09:00 must agree with lunchBreak on every case day, all before
  // that moment, and subtract the break from the raw time.
  MonthView m = april(at(2025, 4, 16, 9));
  for (const Case& c : cases) {
    const DayView& d = dayOf(m, c.day);
    EXPECT_EQ(d.BreakSecs, c.expected) << c.name;
    EXPECT_EQ(d.Secs, d.RawSecs - c.expected) << c.name;
  }
}

TEST_F(MonthTest, TodaysLunchWaitsForTheWindowsEnd) {
  // At 11:00 the window (10:00–11:30) has not ended, so the 3 h are not yet reduced even though
  // the piece covers the window's first hour.
  add({seg(at(2025, 4, 15, 8), at(2025, 4, 15, 11))});
  const DayView before = dayOf(april(at(2025, 4, 15, 11)), 15);
  EXPECT_EQ(before.BreakSecs, 0);
  EXPECT_EQ(before.Secs, 3 * 3600);

  // With 11:00–11:45 added the whole window is worked. One second before 11:30 nothing is taken
  // yet; at 11:45 the full 1800 s are.
  add({seg(at(2025, 4, 15, 11), at(2025, 4, 15, 11, 45))});
  EXPECT_EQ(dayOf(april(at(2025, 4, 15, 11, 29, 59)), 15).BreakSecs, 0);
  const DayView after = dayOf(april(at(2025, 4, 15, 11, 45)), 15);
  EXPECT_EQ(after.BreakSecs, 1800);
  EXPECT_EQ(after.Secs, after.RawSecs - 1800);
}

TEST_F(MonthTest, HomeTimeIsNeverReducedByLunch) {
  // The 14th is all home time, the 15th has home time over the window and live time after it, the
  // 16th live time through the window and home time after it.
  add({seg(at(2025, 4, 14, 8), at(2025, 4, 14, 16), kSrcHome),
       // home time inside the window counts as time away from the PC
       seg(at(2025, 4, 15, 8), at(2025, 4, 15, 11), kSrcHome),
       seg(at(2025, 4, 15, 11), at(2025, 4, 15, 16)), seg(at(2025, 4, 16, 8), at(2025, 4, 16, 12)),
       seg(at(2025, 4, 16, 12), at(2025, 4, 16, 16), kSrcHome)});
  MonthView m = april(at(2025, 6, 1));
  EXPECT_TRUE(m.HasHome);
  EXPECT_EQ(dayOf(m, 14).BreakSecs, 0);
  EXPECT_EQ(dayOf(m, 14).Secs, 8 * 3600);
  EXPECT_EQ(dayOf(m, 15).BreakSecs, 0);
  // Only the 16th loses lunch, because its window was run at the PC.
  EXPECT_EQ(dayOf(m, 16).BreakSecs, 1800);
  EXPECT_EQ(dayOf(m, 16).Secs, 8 * 3600 - 1800);
}

TEST_F(MonthTest, UnusableLunchSettingsDisableTheDeduction) {
  // One 08:00–16:00 day tested against varied lunch settings, each in a fresh Settings.
  const Segs day = {seg(at(2025, 4, 15, 8), at(2025, 4, 15, 16))};
  struct Case {
    int minutes;
    const char* from;
    const char* to;
    int64_t expected;
  };
  // Leading spaces and trailing text around a time still parse (45 minutes in 09:00–12:00 give
  // 2700 s). A reversed, zero-width or colonless window, an empty field, or zero or negative
  // minutes give no deduction. 120 minutes in a 90-minute window take at most the window, 5400 s.
  const Case cases[] = {
      {30, "10:00", "11:30", 1800}, {45, " 9:00", "12:00 h", 2700}, {30, "11:30", "10:00", 0},
      {30, "1130", "12:00", 0},     {30, "10:00", "10:00", 0},      {0, "10:00", "11:30", 0},
      {-5, "10:00", "11:30", 0},    {30, "", "11:30", 0},           {120, "10:00", "11:30", 5400},
  };
  for (const Case& c : cases) {
    Settings s;
    s.LunchMinutes = c.minutes;
    s.LunchFrom = c.from;
    s.LunchTo = c.to;
    EXPECT_EQ(lunchBreak(day, at(2025, 4, 15), at(2025, 4, 20), s), c.expected)
        << c.minutes << " " << c.from << "–" << c.to;
  }

  // A reversed window also deducts nothing once saved and read back by the month view.
  setLunch(30, "11:30", "10:00");
  EXPECT_EQ(dayOf(april(at(2025, 6, 1)), 15).BreakSecs, 0);
}

// Lunch turned off in the settings deducts nothing in the month view and the
// summary, whatever the saved window fields hold (empty, one of them, none).
TEST_F(MonthTest, LunchTurnedOffDeductsNothing) {
  add({seg(at(2025, 4, 15, 8), at(2025, 4, 15, 16))});
  // Each window is saved with lunch at 0: both fields empty, one empty, and reversed.
  const char* windows[][2] = {{"", ""}, {"10:00", ""}, {"", "11:30"}, {"12:00", "11:00"}};
  for (const auto& w : windows) {
    SCOPED_TRACE(std::string(w[0]) + "–" + w[1]);
    setLunch(0, w[0], w[1]);
    // Saving keeps the 0 minutes whatever the window fields hold.
    EXPECT_EQ(st->GetSettings().LunchMinutes, 0);
    MonthView m = april(at(2025, 4, 15, 20));
    EXPECT_EQ(m.LunchMinutes, 0);
    EXPECT_EQ(dayOf(m, 15).BreakSecs, 0);
    EXPECT_EQ(dayOf(m, 15).Secs, 8 * 3600);
    // The summary for today must agree with the month row: all 8 h.
    EXPECT_EQ(summarize(*st, "this", at(2025, 4, 15, 20)).Today, 8 * 3600);
  }
}

// parseHM gives hours × 60 + minutes after leading spaces and ignores text after the minutes. It
// sets no limit on either part, so 25:99 gives 25 × 60 + 99 = 1599. It gives −1 for empty text, a
// missing colon, non-digits, a missing hour or minute part, another separator, or an hour too
// large.
TEST(ParseHM, ReadsHoursColonMinutes) {
  struct Case {
    const char* text;
    int minutes;
  };
  const Case cases[] = {
      {"10:00", 600},  {"9:05", 545}, {"  7:30", 450},        {"11:30 rest", 690}, {"0:00", 0},
      {"25:99", 1599}, {"", -1},      {"1130", -1},           {"a:b", -1},         {"10:", -1},
      {":30", -1},     {"10-30", -1}, {"99999999999:00", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(parseHM(c.text), c.minutes) << '"' << c.text << '"';
}

// --- forecast ------------------------------------------------------------------------

class ForecastTest : public MonthTest {
 protected:
  // Lunch is turned off so every day's time equals its raw length and the forecast figures stay
  // exact.
  void SetUp() override {
    MonthTest::SetUp();
    setLunch(0, "10:00", "11:30");
  }
  // 290 000 s before today: ten days of 29 000 s in early April 2025.
  void fillEarlyApril() {
    Segs list;
    // Ten workdays before the 15th at 29 000 s each, 290 000 s in all.
    for (int day : {1, 2, 3, 4, 7, 8, 9, 10, 11, 14}) {
      list.push_back(seg(at(2025, 4, day, 8), at(2025, 4, day, 8) + 29000));
    }
    add(list);
  }
};

TEST_F(ForecastTest, FiguresForTheRemainingWorkdays) {
  fillEarlyApril();
  // Thursday 17 April: 17, 22–25 and 28–30 April are 8 working days left.
  add({seg(at(2025, 4, 17, 8), at(2025, 4, 17, 8) + 10000)});
  MonthView m = april(at(2025, 4, 17, 12));
  EXPECT_TRUE(m.IsCurrent);
  EXPECT_EQ(m.FundSecs, 576000);
  EXPECT_EQ(m.TotalSecs, 300000);
  // Need is fund minus all time: 576 000 − 300 000 = 276 000. The per-day figure leaves today's
  // time out: (576 000 − 290 000) / 8 = 35 750, and what is left today is 35 750 − 10 000 = 25
  // 750.
  EXPECT_EQ(m.RemainDays, 8);
  EXPECT_EQ(m.NeedSecs, 276000);
  EXPECT_EQ(m.PerDaySecs, 35750);
  EXPECT_EQ(m.TodayLeftSecs, 25750);
}

TEST_F(ForecastTest, ExceededFundGivesNegativeNeedAndNothingPerDay) {
  Segs list;
  // Sixteen 12-hour days, weekends included, give 691 200 s, more than the fund.
  for (int day = 1; day <= 16; ++day)
    list.push_back(seg(at(2025, 4, day, 6), at(2025, 4, day, 18)));
  add(list);
  MonthView m = april(at(2025, 4, 17, 12));
  EXPECT_EQ(m.TotalSecs, 16 * 12 * 3600);
  EXPECT_EQ(m.NeedSecs, 576000 - 16 * 12 * 3600);
  EXPECT_LT(m.NeedSecs, 0);
  // A negative need gives 0 per day and 0 left today, not negative figures.
  EXPECT_EQ(m.PerDaySecs, 0);
  EXPECT_EQ(m.TodayLeftSecs, 0);
}

TEST_F(ForecastTest, WeekendTodayHasNothingLeftButAPerDayFigure) {
  fillEarlyApril();
  // Saturday 19 April: 22–25 and 28–30 April are 7 working days left.
  MonthView m = april(at(2025, 4, 19, 12));
  // Saturday is no workday, so it is not among the days left and nothing is left for it; 286 000 /
  // 7 gives 40 857 s per day after integer division.
  EXPECT_EQ(m.RemainDays, 7);
  EXPECT_EQ(m.PerDaySecs, (576000 - 290000) / 7);
  EXPECT_EQ(m.TodayLeftSecs, 0);
}

TEST_F(ForecastTest, OnlyTheCurrentOfficeMonthHasAForecast) {
  fillEarlyApril();
  // Now in May makes April past and now in March makes it future. Neither is current, so every
  // forecast figure is 0 while the total still counts.
  for (int64_t now : {at(2025, 5, 2, 12), at(2025, 3, 20, 12)}) {
    MonthView m = april(now);
    EXPECT_FALSE(m.IsCurrent);
    EXPECT_EQ(m.TotalSecs, 290000);
    EXPECT_EQ(m.RemainDays, 0);
    EXPECT_EQ(m.NeedSecs, 0);
    EXPECT_EQ(m.PerDaySecs, 0);
    EXPECT_EQ(m.TodayLeftSecs, 0);
  }
  // A project month in the current month is current but has no fund, so it gives no days left or
  // per-day figure.
  MonthView project = buildProjectMonth(*st, "", 2025, 4, at(2025, 4, 17, 12));
  EXPECT_TRUE(project.IsCurrent);
  EXPECT_EQ(project.RemainDays, 0);
  EXPECT_EQ(project.PerDaySecs, 0);
}

// --- weeks ----------------------------------------------------------------------------

TEST_F(MonthTest, WeekRowsCarryIsoNumbers) {
  struct Week {
    int week;
    const char* from;
    const char* to;
  };
  struct Case {
    int year;
    int month;
    std::vector<Week> weeks;
  };
  // Week rows start on Monday and are cut at the month's edges. The numbers are ISO weeks, so
  // 29–31 December 2025 is week 1 and 1–3 January 2021 is week 53.
  const Case cases[] = {
      {2025,
       12,
       {{49, "2025-12-01", "2025-12-07"},
        {50, "2025-12-08", "2025-12-14"},
        {51, "2025-12-15", "2025-12-21"},
        {52, "2025-12-22", "2025-12-28"},
        {1, "2025-12-29", "2025-12-31"}}},
      {2021,
       1,
       {{53, "2021-01-01", "2021-01-03"},
        {1, "2021-01-04", "2021-01-10"},
        {2, "2021-01-11", "2021-01-17"},
        {3, "2021-01-18", "2021-01-24"},
        {4, "2021-01-25", "2021-01-31"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    MonthView m = buildMonth(*st, "this", c.year, c.month, at(2026, 6, 1), 8);
    ASSERT_EQ(m.Weeks.size(), c.weeks.size());
    for (size_t i = 0; i < c.weeks.size(); ++i) {
      EXPECT_EQ(m.Weeks[i].Week, c.weeks[i].week);
      EXPECT_EQ(m.Weeks[i].From, c.weeks[i].from);
      EXPECT_EQ(m.Weeks[i].To, c.weeks[i].to);
    }
  }

  // One hour on the 30th and a piece from 20:00 on the 28th to 01:00 on the 29th: 4 h fall in week
  // 52, and 1 h plus the hour on the 30th in week 1.
  add({seg(at(2025, 12, 30, 8), at(2025, 12, 30, 9)),
       seg(at(2025, 12, 28, 20), at(2025, 12, 29, 1))});
  MonthView m = buildMonth(*st, "this", 2025, 12, at(2026, 6, 1), 8);
  EXPECT_EQ(dayOf(m, 29).Week, 1);
  EXPECT_EQ(dayOf(m, 28).Week, 52);
  EXPECT_EQ(m.Weeks[3].Secs, 4 * 3600);
  EXPECT_EQ(m.Weeks[4].Secs, 2 * 3600);
}

// --- open segments and scopes ----------------------------------------------------------

TEST_F(MonthTest, TheLiveSegmentIsMarkedOpen) {
  const int64_t now = at(2025, 4, 15, 14);
  add({seg(at(2025, 4, 15, 7), at(2025, 4, 15, 9))});
  // The live function reports a running piece 12:00–14:00 beside the stored 07:00–09:00. The
  // lambda refers to now, which outlives every build in this test.
  st->setLiveFn([&] { return std::optional<Seg>(seg(at(2025, 4, 15, 12), now)); });
  // Every scope that means this PC, including the empty one, "all" and its own name, marks the
  // live piece open.
  for (const char* scope : {"", "this", "all", "desk"}) {
    SCOPED_TRACE(scope);
    MonthView m = buildMonth(*st, scope, 2025, 4, now, 8);
    const DayView& d = dayOf(m, 15);
    ASSERT_EQ(d.Segs.size(), 2u);
    EXPECT_FALSE(d.Segs[0].Open);
    EXPECT_TRUE(d.Segs[1].Open);
    EXPECT_EQ(d.First, "07:00");
    // An open day has no last end yet. The raw time counts both pieces, 2 h + 2 h, and the
    // 09:00–12:00 gap covers the whole lunch window.
    EXPECT_EQ(d.Last, "");
    EXPECT_EQ(d.RawSecs, 4 * 3600);
  }
}

TEST_F(MonthTest, OtherPCsHaveNoOpenMarkFromThisTracker) {
  const int64_t now = at(2025, 4, 15, 14);
  // The laptop's piece has the same times as this PC's live piece, yet it is not marked open and
  // shows its end.
  addOther("laptop", {seg(at(2025, 4, 15, 12), now)});
  st->setLiveFn([&] { return std::optional<Seg>(seg(at(2025, 4, 15, 12), now)); });
  MonthView m = buildMonth(*st, "laptop", 2025, 4, now, 8);
  ASSERT_EQ(dayOf(m, 15).Segs.size(), 1u);
  EXPECT_FALSE(dayOf(m, 15).Segs[0].Open);
  EXPECT_EQ(dayOf(m, 15).Last, "14:00");
}

TEST(BuildMonthWith, OpenNeedsALiveOrHomePieceReachingTheLiveEnd) {
  // Each case feeds one segment with the live segment 13:00–14:00. A live or home piece is open
  // when its end is within 5 s of the live end; a manual piece, or one starting at the live end,
  // is not.
  const int64_t now = at(2025, 4, 15, 14);
  const Seg live = seg(at(2025, 4, 15, 13), now);
  struct Case {
    Seg s;
    bool open;
  };
  const Case cases[] = {
      {seg(at(2025, 4, 15, 13), now), true},
      {seg(at(2025, 4, 15, 13), now - 5, kSrcHome), true},
      {seg(at(2025, 4, 15, 13), now - 6), false},  // ended more than 5 s before the live end
      {seg(at(2025, 4, 15, 13), now, kSrcManual), false},
      {seg(now, now + 60), false},  // starts where the live segment ends
  };
  for (const Case& c : cases) {
    MonthView m = buildMonthWith({c.s}, {}, live, 2025, 4, true, 8, Settings{}, now);
    ASSERT_EQ(dayOf(m, 15).Segs.size(), 1u);
    EXPECT_EQ(dayOf(m, 15).Segs[0].Open, c.open) << c.s.Src << " " << c.s.S << "–" << c.s.E;
  }
  // Without a live segment nothing is open.
  MonthView none = buildMonthWith({cases[0].s}, {}, std::nullopt, 2025, 4, true, 8, {}, now);
  EXPECT_FALSE(dayOf(none, 15).Segs[0].Open);
}

TEST(BuildMonthWith, OverlappingTimeEndsWithTheLatestEnd) {
  // Two projects counted on two PCs at once: the piece that starts last is
  // not the one that ends last.
  const int64_t now = at(2025, 6, 1, 12);
  // Makes a live segment booked to project p.
  auto proj = [](int64_t s, int64_t e, const char* p) { return Seg{s, e, kSrcLive, p}; };
  struct Case {
    const char* name;
    Segs segs;
    std::optional<Seg> live;
    const char* first;
    const char* last;
    int maxTo;
  };
  const int64_t liveNow = at(2025, 4, 15, 16);
  // In each case the piece that starts last ends first, so First must come from the earliest start
  // and Last and MaxTo from the latest end.
  const Case cases[] = {
      {"inside",
       {proj(at(2025, 4, 15, 8), at(2025, 4, 15, 22), "a"),
        proj(at(2025, 4, 15, 9), at(2025, 4, 15, 10), "b")},
       std::nullopt,
       "08:00",
       "22:00",
       22 * 60},
      {"to midnight",
       {proj(at(2025, 4, 15, 8), at(2025, 4, 16, 0), "a"),
        proj(at(2025, 4, 15, 12), at(2025, 4, 15, 13), "b")},
       std::nullopt,
       "08:00",
       "00:00",
       1440},
      // the running piece ends last: the day has no last end yet
      {"running",
       {proj(at(2025, 4, 15, 8), at(2025, 4, 15, 12), "a"), proj(at(2025, 4, 15, 7), liveNow, "b")},
       proj(at(2025, 4, 15, 7), liveNow, "b"),
       "07:00",
       "",
       16 * 60},
  };
  for (const Case& c : cases) {
    Segs sorted = c.segs;
    // The cases list pieces out of start order, so they are sorted by start before the call.
    std::sort(sorted.begin(), sorted.end(), [](const Seg& a, const Seg& b) { return a.S < b.S; });
    // Now is the live end when a piece runs, otherwise a later date.
    MonthView m =
        buildMonthWith(sorted, {}, c.live, 2025, 4, false, 0, Settings{}, c.live ? liveNow : now);
    EXPECT_EQ(dayOf(m, 15).Last, c.last) << c.name;
    EXPECT_EQ(m.MaxTo, c.maxTo) << c.name;
    EXPECT_EQ(dayOf(m, 15).First, c.first) << c.name;
  }
}

// --- holidays not downloaded yet ---------------------------------------------------------

TEST_F(MonthTest, PendingForeignHolidaysWarnAndCountOnlyWeekends) {
  // Nothing listens on port 1: the background download fails at once and the
  // year stays unavailable.
  HolidayProvider provider("http://127.0.0.1:1");
  // Holidays for DE are asked for. The year cannot be fetched, so only weekends count as days off.
  provider.configure("DE", "");
  // The test provider replaces the global one until it is reset to nullptr below. waitIdle then
  // lets the failed background download finish before provider is destroyed.
  useHolidayProviderForTest(&provider);

  MonthView m = april(at(2025, 6, 1));
  EXPECT_EQ(m.HolidayWarn, "Svátky (DE 2025) zatím nejsou stažené – počítá se jen s víkendy.");
  // 30 days less 8 weekend days give 22 workdays, and Good Friday stays a workday.
  EXPECT_EQ(m.Workdays, 22);
  EXPECT_EQ(dayOf(m, 18).Holiday, "");
  EXPECT_TRUE(dayOf(m, 18).Workday);
  // The JSON carries the warning under holidayWarn once it is set.
  EXPECT_EQ(toJson(m)["holidayWarn"], m.HolidayWarn);

  setLang("en");
  // The project view gives the same warning, here in English after switching the language.
  MonthView project = buildProjectMonth(*st, "", 2025, 4, at(2025, 6, 1));
  EXPECT_EQ(project.HolidayWarn,
            "Holidays (DE 2025) are not downloaded yet – only weekends count.");

  useHolidayProviderForTest(nullptr);
  provider.waitIdle();
}

// --- project view -------------------------------------------------------------------------

TEST_F(MonthTest, ProjectViewShowsBookedTimeWithoutFundOrLunch) {
  // Two projects are saved and each gets time on the 15th; the office project also gets
  // 06:00–07:00.
  Project a;
  a.Name = "Alpha";
  Project b;
  b.Name = "Beta";
  auto pa = SaveProject(*st, a);
  auto pb = SaveProject(*st, b);
  // SaveProject's result tests true on success and gives the new ID; AddProjSegs gives a false
  // value on success.
  ASSERT_TRUE(pa && pb);
  ASSERT_FALSE(AddProjSegs(*st, pa->ID, {seg(at(2025, 4, 15, 8), at(2025, 4, 15, 12))}));
  ASSERT_FALSE(AddProjSegs(*st, pb->ID, {seg(at(2025, 4, 15, 13), at(2025, 4, 15, 15))}));
  ASSERT_FALSE(AddProjSegs(*st, kOfficeProject, {seg(at(2025, 4, 15, 6), at(2025, 4, 15, 7))}));
  // plain office time is no project time
  add({seg(at(2025, 4, 16, 8), at(2025, 4, 16, 16))});

  const int64_t now = at(2025, 4, 15, 16);
  MonthView all = buildProjectMonth(*st, "", 2025, 4, now);
  // The project view has no fund, workdays or lunch deduction, yet still reports the lunch window
  // from the settings.
  EXPECT_FALSE(all.Office);
  EXPECT_EQ(all.FundSecs, 0);
  EXPECT_EQ(all.FundToDate, 0);
  EXPECT_EQ(all.Workdays, 0);
  EXPECT_EQ(all.LunchMinutes, 0);
  EXPECT_EQ(all.LunchFrom, "10:00");
  EXPECT_EQ(all.LunchTo, "11:30");
  const DayView& d = dayOf(all, 15);
  // The row holds pieces of every project sorted by start, and the office project's piece is shown
  // with the home source. The 15th totals 1 + 4 + 2 = 7 h, with nothing deducted though
  // 08:00–12:00 covers the window.
  ASSERT_EQ(d.Segs.size(), 3u);
  EXPECT_EQ(d.Segs[0].P, kOfficeProject);
  EXPECT_EQ(d.Segs[0].Src, kSrcHome);
  EXPECT_EQ(d.Segs[1].P, pa->ID);
  EXPECT_EQ(d.Segs[2].P, pb->ID);
  EXPECT_EQ(d.BreakSecs, 0);
  EXPECT_EQ(d.Secs, 7 * 3600);
  EXPECT_TRUE(dayOf(all, 16).Segs.empty());
  EXPECT_TRUE(all.Days[14].Workday);  // the calendar is still shown
  // Each segment carries its project id as "p" in JSON.
  EXPECT_EQ(toJson(d)["segs"][1]["p"], pa->ID);

  // A single project's view shows only its own time, 4 h for Alpha.
  MonthView one = buildProjectMonth(*st, pa->ID, 2025, 4, now);
  ASSERT_EQ(dayOf(one, 15).Segs.size(), 1u);
  EXPECT_EQ(dayOf(one, 15).Segs[0].P, pa->ID);
  EXPECT_EQ(one.TotalSecs, 4 * 3600);

  // the running project segment is open only in its own or the all-projects view
  st->setLiveProjFn([&] {
    return std::pair<std::string, std::optional<Seg>>(pb->ID, seg(at(2025, 4, 15, 15), now));
  });
  MonthView running = buildProjectMonth(*st, pb->ID, 2025, 4, now);
  ASSERT_EQ(dayOf(running, 15).Segs.size(), 1u);  // merged with the stored piece before it
  EXPECT_TRUE(dayOf(running, 15).Segs[0].Open);
  EXPECT_EQ(dayOf(running, 15).Last, "");
  // Alpha's view is not affected by the running Beta piece.
  MonthView other = buildProjectMonth(*st, pa->ID, 2025, 4, now);
  EXPECT_FALSE(dayOf(other, 15).Segs[0].Open);
  // In the all-projects view the last piece of the 15th is the running one.
  EXPECT_TRUE(buildProjectMonth(*st, "", 2025, 4, now).Days[14].Segs.back().Open);
}

// --- JSON ------------------------------------------------------------------------------------

TEST(MonthJson, KeysInDeclaredOrder) {
  DayView d;
  d.Date = "2025-04-15";
  d.Day = 15;
  d.Dow = "Út";
  d.DowIdx = 2;
  d.Workday = true;
  d.Secs = 27000;
  d.First = "08:00";
  d.RawSecs = 28800;
  d.BreakSecs = 1800;
  d.Note = "a<b";
  d.Segs = {DaySeg{480, 960, 1744696800, 1744725600, "live", true, ""},
            DaySeg{1000, 1010, 1744728000, 1744728600, "live", false, "p0123456789"}};
  d.Week = 16;
  EXPECT_EQ(dumpJSON(toJson(d), -1),
            R"({"date":"2025-04-15","day":15,"dow":"Út","dowIdx":2,"weekend":false,)"
            R"("holiday":"","workday":true,"today":false,"future":false,"secs":27000,)"
            R"("first":"08:00","last":"","imported":false,"rawSecs":28800,"breakSecs":1800,)"
            R"("note":"a\u003cb","edited":false,"segs":[{"from":480,"to":960,"s":1744696800,)"
            R"("e":1744725600,"src":"live","open":true},{"from":1000,"to":1010,"s":1744728000,)"
            R"("e":1744728600,"src":"live","open":false,"p":"p0123456789"}],"week":16})");

  // Empty and zero fields are still written, except holidayWarn, which is left out while empty.
  MonthView m;
  m.Key = "2025-04";
  m.Year = 2025;
  m.Month = 4;
  m.Title = "Duben 2025";
  m.Weeks = {WeekView{16, "2025-04-14", "2025-04-20", 27000}};
  m.TotalSecs = 27000;
  m.MinFrom = 420;
  m.MaxTo = 960;
  m.Office = true;
  m.LunchMinutes = 30;
  m.LunchFrom = "10:00";
  m.LunchTo = "11:30";
  EXPECT_EQ(dumpJSON(toJson(m), -1),
            R"({"key":"2025-04","year":2025,"month":4,"title":"Duben 2025","days":[],)"
            R"("weeks":[{"week":16,"from":"2025-04-14","to":"2025-04-20","secs":27000}],)"
            R"("totalSecs":27000,"fundSecs":0,"fundToDate":0,"workdays":0,"daysWorked":0,)"
            R"("avgSecs":0,"maxSecs":0,"maxDay":"","minFrom":420,"maxTo":960,)"
            R"("isCurrent":false,"hasImport":false,"hasManual":false,"hasHome":false,)"
            R"("office":true,"remainDays":0,"needSecs":0,"perDaySecs":0,"todayLeftSecs":0,)"
            R"("lunchMinutes":30,"lunchFrom":"10:00","lunchTo":"11:30"})");
  // A set warning is added as the last key.
  m.HolidayWarn = "w";
  Json j = toJson(m);
  EXPECT_EQ(j.back(), "w");
  EXPECT_EQ(std::prev(j.end()).key(), "holidayWarn");
}

}  // namespace
}  // namespace tallox

// Local days in zones whose clock does odd things at midnight: Atlantic/Azores
// and America/Havana, where midnight occurs twice when the clock goes back
// from 01:00 to 00:00; America/Havana in spring, where midnight is skipped;
// Pacific/Apia, which skipped 30 December 2011 when it moved across the date
// line. Instants are written in UTC seconds, so that they do not depend on the
// code under test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "stats/calendar.h"
#include "stats/month.h"
#include "stats/summary.h"
#include "store/store.h"
#include "support/desk_store.h"

namespace tallox {
namespace {

// Runs the test in another zone and returns to the suite's zone afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    setenv("TZ", "Europe/Prague", 1);
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;
};

// glibc resolves an ambiguous local time by what its last mktime call found;
// this makes that call, as any earlier computation in the process may have.
void primeMktime(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_isdst = -1;
  (void)std::mktime(&tm);
}

Seg seg(int64_t s, int64_t e) {
  return Seg{s, e, kSrcLive, {}};
}

constexpr int64_t kHour = 3600;

// Azores, Sunday 27 October 2024: 00:00 (+00) = 00:00 UTC; at 01:00 UTC the
// clock goes back to 00:00 (−01); Monday begins at 01:00 UTC.
constexpr int64_t kAzoresSun = 1729987200;
constexpr int64_t kAzoresMon = 1730077200;
// Havana, Sunday 3 November 2024: 00:00 (CDT) = 04:00 UTC, the clock goes back
// at 01:00 CDT; Monday begins at 05:00 UTC.
constexpr int64_t kHavanaSun = 1730606400;
constexpr int64_t kHavanaMon = 1730696400;
// Havana, Sunday 10 March 2024: at 00:00 (CST) the clock jumps to 01:00 (CDT).
constexpr int64_t kHavanaSpring = 1710046800;
// Apia: 29 December 2011 begins at 10:00 UTC (−10) and lasts 24 hours; the
// next local date is 31 December (+14).
constexpr int64_t kApia29 = 1325152800;
constexpr int64_t kApia31 = 1325239200;

TEST(Zones, DayStartIsTheFirstInstantOfTheDateWhateverMktimeGuessedBefore) {
  struct Case {
    const char* zone;
    LocalDate date;
    LocalDate primeWith;  // a date whose mktime call leaves the other reading behind
    int64_t start;
    int64_t next;  // start of the next existing date
  };
  const Case cases[] = {
      {"Atlantic/Azores", {2024, 10, 27}, {2024, 10, 28}, kAzoresSun, kAzoresMon},
      {"Atlantic/Azores", {2024, 10, 27}, {2024, 10, 26}, kAzoresSun, kAzoresMon},
      {"America/Havana", {2024, 11, 3}, {2024, 11, 4}, kHavanaSun, kHavanaMon},
      {"America/Havana", {2024, 3, 10}, {2024, 3, 11}, kHavanaSpring, kHavanaSpring + 23 * kHour},
      {"Pacific/Apia", {2011, 12, 29}, {2011, 12, 31}, kApia29, kApia31},
      // the skipped date has no instant: its day is empty
      {"Pacific/Apia", {2011, 12, 30}, {2011, 12, 31}, kApia31, kApia31},
      {"Pacific/Apia", {2011, 12, 30}, {2011, 12, 29}, kApia31, kApia31},
      {"Europe/Prague", {2025, 10, 26}, {2025, 10, 27}, 1761429600, 1761429600 + 25 * kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + dateKey(c.date));
    ZoneScope zone(c.zone);
    primeMktime(c.primeWith.year, c.primeWith.month, c.primeWith.day);
    EXPECT_EQ(localInstant(c.date.year, c.date.month, c.date.day), c.start);
    if (c.next > c.start) {
      // from the day's last second
      primeMktime(c.primeWith.year, c.primeWith.month, c.primeWith.day);
      EXPECT_EQ(dayStart(c.next - 1), c.start);
    }
    // stepping from the previous day
    primeMktime(c.primeWith.year, c.primeWith.month, c.primeWith.day);
    const int64_t prev = dayStart(c.start - 1);
    EXPECT_EQ(addDays(prev, 1), c.start);
    if (c.next > c.start) {
      primeMktime(c.primeWith.year, c.primeWith.month, c.primeWith.day);
      EXPECT_EQ(addDays(c.start, 1), c.next);
    }
    EXPECT_EQ(dateExists(c.date), c.next > c.start);
  }
}

TEST(Zones, StepsByDateAlwaysMoveForward) {
  ZoneScope zone("Pacific/Apia");
  primeMktime(2011, 12, 31);
  // the day before the skipped date steps over it
  ASSERT_GT(addDays(kApia29, 1), kApia29);
  EXPECT_EQ(addDays(kApia29, 1), kApia31);
  EXPECT_EQ(addDays(kApia31, -1), kApia29);
  EXPECT_EQ(addDays(kApia29, 2), kApia31);  // the 31st is the 31st, whatever came between
  EXPECT_EQ(localDate(addDays(kApia31, 1)), (LocalDate{2012, 1, 1}));
  EXPECT_EQ(startOfMonth(kApia31), localInstant(2011, 12, 1));
  EXPECT_EQ(localDate(addMonths(kApia29, 1)), (LocalDate{2012, 1, 1}));
}

class ZonesStoreTest : public test::DeskStoreTest {};

// The hour after the first midnight belongs to Sunday in the summary and in the
// month view alike; Saturday keeps none of it.
TEST_F(ZonesStoreTest, DoubleMidnightCountsOnTheNewDateEverywhere) {
  struct Case {
    const char* zone;
    int64_t sunday;
    int64_t monday;
    LocalDate date;
  };
  const Case cases[] = {
      {"Atlantic/Azores", kAzoresSun, kAzoresMon, {2024, 10, 27}},
      {"America/Havana", kHavanaSun, kHavanaMon, {2024, 11, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    ZoneScope zone(c.zone);
    // the first two hours of Sunday (00:00–00:59 twice) and an hour on Saturday evening
    add({seg(c.sunday - 2 * kHour, c.sunday - kHour), seg(c.sunday, c.sunday + 2 * kHour)});
    const int64_t now = c.sunday + 14 * kHour;

    primeMktime(c.date.year, c.date.month, c.date.day + 1);
    Summary s = summarize(*st, "this", now);
    EXPECT_EQ(s.Today, 2 * kHour);
    EXPECT_EQ(s.Yesterday, kHour);
    EXPECT_EQ(s.TodayStart, c.sunday);

    primeMktime(c.date.year, c.date.month, c.date.day + 1);
    MonthView m = buildMonth(*st, "this", c.date.year, c.date.month, now, 8);
    const DayView& sun = m.Days.at(static_cast<size_t>(c.date.day - 1));
    const DayView& sat = m.Days.at(static_cast<size_t>(c.date.day - 2));
    EXPECT_EQ(sun.Date, dateKey(c.date));
    EXPECT_EQ(sun.RawSecs, 2 * kHour);
    ASSERT_EQ(sun.Segs.size(), 1u);
    EXPECT_EQ(sun.Segs[0].S, c.sunday);
    EXPECT_EQ(sun.Segs[0].From, 0);
    EXPECT_EQ(sat.RawSecs, kHour);
    EXPECT_TRUE(sun.Today);
    EXPECT_FALSE(sat.Today);
    EXPECT_EQ(m.TotalSecs, s.Today + s.Yesterday);
  }
}

// December 2011 in Samoa has no 30th: the month answers with the 30 dates that
// exist, the skipped Friday adds nothing to the fund, and the week sums agree.
TEST_F(ZonesStoreTest, MonthWithASkippedDateAnswers) {
  ZoneScope zone("Pacific/Apia");
  primeMktime(2011, 12, 31);
  ASSERT_GT(addDays(kApia29, 1), kApia29) << "a day loop would never end";

  add({seg(kApia29 + 8 * kHour, kApia29 + 9 * kHour),
       seg(kApia31 + 8 * kHour, kApia31 + 9 * kHour)});
  const int64_t now = kApia31 + 12 * kHour;

  MonthView m = buildMonth(*st, "this", 2011, 12, now, 8);
  ASSERT_EQ(m.Days.size(), 30u);
  EXPECT_EQ(m.Days[28].Date, "2011-12-29");
  EXPECT_EQ(m.Days[29].Date, "2011-12-31");
  EXPECT_EQ(m.Days[28].RawSecs, kHour);
  EXPECT_EQ(m.Days[29].RawSecs, kHour);
  EXPECT_TRUE(m.Days[29].Today);
  EXPECT_EQ(m.Days[29].DowIdx, 6);
  // 22 weekdays less Monday 26th (a built-in holiday) and the skipped Friday
  EXPECT_EQ(m.Workdays, 20);
  EXPECT_EQ(m.FundSecs, 20 * 8 * kHour);
  EXPECT_EQ(m.TotalSecs, 2 * kHour);
  EXPECT_EQ(m.RemainDays, 0);  // Saturday 31st is the last date

  Summary s = summarize(*st, "this", now);
  EXPECT_EQ(s.Today, kHour);
  EXPECT_EQ(s.Yesterday, kHour);  // the date before the 31st is the 29th
  EXPECT_EQ(s.Week, 2 * kHour);
  EXPECT_EQ(s.Month, 2 * kHour);
}

}  // namespace
}  // namespace tallox

// The working calendar in Europe/Prague: local days across daylight-saving
// changes, Easter, the built-in Czech holidays and the working-day rule.
#include "stats/calendar.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/i18n.h"
#include "stats/holidays.h"
#include "support/sandbox.h"

namespace tallox {
namespace {

using test::at;

TEST(Calendar, DayStartAndSameDay) {
  EXPECT_EQ(dayStart(at(2025, 3, 14, 15, 30, 12)), at(2025, 3, 14));
  EXPECT_EQ(dayStart(at(2025, 3, 14)), at(2025, 3, 14));
  EXPECT_EQ(dayStart(at(2025, 3, 14, 23, 59, 59)), at(2025, 3, 14));
  // the DST days: midnight exists normally on both
  EXPECT_EQ(dayStart(at(2025, 3, 30, 12)), at(2025, 3, 30));
  EXPECT_EQ(dayStart(at(2025, 10, 26, 23, 30)), at(2025, 10, 26));

  EXPECT_TRUE(sameDay(at(2025, 3, 14), at(2025, 3, 14, 23, 59, 59)));
  EXPECT_FALSE(sameDay(at(2025, 3, 14, 23, 59, 59), at(2025, 3, 15)));
  // 00:30 local time in winter is still the previous day in UTC
  EXPECT_TRUE(sameDay(at(2025, 1, 2, 0, 30), at(2025, 1, 2, 12)));
  EXPECT_FALSE(sameDay(at(2025, 1, 2, 0, 30), at(2025, 1, 1, 23, 30)));
  // the same day number in another month or year
  EXPECT_FALSE(sameDay(at(2025, 3, 14), at(2025, 4, 14)));
  EXPECT_FALSE(sameDay(at(2025, 3, 14), at(2024, 3, 14)));
}

TEST(Calendar, MinutesOfDay) {
  EXPECT_EQ(minutesOfDay(at(2025, 6, 1, 23, 59, 59)), 1439);
  EXPECT_EQ(minutesOfDay(at(2025, 6, 1, 0, 0, 30)), 0);
  EXPECT_EQ(minutesOfDay(at(2025, 6, 1, 8, 15, 59)), 495);
  // after the spring-forward gap the clock reads 03:xx
  EXPECT_EQ(minutesOfDay(at(2025, 3, 30, 3, 5)), 185);
  // in the repeated hour of the autumn change both instants read 02:30
  int64_t firstHalf = at(2025, 10, 26, 2, 30);
  EXPECT_EQ(minutesOfDay(firstHalf), 150);
  EXPECT_EQ(minutesOfDay(firstHalf + 3600), 150);
}

TEST(Calendar, DayStepsAcrossDaylightSaving) {
  struct Case {
    int month, day;
    int64_t hours;
  } cases[] = {
      {3, 30, 23},   // summer time starts
      {10, 26, 25},  // summer time ends
      {3, 29, 24},
      {10, 27, 24},
  };
  for (const Case& c : cases) {
    int64_t start = at(2025, c.month, c.day);
    EXPECT_EQ(addDays(start, 1) - start, c.hours * 3600) << c.month << "-" << c.day;
    EXPECT_EQ(addDays(start, 1), at(2025, c.month, c.day + 1));
  }
  // a step from the middle of a day lands on the next midnight
  EXPECT_EQ(addDays(at(2025, 3, 30, 18), 1), at(2025, 3, 31));
  EXPECT_EQ(addDays(at(2025, 3, 31, 1), -1), at(2025, 3, 30));
  EXPECT_EQ(addDays(at(2024, 12, 31, 12), 1), at(2025, 1, 1));
  EXPECT_EQ(addDays(at(2024, 2, 28), 1), at(2024, 2, 29));

  EXPECT_EQ(startOfMonth(at(2025, 3, 30, 15)), at(2025, 3, 1));
  EXPECT_EQ(addMonths(at(2025, 1, 31, 10), 1), at(2025, 2, 1));
  EXPECT_EQ(addMonths(at(2025, 12, 15), 1), at(2026, 1, 1));
  EXPECT_EQ(addMonths(at(2025, 1, 15), -1), at(2024, 12, 1));
  EXPECT_EQ(addMonths(at(2025, 10, 2), 1) - at(2025, 10, 1), (31 * 24 + 1) * 3600);
}

TEST(Calendar, WeekdaysAndIsoWeeks) {
  EXPECT_EQ(weekdayOf(at(2025, 3, 2)), 0);  // Sunday
  EXPECT_EQ(weekdayOf(at(2025, 3, 3)), 1);
  EXPECT_EQ(weekdayOf(at(2025, 3, 8, 23, 59)), 6);
  // 00:30 on Monday is Sunday evening in UTC: the weekday follows the local date
  EXPECT_EQ(weekdayOf(at(2025, 3, 3, 0, 30)), 1);
  EXPECT_TRUE(isWeekend(at(2025, 3, 8)));
  EXPECT_TRUE(isWeekend(at(2025, 3, 9)));
  EXPECT_FALSE(isWeekend(at(2025, 3, 10)));

  struct Case {
    int y, m, d, isoYear, week;
  } cases[] = {
      {2024, 12, 30, 2025, 1}, {2024, 12, 29, 2024, 52}, {2021, 1, 3, 2020, 53},
      {2026, 1, 1, 2026, 1},   {2025, 12, 28, 2025, 52}, {2020, 12, 31, 2020, 53},
  };
  for (const Case& c : cases) {
    IsoWeek w = isoWeek(at(c.y, c.m, c.d, 12));
    EXPECT_EQ(w.year, c.isoYear) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w.week, c.week) << c.y << "-" << c.m << "-" << c.d;
  }

  EXPECT_EQ(weekStart(at(2025, 1, 1, 9)), at(2024, 12, 30));   // Wednesday
  EXPECT_EQ(weekStart(at(2025, 1, 5, 23)), at(2024, 12, 30));  // Sunday
  EXPECT_EQ(weekStart(at(2024, 12, 30)), at(2024, 12, 30));    // Monday
  EXPECT_EQ(weekStart(at(2025, 4, 1)), at(2025, 3, 31));       // week with the DST change
}

TEST(Calendar, EasterSunday) {
  struct Case {
    int year, month, day;
  } cases[] = {
      {2024, 3, 31}, {2025, 4, 20}, {2026, 4, 5}, {2019, 4, 21}, {2000, 4, 23}, {2038, 4, 25},
  };
  for (const Case& c : cases) EXPECT_EQ(easterSunday(c.year), at(c.year, c.month, c.day));

  EXPECT_EQ(czHoliday(at(2024, 3, 29, 10)), "Velký pátek");
  EXPECT_EQ(czHoliday(at(2024, 4, 1, 10)), "Velikonoční pondělí");  // April, Easter in March
  EXPECT_EQ(czHoliday(at(2024, 3, 31)), "");                        // Easter Sunday itself
  EXPECT_EQ(czHoliday(at(2024, 3, 28)), "");
  EXPECT_EQ(czHoliday(at(2026, 4, 3, 23, 59)), "Velký pátek");
  EXPECT_EQ(czHoliday(at(2026, 4, 6)), "Velikonoční pondělí");
}

TEST(Calendar, BuiltInHolidaysOf2025) {
  const std::vector<std::pair<std::string, std::string>> want = {
      {"2025-01-01", "Nový rok"},
      {"2025-04-18", "Velký pátek"},
      {"2025-04-21", "Velikonoční pondělí"},
      {"2025-05-01", "Svátek práce"},
      {"2025-05-08", "Den vítězství"},
      {"2025-07-05", "Cyril a Metoděj"},
      {"2025-07-06", "Jan Hus"},
      {"2025-09-28", "Den české státnosti"},
      {"2025-10-28", "Vznik Československa"},
      {"2025-11-17", "Den boje za svobodu"},
      {"2025-12-24", "Štědrý den"},
      {"2025-12-25", "1. svátek vánoční"},
      {"2025-12-26", "2. svátek vánoční"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (int64_t d = at(2025, 1, 1); d < at(2026, 1, 1); d = addDays(d, 1)) {
    // the name belongs to the whole date, not only to its midnight
    std::string name = czHoliday(d + 13 * 3600);
    if (!name.empty()) got.emplace_back(dateKeyOf(d), name);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(czHoliday(at(2025, 12, 31)), "");
}

TEST(Calendar, WorkdaysWithBuiltInHolidays) {
  // the process-wide provider has no country configured in this binary
  ASSERT_EQ(holidayProvider().current().first, "");
  struct Case {
    int m, d;
    bool work;
  } cases[] = {
      {3, 14, true},    // Friday
      {3, 15, false},   // Saturday
      {3, 16, false},   // Sunday
      {3, 17, true},    // Monday
      {4, 18, false},   // Good Friday
      {4, 21, false},   // Easter Monday
      {7, 5, false},    // holiday on a Saturday
      {12, 24, false},  // Wednesday
      {12, 31, true},   // Wednesday, no holiday
      {11, 17, false},  // Monday
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isWorkday(at(2025, c.m, c.d, 10)), c.work) << "2025-" << c.m << "-" << c.d;
  }
  int workdays = 0;
  for (int64_t d = at(2025, 1, 1); d < at(2026, 1, 1); d = addDays(d, 1)) workdays += isWorkday(d);
  EXPECT_EQ(workdays, 251);  // 261 Monday–Friday dates less the 10 holidays among them
}

TEST(Calendar, HolidayNameFollowsLanguage) {
  setLang("en");
  EXPECT_EQ(holidayName(at(2025, 10, 28, 9)), "Independence Day");
  EXPECT_EQ(holidayName(at(2025, 12, 26)), "St. Stephen's Day");
  EXPECT_EQ(holidayName(at(2025, 4, 18)), "Good Friday");
  EXPECT_EQ(holidayName(at(2025, 10, 29)), "");
  setLang("cs");
  EXPECT_EQ(holidayName(at(2025, 10, 28, 9)), "Vznik Československa");
  EXPECT_EQ(holidayName(at(2025, 4, 21)), "Velikonoční pondělí");
  resetLangForTest();
}

}  // namespace
}  // namespace tallox

/*
 * Derives day-level facts from instants through the local-time helpers and the fixed holiday
 * table. Holiday names and the working-day test go through the shared holiday provider, so they
 * follow whichever country it is configured for.
 */
#include "stats/calendar.h"

#include "core/i18n.h"
#include "core/utf8.h"
#include "stats/holidays.h"

namespace tallox {

namespace {

struct FixedHoliday {
  int month;
  int day;
  const char* name;
};

// The eleven fixed-date holidays; the two Easter-based ones are computed in czHoliday.
constexpr FixedHoliday kFixed[] = {
    {1, 1, "Nový rok"},
    {5, 1, "Svátek práce"},
    {5, 8, "Den vítězství"},
    {7, 5, "Cyril a Metoděj"},
    {7, 6, "Jan Hus"},
    {9, 28, "Den české státnosti"},
    {10, 28, "Vznik Československa"},
    {11, 17, "Den boje za svobodu"},
    {12, 24, "Štědrý den"},
    {12, 25, "1. svátek vánoční"},
    {12, 26, "2. svátek vánoční"},
};

}  // namespace

bool sameDay(int64_t a, int64_t b) {
  return localDate(a) == localDate(b);
}

int minutesOfDay(int64_t t) {
  LocalTime lt = localTime(t);
  return lt.hour * 60 + lt.minute;
}

bool isWeekend(int64_t t) {
  int wd = weekdayOf(t);
  return wd == 0 || wd == 6;
}

int64_t weekStart(int64_t t) {
  // Sunday (0) gives (0 + 6) % 7 = 6 days back and Monday (1) gives 0, so a Sunday belongs to the
  // week begun six days earlier.
  int back = (weekdayOf(t) + 6) % 7;  // Monday = 0 … Sunday = 6
  return addDays(t, -back);
}

int64_t easterSunday(int year) {
  int a = year % 19;
  int b = year / 100;
  int c = year % 100;
  int d = b / 4;
  int e = b % 4;
  int f = (b + 8) / 25;
  int g = (b - f + 1) / 3;
  int h = (19 * a + b - d - g + 15) % 30;
  int i = c / 4;
  int k = c % 4;
  int l = (32 + 2 * e + 2 * i - h - k) % 7;
  int m = (a + 11 * h + 22 * l) / 451;
  int n = h + l - 7 * m + 114;
  // For 2024: a = 10, h = 4, l = 5, m = 0, so n = 123, giving month 123 / 31 = 3 and day 123 % 31
  // + 1 = 31, that is 31 March.
  return localInstant(year, n / 31, n % 31 + 1);
}

std::string czHoliday(int64_t t) {
  LocalDate d = localDate(t);
  for (const FixedHoliday& f : kFixed) {
    if (f.month == d.month && f.day == d.day) return f.name;
  }
  int64_t easter = easterSunday(d.year);
  // Good Friday is two days before Easter Sunday and Easter Monday one day after; dates are
  // compared, not instants, so a daylight-saving change does not matter.
  if (localDate(addDays(easter, -2)) == d) return "Velký pátek";
  if (localDate(addDays(easter, 1)) == d) return "Velikonoční pondělí";
  return "";
}

std::string holidayName(int64_t t) {
  HolidayLookup h = holidayProvider().lookup(t);
  if (langUsed() == "en" && !h.nameEn.empty()) return h.nameEn;
  return h.name;
}

bool isWorkday(int64_t t) {
  if (isWeekend(t)) return false;
  // While a foreign year is pending the lookup name is empty, so every Monday to Friday counts as
  // working.
  return holidayProvider().lookup(t).name.empty();
}

bool isPublic(const NagerDay& d) {
  if (d.types.empty()) return true;
  for (const std::string& type : d.types) {
    if (asciiLower(type) == "public") return true;
  }
  return false;
}

}  // namespace tallox

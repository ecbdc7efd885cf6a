#include "core/localtime.h"

#include <cstdio>
#include <ctime>

namespace tallox {

namespace {

std::tm toTm(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(const LocalDate& d) {
  const int64_t y = int64_t{d.year} - (d.month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (d.month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalDate civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

int64_t mktimeOf(const LocalDate& d, int hour, int minute, int second, int isdst) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = isdst;
  return static_cast<int64_t>(std::mktime(&tm));
}

bool digits(std::string_view s, size_t from, size_t n, int& out) {
  int v = 0;
  for (size_t i = from; i < from + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

LocalTime localTime(int64_t t) {
  std::tm tm = toTm(t);
  LocalTime lt;
  lt.date = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.weekday = tm.tm_wday;
  return lt;
}

LocalDate localDate(int64_t t) {
  return localTime(t).date;
}

LocalDate addDaysTo(const LocalDate& d, int64_t n) {
  return civilFromDays(daysFromCivil(d) + n);
}

LocalDate normalizeDate(int year, int month, int day) {
  // months first (month 13 is January of the next year), then days from the 1st
  int64_t m0 = int64_t{month} - 1;
  int64_t y = year + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
  int64_t m = m0 - (y - year) * 12 + 1;
  LocalDate first{static_cast<int>(y), static_cast<int>(m), 1};
  return addDaysTo(first, int64_t{day} - 1);
}

int64_t dayStartOf(const LocalDate& d) {
  // glibc's guess for an ambiguous midnight depends on its earlier calls: it
  // is taken only when the second before it lies on an earlier date. Local
  // dates never run backwards in the zone data, so that makes it the start.
  const int64_t guess = mktimeOf(d, 0, 0, 0, -1);
  if (localDate(guess) == d && localDate(guess - 1) < d) return guess;
  // Otherwise search: every zone's offset lies within ±26 h of UTC, so the
  // local date is before d at lo and not before d at hi.
  const int64_t utcMidnight = daysFromCivil(d) * 86400;
  int64_t lo = utcMidnight - 30 * 3600;
  int64_t hi = utcMidnight + 30 * 3600;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (localDate(mid) < d) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

bool dateExists(const LocalDate& d) {
  return localDate(dayStartOf(d)) == d;
}

int64_t localInstant(int year, int month, int day, int hour, int minute, int second) {
  const LocalDate d = normalizeDate(year, month, day);
  if (hour == 0 && minute == 0 && second == 0) return dayStartOf(d);
  // A wall time that occurs twice has two readings, one per offset; the
  // earlier one is taken whatever glibc guessed before.
  std::optional<int64_t> best;
  for (int isdst : {0, 1}) {
    const int64_t t = mktimeOf(d, hour, minute, second, isdst);
    const LocalTime lt = localTime(t);
    if (lt.date == d && lt.hour == hour && lt.minute == minute && lt.second == second &&
        (!best || t < *best)) {
      best = t;
    }
  }
  if (best) return *best;
  return mktimeOf(d, hour, minute, second, -1);  // out of range or in a gap: as mktime normalises
}

int64_t dayStart(int64_t t) {
  return dayStartOf(localDate(t));
}

int64_t addDays(int64_t t, int n) {
  LocalDate d = addDaysTo(localDate(t), n);
  int64_t start = dayStartOf(d);
  // backwards, a date that does not exist gives way to the one before it
  for (int i = 0; n < 0 && i < 3 && localDate(start) != d; ++i) {
    d = addDaysTo(d, -1);
    start = dayStartOf(d);
  }
  return start;
}

int64_t startOfMonth(int64_t t) {
  LocalDate d = localDate(t);
  return dayStartOf({d.year, d.month, 1});
}

int64_t addMonths(int64_t t, int n) {
  LocalDate d = localDate(t);
  return dayStartOf(normalizeDate(d.year, d.month + n, 1));
}

int weekdayOf(int64_t t) {
  return localTime(t).weekday;
}

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

IsoWeek isoWeek(int64_t t) {
  std::tm tm = toTm(t);
  // the week is the one of its Thursday, and so is the year
  const int64_t days = daysFromCivil({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday});
  const int64_t monday0 = ((days + 3) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  const int64_t thursday = days - monday0 + 3;
  const int year = civilFromDays(thursday).year;
  const int64_t jan1 = daysFromCivil({year, 1, 1});
  return IsoWeek{year, static_cast<int>((thursday - jan1) / 7 + 1)};
}

std::string dateKey(const LocalDate& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string monthKeyOf(int64_t t) {
  LocalDate d = localDate(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d", d.year, d.month);
  return buf;
}

std::string dateKeyOf(int64_t t) {
  return dateKey(localDate(t));
}

std::optional<LocalDate> parseMonthKey(std::string_view key) {
  LocalDate d;
  if (key.size() != 7 || key[4] != '-' || !digits(key, 0, 4, d.year) ||
      !digits(key, 5, 2, d.month) || d.month < 1 || d.month > 12) {
    return std::nullopt;
  }
  return d;
}

std::optional<LocalDate> parseDateKey(std::string_view key) {
  LocalDate d;
  if (key.size() != 10 || key[4] != '-' || key[7] != '-' || !digits(key, 0, 4, d.year) ||
      !digits(key, 5, 2, d.month) || !digits(key, 8, 2, d.day) || d.month < 1 || d.month > 12 ||
      d.day < 1 || d.day > daysInMonth(d.year, d.month)) {
    return std::nullopt;
  }
  return d;
}

std::string logStamp(int64_t t) {
  std::tm tm = toTm(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

std::string rfc3339(int64_t t) {
  std::tm tm = toTm(t);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // the zone's offset: the local wall time read as if it were UTC, less t
  const int64_t wall = daysFromCivil({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday}) * 86400 +
                       tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  long off = static_cast<long>(wall - t);
  std::string s = buf;
  if (off == 0) return s + "Z";
  char z[48];
  long a = off < 0 ? -off : off;
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return s + z;
}

}  // namespace tallox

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

int64_t localInstant(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

int64_t dayStart(int64_t t) {
  LocalDate d = localDate(t);
  return localInstant(d.year, d.month, d.day);
}

int64_t addDays(int64_t t, int n) {
  LocalDate d = localDate(t);
  return localInstant(d.year, d.month, d.day + n);
}

int64_t startOfMonth(int64_t t) {
  LocalDate d = localDate(t);
  return localInstant(d.year, d.month, 1);
}

int64_t addMonths(int64_t t, int n) {
  LocalDate d = localDate(t);
  return localInstant(d.year, d.month + n, 1);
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
  char buf[16];
  std::strftime(buf, sizeof buf, "%G %V", &tm);
  IsoWeek w{0, 0};
  std::sscanf(buf, "%d %d", &w.year, &w.week);
  return w;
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
  long off = tm.tm_gmtoff;
  std::string s = buf;
  if (off == 0) return s + "Z";
  char z[48];
  long a = off < 0 ? -off : off;
  std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  return s + z;
}

}  // namespace tallox

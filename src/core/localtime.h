#pragma once
// Local calendar arithmetic on Unix seconds. Days and months are stepped by
// the calendar (a day across a daylight-saving change has 23 or 25 hours),
// never by a fixed 86 400 seconds. The zone is the process's (TZ).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallox {

struct LocalDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  auto operator<=>(const LocalDate&) const = default;
};

struct LocalTime {
  LocalDate date;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // Sunday = 0 … Saturday = 6
};

// Broken-down local time of an instant.
LocalTime localTime(int64_t t);
LocalDate localDate(int64_t t);

// The date n calendar days after (n < 0: before) d, by the proleptic
// Gregorian calendar alone (no time zone involved).
LocalDate addDaysTo(const LocalDate& d, int64_t n);
// A date whose month or day lies out of range, normalised the way mktime does
// (day 32 is the next month's 1st, month 13 the next year's January).
LocalDate normalizeDate(int year, int month, int day);

// The first instant whose local date is d: the start of that local day.
// Where midnight occurs twice (the clock goes back from 01:00 to 00:00) it
// is the first of them; where midnight is skipped it is the first instant
// after the gap. A date that does not exist locally at all (a time zone
// that moved across the date line) has no instant of its own: the answer
// is then the start of the next existing date, so that the day is empty
// (its start equals the next day's start). The answer depends only on the
// date and the zone, never on earlier calls.
int64_t dayStartOf(const LocalDate& d);
// True when the local clock shows the date d at some instant.
bool dateExists(const LocalDate& d);

// The instant of a local wall-clock time; out-of-range fields normalise the
// way mktime does (day 32 is the next month's 1st). Midnight is dayStartOf
// of the date. A wall time that occurs twice is its first occurrence; a wall
// time that the clock skips (spring forward) lands after the gap.
int64_t localInstant(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// Start of the local day containing t (dayStartOf its date).
int64_t dayStart(int64_t t);
// Start of the local day n calendar dates after (n < 0: before) the date of
// t. A step onto a date that does not exist locally lands on the next
// existing date in the direction of the step, so that a loop stepping by one
// date always moves.
int64_t addDays(int64_t t, int n);
// Start of the local day of the 1st of the month containing t.
int64_t startOfMonth(int64_t t);
// Start of the local day of the 1st of the month n months after the one containing t.
int64_t addMonths(int64_t t, int n);

// Sunday = 0 … Saturday = 6.
int weekdayOf(int64_t t);
int daysInMonth(int year, int month);

// ISO-8601 week of the local day containing t: {week-based year, week 1..53}.
struct IsoWeek {
  int year;
  int week;
};
IsoWeek isoWeek(int64_t t);

// "YYYY-MM" and "YYYY-MM-DD" of the local day containing t.
std::string monthKeyOf(int64_t t);
std::string dateKeyOf(int64_t t);
std::string dateKey(const LocalDate& d);

// Parses "YYYY-MM" (month 01–12) / "YYYY-MM-DD" (a real calendar date).
std::optional<LocalDate> parseMonthKey(std::string_view key);
std::optional<LocalDate> parseDateKey(std::string_view key);

// Local date and time as "YYYY/MM/DD HH:MM:SS" (the log line prefix).
std::string logStamp(int64_t t);
// Local time in RFC 3339 form with seconds and zone offset.
std::string rfc3339(int64_t t);

}  // namespace tallox

#pragma once
// The working calendar: local days, weekdays, ISO weeks, the built-in Czech
// public holidays and the working-day rule that every fund of working time
// counts with.
//
// A day is a date in the PC's local time zone; where a day is taken as an
// instant it is that date's local midnight. Stepping to the next day or
// month is a calendar step (a day across a daylight-saving change lasts 23
// or 25 hours). Weekdays are numbered Sunday = 0 … Saturday = 6.
//
// Holidays come from the process-wide holiday provider (stats/holidays.h):
// the built-in Czech rules while no other country is configured, else the
// downloaded year of that country. None of these operations fails and none
// waits for the network.
#include <cstdint>
#include <string>

#include "core/localtime.h"

namespace tallox {

struct NagerDay;  // one downloaded holiday, stats/holidays.h

// --- days, months and weeks --------------------------------------------------
//
// The calendar steps themselves live in core/localtime.h, one name each:
// dayStart (local midnight of t's date), addDays, startOfMonth, addMonths,
// weekdayOf and isoWeek.

// True when a and b fall on the same local date (year, month and day).
bool sameDay(int64_t a, int64_t b);

// Hour × 60 + minute of t's local clock time, seconds dropped: 0 … 1439.
int minutesOfDay(int64_t t);

// True for Saturday and Sunday of the local date.
bool isWeekend(int64_t t);

// Local midnight of the Monday that starts the week (Monday … Sunday) of t.
int64_t weekStart(int64_t t);

// --- holidays ------------------------------------------------------------------

// Local midnight of Easter Sunday of the Gregorian year.
int64_t easterSunday(int year);

// Czech name of the built-in holiday on t's local date ("Nový rok",
// "Velký pátek", …), or "" when the date is none of the thirteen.
std::string czHoliday(int64_t t);

// Name of the holiday on t's local date in the current message language: the
// English name when the language is "en" and one is known, else the local
// name. "" on an ordinary day and while the year of a foreign country is
// still pending (not yet downloaded).
std::string holidayName(int64_t t);

// True when t's local date is Monday … Friday and no holiday. While the year
// of a foreign country is pending, every Monday … Friday is a working day.
bool isWorkday(int64_t t);

// True when a downloaded holiday counts as a public one: its type list is
// empty or holds "Public" (letter case ignored).
bool isPublic(const NagerDay& d);

}  // namespace tallox

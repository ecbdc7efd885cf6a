#pragma once
// The month view: one computed picture of a calendar month with a row per day
// (segments cut to the day, raw and net time, lunch deduction), week
// subtotals, the working-time fund and, for the current office month, the
// forecast of what is still to be worked. Built afresh on every request from
// the store; never stored.
//
// Every operation here is a pure computation over values read at its start
// (store reads take the store's lock per read, holiday lookups the holiday
// provider's lock per lookup) and none of them fails: missing or damaged files
// show up as missing segments or notes.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "store/local.h"
#include "store/segments.h"
#include "store/store.h"

namespace tallox {

// One segment cut to one local day.
struct DaySeg {
  int From = 0;  // start minute of the day, 0 … 1439
  int To = 0;    // end minute of the day; 1440 when the piece reaches the next midnight
  int64_t S = 0;
  int64_t E = 0;
  std::string Src;
  bool Open = false;  // the still running part of the live segment
  std::string P;      // project id (project views)
};

// One calendar day of a month view.
struct DayView {
  std::string Date;  // YYYY-MM-DD
  int Day = 0;
  std::string Dow;  // two-letter weekday name in the current language
  int DowIdx = 0;   // Sunday = 0 … Saturday = 6
  bool Weekend = false;
  std::string Holiday;
  bool Workday = false;
  bool Today = false;
  bool Future = false;
  int64_t Secs = 0;   // net: RawSecs − BreakSecs
  std::string First;  // HH:MM of the first start; "" without segments
  std::string Last;   // HH:MM of the last end; "" without segments or while it runs
  bool Imported = false;
  int64_t RawSecs = 0;
  int64_t BreakSecs = 0;
  std::string Note;
  bool Edited = false;
  std::vector<DaySeg> Segs;
  int Week = 0;  // ISO-8601 week number
};

// The days of one ISO week that lie inside the month.
struct WeekView {
  int Week = 0;
  std::string From;  // first date of the week inside the month
  std::string To;    // last date of the week inside the month
  int64_t Secs = 0;
};

struct MonthView {
  std::string Key;  // YYYY-MM
  int Year = 0;
  int Month = 0;
  std::string Title;  // month name and year
  std::vector<DayView> Days;
  std::vector<WeekView> Weeks;
  int64_t TotalSecs = 0;
  int64_t FundSecs = 0;
  int64_t FundToDate = 0;
  int Workdays = 0;
  int DaysWorked = 0;  // days with at least 60 net seconds
  int64_t AvgSecs = 0;
  int64_t MaxSecs = 0;
  std::string MaxDay;  // fmtDayShort of the day with MaxSecs; "" when no day has time
  int MinFrom = 0;     // earliest start minute; 420 without segments
  int MaxTo = 0;       // latest end minute; 960 without segments
  bool IsCurrent = false;
  bool HasImport = false;
  bool HasManual = false;
  bool HasHome = false;
  bool Office = false;
  // Forecast, only in the office view of the current month (else 0).
  int RemainDays = 0;
  int64_t NeedSecs = 0;
  int64_t PerDaySecs = 0;
  int64_t TodayLeftSecs = 0;
  int LunchMinutes = 0;
  std::string LunchFrom;
  std::string LunchTo;
  std::string HolidayWarn;  // omitted from JSON when empty
};

// JSON objects with every key in declared order: from, to, s, e, src, open, p
// (p omitted when empty).
Json toJson(const DaySeg& s);
// date, day, dow, dowIdx, weekend, holiday, workday, today, future, secs,
// first, last, imported, rawSecs, breakSecs, note, edited, segs (a list, never
// null), week.
Json toJson(const DayView& d);
// week, from, to, secs.
Json toJson(const WeekView& w);
// key, year, month, title, days, weeks, totalSecs, fundSecs, fundToDate,
// workdays, daysWorked, avgSecs, maxSecs, maxDay, minFrom, maxTo, isCurrent,
// hasImport, hasManual, hasHome, office, remainDays, needSecs, perDaySecs,
// todayLeftSecs, lunchMinutes, lunchFrom, lunchTo, holidayWarn (omitted when
// empty).
Json toJson(const MonthView& m);

// The office view of working time of a scope ("", "this", "all" or a PC id):
// the scope's segments of the month with the open ones, its day notes, the
// shared settings and the fund of `hoursPerDay` per working day. Running
// segments are marked from this PC's live segment when the scope covers this
// PC. Never fails.
MonthView buildMonth(const Store& st, const std::string& scope, int year, int month, int64_t now,
                     double hoursPerDay);

// The project view: the time booked on project `projectID` (all projects,
// the built-in office project included, when empty), every segment carrying
// its project id. No fund, no lunch deduction, no notes. Never fails.
MonthView buildProjectMonth(const Store& st, const std::string& projectID, int year, int month,
                            int64_t now);

// The common builder over segments (sorted by start) and day notes keyed by
// date. `live` is the running segment of the tracker used to mark open
// pieces. With office false the fund and the lunch length are 0.
MonthView buildMonthWith(const Segs& segs, const std::map<std::string, DayInfo>& notes,
                         const std::optional<Seg>& live, int year, int month, bool office,
                         double hoursPerDay, const Settings& settings, int64_t now);

// Seconds of lunch to deduct for day `day` (its local midnight) given the
// day's segments: the part of the lunch window in which the PC did not run
// counts as lunch already taken. 0 while `now` is before the window's end,
// when the PC did not run inside the window, or when the lunch length or
// window is not usable.
int64_t lunchBreak(const Segs& daySegs, int64_t day, int64_t now, const Settings& settings);

// Minutes of the day of an "H:MM" text (leading blanks allowed, anything after
// the minutes ignored), or -1 when it does not start with number, colon,
// number. No range check.
int parseHM(const std::string& text);

// Short label of a day: "Po 3. 2." in Czech, "Mo 3 Feb" in English.
std::string fmtDayShort(const std::string& dow, int day, int month);

}  // namespace tallox

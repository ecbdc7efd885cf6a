#pragma once
// Running totals of net working time (today, yesterday, this week, this and
// last month, the start of today's work), the forecast figures of the
// current month, and the hour texts used by the tray.
//
// Net time is recorded time less each day's lunch deduction (lunchBreak);
// time of the source "home" counts but is never reduced by lunch. None of
// these operations fails: missing or damaged files count as no time.
#include <cstdint>
#include <string>

#include "core/json.h"
#include "stats/month.h"
#include "store/local.h"
#include "store/segments.h"
#include "store/store.h"

namespace tallox {

struct Summary {
  int64_t Today = 0;       // 00:00 today until now
  int64_t Yesterday = 0;   // the whole of yesterday
  int64_t Week = 0;        // Monday 00:00 of this week until now
  int64_t Month = 0;       // the 1st of this month until now
  int64_t LastMonth = 0;   // the whole previous calendar month
  int64_t TodayStart = 0;  // start of today's first segment, cut to midnight; 0 when none
  bool Running = false;    // always false here: the tracker's state travels elsewhere
  int64_t Since = 0;       // always 0 here
};

// How much is still needed to fill the current month's fund: six figures of
// the office month view of the current month.
struct Forecast {
  int RemainDays = 0;
  int64_t NeedSecs = 0;
  int64_t PerDaySecs = 0;
  int64_t TodayLeftSecs = 0;
  int64_t FundSecs = 0;
  int64_t TotalSecs = 0;
};

// JSON keys in declared order: today, yesterday, week, month, lastMonth,
// todayStart, running, since.
Json toJson(const Summary& s);
// remainDays, needSecs, perDaySecs, todayLeftSecs, fundSecs, totalSecs.
Json toJson(const Forecast& f);

// The forecast figures copied from an office month view.
Forecast ForecastOf(const MonthView& m);

// The totals of a scope ("", "this", "all" or a PC id) at `now`, from one
// read of the scope's segments (open ones included) and of the settings.
Summary summarize(const Store& st, const std::string& scope, int64_t now);

// Net seconds of the segments inside [from, to), day by day: each local day's
// pieces less that day's lunch deduction (pieces of source "home" excluded
// from it).
int64_t netSecs(const Segs& segs, int64_t from, int64_t to, const Settings& settings, int64_t now);

}  // namespace tallox

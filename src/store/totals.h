#pragma once
// Totals of a run of recorded time as the project figures count them: all
// time, today, this week and this month, the first start and last end, and
// the number of local dates with time. Pure computations on the local
// calendar; they touch no file.
#include <cstdint>
#include <limits>

namespace tallox {

// The local day, week and month of an instant.
struct TotalsFrame {
  int64_t today = 0;     // 00:00 of now's date
  int64_t tomorrow = 0;  // 00:00 of the next date
  int64_t week = 0;      // 00:00 of the Monday of now's week
  int64_t month = 0;     // 00:00 of the 1st of now's month
  int64_t monthEnd = 0;  // 00:00 of the 1st of the next month
};
TotalsFrame totalsFrame(int64_t now);

// Running totals over segments added in order of their start, none
// overlapping another: then the dates of each segment come after (or on) the
// last date counted so far, and counting a date once needs only that last
// date.
struct SegTotals {
  int64_t total = 0;
  int64_t today = 0;
  int64_t week = 0;
  int64_t month = 0;
  int64_t first = 0;          // start of the first segment (0: none yet)
  int64_t last = 0;           // end of the last segment (0: none yet)
  int days = 0;               // local dates on which a segment has time
  int64_t firstDay = kNoDay;  // number of the first date counted
  int64_t lastDay = kNoDay;   // number of the last date counted

  static constexpr int64_t kNoDay = std::numeric_limits<int64_t>::min();

  // Adds [s, e) (s < e): its length, first and last, and its dates (every
  // date from that of s whose 00:00 lies before e).
  void add(int64_t s, int64_t e);
  // Adds the overlaps of [s, e) with today, this week and this month.
  void addWindows(int64_t s, int64_t e, const TotalsFrame& f);
  // Continues with the totals of a later run (its segments start after the
  // last one added here), without the window sums.
  void append(const SegTotals& later);
};

}  // namespace tallox

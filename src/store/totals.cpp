/*
 * Computes the project figures' totals. totalsFrame fixes the local bounds of today, this week and
 * this month around now. SegTotals accumulates segments added in start order, counting each local
 * date once by comparing it only with the last date counted, and append merges the totals of a
 * later run into it.
 */
#include "store/totals.h"

#include <algorithm>

#include "core/localtime.h"

namespace tallox {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t dayNumber(const LocalDate& d) {
  // For 1970-01-01, y = 1969, era = 4, yoe = 369, mp = 10, doy = 306 and doe = 135080, so 4·146097
  // + 135080 − 719468 = 0.
  int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (d.month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int64_t overlap(int64_t s, int64_t e, int64_t a, int64_t b) {
  return std::max<int64_t>(0, std::min(e, b) - std::max(s, a));
}

}  // namespace

TotalsFrame totalsFrame(int64_t now) {
  TotalsFrame f;
  f.today = dayStart(now);
  f.tomorrow = addDays(now, 1);
  // (w + 6) % 7 steps back 0 days for w = 1 and 6 days for w = 0, so the week begins on day 1 of
  // weekdayOf's numbering.
  f.week = addDays(now, -((weekdayOf(now) + 6) % 7));
  f.month = startOfMonth(now);
  f.monthEnd = addMonths(now, 1);
  return f;
}

void SegTotals::add(int64_t s, int64_t e) {
  total += e - s;
  if (first == 0 || s < first) first = s;
  if (e > last) last = e;
  auto mark = [this](int64_t n) {
    if (n <= lastDay) return;
    if (days == 0) firstDay = n;
    ++days;
    lastDay = n;
  };
  const LocalDate ds = localDate(s);
  // The end is exclusive, so e − 1 is tested: a segment ending exactly at 00:00 stays on its start
  // date and marks one date only.
  if (localDate(e - 1) == ds) {
    mark(dayNumber(ds));
    return;
  }
  for (int64_t d = dayStart(s); d < e; d = addDays(d, 1)) mark(dayNumber(localDate(d)));
}

void SegTotals::addWindows(int64_t s, int64_t e, const TotalsFrame& f) {
  today += overlap(s, e, f.today, f.tomorrow);
  week += overlap(s, e, f.week, f.tomorrow);
  month += overlap(s, e, f.month, f.monthEnd);
}

void SegTotals::append(const SegTotals& later) {
  total += later.total;
  if (first == 0) first = later.first;
  last = std::max(last, later.last);
  if (later.days == 0) return;
  if (days == 0) firstDay = later.firstDay;
  // the later run may begin on the date this one ended on
  days += later.days - (later.firstDay <= lastDay ? 1 : 0);
  lastDay = std::max(lastDay, later.lastDay);
}

}  // namespace tallox

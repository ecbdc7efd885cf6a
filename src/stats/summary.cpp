#include "stats/summary.h"

#include <algorithm>

#include "core/format.h"
#include "core/i18n.h"
#include "stats/calendar.h"

namespace tallox {

Json toJson(const Summary& s) {
  Json j = jsonObject(8);
  j["today"] = s.Today;
  j["yesterday"] = s.Yesterday;
  j["week"] = s.Week;
  j["month"] = s.Month;
  j["lastMonth"] = s.LastMonth;
  j["todayStart"] = s.TodayStart;
  j["running"] = s.Running;
  j["since"] = s.Since;
  return j;
}

Json toJson(const Forecast& f) {
  Json j = jsonObject(6);
  j["remainDays"] = f.RemainDays;
  j["needSecs"] = f.NeedSecs;
  j["perDaySecs"] = f.PerDaySecs;
  j["todayLeftSecs"] = f.TodayLeftSecs;
  j["fundSecs"] = f.FundSecs;
  j["totalSecs"] = f.TotalSecs;
  return j;
}

Forecast ForecastOf(const MonthView& m) {
  return Forecast{m.RemainDays, m.NeedSecs, m.PerDaySecs, m.TodayLeftSecs, m.FundSecs, m.TotalSecs};
}

int64_t netSecs(const Segs& segs, int64_t from, int64_t to, const Settings& settings, int64_t now) {
  int64_t sum = 0;
  Segs lunchable;
  // segments in the order of their starts (as the store gives them) are
  // looked at only from the first one that may reach into the day
  const bool ordered = std::is_sorted(segs.begin(), segs.end(),
                                      [](const Seg& x, const Seg& y) { return x.S < y.S; });
  size_t first = 0;
  // by calendar date: each day runs from the first instant of its date to the
  // first instant of the next one, the same cut as the month view makes
  LocalDate date = localDate(from);
  for (int64_t d = dayStartOf(date); d < to; date = addDaysTo(date, 1)) {
    const int64_t next = dayStartOf(addDaysTo(date, 1));
    const int64_t lo = std::max(d, from);
    const int64_t hi = std::min(next, to);
    lunchable.clear();
    if (ordered) {
      while (first < segs.size() && segs[first].E <= lo) ++first;
    }
    for (size_t i = ordered ? first : 0; i < segs.size(); ++i) {
      const Seg& seg = segs[i];
      if (ordered && seg.S >= hi) break;
      const int64_t s = std::max(seg.S, lo);
      const int64_t e = std::min(seg.E, hi);
      if (s >= e) continue;
      sum += e - s;
      if (seg.Src != kSrcHome) lunchable.push_back(Seg{s, e, seg.Src, {}});
    }
    sum -= lunchBreak(lunchable, d, now, settings);
    d = next;
  }
  return sum;
}

Summary summarize(const Store& st, const std::string& scope, int64_t now) {
  const int64_t today = dayStart(now);
  const int64_t tomorrow = addDays(today, 1);
  const int64_t week = weekStart(today);
  const int64_t month = startOfMonth(now);
  const int64_t lastMonth = addMonths(month, -1);

  const Segs segs = st.SegmentsScope(scope, std::min(week, lastMonth), now + 1);
  const Settings settings = st.GetSettings();

  Summary s;
  s.Today = netSecs(segs, today, tomorrow, settings, now);
  s.Yesterday = netSecs(segs, addDays(today, -1), today, settings, now);
  s.Week = netSecs(segs, week, tomorrow, settings, now);
  s.Month = netSecs(segs, month, tomorrow, settings, now);
  s.LastMonth = netSecs(segs, lastMonth, month, settings, now);
  for (const Seg& seg : segs) {
    if (seg.S < tomorrow && today < seg.E) {
      s.TodayStart = std::max(seg.S, today);
      break;
    }
  }
  return s;
}

}  // namespace tallox

/*
 * Builds the month view of the calendar and its JSON form: buildMonthWith cuts time segments into
 * per-day pieces, sums days and ISO weeks, subtracts a lunch break, and counts the working-hours
 * fund over workdays (not weekends, not holidays). buildMonth feeds it a store scope's segments,
 * notes and live segment with the fund and lunch on; buildProjectMonth feeds it project segments
 * with both off. The holiday provider is asked once per month and may add a warning while its year
 * is still pending.
 */
#include "stats/month.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/names.h"
#include "projects/projects.h"
#include "stats/calendar.h"
#include "stats/holidays.h"

namespace tallox {

namespace {

bool english() {
  return langUsed() == "en";
}

std::string hhmm(int64_t t) {
  LocalTime lt = localTime(t);
  return format("%02d:%02d", lt.hour, lt.minute);
}

// Reads optional blanks and a signed decimal integer at pos. False when there
// is no digit or the value does not fit an int.
bool readInt(const std::string& s, size_t& pos, int64_t& out) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  bool neg = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) neg = s[pos++] == '-';
  size_t first = pos;
  int64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos++] - '0');
    // Checked after each digit, so v stays within int and the next multiplication by ten cannot
    // overflow int64.
    if (v > std::numeric_limits<int>::max()) return false;
  }
  // A lone sign or blanks with no digits fails here, leaving pos moved.
  if (pos == first) return false;
  out = neg ? -v : v;
  return true;
}

// The running segment of this PC when the scope covers this PC.
std::optional<Seg> liveFor(const Store& st, const std::string& scope) {
  // An empty scope, "this", "all" or this PC's own name include this PC, so only then can its
  // running segment show.
  if (!(scope.empty() || scope == "this" || scope == "all" || scope == st.pc())) return {};
  const LiveFn& fn = st.liveFn();
  return fn ? fn() : std::nullopt;
}

}  // namespace

Json toJson(const DaySeg& s) {
  Json j = jsonObject(7);
  j["from"] = s.From;
  j["to"] = s.To;
  j["s"] = s.S;
  j["e"] = s.E;
  j["src"] = s.Src;
  j["open"] = s.Open;
  // The project id is written only when set, which happens for project months.
  if (!s.P.empty()) j["p"] = s.P;
  return j;
}

Json toJson(const DayView& d) {
  Json j = jsonObject(19);
  j["date"] = d.Date;
  j["day"] = d.Day;
  j["dow"] = d.Dow;
  j["dowIdx"] = d.DowIdx;
  j["weekend"] = d.Weekend;
  j["holiday"] = d.Holiday;
  j["workday"] = d.Workday;
  j["today"] = d.Today;
  j["future"] = d.Future;
  j["secs"] = d.Secs;
  j["first"] = d.First;
  j["last"] = d.Last;
  j["imported"] = d.Imported;
  j["rawSecs"] = d.RawSecs;
  j["breakSecs"] = d.BreakSecs;
  j["note"] = d.Note;
  j["edited"] = d.Edited;
  Json segs = Json::array();
  segs.get_ref<Json::array_t&>().reserve(d.Segs.size());
  for (const DaySeg& s : d.Segs) segs.push_back(toJson(s));
  j["segs"] = std::move(segs);
  j["week"] = d.Week;
  return j;
}

Json toJson(const WeekView& w) {
  Json j = jsonObject(4);
  j["week"] = w.Week;
  j["from"] = w.From;
  j["to"] = w.To;
  j["secs"] = w.Secs;
  return j;
}

Json toJson(const MonthView& m) {
  Json j = jsonObject(34);
  j["key"] = m.Key;
  j["year"] = m.Year;
  j["month"] = m.Month;
  j["title"] = m.Title;
  Json days = Json::array();
  days.get_ref<Json::array_t&>().reserve(m.Days.size());
  for (const DayView& d : m.Days) days.push_back(toJson(d));
  j["days"] = std::move(days);
  Json weeks = Json::array();
  for (const WeekView& w : m.Weeks) weeks.push_back(toJson(w));
  j["weeks"] = std::move(weeks);
  j["totalSecs"] = m.TotalSecs;
  j["fundSecs"] = m.FundSecs;
  j["fundToDate"] = m.FundToDate;
  j["workdays"] = m.Workdays;
  j["daysWorked"] = m.DaysWorked;
  j["avgSecs"] = m.AvgSecs;
  j["maxSecs"] = m.MaxSecs;
  j["maxDay"] = m.MaxDay;
  j["minFrom"] = m.MinFrom;
  j["maxTo"] = m.MaxTo;
  j["isCurrent"] = m.IsCurrent;
  j["hasImport"] = m.HasImport;
  j["hasManual"] = m.HasManual;
  j["hasHome"] = m.HasHome;
  j["office"] = m.Office;
  j["remainDays"] = m.RemainDays;
  j["needSecs"] = m.NeedSecs;
  j["perDaySecs"] = m.PerDaySecs;
  j["todayLeftSecs"] = m.TodayLeftSecs;
  j["lunchMinutes"] = m.LunchMinutes;
  j["lunchFrom"] = m.LunchFrom;
  j["lunchTo"] = m.LunchTo;
  if (!m.HolidayWarn.empty()) j["holidayWarn"] = m.HolidayWarn;
  return j;
}

// Minutes past midnight, e.g. "8:30" gives 8*60+30 = 510; minutes are not range-checked ("8:75"
// gives 555), text after the minutes is ignored, and a leading "-" can give a negative value,
// which lunchBreak rejects like -1.
int parseHM(const std::string& text) {
  size_t pos = 0;
  int64_t h = 0;
  int64_t m = 0;
  if (!readInt(text, pos, h) || pos >= text.size() || text[pos] != ':') return -1;
  ++pos;
  if (!readInt(text, pos, m)) return -1;
  int64_t v = h * 60 + m;
  // Beyond int the text is no time of day anyway; -1 keeps the arithmetic defined.
  if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(v);
}

std::string fmtDayShort(const std::string& dow, int day, int month) {
  if (english()) {
    // An out-of-range month gives an empty name instead of calling monthShort.
    std::string name = month >= 1 && month <= 12 ? monthShort(month) : "";
    return format("%s %d %s", dow, day, name);
  }
  return format("%s %d. %d.", dow, day, month);
}

// Lunch taken inside the window, e.g. 30 minutes in 11:30–12:30: with 40 minutes at the PC inside
// it, 20 minutes away already count, so 10 more are deducted (min of 40 and 10); with no time
// inside nothing is deducted.
int64_t lunchBreak(const Segs& daySegs, int64_t day, int64_t now, const Settings& settings) {
  const int64_t length = settings.LunchMinutes;
  if (length <= 0) return 0;
  const int a = parseHM(settings.LunchFrom);
  const int b = parseHM(settings.LunchTo);
  if (a < 0 || b <= a) return 0;
  // Elapsed time from midnight, so on a day when the clock moves the window
  // lies an hour away from its clock times.
  const int64_t w1 = day + int64_t{a} * 60;
  const int64_t w2 = day + int64_t{b} * 60;
  // Until the window has ended the day's lunch is not known, so today shows no deduction before
  // then.
  if (now < w2) return 0;
  int64_t inside = 0;
  for (const Seg& s : daySegs) {
    int64_t from = std::max(s.S, w1);
    int64_t to = std::min(s.E, w2);
    if (from < to) inside += to - from;
  }
  if (inside == 0) return 0;
  const int64_t taken = (w2 - w1) - inside;  // time away from the PC counts as lunch
  const int64_t rest = length * 60 - taken;
  if (rest <= 0) return 0;
  return std::min(inside, rest);
}

MonthView buildMonthWith(const Segs& segs, const std::map<std::string, DayInfo>& notes,
                         const std::optional<Seg>& live, int year, int month, bool office,
                         double hoursPerDay, const Settings& settings, int64_t now) {
  const int64_t start = localInstant(year, month, 1);
  const int64_t end = addMonths(start, 1);
  const LocalDate first = localDate(start);
  const LocalDate today = localDate(now);

  MonthView v;
  v.Key = monthKeyOf(start);
  v.Year = first.year;
  v.Month = first.month;
  v.Title = format("%s %d", monthName(v.Month), v.Year);
  v.IsCurrent = today.year == v.Year && today.month == v.Month;
  v.Office = office;

  // E.g. 8 hours per day gives 28800 seconds; project months have no fund.
  const int64_t fundPerDay = office ? std::llround(hoursPerDay * 3600) : 0;
  Settings lunch = settings;
  // Project months never deduct lunch, but the configured window is still reported.
  if (!office) lunch.LunchMinutes = 0;
  v.LunchMinutes = lunch.LunchMinutes;
  v.LunchFrom = settings.LunchFrom;
  v.LunchTo = settings.LunchTo;

  HolidayProvider& holidays = holidayProvider();
  // Only the month's first instant is looked up, which is enough since the pending state belongs
  // to the whole year of the country.
  if (holidays.lookup(start).pending) {
    v.HolidayWarn = format(T("Svátky (%s %d) zatím nejsou stažené – počítá se jen s víkendy."),
                           holidays.current().first, v.Year);
  }

  // Extremes that the first piece always replaces; a month with no pieces gets 7:00–16:00 below.
  v.MinFrom = 1440;
  v.MaxTo = 0;
  const int64_t todayStart = dayStart(now);

  // segments in the order of their starts (as the store gives them) are
  // looked at only from the first one that may reach into the day
  const bool ordered = std::is_sorted(segs.begin(), segs.end(),
                                      [](const Seg& x, const Seg& y) { return x.S < y.S; });
  size_t from = 0;

  // One row per date of the month that exists locally, stepping by calendar
  // date: a date that the clock skips (a zone moving across the date line)
  // has no instant of its own and gets no row.
  LocalDate date = first;
  int64_t next = start;
  for (; next < end; date = addDaysTo(date, 1)) {
    const int64_t d = next;
    // next is computed before the skip check so the following date starts at the right instant.
    next = dayStartOf(addDaysTo(date, 1));
    // A date the clock skips maps to another local date and gets no row.
    if (localDate(d) != date) continue;
    const LocalTime lt = localTime(d);
    DayView row;
    row.Date = dateKey(lt.date);
    row.Day = lt.date.day;
    row.DowIdx = lt.weekday;
    row.Dow = weekdayShort(lt.weekday);
    row.Weekend = lt.weekday == 0 || lt.weekday == 6;
    row.Week = isoWeek(d).week;
    row.Holiday = holidayName(d);
    row.Today = sameDay(d, now);
    row.Future = d > todayStart;
    row.Workday = !row.Weekend && row.Holiday.empty();
    if (row.Workday && office) {
      ++v.Workdays;
      v.FundSecs += fundPerDay;
      // The fund to date includes today, since todayStart equals today's start.
      if (d <= todayStart) v.FundToDate += fundPerDay;
    }

    Segs lunchable;
    if (ordered) {
      while (from < segs.size() && segs[from].E <= d) ++from;
    }
    for (size_t i = ordered ? from : 0; i < segs.size(); ++i) {
      const Seg& seg = segs[i];
      // In start order nothing after this segment can reach into the day.
      if (ordered && seg.S >= next) break;
      const int64_t s = std::max(seg.S, d);
      const int64_t e = std::min(seg.E, next);
      if (s >= e) continue;
      // Home time is kept out of the lunch estimate, so it neither counts as being at the PC in
      // the window nor is shortened.
      if (seg.Src != kSrcHome) lunchable.push_back(Seg{s, e, seg.Src, seg.P});
      DaySeg piece;
      piece.From = minutesOfDay(s);
      // A piece running into the next day ends at minute 1440, not 0.
      piece.To = e < next ? minutesOfDay(e) : 1440;
      piece.S = s;
      piece.E = e;
      piece.Src = seg.Src;
      piece.P = seg.P;
      // A piece counts as still running when it belongs to the live segment: it ends within 5
      // seconds of the live end and starts before it.
      piece.Open =
          live && (seg.Src == kSrcLive || seg.Src == kSrcHome) && e >= live->E - 5 && s < live->E;
      row.Segs.push_back(std::move(piece));
      row.Secs += e - s;
      if (seg.Src == kSrcImport) row.Imported = v.HasImport = true;
      if (seg.Src == kSrcManual) v.HasManual = true;
      if (seg.Src == kSrcHome) v.HasHome = true;
    }

    // RawSecs keeps the time before the lunch deduction; Secs is after it.
    row.RawSecs = row.Secs;
    row.BreakSecs = lunchBreak(lunchable, d, now, lunch);
    row.Secs -= row.BreakSecs;

    if (auto it = notes.find(row.Date); it != notes.end()) {
      row.Note = it->second.note;
      row.Edited = it->second.edited;
    }

    if (!row.Segs.empty()) {
      const DaySeg& firstSeg = row.Segs.front();
      // Pieces are in order of their starts; where time overlaps (projects
      // counted on two PCs at once) the one that starts last need not end
      // last.
      const DaySeg* lastSeg = &row.Segs.front();
      for (const DaySeg& p : row.Segs) {
        // On equal ends the open piece wins, so Last stays empty while the day is still running.
        if (p.E > lastSeg->E || (p.E == lastSeg->E && p.Open)) lastSeg = &p;
      }
      row.First = hhmm(firstSeg.S);
      if (!lastSeg->Open) row.Last = hhmm(lastSeg->E);
      v.MinFrom = std::min(v.MinFrom, firstSeg.From);
      v.MaxTo = std::max(v.MaxTo, lastSeg->To);
    }

    // A day counts as worked only with at least one minute after lunch.
    if (row.Secs >= 60) ++v.DaysWorked;
    // Strict comparison keeps the earliest day among equal maxima.
    if (row.Secs > v.MaxSecs) {
      v.MaxSecs = row.Secs;
      v.MaxDay = fmtDayShort(row.Dow, row.Day, v.Month);
    }

    v.TotalSecs += row.Secs;
    // Weeks are matched by ISO week number; a month spans at most six, so the linear search stays
    // short.
    auto week = std::find_if(v.Weeks.begin(), v.Weeks.end(),
                             [&](const WeekView& w) { return w.Week == row.Week; });
    if (week == v.Weeks.end()) {
      v.Weeks.push_back(WeekView{row.Week, row.Date, row.Date, row.Secs});
    } else {
      week->Secs += row.Secs;
      week->To = row.Date;
    }

    v.Days.push_back(std::move(row));
  }

  // Integer average over worked days only, so empty days do not lower it.
  if (v.DaysWorked > 0) v.AvgSecs = v.TotalSecs / v.DaysWorked;
  if (v.MaxTo == 0) {
    v.MinFrom = 420;
    v.MaxTo = 960;
  }

  if (v.IsCurrent && office) {
    int64_t todaySecs = 0;
    bool todayWorkday = false;
    for (const DayView& row : v.Days) {
      if (row.Today) {
        todaySecs = row.Secs;
        todayWorkday = row.Workday;
      }
      if (row.Workday && (row.Today || row.Future)) ++v.RemainDays;
    }
    // Negative when the month's fund is already exceeded.
    v.NeedSecs = v.FundSecs - v.TotalSecs;
    if (v.RemainDays > 0) {
      // Today's own time is added back so today shares the remainder: fund 160 h, 90 h before
      // today, 3 h today, 10 workdays left including today gives (160 − 90) / 10 = 7 h per day,
      // and 7 − 3 = 4 h left today.
      v.PerDaySecs = std::max<int64_t>(0, (v.FundSecs - (v.TotalSecs - todaySecs)) / v.RemainDays);
      if (todayWorkday) v.TodayLeftSecs = std::max<int64_t>(0, v.PerDaySecs - todaySecs);
    }
  }
  return v;
}

MonthView buildMonth(const Store& st, const std::string& scope, int year, int month, int64_t now,
                     double hoursPerDay) {
  const int64_t start = localInstant(year, month, 1);
  const int64_t end = addMonths(start, 1);
  // Notes and segments come from the same scope, and office mode turns on fund and lunch.
  Segs segs = st.SegmentsScope(scope, start, end);
  auto notes = st.DayInfosScope(scope, monthKeyOf(start));
  return buildMonthWith(segs, notes, liveFor(st, scope), year, month, true, hoursPerDay,
                        st.GetSettings(), now);
}

MonthView buildProjectMonth(const Store& st, const std::string& projectID, int year, int month,
                            int64_t now) {
  const int64_t start = localInstant(year, month, 1);
  const int64_t end = addMonths(start, 1);
  Segs segs;
  // One project's segments are tagged with its id so each piece carries it.
  if (!projectID.empty()) {
    segs = ProjectSegments(st, projectID, start, end, now);
    for (Seg& s : segs) s.P = projectID;
  } else {
    for (auto& [id, list] : AllProjectSegments(st, start, end, true, now)) {
      for (Seg& s : list) {
        s.P = id;
        segs.push_back(std::move(s));
      }
    }
    // Merged per-project lists are sorted by start, stably keeping equal starts in list order, so
    // buildMonthWith can use its ordered scan.
    std::stable_sort(segs.begin(), segs.end(),
                     [](const Seg& a, const Seg& b) { return a.S < b.S; });
  }

  std::optional<Seg> live;
  if (const LiveProjFn& fn = st.liveProjFn()) {
    auto [id, seg] = fn();
    // The running project's segment marks open pieces only when that project is shown or all
    // projects are.
    if (seg && (projectID.empty() || id == projectID)) live = seg;
  }
  return buildMonthWith(segs, {}, live, year, month, false, 0, st.GetSettings(), now);
}

}  // namespace tallox

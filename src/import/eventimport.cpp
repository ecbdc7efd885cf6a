/*
 * Reconstructs from power events the spans during which the PC ran. timeline turns the time-sorted
 * events into on and off points and collects the sleep spans that resume events report. On points
 * inside those spans are then removed and the rest re-sorted. pair walks the points once, keeping
 * at most one open interval, and closes it at an off point, at an estimate from lastEvent, or at
 * now. usualArrival derives the typical workday start from attended intervals, and unattended
 * intervals are moved forward to it.
 */
#include "import/eventimport.h"

#include <algorithm>
#include <optional>

#include "core/format.h"
#include "core/i18n.h"
#include "core/localtime.h"
#include "core/utf8.h"
#include "import/eventlog.h"
#include "stats/calendar.h"

namespace tallox {

namespace {

struct evPoint {
  int64_t t = 0;
  int kind = kNotPower;
  std::string desc;
  bool unattended = false;
};

struct sleepIv {
  int64_t s = 0;
  int64_t w = 0;
};

struct raw {
  int64_t s = 0;
  int64_t e = 0;
  std::string start;
  std::string end;
  bool unattended = false;
};

// Seconds kept off the next on point when asking lastEvent, so records in the last 30 s before it
// do not count.
constexpr int64_t kEstimateGap = 30;
constexpr int kDefaultArrival = 420;  // 07:00
constexpr const char* kDeviceWake = "5";
// 1 January 2000 and 2001, 00:00 UTC: a reported wake before the first, or a
// sleep before the second, is not a real time
constexpr int64_t kYear2000 = 946684800;
constexpr int64_t kYear2001 = 978307200;

// A missing data item reads as an empty string.
std::string dataItem(const RawEvent& ev, const char* name) {
  auto it = ev.Data.find(name);
  return it == ev.Data.end() ? std::string() : it->second;
}

// The timeline of on and off points and the sleeps that resume events report.
void timeline(const std::vector<RawEvent>& sorted, std::vector<evPoint>& points,
              std::vector<sleepIv>& sleeps) {
  // Set anew by each shutdown request, so the latest one decides. A plain Start keeps it, so every
  // start after one system restart is unattended until a StartLogOpens clears it.
  bool systemRestart = false;
  for (const RawEvent& ev : sorted) {
    const int kind = evKind(ev.Provider, ev.ID);
    if (kind == kNotPower) continue;
    const EvRole role = evRole(ev.Provider, ev.ID);
    if (role == EvRole::Resume) {
      std::optional<EvtTime> wake = parseEvtTime(dataItem(ev, "WakeTime"));
      // A missing wake, or one before 2000, falls back to the event's own time.
      if (!wake || wake->sec < kYear2000) wake = ev.T;
      std::optional<EvtTime> sleep = parseEvtTime(dataItem(ev, "SleepTime"));
      // A sleep counts only when it is after 2000 and before the wake; otherwise only the on point
      // is added.
      const bool slept = sleep && sleep->sec >= kYear2001 && *sleep < *wake;
      const bool device = dataItem(ev, "WakeSourceType") == kDeviceWake;
      std::string desc = T("probuzení");
      if (device) {
        std::string source = dataItem(ev, "WakeSourceText");
        if (source.empty()) source = T("síť");
        desc = T("probuzení zařízením ") + source + T(" (ne uživatelem)");
      }
      if (slept) {
        points.push_back({sleep->sec, kOff, T("uspání"), false});
        sleeps.push_back({sleep->sec, wake->sec});
      }
      points.push_back({wake->sec, kOn, desc, device});
      continue;
    }
    if (role == EvRole::NoPoint) continue;
    if (role == EvRole::Request) {
      const std::string account = asciiUpper(dataItem(ev, "param7"));
      systemRestart = startsWith(account, "NT ") || account.find("SYSTEM") != std::string::npos;
    }
    std::string desc = evDesc(ev);
    bool unattended = false;
    if (kind == kOn && (role == EvRole::Start || role == EvRole::StartLogOpens)) {
      unattended = systemRestart;
      if (systemRestart) desc += T(" po restartu od systému (aktualizace)");
      if (role == EvRole::StartLogOpens) systemRestart = false;
    }
    points.push_back({ev.T.sec, kind, std::move(desc), unattended});
  }
}

// Pairs the points into running intervals, in the order they close.
std::vector<raw> pair(const std::vector<evPoint>& points, const LastEventFn& lastEvent,
                      int64_t now) {
  std::vector<raw> out;
  std::optional<raw> open;
  // Closing always clears open; intervals shorter than kMinInterval vanish without a trace.
  auto close = [&](int64_t e, std::string end) {
    open->e = e;
    open->end = std::move(end);
    if (e - open->s >= kMinInterval) out.push_back(std::move(*open));
    open.reset();
  };
  auto start = [&](const evPoint& p) { open = raw{p.t, 0, p.desc, "", p.unattended}; };
  for (const evPoint& p : points) {
    if (p.kind == kOn) {
      if (!open) {
        start(p);
      } else if (p.t - open->s > kJoinWithin) {
        // no off record came between: the log's last sign of life ends it
        int64_t e = lastEvent ? lastEvent(open->s, p.t - kEstimateGap) : 0;
        // Example: open at 1000 and an on point at 1400 (400 > kJoinWithin) ask lastEvent(1000,
        // 1370). A result of 0, or any value not after 1000, drops the interval; a result past now
        // ends it at now.
        if (e > open->s) {
          if (now < e) {
            close(now, T("teď (stále běží)"));
          } else {
            close(e, T("odhad – poslední záznam v protokolu"));
          }
        } else {
          open.reset();
        }
        start(p);
      } else if (!p.unattended) {
        open->unattended = false;
      }
    } else if (open) {
      // Off points with nothing open are ignored.
      if (now < p.t) {
        close(now, T("teď (stále běží)"));
      } else {
        close(p.t, p.desc);
      }
    }
  }
  // An interval still open at the end runs until now, unless it starts after now.
  if (open && open->s < now) close(now, T("teď (stále běží)"));
  return out;
}

// The usual arrival in minutes of the local day.
int usualArrival(const std::vector<raw>& raws) {
  std::vector<int> minutes;
  for (const raw& r : raws) {
    if (r.unattended || !isWorkday(r.s)) continue;
    const int m = minutesOfDay(r.s);
    if (m >= 4 * 60 && m < 11 * 60) minutes.push_back(m);
  }
  if (minutes.empty()) return kDefaultArrival;
  std::sort(minutes.begin(), minutes.end());
  // Example: attended workday starts at 06:50, 07:10, 07:30 and 08:00 give index 4 / 2 = 2, so 450
  // (07:30).
  return minutes[minutes.size() / 2];
}

// "5. 3. 06:12"
std::string dayMonthClock(int64_t t) {
  const LocalTime lt = localTime(t);
  return format("%d. %d. %02d:%02d", lt.date.day, lt.date.month, lt.hour, lt.minute);
}

}  // namespace

std::vector<ImpSeg> buildFromEventsDetailed(const std::vector<RawEvent>& events,
                                            const LastEventFn& lastEvent, int64_t now) {
  std::vector<RawEvent> sorted = events;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const RawEvent& a, const RawEvent& b) { return a.T < b.T; });

  std::vector<evPoint> points;
  std::vector<sleepIv> sleeps;
  timeline(sorted, points, sleeps);

  // Strict bounds keep the wake point itself, which sits exactly at z.w. Only on points are
  // removed, so the sleep's off point stays.
  std::erase_if(points, [&sleeps](const evPoint& p) {
    if (p.kind != kOn) return false;
    return std::any_of(sleeps.begin(), sleeps.end(),
                       [&p](const sleepIv& z) { return z.s < p.t && p.t < z.w; });
  });
  // Resume points use the reported sleep and wake times rather than the event time, so the list
  // can be out of order here. The stable sort keeps same-second points in the order they were
  // generated.
  std::stable_sort(points.begin(), points.end(),
                   [](const evPoint& a, const evPoint& b) { return a.t < b.t; });

  const std::vector<raw> raws = pair(points, lastEvent, now);
  const int arrival = usualArrival(raws);

  std::vector<ImpSeg> out;
  for (const raw& r : raws) {
    ImpSeg seg;
    seg.Src = kSrcImport;
    seg.E = r.e;
    seg.End = r.end;
    if (!r.unattended) {
      seg.S = r.s;
      seg.Start = r.start;
    } else {
      // The arrival is taken on the day of the interval's end. With an arrival of 07:30, an
      // interval from 03:10 to 08:00 starts at 07:30; had it begun at 07:45, w stays at r.s and
      // the original text is kept.
      const int64_t arrives = dayStart(r.e) + arrival * 60;
      const int64_t w = std::max(r.s, arrives);
      // Dropped when less than kMinInterval remains after the arrival, which includes an interval
      // that ends before it.
      if (r.e - w < kMinInterval) continue;
      seg.S = w;
      seg.Start = w == r.s ? r.start
                           : format(T("odhad příchodu %s (obvyklý) – %s v %s"),
                                    format("%d:%02d", arrival / 60, arrival % 60), r.start,
                                    dayMonthClock(r.s));
    }
    out.push_back(std::move(seg));
  }
  return out;
}

}  // namespace tallox

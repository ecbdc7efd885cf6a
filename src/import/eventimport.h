#pragma once
// Reconstruction of past work from power events: the intervals during which
// the PC ran, each with how it began and how it ended.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "import/powerlog.h"
#include "store/segments.h"

namespace tallox {

// One reconstructed interval: a segment of the source "import" (no project)
// with the texts that say how it began and how it ended.
struct ImpSeg : Seg {
  std::string Start;
  std::string End;
};

// The time of the latest log record strictly between a and b, or 0
// (PowerEventSource::lastEventBetween).
using LastEventFn = std::function<int64_t(int64_t a, int64_t b)>;

// The shortest interval kept, and how close an on point must follow the
// start of the open interval to join it.
inline constexpr int64_t kMinInterval = 120;
inline constexpr int64_t kJoinWithin = 300;

// Turns power events (in any order) into running intervals, in time order:
//  1. the events sorted by time, stable;
//  2. a timeline of on and off points: a resume event adds an off point at
//     its reported sleep ("uspání") and an on point at its wake, unattended
//     for a wake by a device (WakeSourceType "5"); a start after a restart
//     that the system requested (the last shutdown request named an "NT …"
//     or "SYSTEM" account) is unattended too;
//  3. on points strictly inside a reported sleep dropped;
//  4. points paired into intervals: an on point within 300 s of the open
//     interval's start joins it; one later ends it at the last log record
//     before it (lastEvent, asked for (start, on point − 30)) or drops it
//     when there is none; an off point ends it; times after `now` end at
//     now ("teď (stále běží)"); intervals under 120 s are dropped;
//  5. the usual arrival: the median (upper middle) local clock minute of
//     the attended starts between 04:00 and 10:59 on working days, else 7:00;
//  6. unattended intervals start no earlier than the usual arrival of their
//     end's day, and are dropped when less than 120 s remains.
// Pure apart from the calls of lastEvent (which may be empty: no estimate).
std::vector<ImpSeg> buildFromEventsDetailed(const std::vector<RawEvent>& events,
                                            const LastEventFn& lastEvent, int64_t now);

}  // namespace tallox

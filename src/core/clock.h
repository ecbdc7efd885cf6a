#pragma once
// The process clock: the one source of "now" for the whole program. Every
// reader of the current time (the tracker, the endpoints, the store, the
// reports, the logs) goes through nowUnix or nowUnixMillis, which any thread
// may call at any time.
//
// It reads the system's wall clock, shifted by an offset that is zero unless
// a test moved the clock (setClockNow): a moved clock starts at the given
// instant and runs on with the wall clock's elapsed time, so periodic work
// still advances and a wall-clock jump still shows. Monotonic timers (sleeps,
// time-outs, tick periods) use std::chrono::steady_clock instead.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace tallox {

// Current Unix time in seconds.
int64_t nowUnix();

// Current Unix time in milliseconds.
int64_t nowUnixMillis();

using ClockFn = std::function<int64_t()>;

// Moves the process clock so that it reads `unixMillis` at this moment; from
// there it runs on with real elapsed time. Safe while other threads read it.
void setClockNow(int64_t unixMillis);

// Returns the process clock to the wall clock.
void resetClock();

// Milliseconds by which the process clock is ahead of the wall clock (0
// unless it was moved).
int64_t clockShiftMillis();

// Parses an instant given as Unix seconds ("1793051970") or as a local
// date-time of the process zone, "YYYY-MM-DDTHH:MM" or "YYYY-MM-DDTHH:MM:SS"
// (a blank may stand for the T). A local time that occurs twice (the hour
// repeated when summer time ends) is its first occurrence. Fails on any
// other form, on a date or time that does not exist in the calendar, and on
// a local time that the zone skips (when summer time begins).
Result<int64_t> parseClockInstant(std::string_view text);

}  // namespace tallox

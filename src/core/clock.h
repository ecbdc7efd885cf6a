#pragma once
// A replaceable source of the current time, so that time-driven code can be
// tested without waiting.
#include <cstdint>
#include <functional>

namespace tallox {

// Current Unix time in seconds.
int64_t nowUnix();

// Current Unix time in milliseconds.
int64_t nowUnixMillis();

using ClockFn = std::function<int64_t()>;

}  // namespace tallox

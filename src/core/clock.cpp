#include "core/clock.h"

#include <atomic>
#include <chrono>
#include <string>

#include "core/format.h"
#include "core/localtime.h"

namespace tallox {

namespace {

// One word, so that a reader never sees half of a change.
std::atomic<int64_t> shiftMillis{0};

int64_t wallMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Reads n digits at s[from…]; false unless all are digits.
bool digitsAt(std::string_view s, size_t from, size_t n, int& out) {
  if (from + n > s.size()) return false;
  int v = 0;
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

bool sameWallTime(const LocalTime& lt, const LocalDate& d, int hour, int minute, int second) {
  return lt.date == d && lt.hour == hour && lt.minute == minute && lt.second == second;
}

}  // namespace

int64_t nowUnixMillis() {
  // the shift before the wall clock: a reader that sees a new shift reads the
  // wall clock after the writer did, so it never reads before the new instant
  const int64_t shift = shiftMillis.load(std::memory_order_acquire);
  return wallMillis() + shift;
}

int64_t nowUnix() {
  return nowUnixMillis() / 1000;
}

void setClockNow(int64_t unixMillis) {
  shiftMillis.store(unixMillis - wallMillis(), std::memory_order_release);
}

void resetClock() {
  shiftMillis.store(0, std::memory_order_release);
}

int64_t clockShiftMillis() {
  return shiftMillis.load(std::memory_order_relaxed);
}

Result<int64_t> parseClockInstant(std::string_view text) {
  auto bad = [&] {
    return fail(format("expected Unix seconds or a local YYYY-MM-DDTHH:MM[:SS], got %q",
                       std::string(text)));
  };
  if (text.empty()) return bad();
  if (text.find_first_not_of("0123456789") == std::string_view::npos) {
    if (text.size() > 12) return bad();
    return std::stoll(std::string(text));
  }
  // YYYY-MM-DDTHH:MM[:SS]
  if (text.size() != 16 && text.size() != 19) return bad();
  auto date = parseDateKey(text.substr(0, 10));
  int hour = 0, minute = 0, second = 0;
  if (!date || (text[10] != 'T' && text[10] != ' ') || !digitsAt(text, 11, 2, hour) ||
      text[13] != ':' || !digitsAt(text, 14, 2, minute)) {
    return bad();
  }
  if (text.size() == 19 && (text[16] != ':' || !digitsAt(text, 17, 2, second))) return bad();
  if (hour > 23 || minute > 59 || second > 59) return bad();
  int64_t t = localInstant(date->year, date->month, date->day, hour, minute, second);
  if (!sameWallTime(localTime(t), *date, hour, minute, second)) {
    return fail(
        format("%s does not exist in the local zone (the clock skips it)", std::string(text)));
  }
  // the repeated hour at the end of summer time: its first occurrence
  if (sameWallTime(localTime(t - 3600), *date, hour, minute, second)) t -= 3600;
  return t;
}

}  // namespace tallox

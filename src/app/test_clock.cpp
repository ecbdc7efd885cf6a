// The clock pin of test builds. This unit is the only code that reads
// TALLOX_TEST_NOW, and only when built with the CMake option
// TALLOX_TEST_CLOCK; every other build compiles the empty form.
#include <cstdlib>

#include "app/app.h"
#include "core/clock.h"
#include "core/format.h"

namespace tallox {

Error startTestClock() {
#if TALLOX_TEST_CLOCK
  const char* pin = std::getenv("TALLOX_TEST_NOW");
  if (!pin || !*pin) return {};
  auto at = parseClockInstant(pin);
  if (!at) return Error(format("TALLOX_TEST_NOW: %s", at.error().message()));
  setClockNow(*at * 1000);
#endif
  return {};
}

}  // namespace tallox

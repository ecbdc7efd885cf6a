// Before any test of a cross-built binary runs: the C runtime follows the time
// zone of Windows, which Wine sets from the TZ of the test's environment.
#include <stdlib.h>
#include <time.h>

namespace {
struct DropTz {
  DropTz() {
    _putenv("TZ=");
    _tzset();
  }
} dropTz;
}  // namespace

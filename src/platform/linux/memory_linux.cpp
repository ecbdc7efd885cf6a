// glibc's allocator: one arena per core instead of eight per core.
#include <malloc.h>
#include <unistd.h>

#include "platform/memory.h"

namespace tallox::platform {

void tuneAllocator() {
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  ::mallopt(M_ARENA_MAX, cores > 0 ? static_cast<int>(cores) : 1);
}

}  // namespace tallox::platform

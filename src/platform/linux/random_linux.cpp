/*
 * Fills a buffer from the kernel's random source with getrandom, repeating after short reads and
 * interruptions until all n bytes are written.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "core/format.h"
#include "platform/random.h"

namespace tallox::platform {

Error randomBytes(void* buf, size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  size_t off = 0;
  while (off < n) {
    ssize_t got = ::getrandom(out + off, n - off, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(format("getrandom: %s", std::strerror(errno)));
    }
    off += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace tallox::platform

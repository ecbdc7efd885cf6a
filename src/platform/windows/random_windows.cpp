/*
 * Fills a buffer with bytes from the system's preferred random generator through BCrypt, chunk by
 * chunk.
 */
#include "platform/windows/win_util.h"
// after windows.h
#include <bcrypt.h>

#include "core/format.h"
#include "platform/random.h"

namespace tallox::platform {

Error randomBytes(void* buf, size_t n) {
  auto* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    // The length parameter is a ULONG, so at most 1 GiB goes per call; 3 GiB takes three calls.
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
    NTSTATUS st = BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return Error(format("BCryptGenRandom: status 0x%08X", static_cast<uint32_t>(st)));
    out += chunk;
    n -= chunk;
  }
  return {};
}

}  // namespace tallox::platform

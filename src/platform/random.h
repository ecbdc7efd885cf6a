#pragma once
// The operating system's cryptographic random source.
#include <cstddef>

#include "core/result.h"

namespace tallox::platform {

// Fills buf with n random bytes from the system's cryptographic source,
// waiting until it is seeded. Errors: the system's.
Error randomBytes(void* buf, size_t n);

}  // namespace tallox::platform

// The Windows heap serves all threads from one heap with its low-fragmentation
// front end: nothing to set.
#include "platform/memory.h"

namespace tallox::platform {

void tuneAllocator() {}

}  // namespace tallox::platform

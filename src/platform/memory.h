#pragma once
// How the process keeps the memory it allocates.

namespace tallox::platform {

// Lets the allocator keep at most one heap per processor core, whatever the
// number of threads: the server's threads allocate briefly for each answer,
// and a heap of their own each would stay with the process. Call at the
// start, before other threads run.
void tuneAllocator();

}  // namespace tallox::platform

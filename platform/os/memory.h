// Allocator tuning for work that holds large, short-lived buffers.
#pragma once

#include <cstddef>

namespace vexactl::platform {

// Asks the allocator to give large freed buffers (over `thresholdBytes`) back to the system
// at once instead of keeping them in its heaps, so that peak memory reflects what is really
// in use. Affects the whole process; a no-op where the allocator offers no such setting.
void returnLargeBuffersPromptly(unsigned long thresholdBytes);

// Gives the pages of memory freed so far back to the system, for a phase of work that leaves
// much freed memory behind it (read buffers, finished workers' records) before the next
// grows. A no-op where the allocator offers no such call.
void releaseFreedMemory();

// Asks the system to back the `bytes` bytes at `p` with huge pages where it can, so that a
// large buffer filled front to back takes one page fault per huge page rather than one per
// page. Pages not yet touched stay unbacked. A no-op where the system offers no such advice.
void preferHugePages(void* p, std::size_t bytes);

}  // namespace vexactl::platform

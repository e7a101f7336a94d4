// POSIX side of the allocator tuning: glibc serves allocations above the mmap threshold with
// their own mappings, which free() unmaps. Setting the threshold also stops glibc from raising
// it after each large free, which would move later large buffers into heaps it keeps.
#include "platform/memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vexactl::platform {

void returnLargeBuffersPromptly(unsigned long thresholdBytes) {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(thresholdBytes));
#else
  (void)thresholdBytes;
#endif
}

}  // namespace vexactl::platform

// POSIX side of the allocator tuning: glibc serves allocations above the mmap threshold with
// their own mappings, which free() unmaps. Setting the threshold also stops glibc from raising
// it after each large free, which would move later large buffers into heaps it keeps.
#include "platform/os/memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vexactl::platform {

void returnLargeBuffersPromptly(unsigned long thresholdBytes) {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(thresholdBytes));
#else
  (void)thresholdBytes;
#endif
}

void releaseFreedMemory() {
#if defined(__GLIBC__)
  (void)::malloc_trim(0);
#endif
}

void preferHugePages(void* p, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  // The advice takes whole pages; the first and last partial pages of the buffer are left out.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  // Advice only; a kernel without huge pages refuses it and nothing changes.
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

}  // namespace vexactl::platform

// Windows side of the allocator tuning. The process heap already serves blocks above its
// virtual-allocation threshold (about 512 KiB on 64-bit systems) with their own allocations and
// releases them to the system when they are freed, and offers no setting to move that
// threshold, so there is nothing to tune.
#include "platform/os/memory.h"

namespace vexactl::platform {

void returnLargeBuffersPromptly(unsigned long thresholdBytes) { (void)thresholdBytes; }

// The process heap gives large freed blocks back by itself (see above).
void releaseFreedMemory() {}

// Large pages on Windows need a privilege that ordinary processes lack; nothing to advise.
void preferHugePages(void* p, std::size_t bytes) {
  (void)p;
  (void)bytes;
}

}  // namespace vexactl::platform

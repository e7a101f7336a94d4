// Allocator tuning for work that holds large, short-lived buffers.
#pragma once

namespace vexactl::platform {

// Asks the allocator to give large freed buffers (over `thresholdBytes`) back to the system
// at once instead of keeping them in its heaps, so that peak memory reflects what is really
// in use. Affects the whole process; a no-op where the allocator offers no such setting.
void returnLargeBuffersPromptly(unsigned long thresholdBytes);

}  // namespace vexactl::platform

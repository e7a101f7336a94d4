// Windows side of the worker pool: how many processors the process may run on, from its
// affinity mask; all of them when the mask cannot be read.
#include "platform/concurrency/worker_pool.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

namespace vexactl::platform {

unsigned hardwareThreads() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vexactl::platform

// POSIX side of the worker pool: how many processors the process may run on. Where the
// system keeps an affinity mask (Linux), the processors in it; elsewhere all of them.
#include "platform/concurrency/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace vexactl::platform {

unsigned hardwareThreads() {
#if defined(CPU_COUNT)
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vexactl::platform

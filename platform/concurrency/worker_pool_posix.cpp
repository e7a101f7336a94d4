// POSIX side of the worker pool: how many processors the process may run on. Where the
// system keeps an affinity mask (Linux), the processors in it; elsewhere all of them; and no
// more than a cgroup CPU quota (a container's CPU limit) lets it keep busy.
#include "platform/concurrency/cpu_limit.h"
#include "platform/concurrency/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <optional>
#include <thread>

namespace vexactl::platform {

namespace {

unsigned affinityCPUs() {
#if defined(CPU_COUNT)
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned hardwareThreads() {
  // More threads than the quota allows only take turns at the quota, each pause as long as
  // the rest of the quota's period.
  // The quota is read once per process: its files take tens of microseconds to read, and a
  // process's group and its quota do not change under a running command.
  static const std::optional<unsigned> quota = cgroupCPULimit("/");
  unsigned cpus = affinityCPUs();
  if (quota) cpus = std::min(cpus, *quota);
  return std::max(1u, cpus);
}

}  // namespace vexactl::platform

// How many CPUs a Linux control group's CPU quota lets this process keep busy, read from the
// cgroup files (v2 `cpu.max`, v1 `cpu.cfs_quota_us` and `cpu.cfs_period_us`) of the process's
// own group and of its parents, below a root a test can point at a fake tree.
#pragma once

#include <optional>
#include <string>

namespace vexactl::platform {

// The smallest quota of the process's cgroup and its parents in CPUs, rounded up and at least
// 1, with the files read below `root` ("/" for the system's own: `root`/proc/self/cgroup,
// `root`/proc/self/mountinfo and the cgroup mounts it names). No quota, or files that are
// missing or cannot be read, give nothing: no limit.
std::optional<unsigned> cgroupCPULimit(const std::string& root);

}  // namespace vexactl::platform

/*
 * Builds small fake filesystem trees and checks the CPU count that cgroupCPULimit derives from
 * them. Each tree lives in a ScratchDir whose path is passed as the root, so /proc and /sys paths
 * resolve below it. The group's path comes from proc/self/cgroup, the hierarchy's place from
 * proc/self/mountinfo, and the quota files lie where the two combine. A result of nullopt means
 * that no usable quota was found.
 */
#include "platform/concurrency/cpu_limit.h"

#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

// In a mountinfo line the fourth field is the part of the hierarchy that is mounted and the fifth
// is where; the filesystem type follows the lone dash. The final newline matters because some
// cases join two of these lines.
constexpr const char* kV2Mount =
    "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
// Both v1 mounts have the type cgroup, so only the options at the end (cpu,cpuacct or memory) tell
// which controller a mount carries.
constexpr const char* kV1CPUMount =
    "34 25 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:9 - cgroup cgroup rw,cpu,cpuacct\n";
constexpr const char* kV1MemoryMount =
    "35 25 0:31 / /sys/fs/cgroup/memory rw,nosuid shared:10 - cgroup cgroup rw,memory\n";

// The expected count is quota divided by period, rounded up: 150000/100000 gives 2 and
// 20000/100000 gives 1. With nested groups the smallest quota wins, so 8, 2 and 4 CPUs from top to
// bottom give 2.
TEST(CgroupCPULimit, ReadsTheQuotaOfTheProcesssGroupAndItsParents) {
  struct Case {
    std::string name;
    // A path left out of the map does not exist in the tree, which is how the cases for missing
    // files are expressed.
    std::map<std::string, std::string> files;  // below the fake root
    std::optional<unsigned> want;
  };
  // Must match the mount point in kV1CPUMount, without the leading slash since the keys are
  // relative to the scratch directory.
  const std::string v1Dir = "sys/fs/cgroup/cpu,cpuacct/";
  // Where the mount shows /kubepods/pod1 as its top, that prefix is dropped from the group's path,
  // leaving ctr below the mount point; its period of 50000 also makes 100000 mean 2 CPUs.
  const std::vector<Case> cases = {
      {"v2 quota",
       {{"proc/self/cgroup", "0::/app.slice/job\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/app.slice/job/cpu.max", "200000 100000\n"}},
       2u},
      {"v2 max",
       {{"proc/self/cgroup", "0::/app.slice/job\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/app.slice/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 fraction rounds up",
       {{"proc/self/cgroup", "0::/job\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
       2u},
      {"v2 less than one CPU gives one",
       {{"proc/self/cgroup", "0::/job\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/job/cpu.max", "20000 100000\n"}},
       1u},
      {"v2 parent's quota under a child without one",
       {{"proc/self/cgroup", "0::/pod/ctr\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/pod/cpu.max", "300000 100000\n"},
        {"sys/fs/cgroup/pod/ctr/cpu.max", "max 100000\n"}},
       3u},
      {"v2 smallest of nested quotas",
       {{"proc/self/cgroup", "0::/pod/ctr\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/cpu.max", "800000 100000\n"},
        {"sys/fs/cgroup/pod/cpu.max", "200000 100000\n"},
        {"sys/fs/cgroup/pod/ctr/cpu.max", "400000 100000\n"}},
       2u},
      {"v2 mount showing the group as its top",
       {{"proc/self/cgroup", "0::/kubepods/pod1/ctr\n"},
        {"proc/self/mountinfo",
         "30 24 0:26 /kubepods/pod1 /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/ctr/cpu.max", "100000 50000\n"}},
       2u},
      {"v2 elsewhere than the usual place",
       {{"proc/self/cgroup", "0::/job\n"},
        {"proc/self/mountinfo", "30 24 0:26 / /run/cg rw shared:4 - cgroup2 none rw\n"},
        {"run/cg/job/cpu.max", "300000 100000\n"}},
       3u},
      {"v2 without mountinfo: the usual place",
       {{"proc/self/cgroup", "0::/job\n"}, {"sys/fs/cgroup/job/cpu.max", "100000 100000\n"}},
       1u},
      {"v1 quota",
       {{"proc/self/cgroup", "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/\n"},
        {"proc/self/mountinfo", std::string(kV1MemoryMount) + kV1CPUMount},
        {v1Dir + "docker/abc/cpu.cfs_quota_us", "250000\n"},
        {v1Dir + "docker/abc/cpu.cfs_period_us", "100000\n"}},
       3u},
      {"v1 quota -1 is none",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/docker/abc\n"},
        {"proc/self/mountinfo", kV1CPUMount},
        {v1Dir + "docker/abc/cpu.cfs_quota_us", "-1\n"},
        {v1Dir + "docker/abc/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 parent's quota",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/docker/abc\n"},
        {"proc/self/mountinfo", kV1CPUMount},
        {v1Dir + "docker/cpu.cfs_quota_us", "400000\n"},
        {v1Dir + "docker/cpu.cfs_period_us", "100000\n"},
        {v1Dir + "docker/abc/cpu.cfs_quota_us", "-1\n"},
        {v1Dir + "docker/abc/cpu.cfs_period_us", "100000\n"}},
       4u},
      {"v1 beside an empty v2 hierarchy",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/ci\n0::/ci\n"},
        {"proc/self/mountinfo", std::string(kV1CPUMount) + kV2Mount},
        {v1Dir + "ci/cpu.cfs_quota_us", "200000\n"},
        {v1Dir + "ci/cpu.cfs_period_us", "100000\n"}},
       2u},
      {"no cgroup file", {{"proc/self/mountinfo", kV2Mount}}, std::nullopt},
      {"no quota file",
       {{"proc/self/cgroup", "0::/job\n"}, {"proc/self/mountinfo", kV2Mount}},
       std::nullopt},
      {"v1 period missing",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/ci\n"},
        {"proc/self/mountinfo", kV1CPUMount},
        {v1Dir + "ci/cpu.cfs_quota_us", "200000\n"}},
       std::nullopt},
      {"garbled quota",
       {{"proc/self/cgroup", "0::/job\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/job/cpu.max", "lots 100000\n"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps one case's quota files from being found by the next.
    ScratchDir dir;
    for (const auto& [path, content] : c.files) dir.write(path, content);
    EXPECT_EQ(cgroupCPULimit(dir.path()), c.want);
  }
}

// A quota file that cannot be read is no limit, and the group's parents still count.
TEST(CgroupCPULimit, UnreadableQuotaFileIsNoLimit) {
  ScratchDir dir;
  dir.write("proc/self/cgroup", "0::/pod/ctr\n");
  dir.write("proc/self/mountinfo", kV2Mount);
  // A directory in place of the file exists but cannot be read as one, even by root, for whom
  // removed permission bits would not help.
  std::filesystem::create_directories(dir.file("sys/fs/cgroup/pod/ctr/cpu.max"));
  EXPECT_EQ(cgroupCPULimit(dir.path()), std::nullopt);
  dir.write("sys/fs/cgroup/pod/cpu.max", "500000 100000\n");
  // The same tree now yields the parent's 500000/100000, and the trailing slash shows that the
  // root may be given either way.
  EXPECT_EQ(cgroupCPULimit(dir.path() + "/"), 5u);
}

}  // namespace
}  // namespace vexactl::platform

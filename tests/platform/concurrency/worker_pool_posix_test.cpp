#include "platform/concurrency/worker_pool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace vexactl::platform {
namespace {

#if defined(CPU_COUNT)
// A process held to some processors (taskset, a container's cpuset) starts as many workers as
// it may run on, not one for every processor of the machine.
TEST(HardwareThreads, CountsTheProcessorsTheProcessMayRunOn) {
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(hardwareThreads(), static_cast<unsigned>(CPU_COUNT(&before)));
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  unsigned held = hardwareThreads();
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_EQ(held, 1u);
  EXPECT_LE(hardwareThreads(), std::max(1u, std::thread::hardware_concurrency()));
}
#endif

}  // namespace
}  // namespace vexactl::platform

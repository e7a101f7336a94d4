// The program's time source: the steady clock's time, and pauses that last their full length
// unless the context ends.
#include "platform/concurrency/time_source.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vexactl::platform {
namespace {

using namespace std::chrono_literals;

TEST(SteadyTime, ReadsTheSteadyClockAndPausesUnlessTheContextEnded) {
  TimeSource& time = steadyTime();
  auto before = Clock::now();
  auto read = time.now();
  EXPECT_GE(read, before);
  EXPECT_LE(read, Clock::now());

  auto start = Clock::now();
  EXPECT_TRUE(time.sleepFor(Context::background(), 30ms));
  EXPECT_GE(Clock::now() - start, 30ms);

  auto [ended, cancel] = Context::withCancel(Context::background());
  cancel();
  start = Clock::now();
  EXPECT_FALSE(time.sleepFor(ended, 1h));
  EXPECT_LT(Clock::now() - start, 1min) << "an ended context ends the pause at once";
}

}  // namespace
}  // namespace vexactl::platform

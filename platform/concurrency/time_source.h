// Where timed loops read the time and take their pauses: the steady clock in the program, and
// a clock of the tests' own in their place, so that a test steps through a schedule without
// waiting for it.
#pragma once

#include "platform/concurrency/context.h"

namespace vexactl::platform {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // The current time on this source.
  virtual Clock::time_point now() = 0;
  // Blocks until `d` has passed on this source or `ctx` has ended; true when the full pause
  // elapsed.
  virtual bool sleepFor(const Context& ctx, Clock::duration d) = 0;
};

// The steady clock, pausing through `Context::sleepFor`.
TimeSource& steadyTime();

}  // namespace vexactl::platform

// The program's time source: `Clock` itself.
#include "platform/concurrency/time_source.h"

namespace vexactl::platform {

namespace {

class SteadyTime final : public TimeSource {
 public:
  Clock::time_point now() override { return Clock::now(); }
  bool sleepFor(const Context& ctx, Clock::duration d) override { return ctx.sleepFor(d); }
};

}  // namespace

TimeSource& steadyTime() {
  static SteadyTime time;
  return time;
}

}  // namespace vexactl::platform

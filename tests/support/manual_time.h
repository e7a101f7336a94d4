// A time source that moves only when the code under test pauses: every pause is recorded and
// passes at once (unless its context has already ended), so that a test steps through a
// schedule of seconds in no time and sees exactly which pauses were asked for.
#pragma once

#include "platform/concurrency/time_source.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vexactl::testing {

class ManualTime final : public platform::TimeSource {
 public:
  using Clock = platform::Clock;

  Clock::time_point now() override {
    std::lock_guard g(mu_);
    return start_ + elapsed_;
  }

  // Moves the time on by `d`, as a pause would, and runs the hook; false when `ctx` had ended
  // before the pause or ended during it (by the hook).
  bool sleepFor(const platform::Context& ctx, Clock::duration d) override {
    if (ctx.done()) return false;
    std::function<void(Clock::duration)> hook;
    Clock::duration at;
    {
      std::lock_guard g(mu_);
      pauses_.push_back(d);
      elapsed_ += d;
      at = elapsed_;
      hook = hook_;
    }
    if (hook) hook(at);
    return !ctx.done();
  }

  // Moves the time on by `d` without a pause.
  void advance(Clock::duration d) {
    std::lock_guard g(mu_);
    elapsed_ += d;
  }

  // How far the time has moved since this source was made.
  Clock::duration elapsed() {
    std::lock_guard g(mu_);
    return elapsed_;
  }

  // Every pause asked for so far, in order.
  std::vector<Clock::duration> pauses() {
    std::lock_guard g(mu_);
    return pauses_;
  }

  void clearPauses() {
    std::lock_guard g(mu_);
    pauses_.clear();
  }

  // Runs `hook` after each pause with the time elapsed then, on the pausing thread; a test
  // ends its context from here at a point of its choosing.
  void onPause(std::function<void(Clock::duration)> hook) {
    std::lock_guard g(mu_);
    hook_ = std::move(hook);
  }

 private:
  std::mutex mu_;
  // Any fixed point serves: the code under test only ever subtracts times of this source.
  Clock::time_point start_ = Clock::time_point(std::chrono::hours(1));
  Clock::duration elapsed_{0};
  std::vector<Clock::duration> pauses_;
  std::function<void(Clock::duration)> hook_;
};

}  // namespace vexactl::testing

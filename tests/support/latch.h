// A one-shot countdown that threads wait on, built on a mutex and a condition variable.
//
// Tests use it in place of std::latch: the Windows build's C++ runtime implements std::latch
// (and std::barrier, the semaphores and std::atomic<T>::wait) with a wait that can miss its
// wake-up: a waiter that has just seen the old count blocks for good when the last count_down
// lands between its look and its sleep, because the notifying side does not take the waiter's
// mutex. Here the count is read and changed under the one mutex the waiters sleep on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace vexactl {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // Takes `n` from the count; the last one wakes every waiter.
  void count_down(std::ptrdiff_t n = 1) {
    std::lock_guard lock(mu_);
    count_ -= n;
    if (count_ <= 0) cv_.notify_all();
  }
  // Blocks until the count has reached zero.
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::ptrdiff_t count_;
};

}  // namespace vexactl

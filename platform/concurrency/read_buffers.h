// Read buffers shared by the workers of a pool: a job takes one, reads files into it and gives
// it back, so the buffers grow to the largest file read once rather than once per job.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vexactl::platform {

// Idle buffers, safe to take from and give back to from any thread. At most one per worker is
// ever out. Not thread_local buffers: on Windows a thread's storage can be released before its
// destructors run, freeing a stale pointer at thread exit.
class ReadBuffers {
 public:
  // The idle buffer with the most room, so that a large file meets one that holds it; an
  // empty one when none is idle.
  std::string take() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return {};
    auto it = std::max_element(idle_.begin(), idle_.end(), [](const auto& x, const auto& y) {
      return x.capacity() < y.capacity();
    });
    std::string b = std::move(*it);
    idle_.erase(it);
    return b;
  }
  // Keeps `b` (its capacity) for a later `take`.
  void give(std::string b) {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(b));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> idle_;
};

}  // namespace vexactl::platform

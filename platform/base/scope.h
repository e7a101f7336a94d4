// Scoped clean-up: run a function when a scope is left, on every path out of it. Used for
// context cancel functions, signal handling that must be undone and temporary files.
#pragma once

#include <utility>

namespace vexactl::platform {

// Calls its function once, when it goes out of scope (unless `dismiss`ed).
template <typename F>
class ScopeExit {
 public:
  // Runs `f` at the end of the enclosing scope.
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (armed_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  // Keeps the function from running.
  void dismiss() { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace vexactl::platform

#define VEXACTL_CONCAT_INNER(a, b) a##b
#define VEXACTL_CONCAT(a, b) VEXACTL_CONCAT_INNER(a, b)

// DEFER(statement;) runs the statement when the enclosing scope ends, on every path.
#define DEFER(...) \
  ::vexactl::platform::ScopeExit VEXACTL_CONCAT(deferred_, __LINE__)([&]() { __VA_ARGS__; })

// Cancellation: a context is a shared handle that ends when cancelled, when its deadline
// passes, or when its parent ends. Pauses and polls wait on it so that tests and Ctrl-C can
// cut them short.
#pragma once

#include "platform/base/error.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace vexactl::platform {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // A context that never ends.
  static Context background();
  // A child of `parent` and the function that cancels it (idempotent, thread-safe).
  static std::pair<Context, std::function<void()>> withCancel(const Context& parent);
  // A child of `parent` that also ends at `deadline` (or its parent's, whichever is first).
  static std::pair<Context, std::function<void()>> withDeadline(const Context& parent,
                                                                Clock::time_point deadline);
  static std::pair<Context, std::function<void()>> withTimeout(const Context& parent,
                                                               Clock::duration timeout);

  // True once the context has ended for any reason.
  bool done() const;
  // Why it ended: `errCancelled()` or `errDeadlineExceeded()`; nothing while it is live.
  std::optional<Error> err() const;
  // The earliest deadline along the chain, if any.
  std::optional<Clock::time_point> deadline() const;
  // Blocks for `d` or until the context ends; true when the full pause elapsed.
  bool sleepFor(Clock::duration d) const;
  // Blocks until the context ends (never returns for `background()`).
  void wait() const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s);
  std::shared_ptr<State> state_;
};

// A context that ends on SIGINT or SIGTERM, and a function that stops this handling again
// (the signals then take their default effect).
std::pair<Context, std::function<void()>> signalContext();

// Which request ended the contexts of `signalContext`.
enum class SignalRequest { None, Interrupt, Terminate };
// The latest request heard since the process started (`None` before any).
SignalRequest lastSignalRequest();

}  // namespace vexactl::platform

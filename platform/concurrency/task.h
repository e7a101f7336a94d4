// Tasks: a function run on a thread of its own under a cancellable context. The task owns the
// thread: its destructor cancels and joins it, so no thread outlives the object that started
// it, and an exception escaping the function becomes an error value.
#pragma once

#include "platform/base/error.h"
#include "platform/concurrency/context.h"

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vexactl::platform {

class Task {
 public:
  using Body = std::function<Result<void>(const Context&)>;

  // Starts `body` on a new thread with a child of `parent` that `cancel` ends.
  Task(const Context& parent, Body body);
  // Cancels the task and waits for it.
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Ends the task's context; the body sees it through the context it was given. Idempotent.
  void cancel();
  // Waits for the body to return and gives its result; later calls give the same result.
  Result<void> wait();
  // `cancel`, then `wait`.
  Result<void> stop();

 private:
  Context ctx_ = Context::background();
  std::function<void()> cancel_;
  std::shared_ptr<Result<void>> result_;
  std::thread thread_;
  std::optional<Result<void>> joined_;
};

// Runs `f` and turns an exception escaping it (an allocation failure, say) into an error
// saying `what` failed; for code that runs on threads of its own.
Result<void> runGuarded(const char* what, const std::function<Result<void>()>& f);

}  // namespace vexactl::platform

// Tasks on threads of their own, joined by their owner on every path.
#include "platform/concurrency/task.h"

#include <exception>
#include <new>
#include <utility>

namespace vexactl::platform {

Result<void> runGuarded(const char* what, const std::function<Result<void>()>& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return fail(errorf("{}: out of memory", what));
  } catch (const std::exception& e) {
    return fail(errorf("{}: {}", what, e.what()));
  } catch (...) {
    return fail(errorf("{}: unknown failure", what));
  }
}

Task::Task(const Context& parent, Body body) : result_(std::make_shared<Result<void>>()) {
  auto [ctx, cancel] = Context::withCancel(parent);
  ctx_ = ctx;
  cancel_ = std::move(cancel);
  // The thread writes only its own result slot, which `wait` reads after the join.
  thread_ = std::thread([result = result_, ctx = ctx_, body = std::move(body)]() {
    *result = runGuarded("task", [&] { return body(ctx); });
  });
}

Task::~Task() { (void)stop(); }

void Task::cancel() { cancel_(); }

Result<void> Task::wait() {
  if (!joined_) {
    if (thread_.joinable()) thread_.join();
    joined_ = *result_;
    // The context's bookkeeping in its parent goes with it.
    cancel_();
  }
  return *joined_;
}

Result<void> Task::stop() {
  cancel();
  return wait();
}

}  // namespace vexactl::platform

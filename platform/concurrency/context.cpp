// Contexts form a tree: cancelling a node cancels its live children; deadlines are checked
// lazily against the clock, so no timer thread is needed.
#include "platform/concurrency/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vexactl::platform {

// Holds the shared state behind context handles and derives, queries and waits on it. A parent
// refers to its children weakly and a child copies its parent's deadline and error at creation, so
// neither keeps the other alive. Queries and waits go through `currentErr` under `mu`. A passed
// deadline is not stored and notifies nobody, so waiters bound their own sleep by it.
struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Error> err;  // set once when cancelled explicitly or by the parent
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;

  void cancel(const Error& why) {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      // Taking the list out lets the children be cancelled after `mu` is released, so no thread
      // holds a parent's lock while taking a child's.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->cancel(why);
    }
  }

  // Caller holds `mu`.
  std::optional<Error> currentErr() const {
    // A stored error wins over a passed deadline.
    if (err) return err;
    if (deadline && Clock::now() >= *deadline) return errDeadlineExceeded();
    return std::nullopt;
  }
};

Context::Context(std::shared_ptr<State> s) : state_(std::move(s)) {}

Context Context::background() {
  static const auto root = std::make_shared<State>();
  return Context(root);
}

std::pair<Context, std::function<void()>> Context::withCancel(const Context& parent) {
  return withDeadline(parent, Clock::time_point::max());
}

std::pair<Context, std::function<void()>> Context::withDeadline(const Context& parent,
                                                                Clock::time_point deadline) {
  auto child = std::make_shared<State>();
  std::optional<Clock::time_point> inherited;
  std::optional<Error> parentErr;
  {
    // Reading `err` and registering the child under one lock leaves no gap: a concurrent `cancel`
    // either finds the child in the list or has left an error for it to copy.
    std::lock_guard lock(parent.state_->mu);
    inherited = parent.state_->deadline;
    parentErr = parent.state_->err;
    if (!parentErr) {
      auto& kids = parent.state_->children;
      // Drop children that are gone so long-lived parents do not grow without bound.
      std::erase_if(kids, [](const std::weak_ptr<State>& w) { return w.expired(); });
      kids.push_back(child);
    }
  }
  if (deadline != Clock::time_point::max()) {
    // With an inherited deadline 5 s away and a requested one 8 s away, the child gets 5 s.
    child->deadline = inherited ? std::min(*inherited, deadline) : deadline;
  } else {
    child->deadline = inherited;
  }
  if (parentErr) child->err = parentErr;
  // The cancel function holds the state weakly, so it does nothing once the last handle is gone.
  std::weak_ptr<State> weak = child;
  auto cancel = [weak] {
    if (auto s = weak.lock()) s->cancel(errCancelled());
  };
  return {Context(child), cancel};
}

std::pair<Context, std::function<void()>> Context::withTimeout(const Context& parent,
                                                               Clock::duration timeout) {
  return withDeadline(parent, Clock::now() + timeout);
}

bool Context::done() const { return err().has_value(); }

std::optional<Error> Context::err() const {
  std::lock_guard lock(state_->mu);
  return state_->currentErr();
}

std::optional<Clock::time_point> Context::deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::sleepFor(Clock::duration d) const {
  auto until = Clock::now() + d;
  std::unique_lock lock(state_->mu);
  while (true) {
    // Checked before the elapsed time, so an ended context gives false even for a zero pause.
    if (state_->currentErr()) return false;
    auto now = Clock::now();
    if (now >= until) return true;
    auto wake = until;
    // For a 10 s pause with the deadline 3 s away, the wait ends at 3 s and the next pass returns
    // false.
    if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
    state_->cv.wait_until(lock, wake);
  }
}

void Context::wait() const {
  std::unique_lock lock(state_->mu);
  // Rechecking in a loop absorbs spurious wake-ups.
  while (!state_->currentErr()) {
    if (state_->deadline) {
      state_->cv.wait_until(lock, *state_->deadline);
    } else {
      state_->cv.wait(lock);
    }
  }
}

}  // namespace vexactl::platform

// Scoped clean-up, early returns and tasks: clean-up on every path, errors passed up
// unchanged, and threads that never outlive their owner.
#include "platform/concurrency/task.h"

#include "platform/base/scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>

namespace vexactl::platform {
namespace {

using namespace std::chrono_literals;

Result<int> half(int v) {
  if (v % 2 != 0) return fail(errorf("{} is odd", v));
  return v / 2;
}

// The first TRY_ASSIGN declares h and the second reuses it. 12 goes to 6 and then 3, while 6 goes
// to 3 and fails in the second step.
Result<int> quarter(int v) {
  TRY_ASSIGN(int h, half(v));
  TRY_ASSIGN(h, half(h));
  return h;
}

Result<void> checkEven(int v) {
  // Only the error matters here; TRY drops the int and carries a failure over into Result<void>.
  TRY(half(v));
  return {};
}

TEST(Try, PassesTheFirstErrorUpUnchanged) {
  EXPECT_EQ(quarter(12).value(), 3);
  ASSERT_FALSE(quarter(6));
  EXPECT_EQ(quarter(6).error().message(), "3 is odd");
  EXPECT_TRUE(checkEven(4));
  EXPECT_EQ(checkEven(5).error().message(), "5 is odd");
}

TEST(Defer, RunsOnEveryWayOut) {
  int runs = 0;
  auto early = [&](bool leave) -> Result<void> {
    // Registered before the branch, so both ways out run it once and the two calls bring the count
    // to 2.
    DEFER(++runs);
    if (leave) return fail(Error("left early"));
    return {};
  };
  EXPECT_FALSE(early(true));
  EXPECT_TRUE(early(false));
  EXPECT_EQ(runs, 2);
  {
    ScopeExit guard([&] { ++runs; });
    // A dismissed guard does nothing at the end of its scope, so the count stays at 2.
    guard.dismiss();
  }
  EXPECT_EQ(runs, 2);
}

TEST(TaskTest, ResultOfTheBodyAndCancellation) {
  Task done(Context::background(), [](const Context&) -> Result<void> { return {}; });
  EXPECT_TRUE(done.wait());
  EXPECT_TRUE(done.wait());  // the same result again, no second join

  Task failing(Context::background(),
               [](const Context&) -> Result<void> { return fail(Error("no luck")); });
  EXPECT_EQ(failing.wait().error().message(), "no luck");

  // A body that waits for its context ends when the task is stopped.
  Task waiting(Context::background(), [](const Context& ctx) -> Result<void> {
    // sleepFor returns true only after the full hour, so success from stop() shows that the pause
    // was cut short by cancellation.
    if (ctx.sleepFor(1h)) return fail(Error("not cancelled"));
    return {};
  });
  EXPECT_TRUE(waiting.stop());

  // The parent's cancellation reaches the task.
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  Task child(parent, [](const Context& ctx) -> Result<void> {
    ctx.wait();
    // err() can be dereferenced because wait() returns only once the context has ended.
    return fail(*ctx.err());
  });
  // Must come before child.wait(), since the body has no other way to end.
  cancelParent();
  EXPECT_TRUE(child.wait().error().is(errCancelled()));
}

TEST(TaskTest, DestructorCancelsAndJoins) {
  // Declared outside the inner block because the body writes to it by reference while the task is
  // being destroyed.
  std::atomic<bool> finished{false};
  {
    Task t(Context::background(), [&](const Context& ctx) -> Result<void> {
      ctx.wait();
      finished = true;
      return {};
    });
  }
  // True only if the destructor both cancelled the context, which lets the body go on, and waited
  // for the body to finish.
  EXPECT_TRUE(finished);
}

// An exception that escaped a thread's function would end the whole process, so it has to come
// back through wait() as an error.
TEST(TaskTest, ExceptionsBecomeErrors) {
  Task oom(Context::background(), [](const Context&) -> Result<void> { throw std::bad_alloc(); });
  EXPECT_EQ(oom.wait().error().message(), "task: out of memory");
  Task odd(Context::background(),
           [](const Context&) -> Result<void> { throw std::runtime_error("odd state"); });
  EXPECT_EQ(odd.wait().error().message(), "task: odd state");
}

}  // namespace
}  // namespace vexactl::platform

/*
 * Checks that errors keep their causes findable through wrapping and that the end of a context
 * reaches its descendants. The two meet in err(), which gives the reason a context ended as an
 * error that is() can match.
 */
#include "platform/base/error.h"
#include "platform/concurrency/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vexactl::platform {
namespace {

using namespace std::chrono_literals;

struct Code {
  int value;
};

TEST(ErrorTest, WrappedCausesAndPayloadsStayFindable) {
  Error base = Error::withPayload("boom", Code{7});
  Error wrapped = wrap("fetch test plan", wrap("request", base));
  EXPECT_EQ(wrapped.message(), "fetch test plan: request: boom");
  // The payload sits two wraps down, so find has to walk the chain of causes; it yields null when
  // no payload has the type.
  const Code* code = wrapped.find<Code>();
  ASSERT_TRUE(code != nullptr);
  EXPECT_EQ(code->value, 7);
  EXPECT_TRUE(wrapped.is(base));

  // Flattening into text (%v) loses the cause.
  Error flat = errorf("request failed: {}", wrapped);
  EXPECT_EQ(flat.message(), "request failed: fetch test plan: request: boom");
  EXPECT_TRUE(flat.find<Code>() == nullptr);
  EXPECT_FALSE(flat.is(base));
  EXPECT_FALSE(flat.cause().has_value());

  Error cancelled = wrap("send", errCancelled());
  EXPECT_TRUE(cancelled.is(errCancelled()));
  EXPECT_FALSE(cancelled.is(errDeadlineExceeded()));
}

TEST(ContextTest, CancelPropagatesToChildrenAndWakesSleepers) {
  auto [parent, cancel] = Context::withCancel(Context::background());
  // The hour is far longer than the test, so only the parent's cancellation can end this child.
  auto [child, cancelChild] = Context::withTimeout(parent, 1h);
  EXPECT_FALSE(child.done());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  auto start = Clock::now();
  // False means the pause was cut short. The cancel comes after about 50ms, and the 5s bound below
  // leaves room for a slow machine while still ruling out the full 10s.
  EXPECT_FALSE(child.sleepFor(10s));
  EXPECT_LT(Clock::now() - start, 5s);
  t.join();
  ASSERT_TRUE(child.err());
  EXPECT_TRUE(child.err()->is(errCancelled()));
  cancelChild();  // a second cancel is harmless

  // A child of an ended parent is born ended.
  auto [late, cancelLate] = Context::withCancel(parent);
  EXPECT_TRUE(late.done());
  cancelLate();
}

TEST(ContextTest, DeadlineEndsContextAndIsInherited) {
  // A pause well inside the deadline runs in full, however slowly the machine schedules us.
  auto [distant, cancelDistant] = Context::withTimeout(Context::background(), 1h);
  EXPECT_TRUE(distant.sleepFor(1ms));
  cancelDistant();

  auto [ctx, cancel] = Context::withTimeout(Context::background(), 60ms);
  auto [child, cancelChild] = Context::withTimeout(ctx, 1h);
  ASSERT_TRUE(child.deadline());
  // A child cannot outlast its parent: it asked for 1h but gets the parent's 60ms deadline.
  EXPECT_EQ(*child.deadline(), *ctx.deadline());
  EXPECT_FALSE(child.sleepFor(10s));
  ASSERT_TRUE(child.err());
  EXPECT_TRUE(child.err()->is(errDeadlineExceeded()));
  cancel();
  cancelChild();
}

}  // namespace
}  // namespace vexactl::platform

// The worker pool: delivery in submission order under uneven work, the bound on bytes in
// flight, exceptions and errors in jobs and deliveries, cancellation, and destruction while
// jobs are running or queued.
#include "platform/concurrency/worker_pool.h"

#include "tests/support/latch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vexactl::platform {
namespace {

using namespace std::chrono_literals;

// Records the largest value a counter reaches while threads add to it and take from it.
struct peakCounter {
  std::atomic<std::int64_t> now{0};
  std::atomic<std::int64_t> peak{0};
  void add(std::int64_t n) {
    std::int64_t v = now.fetch_add(n) + n;
    std::int64_t p = peak.load();
    while (v > p && !peak.compare_exchange_weak(p, v)) {
    }
  }
};

TEST(WorkerPool, DeliversInSubmissionOrderOnTheOwnersThread) {
  // Early jobs take longest, so later ones finish first whenever there are workers.
  for (unsigned threads : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    WorkerPool pool(Context::background(), threads);
    EXPECT_EQ(pool.threads(), threads);
    const int n = 200;
    std::vector<int> delivered;
    std::atomic<int> plainRuns{0};
    bool allOnOwner = true;
    const auto owner = std::this_thread::get_id();
    for (int i = 0; i < n; ++i) {
      auto result = std::make_shared<int>(-1);
      auto r = pool.submitOrdered(
          1,
          [i, result](const Context&) -> Result<std::uint64_t> {
            std::this_thread::sleep_for(std::chrono::microseconds((n - i) % 17 * 40));
            *result = i;
            return 1;
          },
          [&, result]() -> Result<void> {
            delivered.push_back(*result);
            allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
            return {};
          });
      ASSERT_TRUE(r) << r.error().message();
      if (i % 10 == 0) {
        ASSERT_TRUE(pool.submit([&](const Context&) -> Result<void> {
          ++plainRuns;
          return {};
        }));
      }
    }
    auto r = pool.wait();
    ASSERT_TRUE(r) << r.error().message();
    std::vector<int> want(n);
    for (int i = 0; i < n; ++i) want[i] = i;
    EXPECT_EQ(delivered, want);
    EXPECT_TRUE(allOnOwner);
    EXPECT_EQ(plainRuns.load(), n / 10);
    // The pool takes more work after a wait.
    ASSERT_TRUE(pool.submit([&](const Context&) -> Result<void> {
      ++plainRuns;
      return {};
    }));
    EXPECT_TRUE(pool.wait());
    EXPECT_EQ(plainRuns.load(), n / 10 + 1);
  }
}

TEST(WorkerPool, KeepsTheBytesInFlightWithinTheBound) {
  // The test counts what a job would hold from its start until its delivery: the job's weight
  // while it works, then its result's (a quarter of it). Deliveries are slow, so the work
  // runs ahead of them until the bound stops it.
  struct Case {
    const char* name;
    unsigned threads;
    std::uint64_t bound;
    std::vector<std::uint64_t> weights;
  };
  std::vector<std::uint64_t> mixed;
  for (int i = 0; i < 300; ++i) mixed.push_back(i % 13 == 0 ? 4000 : 40 + i % 7 * 10);
  const std::vector<Case> cases = {
      {"mixed weights", 2, 10000, mixed},
      {"mixed weights, four threads", 4, 10000, mixed},
      {"weights above the bound go alone", 2, 1000, {5000, 10, 5000, 10, 10, 5000}},
      {"no threads", 0, 1000, mixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool(Context::background(), c.threads, c.bound);
    peakCounter held;
    std::int64_t heaviest = 0;
    std::size_t delivered = 0;
    for (std::uint64_t w : c.weights) {
      auto weight = static_cast<std::int64_t>(w);
      heaviest = std::max(heaviest, weight);
      auto r = pool.submitOrdered(
          w,
          [&held, weight](const Context&) -> Result<std::uint64_t> {
            held.add(weight);
            std::this_thread::sleep_for(20us);
            held.add(weight / 4 - weight);
            return static_cast<std::uint64_t>(weight / 4);
          },
          [&held, &delivered, weight]() -> Result<void> {
            std::this_thread::sleep_for(100us);
            held.add(-(weight / 4));
            ++delivered;
            return {};
          });
      ASSERT_TRUE(r) << r.error().message();
    }
    ASSERT_TRUE(pool.wait());
    EXPECT_EQ(delivered, c.weights.size());
    EXPECT_EQ(held.now.load(), 0);
    EXPECT_LE(held.peak.load(), std::max(static_cast<std::int64_t>(c.bound), heaviest));
  }
}

TEST(WorkerPool, ASlowJobDoesNotHoldBackTheJobsBehindIt) {
  // The first job runs until 30 later ones have run. They only can if the owner goes on
  // submitting while the bound has room, though the first job, not yet done, holds up every
  // delivery.
  WorkerPool pool(Context::background(), 2, 100);
  std::atomic<int> others{0};
  for (int i = 0; i < 60; ++i) {
    auto job = [i, &others](const Context& ctx) -> Result<std::uint64_t> {
      if (i > 0) {
        ++others;
        return 0;
      }
      for (int waited = 0; others.load() < 30; ++waited) {
        if (waited == 10000 || !ctx.sleepFor(1ms)) return fail(Error("held back"));
      }
      return 0;
    };
    ASSERT_TRUE(pool.submitOrdered(10, job, [] { return Result<void>(); }));
  }
  auto r = pool.wait();
  EXPECT_TRUE(r) << r.error().message();
  EXPECT_EQ(others.load(), 59);
}

TEST(WorkerPool, TurnsExceptionsAndFailuresIntoTheFirstError) {
  struct Case {
    const char* name;
    bool ordered;
    bool inDelivery;
    std::function<Result<void>()> fault;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"allocation failure in a job", false, false,
       []() -> Result<void> { throw std::bad_alloc(); }, "worker: out of memory"},
      {"allocation failure in an ordered job", true, false,
       []() -> Result<void> { throw std::bad_alloc(); }, "worker: out of memory"},
      {"exception in a delivery", true, true,
       []() -> Result<void> { throw std::runtime_error("boom"); }, "worker: boom"},
      {"error value from a job", false, false, []() -> Result<void> { return fail(Error("no")); },
       "no"},
      {"error value from a delivery", true, true,
       []() -> Result<void> { return fail(Error("no")); }, "no"},
  };
  for (unsigned threads : {0u, 2u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", threads " << threads);
      WorkerPool pool(Context::background(), threads);
      Result<void> submitted;
      if (!c.ordered) {
        submitted = pool.submit([&](const Context&) { return c.fault(); });
      } else if (c.inDelivery) {
        submitted = pool.submitOrdered(
            1, [](const Context&) -> Result<std::uint64_t> { return 0; }, c.fault);
      } else {
        submitted = pool.submitOrdered(
            1,
            [&](const Context&) -> Result<std::uint64_t> {
              TRY(c.fault());
              return 0;
            },
            []() -> Result<void> { return {}; });
      }
      // Without workers the job has run inside the call, which then gives its error.
      if (threads == 0) {
        ASSERT_FALSE(submitted);
        EXPECT_EQ(submitted.error().message(), c.want);
      }
      auto r = pool.wait();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.want);
      // The error stays: nothing more is taken.
      bool ran = false;
      auto later = pool.submit([&](const Context&) -> Result<void> {
        ran = true;
        return {};
      });
      ASSERT_FALSE(later);
      EXPECT_EQ(later.error().message(), c.want);
      EXPECT_FALSE(pool.wait());
      EXPECT_FALSE(ran);
    }
  }
}

TEST(WorkerPool, TheFirstErrorStopsFurtherWork) {
  // One worker: the jobs queued behind the failing one are dropped, never run.
  {
    WorkerPool pool(Context::background(), 1);
    std::atomic<int> runs{0};
    ASSERT_TRUE(pool.submit([](const Context&) -> Result<void> {
      std::this_thread::sleep_for(5ms);
      return fail(Error("first"));
    }));
    for (int i = 0; i < 50; ++i) {
      (void)pool.submit([&](const Context&) -> Result<void> {
        ++runs;
        return {};
      });
    }
    auto r = pool.wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "first");
    EXPECT_EQ(runs.load(), 0);
  }
  // Ordered: nothing at or after the failing job is delivered, and submitting stops. The
  // bound keeps the owner from running far ahead of the workers.
  {
    WorkerPool pool(Context::background(), 2, 10);
    const int failing = 40;
    std::vector<int> delivered;
    int submitted = 0;
    for (int i = 0; i < 10000; ++i) {
      auto r = pool.submitOrdered(
          1,
          [i](const Context&) -> Result<std::uint64_t> {
            if (i == failing) return fail(Error("item 40"));
            return 1;
          },
          [&delivered, i]() -> Result<void> {
            delivered.push_back(i);
            return {};
          });
      if (!r) {
        EXPECT_EQ(r.error().message(), "item 40");
        break;
      }
      ++submitted;
    }
    auto r = pool.wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "item 40");
    EXPECT_LE(submitted, failing + 10);
    for (std::size_t k = 0; k < delivered.size(); ++k) EXPECT_EQ(delivered[k], int(k));
    EXPECT_LT(delivered.size(), std::size_t(failing) + 1);
  }
}

TEST(WorkerPool, CancellationEndsTheWork) {
  // Two workers are held by jobs that wait for the end of the pool's context; the jobs behind
  // them must never start once it has ended.
  struct Case {
    const char* name;
    bool ordered;  // the owner is blocked on the byte bound when the end comes
    int how;       // 0: the parent is cancelled, 1: the pool is, 2: a deadline passes
    const Error* want;
  };
  const std::vector<Case> cases = {
      {"parent cancelled", false, 0, &errCancelled()},
      {"pool cancelled", false, 1, &errCancelled()},
      {"deadline", false, 2, &errDeadlineExceeded()},
      {"parent cancelled while the owner waits on the bound", true, 0, &errCancelled()},
      {"pool cancelled while the owner waits on the bound", true, 1, &errCancelled()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The deadline leaves the owner ample time to hand both workers their jobs first.
    auto [parent, cancelParent] = c.how == 2 ? Context::withTimeout(Context::background(), 500ms)
                                             : Context::withCancel(Context::background());
    WorkerPool pool(parent, 2, 2);
    std::atomic<int> later{0};
    Latch holding(2);
    auto blocking = [&holding](const Context& ctx) -> Result<std::uint64_t> {
      holding.count_down();
      ctx.wait();
      return fail(*ctx.err());
    };
    // A canceller on a thread of its own, as Ctrl-C would come, once both workers are held.
    std::thread canceller([&, how = c.how, cancel = cancelParent] {
      if (how == 2) return;
      holding.wait();
      if (how == 0) cancel();
      if (how == 1) pool.cancel();
    });
    Result<void> submitted;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pool.submitOrdered(1, blocking, [] { return Result<void>(); }));
    }
    if (c.ordered) {
      // The bound is full: this call waits until the end of the context frees it.
      submitted = pool.submitOrdered(
          1,
          [&](const Context&) -> Result<std::uint64_t> {
            ++later;
            return 0;
          },
          [] { return Result<void>(); });
      ASSERT_FALSE(submitted);
      EXPECT_TRUE(submitted.error().is(*c.want));
    } else {
      for (int i = 0; i < 20; ++i) {
        (void)pool.submit([&](const Context&) -> Result<void> {
          ++later;
          return {};
        });
      }
    }
    auto r = pool.wait();
    canceller.join();
    cancelParent();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(*c.want)) << r.error().message();
    EXPECT_EQ(later.load(), 0);
  }
}

TEST(WorkerPool, DestructionWithWorkPendingJoinsEveryThread) {
  // Jobs hold a token while they live; once the pool is gone, the running jobs have ended
  // (they were cancelled and joined) and the queued ones were dropped without running.
  auto token = std::make_shared<int>(0);
  std::atomic<int> started{0}, ended{0}, queuedRuns{0};
  {
    WorkerPool pool(Context::background(), 2);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pool.submit([&, token](const Context& ctx) -> Result<void> {
        ++started;
        ctx.wait();
        std::this_thread::sleep_for(10ms);  // still running after the cancellation
        ++ended;
        return {};
      }));
    }
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(pool.submitOrdered(
          1,
          [&, token](const Context&) -> Result<std::uint64_t> {
            ++queuedRuns;
            return 0;
          },
          [token] { return Result<void>(); }));
    }
    while (started.load() < 2) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ended.load(), 2);
  EXPECT_EQ(queuedRuns.load(), 0);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace vexactl::platform

// Interrupt and termination requests turned into cancellation. Each case runs in a child
// process (a death test) so that a signal that is not caught ends only that child; the case
// functions return the child's exit status, which tells which check failed.
#include "platform/concurrency/context.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

namespace vexactl::platform {
namespace {

using namespace std::chrono_literals;

bool endsWithin(const Context& ctx, Clock::duration limit) {
  auto until = Clock::now() + limit;
  while (!ctx.done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

int signalCancels(int sig) {
  auto [ctx, stop] = signalContext();
  if (ctx.done()) return 1;
  ::raise(sig);
  if (!endsWithin(ctx, 2s)) return 2;
  if (!ctx.err()->is(errCancelled())) return 3;
  // A second request while still handled is swallowed as well.
  ::raise(sig);
  std::this_thread::sleep_for(50ms);
  stop();
  return 7;
}

int stopThenSignal(int sig) {
  auto [ctx, stop] = signalContext();
  stop();
  stop();  // idempotent
  ::raise(sig);
  std::this_thread::sleep_for(200ms);
  return 0;  // not reached when the default effect is back
}

int earlierDispositionComesBack() {
  ::signal(SIGINT, SIG_IGN);
  auto [ctx, stop] = signalContext();
  stop();
  struct sigaction sa {};
  ::sigaction(SIGINT, nullptr, &sa);
  return sa.sa_handler == SIG_IGN ? 5 : 1;
}

int severalContextsAndRounds() {
  auto [a, stopA] = signalContext();
  auto [b, stopB] = signalContext();
  stopA();  // b still listens, so the signal is caught and cancels b only
  ::raise(SIGTERM);
  if (!endsWithin(b, 2s)) return 2;
  if (a.done()) return 3;
  stopB();
  // A new round after everything was stopped works again.
  auto [c, stopC] = signalContext();
  ::raise(SIGINT);
  if (!endsWithin(c, 2s)) return 4;
  stopC();
  return 9;
}

// Threads of this process, or -1 where the system does not list them.
// The threads of this process that have not ended. A joined thread can still be listed for a
// moment after it exited, in state Z or X, until the kernel has released it; it is not counted.
int threadCount() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/task", ec);
  if (ec) return -1;
  int n = 0;
  for (const auto& task : it) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) continue;  // gone meanwhile
    char state = stat[close + 2];
    if (state != 'Z' && state != 'X') ++n;
  }
  return n;
}

int watcherLivesWhileHandled() {
  // A first round lets a runtime that starts a helper thread with the first thread (a
  // sanitizer's) do so before the count is taken.
  auto [warm, stopWarm] = signalContext();
  stopWarm();
  int before = threadCount();
  if (before < 0) return 11;  // nothing to count with: pass
  for (int round = 0; round < 2; ++round) {
    auto [a, stopA] = signalContext();
    auto [b, stopB] = signalContext();
    if (threadCount() != before + 1) return 2;  // one watcher for all contexts
    stopA();
    if (threadCount() != before + 1) return 3;
    stopB();
    // Stopping the last one has joined the watcher, not just told it to end.
    if (threadCount() != before) return 4;
  }
  return 11;
}

class SignalContextTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SignalContextTest, InterruptAndTerminationCancel) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(_exit(signalCancels(sig)), ::testing::ExitedWithCode(7), "");
  }
}

TEST_F(SignalContextTest, StopRestoresTheEarlierEffect) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(_exit(stopThenSignal(sig)), ::testing::KilledBySignal(sig), "");
  }
  EXPECT_EXIT(_exit(earlierDispositionComesBack()), ::testing::ExitedWithCode(5), "");
}

TEST_F(SignalContextTest, SeveralContextsAndRounds) {
  EXPECT_EXIT(_exit(severalContextsAndRounds()), ::testing::ExitedWithCode(9), "");
}

TEST_F(SignalContextTest, OneWatcherJoinedWhenTheLastIsStopped) {
  EXPECT_EXIT(_exit(watcherLivesWhileHandled()), ::testing::ExitedWithCode(11), "");
}

}  // namespace
}  // namespace vexactl::platform

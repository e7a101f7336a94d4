// SIGINT and SIGTERM turned into context cancellation. The handler only writes the signal
// number into a self-pipe (async-signal-safe); a watcher task reads it and cancels every
// context handed out and not yet stopped. When the last one is stopped the previous signal
// dispositions come back and the watcher ends.
#include "platform/concurrency/signal_handling.h"
#include "platform/concurrency/task.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

namespace vexactl::platform {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr char kQuit = 0;  // not a signal number: tells the watcher to end

// The pipe is made once and never closed, so a handler still running in another thread
// while handling is switched off can never write into a reused descriptor.
int gPipe[2] = {-1, -1};

void onSignal(int sig) {
  int saved = errno;
  char b = static_cast<char>(sig);
  // A full pipe means a signal is already pending; losing this one changes nothing.
  [[maybe_unused]] auto n = ::write(gPipe[1], &b, 1);
  errno = saved;
}

// Reads signal numbers from the pipe until the quit byte. The read cannot be cut short by the
// task's context: the task is ended by the quit byte that `stopSignalHandling` writes before it
// waits for the task.
Result<void> watchPipe(const Context&) {
  while (true) {
    char b;
    ssize_t n = ::read(gPipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == kQuit) return {};
    cancelSignalContexts(b == SIGTERM ? SignalRequest::Terminate : SignalRequest::Interrupt);
  }
}

// What handling in place needs undone; used by one start or stop at a time.
struct Handling {
  struct sigaction previous[2];
  std::unique_ptr<Task> watcher;
};

Handling& handling() {
  static Handling* h = new Handling();  // never destroyed: the watcher may outlive exit
  return *h;
}

}  // namespace

bool startSignalHandling() {
  if (gPipe[0] < 0) {
    if (::pipe2(gPipe, O_CLOEXEC) != 0) return false;
    ::fcntl(gPipe[1], F_SETFL, ::fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
  }
  Handling& h = handling();
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &sa, &h.previous[i]);
  h.watcher = std::make_unique<Task>(Context::background(), watchPipe);
  return true;
}

void stopSignalHandling() {
  Handling& h = handling();
  for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &h.previous[i], nullptr);
  char q = kQuit;
  // The pipe may be full of pending signal bytes; keep trying until the quit byte is in.
  while (::write(gPipe[1], &q, 1) != 1) {
    if (errno != EAGAIN && errno != EINTR) break;
    std::this_thread::yield();
  }
  (void)h.watcher->wait();
  h.watcher.reset();
}

}  // namespace vexactl::platform

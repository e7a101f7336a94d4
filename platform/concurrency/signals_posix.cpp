// SIGINT and SIGTERM turned into context cancellation. The handler only writes the signal
// number into a self-pipe (async-signal-safe); a watcher thread reads it and cancels every
// context handed out and not yet stopped. When the last one is stopped the previous signal
// dispositions come back and the watcher ends.
#include "platform/concurrency/context.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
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

struct Hub {
  // Serialises switching handling on and off (held while the watcher is joined); `mu` only
  // guards the set of contexts, which the watcher reads.
  std::mutex lifecycle;
  std::mutex mu;
  std::map<unsigned long, std::function<void()>> cancels;
  unsigned long nextID = 0;
  struct sigaction previous[2];
  std::thread watcher;

  void watch() {
    while (true) {
      char b;
      ssize_t n = ::read(gPipe[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == kQuit) return;
      std::map<unsigned long, std::function<void()>> copy;
      {
        std::lock_guard g(mu);
        copy = cancels;
      }
      for (auto& [id, cancel] : copy) cancel();
    }
  }

  // Caller holds `lifecycle` and `mu`; true when handling is in place.
  bool install() {
    if (gPipe[0] < 0) {
      if (::pipe2(gPipe, O_CLOEXEC) != 0) return false;
      ::fcntl(gPipe[1], F_SETFL, ::fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &sa, &previous[i]);
    watcher = std::thread([this] { watch(); });
    return true;
  }

  // Caller holds `lifecycle` and `mu`. Restores the dispositions and tells the watcher to
  // end; the caller joins the returned thread after releasing `mu`, which the watcher may be
  // waiting for.
  std::thread uninstall() {
    for (int i = 0; i < 2; ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    char q = kQuit;
    // The pipe may be full of pending signal bytes; keep trying until the quit byte is in.
    while (::write(gPipe[1], &q, 1) != 1) {
      if (errno != EAGAIN && errno != EINTR) break;
      std::this_thread::yield();
    }
    return std::move(watcher);
  }
};

Hub& hub() {
  static Hub* h = new Hub();  // never destroyed: a handler may run during static destruction
  return *h;
}

}  // namespace

std::pair<Context, std::function<void()>> signalContext() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  Hub& h = hub();
  std::lock_guard life(h.lifecycle);
  std::lock_guard g(h.mu);
  if (h.cancels.empty()) {
    if (!h.install()) {
      // Without a pipe there is no safe way to hear signals; the context then never ends by
      // a signal and the signals keep their usual effect.
      return {ctx, [] {}};
    }
  }
  unsigned long id = h.nextID++;
  h.cancels.emplace(id, cancel);
  auto stop = [id] {
    Hub& hh = hub();
    std::lock_guard serial(hh.lifecycle);
    std::thread ended;
    {
      std::lock_guard lock(hh.mu);
      if (hh.cancels.erase(id) != 1 || !hh.cancels.empty()) return;
      ended = hh.uninstall();
    }
    ended.join();
  };
  return {ctx, stop};
}

}  // namespace vexactl::platform

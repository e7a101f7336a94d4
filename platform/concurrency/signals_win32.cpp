// Ctrl-C, Ctrl-Break and closing the console window turned into context cancellation through
// a console control handler. The system runs the handler on a thread of its own, so it can
// cancel every context handed out and not yet stopped directly. When the last one is stopped
// the handler is removed and the events take their default effect (ending the process) again.
#include "platform/concurrency/context.h"

#include <windows.h>

#include <map>
#include <mutex>

namespace vexactl::platform {

namespace {

struct Hub {
  std::mutex mu;
  std::map<unsigned long, std::function<void()>> cancels;
  unsigned long nextID = 0;

  void cancelAll() {
    std::map<unsigned long, std::function<void()>> copy;
    {
      std::lock_guard g(mu);
      copy = cancels;
    }
    for (auto& [id, cancel] : copy) cancel();
  }
};

Hub& hub() {
  static Hub* h = new Hub();  // never destroyed: the handler may run during static destruction
  return *h;
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      hub().cancelAll();
      return TRUE;
    case CTRL_CLOSE_EVENT:
      hub().cancelAll();
      // The process is ended as soon as this handler returns; waiting here gives the
      // cancelled work the few seconds the system allows to finish and clean up, and the
      // process ends normally if it gets there first.
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

std::pair<Context, std::function<void()>> signalContext() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  Hub& h = hub();
  std::lock_guard g(h.mu);
  if (h.cancels.empty() && !::SetConsoleCtrlHandler(onConsoleEvent, TRUE)) {
    // Without the handler the context never ends by Ctrl-C, which keeps its usual effect.
    return {ctx, [] {}};
  }
  unsigned long id = h.nextID++;
  h.cancels.emplace(id, cancel);
  auto stop = [id] {
    Hub& hh = hub();
    std::lock_guard lock(hh.mu);
    if (hh.cancels.erase(id) != 1 || !hh.cancels.empty()) return;
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  };
  return {ctx, stop};
}

}  // namespace vexactl::platform

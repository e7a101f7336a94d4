// Ctrl-C, Ctrl-Break and closing the console window turned into context cancellation through
// a console control handler. The system runs the handler on a thread of its own, so it can
// cancel every context handed out and not yet stopped directly. When the last one is stopped
// the handler is removed and the events take their default effect (ending the process) again.
#include "platform/concurrency/signal_handling.h"

#include <windows.h>

namespace vexactl::platform {

namespace {

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      cancelSignalContexts(SignalRequest::Interrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      cancelSignalContexts(SignalRequest::Terminate);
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

bool startSignalHandling() { return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0; }

void stopSignalHandling() { ::SetConsoleCtrlHandler(onConsoleEvent, FALSE); }

}  // namespace vexactl::platform

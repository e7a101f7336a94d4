// What the POSIX and Windows handling of interrupt and termination requests share: the set of
// contexts a request cancels (`signals.cpp`), and the two steps each system's file supplies to
// switch the system's handling on for the first context handed out and off after the last.
#pragma once

#include "platform/concurrency/context.h"

namespace vexactl::platform {

// Starts hearing interrupt and termination requests; false when that is impossible here.
// Called only while no context is handed out, one call at a time with `stopSignalHandling`.
bool startSignalHandling();
// Gives the requests their earlier effect back and waits for anything `startSignalHandling`
// started to end; called once the last context was stopped.
void stopSignalHandling();
// Notes `request` as the latest one and cancels every context handed out by `signalContext`
// and not yet stopped; safe on any thread, but not inside a signal handler.
void cancelSignalContexts(SignalRequest request);

}  // namespace vexactl::platform

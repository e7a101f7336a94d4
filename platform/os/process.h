// Running a program in the foreground: it shares this process's standard streams, environment
// and working directory, and the caller waits for it to end.
#pragma once

#include "platform/base/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace vexactl::platform {

// How a finished child ended: its exit code, or the signal that ended it (then `exitCode`
// is -1, as no exit status is available).
struct ProcessState {
  int exitCode = -1;
  int signal = 0;
  bool success() const { return exitCode == 0; }
};

// The status a shell gives `st`: its exit code, or 128 plus the signal that ended it (130 for
// an interrupt, 143 for a termination request).
int shellExitStatus(const ProcessState& st);

// "exit status N", or "signal: NAME" for a child ended by a signal ("signal: killed"); on
// Windows, where there are no signals, N is the 32-bit exit code read as unsigned.
std::string describeState(const ProcessState& st);

// The program `name` names: a name containing "/" is taken as it is; otherwise the first
// executable regular file called `name` in the directories of $PATH. Fails with
// `exec: "NAME": executable file not found in $PATH`. On Windows a name containing "/", "\"
// or ":" is taken as it is, the other names are looked for in %PATH% (not the working
// directory), each with the extensions of %PATHEXT% tried, and the message ends "in %PATH%".
Result<std::string> lookPath(std::string_view name);

// Starts `argv` (program first, looked up with `lookPath`) on this process's standard input,
// output and error, with the inherited environment plus `extraEnv` ("NAME=value" entries that
// replace inherited ones), and waits for it. Fails only when it could not be started or
// waited for ("fork/exec PATH: permission denied"); a non-zero exit is a `ProcessState`. On
// Windows a batch file (.bat, .cmd) runs through the command interpreter, and an argument it
// would expand (holding a double quote, "%" or a line break) fails the start.
// On POSIX the child leads a process group of its own, which takes over the terminal when this
// process held it (so Ctrl-C at the console reaches the tests directly); on Windows it runs in
// a job object, which holds every process it starts.
Result<ProcessState> runAttached(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extraEnv = {});

// A request to end the tests that `stopAttached` passes on.
enum class StopRequest { Interrupt, Terminate };
// Passes `request` to the program `runAttached` is waiting for and to everything it started:
// SIGINT or SIGTERM to its process group on POSIX; on Windows, where the console hands Ctrl-C
// and Ctrl-Break to every process on it by itself, a termination ends the job's processes
// (exit code 143) and an interrupt does nothing more. Nothing happens when no program runs.
// Safe on any thread, not inside a signal handler.
void stopAttached(StopRequest request);

}  // namespace vexactl::platform

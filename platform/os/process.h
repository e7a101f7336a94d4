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
Result<ProcessState> runAttached(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extraEnv = {});

}  // namespace vexactl::platform

// Running a program in the foreground: it shares this process's standard streams, environment
// and working directory, and the caller waits for it to end.
#pragma once

#include "platform/error.h"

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

// "exit status N", or "signal: NAME" for a child ended by a signal ("signal: killed").
std::string describeState(const ProcessState& st);

// The program `name` names: a name containing "/" is taken as it is; otherwise the first
// executable regular file called `name` in the directories of $PATH. Fails with
// `exec: "NAME": executable file not found in $PATH`.
Result<std::string> lookPath(std::string_view name);

// Starts `argv` (program first, looked up with `lookPath`) on this process's standard input,
// output and error, with the inherited environment plus `extraEnv` ("NAME=value" entries that
// replace inherited ones), and waits for it. Fails only when it could not be started or
// waited for ("fork/exec PATH: permission denied"); a non-zero exit is a `ProcessState`.
Result<ProcessState> runAttached(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extraEnv = {});

}  // namespace vexactl::platform

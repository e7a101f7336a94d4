// The `run` command: runs the test command in the foreground, then uploads its report
// whatever the outcome, and passes the test command's exit status on.
#pragma once

#include "platform/base/error.h"

#include <string>
#include <vector>

namespace vexactl {

// Runs `argv` (program first) on this process's own standard streams and waits for it.
// Success for exit status 0; otherwise an `exitError` with the child's code (-1 without one)
// around "tests failed: %w", or code 2 around "cannot run tests: %w" when it did not start.
platform::Result<void> execTestCommand(const std::vector<std::string>& argv);

}  // namespace vexactl

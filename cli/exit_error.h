// The error through which a command chooses the process exit status, and the wrapper that
// makes a positional-argument validator's failures usage errors.
#pragma once

#include <string>
#include <utility>

#include <fmt/format.h>

#include "platform/base/error.h"
#include "platform/cmdline/command.h"

namespace vexactl {

using platform::Error;
using platform::Result;

// Payload of an error that carries an exit status. Found along a chain with
// `err.find<exitError>()`; the error's message is its cause's message.
struct exitError {
  int code = 1;
  bool silent = false;
};

// An error with exit status `code` whose cause `cause` stays findable; `silent` keeps the
// entry point from printing it.
Error newExitError(int code, const Error& cause, bool silent = false);

// A new non-silent exit error with status `code` and the filled-in format as its message.
template <typename... Args>
Error commandError(int code, fmt::format_string<Args...> f, Args&&... args) {
  return newExitError(code, Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Wraps `inner` so that its failures become usage errors (exit status 2, same message).
platform::PositionalArgs protocolArgs(platform::PositionalArgs inner);

}  // namespace vexactl

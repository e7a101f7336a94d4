// The `login` command's token lookup (the command itself is built by `newLoginCommand`).
#pragma once

#include <string>

namespace vexactl {

// The token for `login`: `flagValue` unchanged when non-empty, else VEXA_TOKEN, then
// VEXA_CI_TOKEN (trimmed), else the first line of piped or redirected standard input
// (trimmed); "" when none gives one. Never reads from a terminal.
std::string resolveLoginToken(const std::string& flagValue);

}  // namespace vexactl

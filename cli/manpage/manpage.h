// The vexactl(1) manual page, written in roff from the command tree at build time, so that it
// says exactly what `--help` says.
#pragma once

#include "platform/cmdline/command.h"

#include <string>
#include <string_view>

namespace vexactl {

// The manual page of `root`'s tree, marked with `version`: every command with its help texts
// and visible flags, then exit statuses, environment and files.
std::string manPage(platform::Command& root, std::string_view version);

}  // namespace vexactl

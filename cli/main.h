// The command shell: the root command with its subcommands, and `execute`, which runs it and
// turns the outcome into the process exit status.
#pragma once

#include "platform/base/error.h"
#include "platform/cmdline/command.h"
#include "platform/net/http.h"

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vexactl {

// Runs the command that `args` address with `client`, writing to `out` and `err`; returns
// the exit status.
int execute(const std::vector<std::string>& args, platform::httpDoer& client, std::ostream& out,
            std::ostream& err);

// Runs the command tree `root` on `args` with `out` and `err` as its writers and maps the
// outcome to the exit status, printing at most the one "vexactl: %v" line on `err`.
int executeRoot(platform::Command& root, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err);

// The root command with its eight documented subcommands registered in order, followed by
// the additions (`doctor`, `completion`).
std::unique_ptr<platform::Command> newRootCommand(platform::httpDoer& client);

}  // namespace vexactl

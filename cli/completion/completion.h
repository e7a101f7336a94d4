// Shell completion for bash, zsh and fish, written from the command tree itself: commands and
// aliases, each command's visible flags with the kind of value they take, and the fixed
// values some flags accept. The `completion` command prints one of the scripts.
#pragma once

#include "platform/base/error.h"
#include "platform/cmdline/command.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl {

// The values completion offers for flag `flagName` ("type" → auto, allure, junit); empty when
// the flag takes free text.
std::vector<std::string> completionValues(std::string_view flagName);

// The completion script of `root`'s tree for `shell` ("bash", "zsh" or "fish"); fails naming
// the shells supported for any other.
platform::Result<std::string> completionScript(platform::Command& root, std::string_view shell);

// The `completion` command, which prints the script for the shell named by its argument.
std::unique_ptr<platform::Command> newCompletionCommand();

}  // namespace vexactl

// The `completion` command: prints the completion script for bash, zsh or fish, made from the
// same command tree the program runs, so the script cannot fall behind the commands.
#include "cli/commands.h"
#include "cli/completion/completion.h"
#include "cli/exit_error.h"

#include <ostream>

namespace vexactl {
namespace {

constexpr const char* kCompletionLong =
    "Prints a shell completion script for vexactl's commands, aliases and flags.\n"
    "\n"
    "  bash:  source <(vexactl completion bash)\n"
    "         or save it as /usr/share/bash-completion/completions/vexactl\n"
    "  zsh:   vexactl completion zsh > \"${fpath[1]}/_vexactl\"\n"
    "  fish:  vexactl completion fish > ~/.config/fish/completions/vexactl.fish";

}  // namespace

std::unique_ptr<platform::Command> newCompletionCommand() {
  auto cmd = std::make_unique<platform::Command>();
  cmd->use = "completion bash|zsh|fish";
  cmd->shortHelp = "Print the shell completion script for bash, zsh or fish";
  cmd->longHelp = kCompletionLong;
  cmd->args = protocolArgs(platform::exactArgs(1));
  cmd->run = [](platform::Command& self, const std::vector<std::string>& args) -> Result<void> {
    auto script = completionScript(self.root(), args[0]);
    if (!script) return platform::fail(newExitError(2, script.error()));
    std::ostream& out = self.out();
    out << *script;
    out.flush();
    if (!out) return platform::fail(Error("write completion script: output error"));
    return {};
  };
  return cmd;
}

}  // namespace vexactl

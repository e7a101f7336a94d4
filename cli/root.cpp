// The command shell: the root command with its subcommands in their fixed order, the
// `version` command, and `execute`, which runs the tree and turns every outcome into the
// single error line and the exit status.
#include "cli/build_stamp.h"
#include "cli/commands.h"
#include "cli/completion/completion.h"
#include "cli/exit_error.h"
#include "cli/main.h"
#include "cli/service/service_client.h"
#include "platform/base/scope.h"

#include <fmt/format.h>

#include <ostream>

namespace vexactl {

const char* buildVersion() { return VEXACTL_VERSION; }

using platform::Command;

namespace {

// Writes the one line the shell itself ever prints.
void printError(std::ostream& err, const Error& e) { err << fmt::format("vexactl: {}\n", e); }

}  // namespace

std::unique_ptr<Command> newVersionCommand() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "version";
  cmd->shortHelp = "Print build version";
  cmd->args = protocolArgs(platform::noArgs());
  cmd->run = [](Command& c, const std::vector<std::string>&) -> Result<void> {
    std::ostream& out = c.out();
    out << fmt::format("vexactl {} (commit {}, built {})\n", buildVersion(), buildCommit(),
                       buildDate());
    out.flush();
    if (!out) return platform::fail(Error("write version: output error"));
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newRootCommand(platform::httpDoer& client) {
  auto root = std::make_unique<Command>();
  root->use = "vexactl";
  root->shortHelp = "Run tests, upload reports and query Vexa Quality Gates";
  root->version = buildVersion();
  root->versionTemplate = "vexactl {{.Version}}\n";
  root->silenceErrors = true;
  root->silenceUsage = true;
  // Every flag error, of the root or of any subcommand, is a usage error.
  root->flagErrorFunc = [](Command&, const Error& err) { return commandError(2, "{}", err); };

  root->addCommand(newWatchCommand(client));
  root->addCommand(newRunCommand(client));
  root->addCommand(newReportCommand(client));
  root->addCommand(newUploadCommand(client));
  root->addCommand(newGateCommand(client));
  root->addCommand(newSyncIDsCommand(client));
  root->addCommand(newLoginCommand());
  root->addCommand(newVersionCommand());
  root->addCommand(newDoctorCommand(client));
  root->addCommand(newCompletionCommand());
  return root;
}

int executeRoot(Command& root, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err) {
  root.setArgs(args);
  root.setOut(out);
  root.setErr(err);

  // A first word that names no command is a usage error; nothing is run.
  if (auto found = root.find(args); !found) {
    printError(err, found.error());
    return 2;
  }

  auto result = root.execute();
  if (result) return 0;
  const Error& e = result.error();
  if (const exitError* x = e.find<exitError>()) {
    // The whole outer message is printed: prefixes added above the exit error stay.
    if (!x->silent) printError(err, e);
    return x->code;
  }
  printError(err, e);
  return 1;
}

int execute(const std::vector<std::string>& args, platform::httpDoer& client, std::ostream& out,
            std::ostream& err) {
  // VEXACTL_DEBUG traces every request to the error writer; it is switched off again on the
  // way out so that nothing outlives this call.
  if (debugTraceRequested()) setRequestTrace(&err);
  DEFER(setRequestTrace(nullptr));
  auto root = newRootCommand(client);
  return executeRoot(*root, args, out, err);
}

}  // namespace vexactl

// The `run` command: resolve options, check "--result", run the tests to the end, upload
// the report, and choose the exit status (the test command's status wins over an upload
// failure, which then shows as an extra line).
#include "cli/upload/run.h"

#include "cli/commands.h"
#include "cli/exit_error.h"
#include "cli/main.h"
#include "cli/upload/upload.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <memory>
#include <ostream>

namespace vexactl {
namespace {

constexpr const char* kRunLong =
    "Executes the given command (after --), waits for it to finish and uploads the report\n"
    "from --result via the same path as `vexactl upload`.\n"
    "\n"
    "The exit code of the wrapped command is propagated, so CI still sees failing tests. The "
    "report\n"
    "is uploaded regardless of the test outcome.";

struct runFlags {
  uploadOptions opts;
  std::string result;
};

}  // namespace

Result<void> execTestCommand(const std::vector<std::string>& argv) {
  auto st = platform::runAttached(argv);
  if (!st) return platform::fail(newExitError(2, platform::wrap("cannot run tests", st.error())));
  if (st->success()) return {};
  Error runnerErr(platform::describeState(*st));
  return platform::fail(newExitError(st->exitCode, platform::wrap("tests failed", runnerErr)));
}

std::unique_ptr<Command> newRunCommand(platform::httpDoer& client) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "run [flags] -- <command>";
  cmd->shortHelp = "Run a test command, then upload the produced report";
  cmd->longHelp = kRunLong;
  cmd->args = protocolArgs(platform::minimumNArgs(1));
  auto flags = std::make_shared<runFlags>();
  bindUploadFlags(*cmd, &flags->opts, &flags->result);
  cmd->run = [flags, &client](Command& self, const std::vector<std::string>& args) -> Result<void> {
    auto opts = resolveUploadOptions(self, flags->opts);
    if (!opts) return platform::fail(commandError(2, "run failed: {}", opts.error()));
    if (flags->result.empty()) {
      return platform::fail(
          commandError(2, "run failed: --result is required to upload the report"));
    }
    Result<void> tests = execTestCommand(args);
    // The report is read only now: the tests may have written or rewritten it.
    Result<void> upload = uploadReport(client, flags->result, self.out(), &self.err(), *opts);
    if (!tests) {
      if (!upload) {
        self.err() << fmt::format("vexactl: upload failed: {}\n", upload.error());
        self.err().flush();
      }
      return tests;
    }
    if (!upload) return platform::fail(commandError(2, "upload failed: {}", upload.error()));
    return {};
  };
  return cmd;
}

}  // namespace vexactl

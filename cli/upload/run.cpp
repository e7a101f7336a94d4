// The `run` command: resolve options, check "--result", run the tests to the end, upload
// the report, and choose the exit status (the test command's status wins over an upload
// failure, which then shows as an extra line).
#include "cli/upload/run.h"

#include "cli/commands.h"
#include "cli/exit_error.h"
#include "cli/report_output/report_output.h"
#include "cli/upload/upload.h"
#include "platform/os/process.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <ostream>

namespace vexactl {
namespace {

// Wires the command so that both halves share one set of flags and one result record. The flags
// are bound when the command is built and read when it runs. Usage and connection checks come
// first, then the tests, then the upload, which fills `sent` as far as it gets. From option
// resolution on, each exit goes through `finish`, which turns `sent`, the test status and the
// failure into the report.
constexpr const char* kRunLong =
    "Executes the given command (after --), waits for it to finish and uploads the report\n"
    "from --result via the same path as `vexactl upload`.\n"
    "\n"
    "The exit code of the wrapped command is propagated, so CI still sees failing tests. The "
    "report\n"
    "is uploaded regardless of the test outcome.";

constexpr const char* kRunExample =
    "  vexactl run --result build/test-results -- ./gradlew test\n"
    "  vexactl run --result allure-results --title Nightly -- npm test\n"
    "  The report's type follows its file names, as for `vexactl upload`.";

// Owned by a shared pointer that the run callback captures, because the flag parser writes through
// raw pointers into it after `newRunCommand` has returned.
struct runFlags {
  uploadOptions opts;
  std::string result;
  outputFlags output;
};

}  // namespace

Result<void> execTestCommand(const std::vector<std::string>& argv) {
  auto st = platform::runAttached(argv);
  // Code 2 here means the command did not start; a test command that itself exits with 2 gives the
  // same status, and only the message tells them apart.
  if (!st) return platform::fail(newExitError(2, platform::wrap("cannot run tests", st.error())));
  if (st->success()) return {};
  Error runnerErr(platform::describeState(*st));
  return platform::fail(
      newExitError(platform::shellExitStatus(*st), platform::wrap("tests failed", runnerErr)));
}

// `client` is captured by reference, so it must outlive the returned command.
std::unique_ptr<Command> newRunCommand(platform::httpDoer& client) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "run [flags] -- <command>";
  cmd->shortHelp = "Run a test command, then upload the produced report";
  cmd->longHelp = kRunLong;
  cmd->example = kRunExample;
  cmd->args = protocolArgs(platform::minimumNArgs(1));
  auto flags = std::make_shared<runFlags>();
  bindUploadFlags(*cmd, &flags->opts, &flags->result);
  bindOutputFlags(*cmd, &flags->output, true, true);
  cmd->run = [flags, &client](Command& self, const std::vector<std::string>& args) -> Result<void> {
    TRY_ASSIGN(auto settings, resolveOutput(self, flags->output));
    TRY(usageOfReportFlags(settings, flags->opts));
    commandReport report;
    report.command = "run";
    uploadOutcome sent;
    // Stays empty until the tests have run, so a failure before that reports `testExitStatus` as
    // null rather than 0.
    std::optional<int> testStatus;
    // Captures by reference and reads `sent`, `testStatus` and `report.softFailure` when called,
    // so these must be set before the call.
    auto finish = [&](Result<void> outcome, const Error* failure) {
      report.fields = uploadFields({flags->result}, sent);
      report.fields["testExitStatus"] =
          testStatus ? platform::OrderedJson(*testStatus) : platform::OrderedJson();
      report.summary = uploadSummary({flags->result}, sent, failure, report.softFailure.has_value(),
                                     testStatus ? &*testStatus : nullptr);
      return finishReport(self, settings, report, std::move(outcome));
    };
    // Resolved before the tests start, so missing credentials fail at once instead of after a long
    // test run.
    auto opts = resolveUploadOptions(flags->opts);
    if (!opts) {
      Error failed = commandError(2, "run failed: {}", opts.error());
      return finish(platform::fail(failed), &failed);
    }
    report.secret = opts->conn.token;
    if (flags->result.empty()) {
      Error failed = commandError(2, "run failed: --result is required to upload the report");
      return finish(platform::fail(failed), &failed);
    }
    // A dry run still executes the tests; only the sending is left out.
    Result<void> tests = execTestCommand(args);
    testStatus = exitStatusOf(tests);
    // The report is read only now: the tests may have written or rewritten it.
    Result<void> upload = uploadReports(client, {flags->result}, humanOutput(self, settings),
                                        &self.err(), *opts, &sent);
    if (upload) return finish(tests, nullptr);
    Error failed = platform::wrap("upload failed", upload.error());
    // The tests ran already: their own status decides whether the step passes.
    if (softenServiceFailure(
            settings, failed, report.secret, self.err(),
            tests ? "the step passes" : "the step ends with the tests' exit status")) {
      report.softFailure = failed.message();
      return finish(tests, &failed);
    }
    // The returned error is the tests' own, so the upload failure is printed here. With tests
    // exiting 3 and a failed upload, the command ends with 3.
    if (!tests) {
      self.err() << fmt::format("vexactl: {}\n", failed);
      self.err().flush();
      return finish(tests, &failed);
    }
    // Reached only when the tests passed and the failure was not softened: the upload alone makes
    // the command fail, with 2.
    return finish(platform::fail(newExitError(2, failed)), &failed);
  };
  return cmd;
}

}  // namespace vexactl

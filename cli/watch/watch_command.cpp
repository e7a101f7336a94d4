// Commands whose behaviour has not been built yet: each is fully defined (use line, help,
// aliases, positional validator and flags), so the command line is complete, but its action
// reports that it is not implemented. A command's block goes away when its own unit lands.
#include "cli/commands.h"
#include "cli/config/config.h"
#include "cli/exit_error.h"
#include "cli/main.h"

#include <memory>
#include <string>
#include <vector>

namespace vexactl {

namespace {

// The action of a command that is defined but not built yet. `state` (the flag targets) is
// kept alive by the action, which the command owns.
[[maybe_unused]] Command::RunFunc notImplemented(std::string name, std::shared_ptr<void> state) {
  return [name = std::move(name), state = std::move(state)](
             Command&, const std::vector<std::string>&) -> Result<void> {
    return platform::fail(commandError(1, "{} is not implemented yet", name));
  };
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// watch
// ---------------------------------------------------------------------------------------------

namespace {
struct pendingWatchFlags {
  connection conn;
  std::string resultsDir, resultsPath, reportType, runID, title, ciType;
  int interval = 2, idle = 0, waitResults = 300, fixtureWait = 10;
  bool keepPlan = false, noClean = false;
};
}  // namespace

std::unique_ptr<Command> newWatchCommand(platform::httpDoer&) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "watch [flags] -- <command>";
  cmd->aliases = {"stream"};
  cmd->shortHelp = "Run tests, stream their results into a Vexa run";
  cmd->longHelp =
      "Resolves the Vexa run for this pipeline, runs the test command and streams the\n"
      "produced results into that run as soon as each result file is written.\n"
      "\n"
      "With a pipeline id the run comes from Vexa (test plan of a selective launch, or a run "
      "created\n"
      "for this pipeline); without one an empty run shell is created, which suits local runs.\n"
      "\n"
      "Called without a command after \"--\", watch only follows the results directory: use it to "
      "attach\n"
      "to a test run that is already in progress (--idle N stops after N seconds without new "
      "results).";
  cmd->args = platform::arbitraryArgs();
  auto o = std::make_shared<pendingWatchFlags>();
  bindCredentialFlags(*cmd, &o->conn, "space");
  bindPipelineFlags(*cmd, &o->conn, true);
  auto& f = cmd->flags();
  f.stringVar(&o->resultsDir, "results-dir", "", "",
              "Base directory to search for report directories (e.g. api-tests)");
  f.stringVar(&o->resultsPath, "result", "", "",
              "Exact results directory to watch (default: allure-results, target/allure-results)");
  f.stringVar(&o->reportType, "report-type", "", "",
              "Force report type: \"allure\" or \"junit\" (default: allure first, junit fallback)");
  f.stringVar(&o->runID, "run", "", "",
              "Stream into an existing Vexa run id instead of resolving one");
  f.stringVar(&o->conn.commit, "commit", "", "",
              "Head commit sha to narrow the plan by impact analysis (default: head sha of the CI "
              "environment)");
  f.stringVar(&o->title, "title", "", "", "Run title (when a new run is created)");
  f.stringVar(&o->ciType, "ci-type", "", "gitlab",
              "CI provider type used when a run has to be created");
  f.stringVar(&o->conn.system, "system", "", "",
              "Source-system identifier (default: host of the base URL)");
  f.intVar(&o->interval, "interval", "", 2, "Polling interval in seconds");
  f.intVar(&o->idle, "idle", "", 0,
           "Stop after N seconds without new results (0 = until the command finishes / Ctrl-C)");
  f.intVar(&o->waitResults, "wait-results", "", 300,
           "How long to wait for the first result after the test command exits, and for a stalled "
           "delivery to recover, in seconds");
  f.intVar(&o->fixtureWait, "fixture-wait", "", 10,
           "How long a finished result waits for its setup/teardown fixtures (Allure "
           "*-container.json) while the tests run, in seconds");
  f.boolVar(&o->keepPlan, "keep-testplan", "", false,
            "Keep the generated testplan.json (VEXA_KEEP_TESTPLAN=1)");
  f.boolVar(&o->noClean, "no-clean", "", false,
            "Do not remove report directories before running the command");
  cmd->run = notImplemented("watch", o);
  return cmd;
}

}  // namespace vexactl

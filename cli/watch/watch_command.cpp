// The `watch` command: its definition with every flag, and `runWatch`, which resolves the
// connection and the run, runs the test command while results stream into the run, collects
// and accounts for the rest (falling back to JUnit reports), or only follows the results
// directory when no command is given.
#include "cli/commands.h"
#include "cli/config/config.h"
#include "cli/exit_error.h"
#include "cli/service/service_client.h"
#include "cli/watch/junit_fallback.h"
#include "cli/watch/result_streamer.h"
#include "cli/watch/test_runner.h"
#include "cli/watch/watch.h"
#include "cli/watch/watch_options.h"
#include "cli/watch/watch_run.h"
#include "cli/watch/watch_tally.h"
#include "platform/base/scope.h"
#include "platform/os/atomic_file.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/os/process.h"
#include "platform/text/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vexactl {

namespace {

Error watchFailed(const Error& cause) {
  return newExitError(2, platform::wrap("watch failed", cause));
}

// Fixtures written after their result went out are lost to the run; the user is told once, at
// the end, rather than not at all.
void warnLateFixtures(std::ostream& diag, resultStreamer& s) {
  if (int late = s.lateFixtureContainers(); late > 0) {
    diag << fmt::format(
        "vexactl: warning: {} fixture container(s) appeared after their results were streamed "
        "and were not sent\n",
        late);
    diag.flush();
  }
}

// Errors reported outside any test exist only in the globals files, which the result endpoint
// has no place for; one warning says so rather than letting such a failure go unseen.
void warnGlobalsErrors(std::ostream& diag, const watchOptions& opts) {
  globalsErrors g = readGlobalsErrors(allureResultDirs(opts));
  if (g.errors == 0) return;
  diag << fmt::format(
      "vexactl: warning: {} error(s) reported outside any test (Allure globals files) cannot be "
      "streamed; the first: {}\n",
      g.errors, g.firstMessage.empty() ? "(no message)" : g.firstMessage);
  diag.flush();
}

// A framework that does not read the plan runs every test into a selective run; the results
// that show it are counted once, at the end.
void warnOutsidePlan(std::ostream& diag, resultStreamer& s) {
  int outside = s.resultsOutsidePlan();
  if (outside == 0) return;
  diag << fmt::format(
      "vexactl: warning: {} streamed result(s) are not in the test plan written for this run; "
      "the test framework may not read ALLURE_TESTPLAN_PATH\n",
      outside);
  diag.flush();
}

// When `err` is that no results were found: the line naming where they were looked for and
// the flags that point elsewhere; else "".
std::string whereLookedFor(const watchOptions& opts, const Error& err) {
  if (!err.is(errNoResultsFound())) return "";
  std::string where = fmt::format("{} (Allure)", fmt::join(allureResultDirs(opts), ", "));
  if (opts.reportType != "allure") {
    where += fmt::format(" and {} (JUnit)", fmt::join(junitReportDirs(opts), ", "));
  }
  return fmt::format(
      "vexactl: looked in {}; --result names the exact results directory, --results-dir the "
      "directory to look under\n",
      where);
}

// Removes the plan file of `run` unless `keep`, or puts back the file that was there before;
// returns the warning to print ("" for none).
std::string restorePlanFile(const watchRun& run, bool keep) {
  if (!run.previousPlan) {
    std::error_code ignored;  // a plan that cannot be removed is no failure
    if (!keep) std::filesystem::remove(platform::nativePath(run.planPath), ignored);
    return "";
  }
  if (keep) {
    return fmt::format(
        "vexactl: warning: {} was already there; the service's test plan replaced it and is "
        "kept\n",
        run.planPath);
  }
  if (auto back = platform::atomicWriteFile(run.planPath, *run.previousPlan); !back) {
    return fmt::format(
        "vexactl: warning: {} was already there and held the service's test plan while the "
        "tests ran; its previous content could not be put back: {}\n",
        run.planPath, back.error());
  }
  return fmt::format(
      "vexactl: warning: {} was already there; it held the service's test plan while the tests "
      "ran, and its previous content is back\n",
      run.planPath);
}

}  // namespace

namespace {

// Runs `args` without streaming, once the run could not be resolved and soft failure lets the
// tests go on: their exit status is still the step's.
Result<void> runTestsUnstreamed(const std::vector<std::string>& args, std::ostream& out,
                                std::ostream& diag) {
  if (args.empty()) return {};
  out << fmt::format("vexactl: running tests: {}\n", fmt::join(args, " "));
  out.flush();
  return testCommandOutcome(platform::runAttached(args), diag);
}

// The watch itself, filling `tally` as it goes; `settings` choose the human lines and soft
// failure.
Result<void> watchAndTally(Command& cmd, platform::httpDoer& client,
                           const std::vector<std::string>& args, watchOptions& opts,
                           const outputSettings& settings, watchTally& tally) {
  std::ostream& out = humanOutput(cmd, settings);
  std::ostream& diag = cmd.err();
  if (!opts.reportType.empty() && opts.reportType != "allure" && opts.reportType != "junit") {
    return platform::fail(commandError(2, "--report-type must be \"allure\" or \"junit\", got {}",
                                       platform::quote(opts.reportType)));
  }
  auto conn = resolveConnection(opts.conn);
  if (!conn) return platform::fail(watchFailed(conn.error()));
  opts.conn = *conn;
  tally.secret = opts.conn.token;
  if (opts.conn.system.empty()) opts.conn.system = hostFromBase(opts.conn.base);
  // With an explicit run a token is enough: the space only matters for finding a run.
  if (auto ok = opts.requireCredentials(opts.runID.empty()); !ok) {
    return platform::fail(watchFailed(ok.error()));
  }
  // Exactly "1": neither "true" nor " 1" keeps the plan.
  opts.keepPlan = opts.keepPlan || platform::getEnv("VEXA_KEEP_TESTPLAN") == "1";
  opts.testRunID = platform::getEnvTrimmed("VEXA_TEST_RUN_ID");
  opts.correlation = platform::getEnvTrimmed("VEXA_CORRELATION_ID");
  opts.sourceKey = platform::getEnvTrimmed("VEXA_SOURCE_KEY");

  // A soft failure ends the watch with the tests' own status: `soften` tells whether `err`
  // is one, warning about it.
  auto soften = [&](const Error& err) {
    // With tests, their own status still decides whether the step passes.
    std::string_view note =
        args.empty() ? "the step passes" : "the step ends with the tests' exit status";
    if (!softenServiceFailure(settings, err, tally.secret, diag, note)) return false;
    tally.softFailure = err.message();
    return true;
  };

  auto established = establishRun(client, diag, opts);
  if (!established) {
    Error failed = watchFailed(established.error());
    if (soften(failed)) {
      // The tests still run as on every other path: on a clean directory, so that what they
      // leave there is theirs alone and can be uploaded once the service is back.
      if (!args.empty() && !opts.noClean) cleanReportDirs(diag, opts);
      Result<void> tests = runTestsUnstreamed(args, out, diag);
      if (!args.empty()) {
        tallyTests(tests, tally);
        tally.notDelivered = static_cast<int>(allureResultFiles(allureResultDirs(opts)).size());
      }
      return tests;
    }
    return platform::fail(failed);
  }
  const watchRun& run = *established;
  tally.runID = run.runID;
  tally.isNewRun = run.isNewRun;
  bool planRemoved = run.planPath.empty();
  auto removePlan = [&] {
    if (planRemoved) return;
    planRemoved = true;
    diag << restorePlanFile(run, opts.keepPlan);
    diag.flush();
  };
  DEFER(removePlan());

  out << fmt::format("vexactl: streaming into run {} (isNewRun={})\n", run.runID, run.isNewRun);
  out.flush();

  auto made = newResultStreamer(client, run, out, opts);
  if (!made) return platform::fail(watchFailed(made.error()));
  resultStreamer& streamer = **made;
  DEFER(tallyStreamer(streamer, tally));

  auto [ctx, stopSignals] = platform::signalContext();
  // The plan goes while Ctrl-C is still handled, so an interrupt cannot leave it behind.
  DEFER(removePlan(); stopSignals());

  if (args.empty()) {
    auto followed = streamer.follow(ctx, opts.pollInterval(), std::chrono::seconds(opts.idle),
                                    /*keepGoing=*/false);
    warnLateFixtures(diag, streamer);
    if (!followed) {
      Error failed = watchFailed(followed.error());
      if (soften(failed)) return {};
      return platform::fail(failed);
    }
    return {};
  }

  Result<void> tests = runTestCommand(ctx, run, streamer, opts, args, out, diag);
  tallyTests(tests, tally);
  auto collected = streamer.collect(ctx, opts.resultsTimeout(), {}, &diag);
  warnLateFixtures(diag, streamer);
  warnGlobalsErrors(diag, opts);
  warnOutsidePlan(diag, streamer);
  if (collected) return tests;
  if (!collected.error().is(errNoResultsFound())) {
    // Results that were not delivered outweigh the tests' own status, unless only the service
    // kept them out and soft failure is on; a result the service refused is never softened.
    Error failed = watchFailed(collected.error());
    if (streamer.progress().refused == 0 && soften(failed)) return tests;
    return platform::fail(failed);
  }
  auto fallback = streamJUnitFallback(ctx, client, run, opts, out, diag, &tally.junitReports);
  if (fallback) return tests;
  if (!tests) {
    diag << fmt::format("vexactl: no results to send: {}\n", fallback.error());
    diag << whereLookedFor(opts, fallback.error());
    diag.flush();
    return tests;
  }
  diag << whereLookedFor(opts, fallback.error());
  diag.flush();
  Error failed = watchFailed(fallback.error());
  if (soften(failed)) return tests;
  return platform::fail(failed);
}

}  // namespace

Result<void> runWatch(Command& cmd, platform::httpDoer& client,
                      const std::vector<std::string>& args, watchOptions opts) {
  TRY_ASSIGN(outputSettings settings, resolveOutput(cmd, opts.output));
  const auto started = std::chrono::steady_clock::now();
  watchTally tally;
  Result<void> outcome = watchAndTally(cmd, client, args, opts, settings, tally);
  tally.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  commandReport report;
  report.command = "watch";
  report.secret = tally.secret;
  report.softFailure = tally.softFailure;
  report.fields = watchFields(tally);
  report.summary = watchSummary(tally, outcome);
  return finishReport(cmd, settings, report, std::move(outcome));
}

std::unique_ptr<Command> newWatchCommand(platform::httpDoer& client) {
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
  auto o = std::make_shared<watchOptions>();
  o->ciType = "gitlab";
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
  bindOutputFlags(*cmd, &o->output, true, true);
  cmd->run = [o, &client](Command& self, const std::vector<std::string>& args) -> Result<void> {
    return runWatch(self, client, args, *o);
  };
  return cmd;
}

}  // namespace vexactl

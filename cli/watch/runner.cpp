// The test command runner of `watch`: clears the report directories, hands the test plan to
// the command (environment and Maven properties), and runs it in the foreground while a
// follower task streams its results; an interrupt or termination request is passed on to the
// tests; the follower is stopped and joined before it returns.
#include "cli/exit_error.h"
#include "cli/watch/test_plan.h"
#include "cli/watch/test_runner.h"
#include "platform/concurrency/task.h"
#include "platform/os/process.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>

namespace vexactl {

Result<void> testCommandOutcome(const Result<platform::ProcessState>& state, std::ostream& err) {
  if (!state) {
    // The final collection may wait minutes for results before this becomes the last line;
    // the user hears of it now.
    err << fmt::format("vexactl: warning: cannot run tests: {}\n", state.error());
    err.flush();
    return platform::fail(newExitError(2, platform::wrap("cannot run tests", state.error())));
  }
  if (state->success()) return {};
  return platform::fail(
      newExitError(platform::shellExitStatus(*state),
                   platform::wrap("tests failed", Error(platform::describeState(*state)))));
}

Result<void> runTestCommand(const platform::Context& ctx, const watchRun& run, resultStreamer& s,
                            const watchOptions& opts, const std::vector<std::string>& args,
                            std::ostream& out, std::ostream& err) {
  if (!opts.noClean) cleanReportDirs(err, opts);

  std::vector<std::string> argv = args;
  std::vector<std::string> extraEnv;
  if (!run.planPath.empty()) {
    // Given last, it replaces an inherited entry of the same name.
    extraEnv.push_back("ALLURE_TESTPLAN_PATH=" + run.planPath);
    argv = injectMavenTestPlanArgs(args, run.planPath);
  }
  out << fmt::format("vexactl: running tests: {}\n", fmt::join(argv, " "));
  out.flush();

  Result<platform::ProcessState> state = platform::fail(Error("not run"));
  {
    // Delivery errors never end the follower: it reports them and tries again next tick.
    // Stopping it when the tests end lets a delivery under way complete: abandoned, it could
    // reach the service anyway and then go again in the final collection. Ctrl-C (the end of
    // `ctx`) still abandons it at once.
    platform::Task follower(ctx, [&s, &ctx,
                                  interval = opts.pollInterval()](const platform::Context& stop) {
      return s.follow(ctx, interval, platform::Clock::duration::zero(), /*keepGoing=*/true, &stop);
    });
    // An interrupt or a termination request sent to this process alone (a container's stop,
    // a CI runner's cancel) is passed on to the tests, which are then still waited for.
    platform::Task forwarder(ctx, [&ctx](const platform::Context& mine) -> Result<void> {
      mine.wait();
      if (ctx.done()) {
        platform::stopAttached(platform::lastSignalRequest() == platform::SignalRequest::Terminate
                                   ? platform::StopRequest::Terminate
                                   : platform::StopRequest::Interrupt);
      }
      return {};
    });
    state = platform::runAttached(argv, extraEnv);
    (void)forwarder.stop();
    (void)follower.stop();
  }
  return testCommandOutcome(state, err);
}

}  // namespace vexactl

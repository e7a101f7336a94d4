// The test command runner of `watch`: clears the report directories, hands the test plan to
// the command (environment and Maven properties), and runs it in the foreground while a
// follower task streams its results; the follower is stopped and joined before it returns.
#include "cli/exit_error.h"
#include "cli/watch/watch.h"
#include "platform/concurrency/task.h"
#include "platform/os/process.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ostream>

namespace vexactl {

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
      return follow(s, ctx, interval, platform::Clock::duration::zero(), /*keepGoing=*/true, &stop);
    });
    // The child shares this process's streams and process group: Ctrl-C at the console
    // reaches it directly, and it is never killed from here, only waited for.
    state = platform::runAttached(argv, extraEnv);
    (void)follower.stop();
  }

  if (!state)
    return platform::fail(newExitError(2, platform::wrap("cannot run tests", state.error())));
  if (state->success()) return {};
  return platform::fail(newExitError(
      state->exitCode, platform::wrap("tests failed", Error(platform::describeState(*state)))));
}

}  // namespace vexactl

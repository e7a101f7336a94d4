// The test command runner of `watch`: the command runs on this process's own streams with the
// test plan in its environment and Maven properties, while a follower task streams its results.
#pragma once

#include "cli/watch/result_streamer.h"
#include "cli/watch/watch_options.h"
#include "cli/watch/watch_run.h"
#include "platform/base/error.h"
#include "platform/concurrency/context.h"
#include "platform/os/process.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace vexactl {

// Runs `args` on this process's own streams (clearing the report directories first unless
// `opts.noClean`, with the plan of `run` in the environment and the Maven properties) while a
// follower task streams results; returns nil for exit status 0, else an `exitError`.
Result<void> runTestCommand(const platform::Context& ctx, const watchRun& run, resultStreamer& s,
                            const watchOptions& opts, const std::vector<std::string>& args,
                            std::ostream& out, std::ostream& err);

// nil for a test command that exited 0; else the `exitError` of its end ("tests failed",
// with the status a shell gives it, or "cannot run tests", which is also warned about on `err`
// at once).
Result<void> testCommandOutcome(const Result<platform::ProcessState>& state, std::ostream& err);

}  // namespace vexactl

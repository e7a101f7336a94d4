// The `watch` command: resolves the run, runs the test command while its Allure results stream
// into the run, and accounts for them at the end (or falls back to JUnit reports). The one
// header for code outside this folder: the command itself, and the readers of outside input
// and the streamer that the fuzz programs and the benchmarks drive. Inside the folder each
// concern has a header of its own.
#pragma once

#include "cli/watch/allure_files.h"
#include "cli/watch/result_streamer.h"
#include "cli/watch/test_plan.h"
#include "cli/watch/watch_options.h"
#include "platform/base/error.h"
#include "platform/cmdline/command.h"
#include "platform/net/http.h"

#include <string>
#include <vector>

namespace vexactl {

// The whole `watch` command for `cmd` with the test command `args` (none: follow only).
Result<void> runWatch(platform::Command& cmd, platform::httpDoer& client,
                      const std::vector<std::string>& args, watchOptions opts);

}  // namespace vexactl

// The JUnit fallback of `watch`: when the tests wrote no Allure result at all, the JUnit XML
// reports they left behind go into a new run, one request per file.
#pragma once

#include "cli/watch/watch_options.h"
#include "cli/watch/watch_run.h"
#include "platform/base/error.h"
#include "platform/concurrency/context.h"
#include "platform/net/http.h"

#include <iosfwd>
#include <string>
#include <string_view>

namespace vexactl {

// A JUnit report's multipart form.
struct junitForm {
  std::string body;
  std::string contentType;
};

// Sends each acceptable JUnit report of `opts` into a new `run`, one request per file;
// `errNoResultsFound` when none was sent (or `opts.reportType` is "allure", or the run is not
// new); the first failed request ends it.
Result<void> streamJUnitFallback(const platform::Context& ctx, platform::httpDoer& client,
                                 const watchRun& run, const watchOptions& opts, std::ostream& out,
                                 std::ostream& err);
// `streamJUnitFallback` that also counts the reports sent into `sent`.
Result<void> streamJUnitFallback(const platform::Context& ctx, platform::httpDoer& client,
                                 const watchRun& run, const watchOptions& opts, std::ostream& out,
                                 std::ostream& err, int* sent);
// Reads the report `path` and POSTs it to `endpoint`; the error of the request only.
Result<void> postJUnitFile(const platform::Context& ctx, platform::httpDoer& client,
                           const std::string& endpoint, const std::string& path,
                           const watchRun& run, const watchOptions& opts);
// The form: file part "file" named `fileName` with `bytes`, then token, runId, pipelineId,
// system and isNewRun.
Result<junitForm> buildJUnitForm(const std::string& runID, bool isNewRun,
                                 const std::string& fileName, std::string_view bytes,
                                 const watchOptions& opts);
// True when `path` can be read and, trimmed, is non-empty and begins with "<".
bool isAcceptableJUnitFile(const std::string& path);

}  // namespace vexactl

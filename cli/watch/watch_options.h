// Options of `watch` and its report directories: where Allure results, containers and globals
// files and JUnit reports are looked for (the first candidate directory that holds any wins),
// how they are listed, and how an earlier run's reports are cleared before the tests.
#pragma once

#include "cli/config/config.h"
#include "cli/report_output/report_output.h"
#include "platform/base/error.h"

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl {

using platform::Error;
using platform::Result;

struct watchOptions {
  connection conn;
  std::string resultsDir;   // --results-dir
  std::string resultsPath;  // --result
  std::string reportType;   // --report-type: "", "allure" or "junit"
  std::string runID;        // --run
  std::string testRunID;    // VEXA_TEST_RUN_ID, trimmed
  std::string correlation;  // VEXA_CORRELATION_ID, trimmed
  std::string sourceKey;    // VEXA_SOURCE_KEY, trimmed
  std::string title;        // --title
  std::string ciType;       // --ci-type
  int interval = 2;         // --interval, seconds
  int idle = 0;             // --idle, seconds
  int waitResults = 300;    // --wait-results, seconds
  int fixtureWait = 10;     // --fixture-wait, seconds
  bool keepPlan = false;    // --keep-testplan or VEXA_KEEP_TESTPLAN=1
  bool noClean = false;     // --no-clean
  outputFlags output;       // --output, --summary, --soft-fail

  // `interval` seconds when positive, else 2 s.
  std::chrono::seconds pollInterval() const;
  // `waitResults` seconds when positive, else 300 s.
  std::chrono::seconds resultsTimeout() const;
  // That of the embedded connection.
  Result<void> requireCredentials(bool requireSpace) const;
};

// "no Allure or JUnit results found", recognised by identity.
const Error& errNoResultsFound();

// Where Allure results and containers are looked for, first to last.
inline const std::vector<std::string> kAllureResultDefaults = {"allure-results",
                                                               "target/allure-results"};
// Where JUnit reports are looked for, first to last (the Maven directory first).
inline const std::vector<std::string> kJUnitReportDefaults = {"target/surefire-reports",
                                                              "surefire-reports"};
inline constexpr std::string_view kAllureResultSuffix = "-result.json";
inline constexpr std::string_view kAllureContainerSuffix = "-container.json";
inline constexpr std::string_view kJUnitReportSuffix = ".xml";
// Allure globals files: errors and attachments reported outside any test.
inline constexpr std::string_view kAllureGlobalsSuffix = "-globals.json";

// True when `name` ends with the lower-case `suffix`, ASCII letters compared without regard
// to case ("ABC-Result.JSON" ends with "-result.json").
bool hasReportSuffix(std::string_view name, std::string_view suffix);
// `defaults` themselves when `base` is empty, else each joined under `base` (cleaned).
std::vector<std::string> buildCandidates(std::string_view base,
                                         const std::vector<std::string>& defaults);
// Only `resultsPath` when set, else the Allure defaults under `resultsDir`.
std::vector<std::string> allureResultDirs(const watchOptions& opts);
// Only `resultsPath` when set, else the JUnit defaults under `resultsDir`.
std::vector<std::string> junitReportDirs(const watchOptions& opts);
// Files under the first of `dirs` that holds any whose lower-cased name ends with `suffix`,
// in walk order (names sorted, depth first); walk errors are skipped; nothing cached.
std::vector<std::string> allureFiles(const std::vector<std::string>& dirs, std::string_view suffix);
// `allureFiles` of `dirs` with "-result.json".
std::vector<std::string> allureResultFiles(const std::vector<std::string>& dirs);
// `allureFiles` of `dirs` with "-container.json".
std::vector<std::string> allureContainerFiles(const std::vector<std::string>& dirs);
// What one walk over the Allure candidate directories found.
struct allureListing {
  std::vector<std::string> results;     // result files, in walk order
  std::vector<std::string> containers;  // container files, in walk order
};
// The result files and the container files of `dirs` as `allureResultFiles` and
// `allureContainerFiles` find them, in one walk per candidate that takes entry types from the
// directory listing; a result file is listed only where `keepResult` (when given) is true for
// its path, and still counts as found when it is not.
allureListing listAllureFiles(const std::vector<std::string>& dirs,
                              const std::function<bool(std::string_view)>& keepResult = {});
// The files `listAllureFiles` lists, each handed to `onResult` or `onContainer` in walk order
// instead.
void visitAllureFiles(const std::vector<std::string>& dirs,
                      const std::function<bool(std::string_view)>& keepResult,
                      const std::function<void(const std::string&)>& onResult,
                      const std::function<void(const std::string&)>& onContainer);
// What the Allure globals files hold of errors: the files with at least one, the errors, and
// the first line of the first error's "message" (walk order).
struct globalsErrors {
  int files = 0;
  int errors = 0;
  std::string firstMessage;
};
// The errors of the globals files under the first of `dirs` that holds any.
globalsErrors readGlobalsErrors(const std::vector<std::string>& dirs);
// The ".xml" files of the first of `junitReportDirs(opts)` that holds any.
std::vector<std::string> junitReportFiles(const watchOptions& opts);
// Clears every Allure and JUnit report directory of `opts` of the reports an earlier run left
// (Allure results, containers, globals files and attachments; JUnit XML), removing directories
// that become empty; other files stay, counted in one warning per directory on `diag`
// ("vexactl: warning: clean PATH: kept N file(s) that are not test reports"). A failure is
// the warning "vexactl: warning: clean PATH: ERR" (a report that cannot be removed: "clean
// PATH: remove FILE: ERR"), never a stop.
void cleanReportDirs(std::ostream& diag, const watchOptions& opts);

}  // namespace vexactl

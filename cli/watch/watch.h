// The `watch` command: options and report directories, streamer state, run resolution, the
// test plan, the test command runner, the result streamer, result posting and the JUnit
// fallback. One public header for the feature; each concern has its own source file.
#pragma once

#include "cli/config/config.h"
#include "platform/error.h"
#include "platform/http.h"
#include "platform/json.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexactl {

using platform::Error;
using platform::httpDoer;
using platform::Result;

// ---- options and report directories ----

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

  // `interval` seconds when positive, else 2 s.
  std::chrono::seconds pollInterval() const;
  // `waitResults` seconds when positive, else 300 s.
  std::chrono::seconds resultsTimeout() const;
  // That of the embedded connection.
  Result<void> requireCredentials(bool requireSpace) const;
};

// Where Allure results and containers are looked for, first to last.
inline const std::vector<std::string> kAllureResultDefaults = {"allure-results",
                                                               "target/allure-results"};
// Where JUnit reports are looked for, first to last (the Maven directory first).
inline const std::vector<std::string> kJUnitReportDefaults = {"target/surefire-reports",
                                                              "surefire-reports"};
inline constexpr std::string_view kAllureResultSuffix = "-result.json";
inline constexpr std::string_view kAllureContainerSuffix = "-container.json";
inline constexpr std::string_view kJUnitReportSuffix = ".xml";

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
// The ".xml" files of the first of `junitReportDirs(opts)` that holds any.
std::vector<std::string> junitReportFiles(const watchOptions& opts);
// Removes every Allure and JUnit report directory of `opts` with all below it; a failure is
// the warning "vexactl: warning: clean PATH: ERR" on `diag`, never a stop.
void cleanReportDirs(std::ostream& diag, const watchOptions& opts);

// What `establishRun` settles: the run results go into, whether it is new, and the absolute
// path of the test-plan file written for it ("" when none).
struct watchRun {
  std::string runID;
  bool isNewRun = false;
  std::string planPath;
};

// ---- streamer state ----

// Raw JSON: values kept as the exact text they were written as, so that numbers keep their
// literal form (1.50 stays 1.50) and nested values pass through unchanged. The readers below
// take text that has already been checked to be valid JSON (`platform::parseJSON`).

using rawMembers = std::vector<std::pair<std::string, std::string_view>>;

// "a string", "an object", "an array", "a number", "a boolean" or "null" for raw value `raw`.
std::string_view rawJSONKind(std::string_view raw);
// The members of the valid JSON object `raw` in document order: decoded names, raw values.
rawMembers rawObjectMembers(std::string_view raw);
// The elements of the valid JSON array `raw`, each as raw text.
std::vector<std::string_view> rawArrayElements(std::string_view raw);
// The value of member `name` of `members`: the last one named exactly so, else the last whose
// name matches without regard to ASCII letter case; nothing when there is none.
std::optional<std::string_view> rawMember(const rawMembers& members, std::string_view name);
// Valid JSON `raw` without insignificant white space, with <, >, &, U+2028 and U+2029 inside
// strings escaped (\u003c ...) and invalid UTF-8 replaced; number literals kept as written.
std::string compactRawJSON(std::string_view raw);

using fileTime = std::chrono::system_clock::time_point;

// The delivery state of one result file, keyed by its path as the walk returns it.
struct fileState {
  std::int64_t size = 0;
  fileTime mtime{};
  std::chrono::steady_clock::time_point seenAt{};  // first sight; never changed
  bool posted = false;
  bool rejected = false;
  bool failed = false;
  bool unreadable = false;
};

// An Allure container file as read and re-written: only these five keys, in this order;
// fixtures kept as the raw JSON text they were.
struct allureContainer {
  std::string UUID;                   // "uuid"
  std::string Name;                   // "name"
  std::vector<std::string> Children;  // "children"
  std::vector<std::string> Befores;   // "befores", raw JSON values
  std::vector<std::string> Afters;    // "afters", raw JSON values
};

// `data` (the bytes of a container file) read as an `allureContainer`; every other member is
// dropped. Null leaves fields empty; invalid JSON, a non-object or a member of the wrong type
// fails.
Result<allureContainer> parseAllureContainer(std::string_view data);
// `c` as compact JSON: "uuid", "name", "children", "befores", "afters" in this order, "uuid",
// "name" and empty fixture lists left out, fixtures as compact raw JSON.
std::string allureContainerJSON(const allureContainer& c);

// One cached container file.
struct containerFile {
  std::int64_t size = 0;
  fileTime mtime{};
  std::shared_ptr<const allureContainer> container;  // null: unreadable or unparsable
  std::int64_t start = 0;  // earliest fixture start; INT64_MAX without starts; 0 unparsable
};

// Everything the streamer knows about the results directory and its deliveries.
struct resultStreamer {
  platform::httpDoer* client = nullptr;
  std::string endpoint;
  std::string token;
  std::string runID;
  std::string pipelineID;
  std::string system;
  bool isNewRun = false;
  std::vector<std::string> dirs;
  std::ostream* output = nullptr;

  std::mutex mutex;  // guards everything below except `fixtureWait`
  std::map<std::string, fileState> seen;
  int sent = 0;
  std::optional<Error> lastErr;
  bool attachmentsUnsupported = false;
  std::chrono::seconds fixtureWait{0};
  std::map<std::string, containerFile> containers;
  std::map<std::string, std::vector<std::string>> containersByChild;
};

// The streamer of one invocation: deliveries to "/api/autotests/allure-report-item" of the
// base URL of `opts` (an invalid base URL is the error), into `run` (its plan path unused),
// progress lines to `output`, directories `allureResultDirs(opts)`, fixture wait from `opts`.
Result<std::unique_ptr<resultStreamer>> newResultStreamer(httpDoer& client, const watchRun& run,
                                                          std::ostream& output,
                                                          const watchOptions& opts);

}  // namespace vexactl

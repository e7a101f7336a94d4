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
#include <vector>

namespace vexactl {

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

// What `establishRun` settles: the run results go into, whether it is new, and the absolute
// path of the test-plan file written for it ("" when none).
struct watchRun {
  std::string runID;
  bool isNewRun = false;
  std::string planPath;
};

// ---- streamer state ----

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

// One cached container file.
struct containerFile {
  std::int64_t size = 0;
  fileTime mtime{};
  std::shared_ptr<const allureContainer> container;  // null: unreadable or unparsable
  std::int64_t start = 0;  // earliest fixture start; INT64_MAX without starts; 0 unparsable
};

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

}  // namespace vexactl

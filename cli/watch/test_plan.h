// The test plan: the service's answer for a pipeline with its ids kept as written, the choice
// of entries or the reason to refuse them, the plan file and the Maven properties that point
// at it, and whether a delivered result is one of the tests the plan selected.
#pragma once

#include "cli/watch/watch_options.h"
#include "cli/watch/watch_run.h"
#include "platform/base/error.h"
#include "platform/net/http.h"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl {

// One entry of the legacy "tests" list of a test-plan answer.
struct planTest {
  std::string ID;  // "id", raw JSON ("" when absent)
};

// One autotest of the "autotests" list of a test-plan answer.
struct planAutotest {
  std::string AutotestID;  // "autotestId", raw JSON
  std::string ExternalID;  // "externalId"
  std::string Name;        // "name"
  std::string AllureID;    // "allureId", raw JSON
  std::string Selector;    // "selector"

  // A display name for an autotest that cannot be addressed: trimmed name, else trimmed
  // external id, else `idOrEmpty` of the autotest id, else "<unnamed>".
  std::string label() const;
};

// The body of a test-plan answer; null members count as absent.
struct testPlanResponse {
  std::vector<planTest> Tests;          // "tests"
  std::vector<planAutotest> Autotests;  // "autotests"
  bool Incomplete = false;              // "incomplete"
  bool IsNewRun = false;                // "is_new_run"
  bool IsNewRunCamel = false;           // "isNewRun"
  std::optional<bool> Selective;        // "selective"; absent and false differ
  std::string RunID;                    // "runId", raw JSON
  std::string Version;                  // "version"

  // "selective" when present; else true unless either new-run flag is set.
  bool hasMaterializedPlan() const;
};

// What a test-plan answer selects, or why no file may be written for it.
struct planSelection {
  std::vector<testPlanEntry> entries;  // first-met order, no duplicates
  std::string source;                  // "tests[]" or "autotests[]"
  int selectors = 0;                   // entries with a selector
  int allureIDs = 0;                   // entries with an id
  bool unusable = false;
  std::string reason;  // when `unusable`

  // "selector (S) and allureId (A)" when both are used, "selector" for selectors alone, else
  // "allureId".
  std::string addressing() const;
};

// `body` read as a test-plan answer: members matched leniently, ids kept as raw JSON; invalid
// JSON, a non-object or a member of the wrong type fails.
Result<testPlanResponse> parseTestPlanResponse(std::string_view body);
// The query of the test-plan request for `opts`, names in sorted order, query-escaped:
// ciProjectId, commit, correlation_id, impact=1 (with a commit), pipelineId, source_key,
// spaceId (always), token.
std::string testPlanQuery(const watchOptions& opts);
// Asks the service for the pipeline's test plan and, when it is a complete addressable
// selection, writes it (to $ALLURE_TESTPLAN_PATH, else ./testplan.json) and notes it on `diag`;
// returns the plan's run id (untrimmed), whether the run is new, the absolute plan path ("" when
// no file was written), its entries, and what a file already at that path held.
Result<watchRun> fetchTestPlan(httpDoer& client, std::ostream& diag, watchOptions opts);
// The entries of `resp` ("autotests" first, else the legacy "tests"), or why it is unusable.
planSelection selectTestPlan(const testPlanResponse& resp);
// The entries of the non-empty `autotests` by Allure id and selector; unusable as soon as one
// autotest has neither.
planSelection selectFromAutotests(const std::vector<planAutotest>& autotests);
// `items` joined with ", "; beyond `limit` items the first `limit` and "… +N".
std::string joinSample(const std::vector<std::string>& items, std::size_t limit);
// The bytes of the plan file: "tests" with `entries`, then "version" (`version` unless blank,
// else "1.0"), indented by two spaces, HTML-sensitive characters escaped, no final line feed.
std::string testPlanJSON(const std::vector<testPlanEntry>& entries, std::string_view version);
// Replaces `path` with `testPlanJSON(entries, version)` through a temporary beside it (mode
// 0644 for a new file), so a reader never sees a partial plan; "write PATH: ERR" on failure.
Result<void> writeTestPlan(const std::vector<testPlanEntry>& entries, const std::string& path,
                           std::string_view version);
// `args` with "-Dallure.testplan.path=`planPath`" and "-Dallure.filter.testplan=true" after the
// program when that is mvn or mvnw (last path element, exact); otherwise `args` unchanged.
std::vector<std::string> injectMavenTestPlanArgs(const std::vector<std::string>& args,
                                                 const std::string& planPath);
// The text of the JSON value `raw`: "" for empty input or null, a string's content, a number's
// literal text; "unsupported id format: RAW" for anything else.
Result<std::string> parseScalarID(std::string_view raw);
// `parseScalarID(raw)` trimmed, or "" where it fails.
std::string idOrEmpty(std::string_view raw);

// Whether the result `content` is one of the tests `plan` selects, by an id label ("AS_ID",
// "ALLURE_ID") or by a selector naming its "fullName" or "name"; none when the result names
// itself in none of these ways.
std::optional<bool> inTestPlan(std::string_view content, const std::vector<testPlanEntry>& plan);

}  // namespace vexactl

// The `watch` command: options and report directories, streamer state, run resolution, the
// test plan, the test command runner, the result streamer, result posting and the JUnit
// fallback. One public header for the feature; each concern has its own source file.
#pragma once

#include "cli/config/config.h"
#include "cli/report_output/report_output.h"
#include "platform/base/error.h"
#include "platform/cmdline/command.h"
#include "platform/concurrency/context.h"
#include "platform/concurrency/time_source.h"
#include "platform/formats/json.h"
#include "platform/formats/raw_json.h"
#include "platform/net/http.h"
#include "platform/os/process.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
  outputFlags output;       // --output, --summary, --soft-fail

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
                              const std::function<bool(const std::string&)>& keepResult = {});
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

// One test of the written plan file; empty members are left out.
struct testPlanEntry {
  std::string ID;
  std::string Selector;
  bool operator==(const testPlanEntry&) const = default;
};

// What `establishRun` settles: the run results go into, whether it is new, and the absolute
// path of the test-plan file written for it ("" when none), with what the plan holds and the
// content the file had before it was written (none when `watch` created it).
struct watchRun {
  std::string runID;
  bool isNewRun = false;
  std::string planPath;
  std::optional<std::string> previousPlan;
  std::vector<testPlanEntry> planEntries;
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

// Tally of the result files seen: delivered, refused for good, and still to be delivered.
struct streamProgress {
  int delivered = 0;
  int refused = 0;
  int pending = 0;
  // True when any result file has been seen at all.
  bool found() const { return delivered + refused + pending > 0; }
};

// One test among the delivered results: its latest attempt, and whether an earlier attempt
// failed (a retried test that finally passed is flaky).
struct testOutcome {
  std::string name;     // "name", else "fullName"
  std::string status;   // of the latest attempt
  std::string message;  // first line of the latest attempt's "statusDetails"."message"
  std::int64_t stop = 0;
  int attempts = 0;
  bool failedBefore = false;
  bool flaky() const { return status == "passed" && failedBefore; }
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
  // The clock of the scans, fixture waits and pauses between delivery attempts.
  platform::TimeSource* time = &platform::steadyTime();

  std::mutex mutex;  // guards everything below except `fixtureWait`
  std::unordered_map<std::string, fileState> seen;
  int sent = 0;
  std::optional<Error> lastErr;
  bool attachmentsUnsupported = false;
  std::chrono::seconds fixtureWait{0};
  std::map<std::string, containerFile> containers;
  std::map<std::string, std::vector<std::string>> containersByChild;
  // Hashes of the uuids of delivered results, and the container files with fixtures that
  // turned up only after a result they wrap had gone out (their fixtures were never sent).
  std::unordered_set<std::uint64_t> streamedUUIDs;
  // What the deliveries carried, for the job summary: results by their "status" ("" for
  // none), attachment files and fixture containers sent with them.
  std::map<std::string, int> deliveredByStatus;
  int attachmentsSent = 0;
  int containersSent = 0;
  std::set<std::string> lateContainers;
  // The tally `finish` accounted for, once it has.
  std::optional<streamProgress> accounted;
  // The tests of the written test plan (none without one), and the delivered results that are
  // not among them.
  std::vector<testPlanEntry> plan;
  int outsidePlan = 0;
  // The tests of the delivered results by their key, and the keys in first-delivered order.
  std::map<std::string, testOutcome> tests;
  std::vector<std::string> testOrder;
};

// Counts the delivered result `content` towards its test ("historyId", else "testCaseId",
// else "fullName"; a result without any is a test of its own); the caller holds `s.mutex`.
void noteTestOutcome(resultStreamer& s, std::string_view content);
// The tests of `s` in first-delivered order; the caller holds `s.mutex`.
std::vector<testOutcome> testOutcomes(const resultStreamer& s);

// Whether the result `content` is one of the tests `plan` selects, by an id label ("AS_ID",
// "ALLURE_ID") or by a selector naming its "fullName" or "name"; none when the result names
// itself in none of these ways.
std::optional<bool> inTestPlan(std::string_view content, const std::vector<testPlanEntry>& plan);

// The streamer of one invocation: deliveries to "/api/autotests/allure-report-item" of the
// base URL of `opts` (an invalid base URL is the error), into `run` (its plan path unused),
// progress lines to `output`, directories `allureResultDirs(opts)`, fixture wait from `opts`.
Result<std::unique_ptr<resultStreamer>> newResultStreamer(httpDoer& client, const watchRun& run,
                                                          std::ostream& output,
                                                          const watchOptions& opts);

// ---- test plan ----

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

// ---- run resolution ----

// The run results go into: `runID` as given (not new, no plan); else for a pipeline the test
// plan's run, or on its failure the run from VEXA_TEST_RUN_ID or a run created for the
// pipeline; else the run from VEXA_TEST_RUN_ID; else an empty run shell. Progress lines go
// to `diag`; at most one create-run and one run-start request are sent.
Result<watchRun> establishRun(httpDoer& client, std::ostream& diag, watchOptions opts);
// The id of the run the service creates for the CI pipeline of `opts` (create-run).
Result<std::string> createRunFromCI(httpDoer& client, const watchOptions& opts);
// The id of an empty run the service starts without a pipeline (run-start).
Result<std::string> startRunShell(httpDoer& client, const watchOptions& opts);

// ---- result posting ----

// Attachment files of one result together may take at most this many bytes (100 MB).
inline constexpr std::int64_t kAttachmentBudget = 104857600;

// One attachment reference of a result, step or fixture.
struct allureAttachment {
  std::string Source;  // "source": file name in the results directory
};

// The parts of a result, step or fixture that name attachment files.
struct allureAttachmentNode {
  std::vector<allureAttachment> Attachments;  // "attachments"
  std::vector<allureAttachmentNode> Steps;    // "steps"
};

// A result's multipart form and what could not go into it.
struct resultForm {
  std::string body;
  std::string contentType;
  std::vector<std::string> notFound;    // sources with no readable regular file
  std::vector<std::string> overBudget;  // sources larger than the budget left for them
};

// Delivers the result file `path` with `content` (`checked`: already known to be valid JSON,
// so it is not checked again) into the run of `s`, with its fixtures and attachments; the
// caller holds `s.mutex`. Returns the delivery's error.
Result<void> post(resultStreamer& s, const platform::Context& ctx, const std::string& path,
                  const std::string& content, bool checked = false);
// POSTs `body` to the result endpoint of `s` as `contentType` ("" = JSON), transport failures
// retried; only the error of the request comes back.
Result<void> send(resultStreamer& s, const platform::Context& ctx,
                  std::shared_ptr<const std::string> body, std::string_view contentType);
// Re-reads container files that changed since the last call; true when one that changed
// could not be read or parsed. The caller holds `s.mutex`.
bool refreshContainers(resultStreamer& s);
// `refreshContainers` over the container files `paths`, as a walk of `s.dirs` listed them.
bool refreshContainers(resultStreamer& s, const std::vector<std::string>& paths);
// How many container files with fixtures appeared (or first named a result) after that result
// had been streamed, so that their fixtures were never sent; looks at the directory once more
// first. Takes `s.mutex`.
int lateFixtureContainers(resultStreamer& s);
// Rebuilds `s.containersByChild` from `s.containers`.
void indexContainers(resultStreamer& s);
// The containers to send with result `uuid`: by earliest fixture start, then path, each with
// `uuid` as its only child.
std::vector<allureContainer> fixtureContainers(const resultStreamer& s, std::string_view uuid);
// The earliest whole-number "start" among the fixtures of `c`; INT64_MAX without one.
std::int64_t fixturesStart(const allureContainer& c);
// The raw fixtures of `containers`: per container its befores, then its afters.
std::vector<std::string> fixtureNodes(const std::vector<allureContainer>& containers);
// The string "uuid" of the result `content`; "" when there is none.
std::string allureResultUUID(std::string_view content);
// Attachment sources of the result `content` and then of `fixtures`, depth first, trimmed,
// without duplicates; none at all when `content` does not decode.
std::vector<std::string> attachmentSources(std::string_view content,
                                           const std::vector<std::string>& fixtures);
// The form: field "payload" with `body`, then one "attachments" file per source found by its
// base name in `dir` (and nowhere else) that fits the `budget` left, in source order.
Result<resultForm> buildResultForm(const std::string& body, const std::string& dir,
                                   const std::vector<std::string>& sources, std::int64_t budget);

// ---- result streamer ----

// What one scan did: results delivered, and the last delivery error of the scan.
struct scanOutcome {
  int delivered = 0;
  std::optional<Error> err;
};

// The pacing of `collect`: its poll and the quiet span after which it settles.
struct collectTimings {
  platform::Clock::duration tick = std::chrono::seconds(2);
  platform::Clock::duration quiet = std::chrono::seconds(5);
};

// "no Allure or JUnit results found", recognised by identity.
const Error& errNoResultsFound();

// One scan of the results directories under `s.mutex`: delivers every result file that is
// complete (and, unless `final`, past its fixture wait), each delivery under `ctx`. Once
// `stop` (when given) has ended, no further delivery starts.
scanOutcome pass(resultStreamer& s, const platform::Context& ctx, bool final,
                 const platform::Context* stop = nullptr);
// True when `err` wraps an HTTP status from 400 to 499 other than 403, 408, 425 and 429.
bool isPermanentRejection(const Error& err);
// Delivered, refused and pending result files of `s`.
streamProgress progress(resultStreamer& s);
// Results delivered so far by `s`.
int total(resultStreamer& s);
// Scans every `interval` (2 s when not positive) until `ctx` ends (nil), until `idle` (when
// positive) has passed since the last delivery after at least one, or, unless `keepGoing`,
// until a scan fails (its error). With `stop`, the loop also ends once `stop` has ended, but
// a delivery under way then completes: only the end of `ctx` abandons it.
Result<void> follow(resultStreamer& s, const platform::Context& ctx,
                    platform::Clock::duration interval, platform::Clock::duration idle,
                    bool keepGoing, const platform::Context* stop = nullptr);
// After the tests: scans until nothing has been pending for `timings.quiet`, or `limit` has
// passed without a delivery; then `finish`. `errNoResultsFound` when nothing was seen within
// `limit`. A wait beyond `timings.quiet` (none found yet, or deliveries stalled) is announced
// once on `diag` (when given) with its limit.
Result<void> collect(resultStreamer& s, const platform::Context& ctx,
                     platform::Clock::duration limit, collectTimings timings = {},
                     std::ostream* diag = nullptr);
// The summary line for `p`, or the not-delivered error when anything is refused or pending
// (its cause the interruption when `interrupted`, else the last delivery error); result files
// present in the directories that no scan recorded count as pending. The counts it reports
// become `s.accounted`.
Result<void> finish(resultStreamer& s, const streamProgress& p, bool interrupted = false);
// Result files of `s` in the directories that no scan recorded; the caller holds `s.mutex`.
int unrecordedResults(resultStreamer& s);
// The counts `finish` reported, or before it the tally of `progress` with the unrecorded
// result files counted as pending.
streamProgress accounting(resultStreamer& s);

// ---- test command runner ----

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

// ---- JUnit fallback ----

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

// ---- command ----

// What one `watch` did, for its JSON document and job summary.
struct watchTally {
  std::string runID;  // "" when no run was resolved
  bool isNewRun = false;
  std::map<std::string, int> deliveredByStatus;  // by the results' "status"
  int delivered = 0;
  int notDelivered = 0;  // refused or still pending at the end
  int attachments = 0;
  int containers = 0;
  int junitReports = 0;
  std::optional<int> testExitStatus;  // none without a test command (or before it ran)
  std::string testSignal;             // the signal that ended the test command ("interrupt")
  double seconds = 0;
  std::vector<testOutcome> tests;          // the tests of the delivered results
  std::string secret;                      // the token, hidden from what is written
  std::optional<std::string> softFailure;  // the failure softened into a warning
};

// Copies how the test command ended (`tests`, from `runTestCommand`) into `tally`.
void tallyTests(const Result<void>& tests, watchTally& tally);
// Copies what `s` delivered into `tally`.
void tallyStreamer(resultStreamer& s, watchTally& tally);
// The JSON members of `tally`.
platform::OrderedJson watchFields(const watchTally& tally);
// The Markdown section of `tally`, ended by `outcome`.
std::string watchSummary(const watchTally& tally, const Result<void>& outcome);

// The whole `watch` command for `cmd` with the test command `args` (none: follow only).
Result<void> runWatch(platform::Command& cmd, platform::httpDoer& client,
                      const std::vector<std::string>& args, watchOptions opts);

}  // namespace vexactl

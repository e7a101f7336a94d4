// The result streamer of `watch`: everything it knows about the results directory, behind its
// own mutex, and the operations on it: the scan that moves each result file from first sight
// to delivery, the loops that follow the directory and collect the rest after the tests, the
// delivery of one result with its fixtures and attachments, and the tally of what went out.
#pragma once

#include "cli/watch/allure_files.h"
#include "cli/watch/test_outcomes.h"
#include "cli/watch/text_key.h"
#include "cli/watch/watch_options.h"
#include "cli/watch/watch_run.h"
#include "platform/base/error.h"
#include "platform/concurrency/context.h"
#include "platform/concurrency/time_source.h"
#include "platform/net/http.h"
#include "platform/os/fs.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexactl {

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

// One cached container file: what a scan needs to know of it. Its fixtures are not kept: a
// delivery reads them from the file again, unchanged since it was parsed.
struct containerFile {
  std::int64_t size = 0;
  fileTime mtime{};
  bool parsed = false;     // false: unreadable or unparsable at the last read
  bool fixtures = false;   // holds at least one fixture in "befores" or "afters"
  std::int64_t start = 0;  // earliest fixture start; INT64_MAX without starts; 0 unparsable
  std::vector<std::uint64_t> children;  // `uuidKey` of each of its children, in its order
};

// The key a result's uuid is indexed by; equal uuids have equal keys, and a delivery checks
// the uuid itself before it sends a container.
std::uint64_t uuidKey(std::string_view uuid);

// A set of `uuidKey`s that grows one key at a time: eight bytes a key, kept in order, with the
// keys added since the last look merged in at the next one.
class uuidKeySet {
 public:
  void insert(std::uint64_t key) { keys.push_back(key); }
  bool empty() const { return keys.empty(); }
  bool contains(std::uint64_t key) {
    if (ordered < keys.size()) {
      auto mid = keys.begin() + static_cast<std::ptrdiff_t>(ordered);
      std::sort(mid, keys.end());
      std::inplace_merge(keys.begin(), mid, keys.end());
      ordered = keys.size();
    }
    return std::binary_search(keys.begin(), keys.end(), key);
  }

 private:
  std::vector<std::uint64_t> keys;
  std::size_t ordered = 0;  // `keys` is in order up to here
};

// The error of a delivery that waits for a fixture container file still being written,
// recognised by identity: the scan holds the result, as it does for such a file it finds.
const Error& errContainersBeingWritten();

// Tally of the result files seen: delivered, refused for good, and still to be delivered.
struct streamProgress {
  int delivered = 0;
  int refused = 0;
  int pending = 0;
  // True when any result file has been seen at all.
  bool found() const { return delivered + refused + pending > 0; }
};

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

// What the deliveries of one streamer carried, for the end-of-watch tally.
struct streamedCounts {
  streamProgress accounted;             // as `accounting` gives it
  std::map<std::string, int> byStatus;  // delivered results by "status" ("" for none)
  int attachments = 0;                  // attachment files sent with them
  int containers = 0;                   // fixture containers sent with them
  testTally tests;                      // their tests
};

// What a streamer is made with; fixed for its life, so read without its mutex.
struct streamerSetup {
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
  std::chrono::seconds fixtureWait{0};
  // The tests of the written test plan (none without one).
  std::vector<testPlanEntry> plan;
};

// Everything the streamer knows about the results directory and its deliveries. Every public
// operation takes the streamer's mutex itself, so it may be used from more than one task; a
// scan holds it throughout, network requests included, so scans never overlap.
class resultStreamer {
 public:
  // A streamer with `setup` that has seen nothing yet.
  explicit resultStreamer(streamerSetup setup);

  // What the streamer was made with.
  const streamerSetup& setup() const { return fixed; }

  // One scan of the results directories: delivers every result file that is complete (and,
  // unless `final`, past its fixture wait), each delivery under `ctx`. Once `stop` (when
  // given) has ended, no further delivery starts.
  scanOutcome pass(const platform::Context& ctx, bool final,
                   const platform::Context* stop = nullptr);
  // Delivered, refused and pending result files.
  streamProgress progress();
  // Results delivered so far.
  int total();
  // Scans every `interval` (2 s when not positive) until `ctx` ends (nil), until `idle` (when
  // positive) has passed since the last delivery after at least one, or, unless `keepGoing`,
  // until a scan fails (its error). With `stop`, the loop also ends once `stop` has ended, but
  // a delivery under way then completes: only the end of `ctx` abandons it.
  Result<void> follow(const platform::Context& ctx, platform::Clock::duration interval,
                      platform::Clock::duration idle, bool keepGoing,
                      const platform::Context* stop = nullptr);
  // After the tests: scans until nothing has been pending for `timings.quiet`, or `limit` has
  // passed without a delivery; then `finish`. `errNoResultsFound` when nothing was seen within
  // `limit`. A wait beyond `timings.quiet` (none found yet, or deliveries stalled) is announced
  // once on `diag` (when given) with its limit.
  Result<void> collect(const platform::Context& ctx, platform::Clock::duration limit,
                       collectTimings timings = {}, std::ostream* diag = nullptr);
  // The summary line for `p`, or the not-delivered error when anything is refused or pending
  // (its cause the interruption when `interrupted`, else the last delivery error); result
  // files present in the directories that no scan recorded count as pending. The counts it
  // reports become those of `accounting`.
  Result<void> finish(const streamProgress& p, bool interrupted = false);
  // The counts `finish` reported, or before it the tally of `progress` with the unrecorded
  // result files counted as pending.
  streamProgress accounting();
  // `accounting` with what the deliveries carried.
  streamedCounts counts();

  // Delivers the result file `path` with `content` into the run, with its fixtures and
  // attachments, outside any scan. Returns the delivery's error.
  Result<void> post(const platform::Context& ctx, const std::string& path,
                    const std::string& content);
  // Re-reads container files that changed since the last call; true when one that changed
  // could not be read or parsed.
  bool refreshContainers();
  // How many container files with fixtures appeared (or first named a result) after that
  // result had been streamed, so that their fixtures were never sent; looks at the directory
  // once more first.
  int lateFixtureContainers();

  // The state of the result file `path` as the scans left it; none when no scan recorded it.
  std::optional<fileState> fileStateOf(const std::string& path);
  // The most recent delivery error of any file.
  std::optional<Error> lastError();
  // True once the service refused attachment files: every result goes as JSON from then on.
  bool attachmentsSwitchedOff();
  // Delivered results that are not among the tests of the written test plan.
  int resultsOutsidePlan();

 private:
  // Proof that the caller holds `mutex`: the functions that take one read or change the
  // state it guards.
  using heldLock = std::unique_lock<std::mutex>;

  streamProgress progress(const heldLock& held) const;
  streamProgress accounting(const heldLock& held) const;
  // Result files in the directories that no scan recorded.
  int unrecordedResults(const heldLock& held) const;
  // `post` within a scan; `checked`: `content` is already known to be valid JSON.
  Result<void> post(const heldLock& held, const platform::Context& ctx, const std::string& path,
                    const std::string& content, bool checked);
  // The request of `post` for the valid JSON `content` with `uuid`: JSON, or a form when it
  // names attachment files, sent again as JSON where the service refuses forms.
  Result<void> deliver(const heldLock& held, const platform::Context& ctx, const std::string& path,
                       const std::string& content, const std::string& uuid);
  // POSTs `body` to the result endpoint as `contentType` ("" = JSON), transport failures
  // retried; only the error of the request comes back. Reads nothing the mutex guards.
  Result<void> send(const platform::Context& ctx, std::shared_ptr<const std::string> body,
                    std::string_view contentType) const;
  // `refreshContainers` over the container files `paths`, as a walk of the directories
  // listed them.
  bool refreshContainers(const heldLock& held, const std::vector<std::string>& paths);
  // Rebuilds `containersByChild` from `containers`.
  void indexContainers(const heldLock& held);
  // The containers to send with result `uuid`: by earliest fixture start, then path, each
  // with `uuid` as its only child, read again from their files. A file that changed since it
  // was parsed is a changed file as a scan treats it; when one of those cannot be read or
  // parsed, the result must wait (none).
  std::optional<std::vector<allureContainer>> fixtureContainers(const heldLock& held,
                                                                std::string_view uuid);
  // Records the container file `path` as it is now (`info`, and `parsed` from its content, an
  // error when unreadable or unparsable) in the cache; true when it parsed. Does not index it.
  bool cacheContainer(const heldLock& held, const std::string& path, const platform::FileInfo& info,
                      const Result<allureContainer>& parsed);

  const streamerSetup fixed;

  std::mutex mutex;  // guards everything below
  // By the `keyOfText` of each path, so that a result costs no copy of its path.
  std::unordered_map<textKey, fileState, textKeyHash> seen;
  int sent = 0;
  std::optional<Error> lastErr;
  bool attachmentsUnsupported = false;
  std::map<std::string, containerFile> containers;
  // Which containers wrap which results: (`uuidKey` of a child, its container's path in
  // `containers`) for every parsed container with fixtures, ordered, each pair once.
  std::vector<std::pair<std::uint64_t, const std::string*>> containersByChild;
  // Hashes of the uuids of delivered results, and the container files with fixtures that
  // turned up only after a result they wrap had gone out (their fixtures were never sent).
  uuidKeySet streamedUUIDs;
  // What the deliveries carried, for the job summary: results by their "status" ("" for
  // none), attachment files and fixture containers sent with them.
  std::map<std::string, int> deliveredByStatus;
  int attachmentsSent = 0;
  int containersSent = 0;
  std::set<std::string> lateContainers;
  // The tally `finish` accounted for, once it has.
  std::optional<streamProgress> accounted;
  // The delivered results that are not among the tests of the plan.
  int outsidePlan = 0;
  // The tests of the delivered results.
  testOutcomeLog outcomes;
};

// True when `err` wraps an HTTP status from 400 to 499 other than 403, 408, 425 and 429.
bool isPermanentRejection(const Error& err);

// The streamer of one invocation: deliveries to "/api/autotests/allure-report-item" of the
// base URL of `opts` (an invalid base URL is the error), into `run` (its plan path unused),
// progress lines to `output`, directories `allureResultDirs(opts)`, fixture wait from `opts`.
Result<std::unique_ptr<resultStreamer>> newResultStreamer(httpDoer& client, const watchRun& run,
                                                          std::ostream& output,
                                                          const watchOptions& opts);

}  // namespace vexactl

// What `watch` leaves for the pipeline: the tally of one watch as JSON members and as the
// Markdown job summary (results by status, attachments and fixtures sent, the time taken).
#include "cli/exit_error.h"
#include "cli/report_output/report_output.h"
#include "cli/watch/result_streamer.h"
#include "cli/watch/watch_tally.h"
#include "platform/formats/json.h"

#include <fmt/format.h>

#include <algorithm>

namespace vexactl {

namespace {

// The statuses a summary shows in their own column; every other status counts as "other".
constexpr const char* kStatuses[] = {"passed", "failed", "broken", "skipped"};

// Sums the counts of the statuses that have no column of their own, so the four columns plus this
// sum equal the total of the map. With passed 3, unknown 2 and an empty status 1 it gives 3.
int otherStatuses(const std::map<std::string, int>& byStatus) {
  int n = 0;
  for (const auto& [status, count] : byStatus) {
    bool known = false;
    for (const char* k : kStatuses) known = known || status == k;
    if (!known) n += count;
  }
  return n;
}

// A status that never occurred is absent from the map and reads as 0, so its column or member is
// still written.
int countOf(const std::map<std::string, int>& byStatus, const char* status) {
  auto it = byStatus.find(status);
  return it == byStatus.end() ? 0 : it->second;
}

}  // namespace

// The exit status is recorded for success and failure alike; `testSignal` is touched only when the
// message has the signal prefix.
void tallyTests(const Result<void>& tests, watchTally& tally) {
  tally.testExitStatus = exitStatusOf(tests);
  // `testCommandOutcome` words a test command ended by a signal "tests failed: signal: NAME".
  constexpr std::string_view kBySignal = "tests failed: signal: ";
  // The signal's name travels only in the message text, so this prefix must match the wording
  // exactly: "tests failed: signal: interrupt" yields "interrupt". After a change of wording on
  // one side, the summary would report a plain failure.
  if (!tests && tests.error().message().starts_with(kBySignal)) {
    tally.testSignal = tests.error().message().substr(kBySignal.size());
  }
}

// Overwrites the delivery members from one snapshot of the counts and leaves the others alone, so
// a repeated call does not count twice.
void tallyStreamer(resultStreamer& s, watchTally& tally) {
  streamedCounts c = s.counts();
  tally.deliveredByStatus = std::move(c.byStatus);
  tally.delivered = c.accounted.delivered;
  // Results still pending at the moment of the call count as not delivered: 2 refused and 3
  // pending give 5. A call before the streamer has finished would therefore overstate it.
  tally.notDelivered = c.accounted.refused + c.accounted.pending;
  tally.attachments = c.attachments;
  tally.tests = std::move(c.tests);
  tally.containers = c.containers;
}

platform::OrderedJson watchFields(const watchTally& t) {
  using platform::OrderedJson;
  OrderedJson f = OrderedJson::object();
  // Without a run, both members are null; a false `isNewRun` would claim that an existing run was
  // used.
  f["runId"] = t.runID.empty() ? OrderedJson() : OrderedJson(t.runID);
  f["isNewRun"] = t.runID.empty() ? OrderedJson() : OrderedJson(t.isNewRun);
  OrderedJson results = OrderedJson::object();
  for (const char* k : kStatuses) results[k] = countOf(t.deliveredByStatus, k);
  results["other"] = otherStatuses(t.deliveredByStatus);
  f["results"] = std::move(results);
  const std::map<std::string, int>& byOutcome = t.tests.byOutcome;
  OrderedJson tests = OrderedJson::object();
  tests["total"] = t.tests.total;
  for (const char* k : kStatuses) tests[k] = countOf(byOutcome, k);
  // Here "flaky" and "other" are keys of the outcome map itself, unlike the "other" of `results`,
  // which is summed from the remaining statuses.
  tests["flaky"] = countOf(byOutcome, "flaky");
  tests["other"] = countOf(byOutcome, "other");
  f["tests"] = std::move(tests);
  const std::vector<testOutcome>& failed = t.tests.failed;
  OrderedJson listed = OrderedJson::array();
  for (std::size_t i = 0; i < failed.size(); ++i) {
    listed.push_back(OrderedJson{
        {"name", failed[i].name}, {"status", failed[i].status}, {"message", failed[i].message}});
  }
  f["failedTests"] = std::move(listed);
  // The list may be shorter than the count: 25 failures with 20 listed give 5. The size is cast to
  // int first, since an unsigned subtraction would wrap instead of going below zero, where the
  // clamp applies.
  f["moreFailedTests"] = std::max(t.tests.failedCount - static_cast<int>(failed.size()), 0);
  f["delivered"] = t.delivered;
  f["notDelivered"] = t.notDelivered;
  f["attachments"] = t.attachments;
  f["fixtureContainers"] = t.containers;
  f["junitReports"] = t.junitReports;
  // Null means no test command status is known, while 0 is a real status and stays 0.
  f["testExitStatus"] = t.testExitStatus ? OrderedJson(*t.testExitStatus) : OrderedJson();
  f["testSignal"] = t.testSignal.empty() ? OrderedJson() : OrderedJson(t.testSignal);
  // Cuts to tenths without rounding: 12.39 becomes 123.9, then 123, then 12.3. The cast back to
  // double keeps the division from dropping the decimal.
  f["durationSeconds"] = static_cast<double>(static_cast<long long>(t.seconds * 10)) / 10;
  return f;
}

std::string watchSummary(const watchTally& t, const Result<void>& outcome) {
  std::string md = "### Vexa results streamed\n\n";
  if (!t.runID.empty()) {
    md += fmt::format("Run **{}**{}.\n\n", markdownText(t.runID), t.isNewRun ? " (new run)" : "");
  }
  md +=
      "| Passed | Failed | Broken | Skipped | Other | Not delivered |\n|---|---|---|---|---|---|\n";
  // The values follow the column order of the header above; a new column needs a change in both.
  md += fmt::format("| {} | {} | {} | {} | {} | {} |\n\n", countOf(t.deliveredByStatus, "passed"),
                    countOf(t.deliveredByStatus, "failed"), countOf(t.deliveredByStatus, "broken"),
                    countOf(t.deliveredByStatus, "skipped"), otherStatuses(t.deliveredByStatus),
                    t.notDelivered);
  if (t.tests.total > 0) {
    const std::map<std::string, int>& n = t.tests.byOutcome;
    md += fmt::format(
        "{} test(s): {} passed, {} failed, {} broken, {} skipped, {} flaky, {} other.\n\n",
        t.tests.total, countOf(n, "passed"), countOf(n, "failed"), countOf(n, "broken"),
        countOf(n, "skipped"), countOf(n, "flaky"), countOf(n, "other"));
    const std::vector<testOutcome>& failed = t.tests.failed;
    if (!failed.empty()) {
      md += "Failed and broken tests:\n\n";
      for (std::size_t i = 0; i < failed.size(); ++i) {
        md += fmt::format("- {} ({}){}\n", markdownText(failed[i].name), failed[i].status,
                          failed[i].message.empty() ? "" : ": " + markdownText(failed[i].message));
      }
      if (t.tests.failedCount > static_cast<int>(failed.size())) {
        md += fmt::format("- and {} more\n", t.tests.failedCount - static_cast<int>(failed.size()));
      }
      // The blank line closes the list; without it Markdown would draw the next sentence into the
      // last item.
      md += "\n";
    }
  }
  md += fmt::format("{} result(s) delivered with {} attachment(s) and {} fixture container(s)",
                    t.delivered, t.attachments, t.containers);
  if (t.junitReports > 0) md += fmt::format("; {} JUnit report(s) sent", t.junitReports);
  md += fmt::format(", in {}.\n\n", durationText(t.seconds));
  if (t.testExitStatus) {
    if (*t.testExitStatus == 0) {
      md += "Tests passed.\n\n";
    } else if (!t.testSignal.empty()) {
      md += fmt::format("Tests ended by signal: {} (exit status {}).\n\n",
                        markdownText(t.testSignal), *t.testExitStatus);
    } else {
      md += fmt::format("Tests failed (exit status {}).\n\n", *t.testExitStatus);
    }
  }
  // A softened failure takes precedence over the "Failed:" line below, so the two never appear
  // together.
  if (t.softFailure) {
    // The step passes only when nothing else fails it: the tests' own status still counts.
    md += exitStatusOf(outcome) == 0
              ? fmt::format("Soft failure, the step passes: {}\n\n", markdownText(*t.softFailure))
              : fmt::format("Soft failure, the step fails with the tests' exit status {}: {}\n\n",
                            exitStatusOf(outcome), markdownText(*t.softFailure));
    if (t.notDelivered > 0) {
      md += fmt::format("{} result(s) were not delivered because of it.\n\n", t.notDelivered);
    }
  } else if (!outcome) {
    // The failure is left out only if a test status exists, the outcome has that same status and
    // its error carries an `exitError`. An error without one is still printed, even when its
    // status happens to equal that of the tests.
    const auto* x = outcome.error().find<exitError>();
    // The tests' own failure is already told above.
    if (!t.testExitStatus || exitStatusOf(outcome) != *t.testExitStatus || x == nullptr) {
      md += fmt::format("Failed: {}\n\n", markdownText(outcome.error().message()));
    }
  }
  return md;
}

}  // namespace vexactl

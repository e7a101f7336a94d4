// Counting tests rather than results: retries grouped by the test they belong to, the latest
// attempt deciding, flaky tests, and the failed ones listed by name in the JSON members and the
// job summary.
#include "cli/watch/test_outcomes.h"

#include "cli/watch/watch_tally.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexactl {
namespace {

std::string result(const std::string& key, const std::string& keyValue, const std::string& status,
                   int stop, const std::string& message = "") {
  std::string r = fmt::format(R"({{"{}":"{}","name":"{}","status":"{}","stop":{})", key, keyValue,
                              keyValue, status, stop);
  if (!message.empty()) r += fmt::format(R"(,"statusDetails":{{"message":"{}"}})", message);
  return r + "}";
}

TEST(TestOutcomes, RetriesAreOneTestAndTheLatestAttemptDecides) {
  testOutcomeLog log;
  for (const auto& r : std::vector<std::string>{
           result("historyId", "flaky-one", "failed", 1),
           result("historyId", "flaky-one", "passed", 2),
           // Delivered out of order: the later attempt passed, so the test is flaky too.
           result("testCaseId", "late", "passed", 9), result("testCaseId", "late", "broken", 3),
           result("fullName", "twice", "failed", 1, "first try"),
           result("fullName", "twice", "failed", 2, "expected 2\\nreceived 3"),
           result("historyId", "fine", "passed", 1), result("historyId", "gone", "broken", 1),
           result("historyId", "maybe", "skipped", 1), R"({"status":"unknown"})"}) {
    log.noteTestOutcome(r);
  }
  watchTally t;
  t.tests = log.tally();
  auto f = watchFields(t);
  EXPECT_EQ(f["tests"].dump(),
            R"({"total":7,"passed":1,"failed":1,"broken":1,"skipped":1,"flaky":2,"other":1})");
  EXPECT_EQ(f["failedTests"].dump(),
            R"([{"name":"twice","status":"failed","message":"expected 2"},)"
            R"({"name":"gone","status":"broken","message":""}])");
  EXPECT_EQ(f["moreFailedTests"], 0);
  std::string md = watchSummary(t, {});
  EXPECT_NE(md.find("7 test(s): 1 passed, 1 failed, 1 broken, 1 skipped, 2 flaky, 1 other.\n\n"
                    "Failed and broken tests:\n\n- twice (failed): expected 2\n- gone (broken)\n"),
            std::string::npos)
      << md;
}

TEST(TestOutcomes, AtMostTwentyFailuresListed) {
  testOutcomeLog log;
  for (int i = 0; i < 23; ++i)
    log.noteTestOutcome(result("historyId", fmt::format("t{}", i), "failed", 1));
  watchTally t;
  t.tests = log.tally();
  auto f = watchFields(t);
  EXPECT_EQ(f["failedTests"].size(), 20u);
  EXPECT_EQ(f["moreFailedTests"], 3);
  std::string md = watchSummary(t, {});
  EXPECT_NE(md.find("- t19 (failed)\n- and 3 more\n"), std::string::npos) << md;
  EXPECT_EQ(md.find("- t20 "), std::string::npos) << md;
}

}  // namespace
}  // namespace vexactl

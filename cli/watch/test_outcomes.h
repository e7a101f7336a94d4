// Tests, not results: the delivered results grouped by the test they belong to, each test's
// latest attempt as its outcome, and whether an earlier attempt failed (flaky).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl {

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

// The tests of the delivered results by their key, in first-delivered order.
class testOutcomeLog {
 public:
  // Counts the delivered result `content` towards its test ("historyId", else "testCaseId",
  // else "fullName"; a result without any is a test of its own).
  void noteTestOutcome(std::string_view content);
  // The tests noted so far, in first-delivered order.
  std::vector<testOutcome> testOutcomes() const;

 private:
  std::map<std::string, testOutcome> tests;
  std::vector<std::string> testOrder;
};

}  // namespace vexactl

// Tests, not results: the delivered results grouped by the test they belong to, each test's
// latest attempt as its outcome, and whether an earlier attempt failed (flaky).
#pragma once

#include "cli/watch/text_key.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The failed and broken tests a tally lists by name; the rest are only counted.
inline constexpr std::size_t kListedFailures = 20;

// What the tests of the delivered results came to.
struct testTally {
  int total = 0;
  // Tests by final outcome: "passed", "failed", "broken", "skipped", "flaky" (passed only
  // after failing, not counted as passed) and "other" (any other status, or none).
  std::map<std::string, int> byOutcome;
  // The tests whose latest attempt failed or broke: how many, and the first of them in
  // first-delivered order.
  int failedCount = 0;
  std::vector<testOutcome> failed;
};

// The tests of the delivered results by their key, in first-delivered order. A test costs a
// few bytes (its key as a `textKey`); only those failing at the moment keep their name and
// message.
class testOutcomeLog {
 public:
  // Counts the delivered result `content` towards its test ("historyId", else "testCaseId",
  // else "fullName"; a result without any is a test of its own).
  void noteTestOutcome(std::string_view content);
  // The tests noted so far, with the first `kListedFailures` of the failed ones.
  testTally tally() const;

 private:
  enum class status : std::uint8_t { other, passed, failed, broken, skipped };
  struct record {
    std::int64_t stop = 0;
    std::int32_t attempts = 0;
    status latest = status::other;
    bool failedBefore = false;
  };
  struct failingText {
    std::string name;
    std::string status;
    std::string message;
  };

  std::unordered_map<textKey, std::uint32_t, textKeyHash> byKey;  // index into `records`
  std::vector<record> records;                                    // first-delivered order
  std::unordered_map<std::uint32_t, failingText> failingTests;    // by index, while failing
};

}  // namespace vexactl

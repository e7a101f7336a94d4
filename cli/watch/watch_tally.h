// What one `watch` did, for the pipeline: the tally of the run, the test command and the
// deliveries, written as the members of the JSON document and as the Markdown job summary.
#pragma once

#include "cli/watch/test_outcomes.h"
#include "platform/base/error.h"
#include "platform/formats/json.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexactl {

class resultStreamer;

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
  testTally tests;                         // the tests of the delivered results
  std::string secret;                      // the token, hidden from what is written
  std::optional<std::string> softFailure;  // the failure softened into a warning
};

// Copies how the test command ended (`tests`, from `runTestCommand`) into `tally`.
void tallyTests(const platform::Result<void>& tests, watchTally& tally);
// Copies what `s` delivered into `tally`.
void tallyStreamer(resultStreamer& s, watchTally& tally);
// The JSON members of `tally`.
platform::OrderedJson watchFields(const watchTally& tally);
// The Markdown section of `tally`, ended by `outcome`.
std::string watchSummary(const watchTally& tally, const platform::Result<void>& outcome);

}  // namespace vexactl

// The run results go into: what run resolution settles (the run, whether it is new, and the
// test plan written for it) and the requests that find, create or start it.
#pragma once

#include "cli/watch/watch_options.h"
#include "platform/base/error.h"
#include "platform/net/http.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vexactl {

using platform::httpDoer;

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

// The run results go into: `runID` as given (not new, no plan); else for a pipeline the test
// plan's run, or on its failure the run from VEXA_TEST_RUN_ID or a run created for the
// pipeline; else the run from VEXA_TEST_RUN_ID; else an empty run shell. Progress lines go
// to `diag`; at most one create-run and one run-start request are sent.
Result<watchRun> establishRun(httpDoer& client, std::ostream& diag, watchOptions opts);
// The id of the run the service creates for the CI pipeline of `opts` (create-run).
Result<std::string> createRunFromCI(httpDoer& client, const watchOptions& opts);
// The id of an empty run the service starts without a pipeline (run-start).
Result<std::string> startRunShell(httpDoer& client, const watchOptions& opts);

}  // namespace vexactl

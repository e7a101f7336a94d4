// The stand-in's run resolution for streamed results: the pipeline's test plan (scripted or a
// default one), runs created for a pipeline and empty run shells. Runs are kept in the state
// of the feature "watch-run" so that streamed results can be filed under them.
#pragma once

#include "tools/local-service/service.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vexalocal {

// The feature name of the run state; its layout (read and changed under `service.mutex()`):
//   {"planAnswers": [{"status", "body", "contentType", "count"}...],
//    "pipelines": {"<pipelineId>": "<runId>"},
//    "runs": {"<runId>": {"source": "test-plan"|"create-run"|"run-start", "new": true, ...}},
//    "nextRunId": 2001}
inline constexpr const char* kWatchRunFeature = "watch-run";

// One scripted answer of the test-plan endpoint.
struct TestPlanAnswer {
  int status = 200;
  std::string body;  // sent as is
  std::string contentType = "application/json";
  int count = 1;  // requests it answers; 0: every request from then on
};

// Replaces the queue of scripted test-plan answers of `service` with `answers`; each request
// takes the first one. With the queue empty the default plan applies: the pipeline's run
// (created on first sight) without a selection.
void setTestPlanAnswers(Service& service, const std::vector<TestPlanAnswer>& answers);

// The runs `service` knows, keyed by run id as text (a copy; takes `mutex()` itself).
nlohmann::json watchRuns(Service& service);

}  // namespace vexalocal

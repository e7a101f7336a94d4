// The stand-in's quality gate: scripted answers for tests and the demo, and a default verdict
// computed from the results the service holds for a pipeline.
#pragma once

#include "tools/local-service/endpoints.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vexalocal {

// One scripted answer of the quality-gate endpoint.
using GateAnswer = ScriptedAnswer;

// Replaces the queue of scripted answers of `service` with `answers`; each request to the
// endpoint consumes the first one. With the queue empty the default verdict applies.
void setGateAnswers(Service& service, const std::vector<GateAnswer>& answers);

// Adds one result with `status` ("passed", "failed", ...) to the tally of `pipelineID`.
// Endpoints that accept results for a pipeline call it; the default verdict reads the tally.
void recordPipelineResult(Service& service, const std::string& pipelineID,
                          const std::string& status);

// The default verdict for `tally` ({"passed": n, "failed": m, ...}; null when the pipeline
// has no results): none → "missing_data", any failed or broken → "failed" and blocking,
// otherwise "passed".
nlohmann::json defaultGateVerdict(const nlohmann::json& tally);

// Raw query strings (no "?") of the quality-gate requests received so far, in order.
std::vector<std::string> gateQueries(Service& service);

}  // namespace vexalocal

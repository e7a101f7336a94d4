// The quality gate: asking the service for a pipeline's verdict (polling while it is pending),
// validating the answer, and the `gate` command that prints the verdict and turns it into the
// exit status 0 (does not block), 1 (blocks, silent) or 2 (any error).
#pragma once

#include "cli/config/config.h"
#include "cli/report_output/report_output.h"
#include "platform/base/error.h"
#include "platform/cmdline/command.h"
#include "platform/concurrency/context.h"
#include "platform/formats/json.h"
#include "platform/net/http.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl {

using platform::Context;
using platform::httpDoer;
using platform::Json;

inline constexpr const char* kGateCheckPath = "/api/integrations/ci/quality-gate-check";

// One criterion the pipeline violated; `Expected` and `Actual` are null when absent or null.
struct violatedCriterion {
  std::string Criterion;  // "criterion"
  Json Expected;          // "expected"
  Json Actual;            // "actual"
};

// Metric name → value. `values` is empty (no map) when the member was absent or null, which
// is told apart from an empty map.
struct gateMetrics {
  std::optional<std::map<std::string, Json>> values;

  // True when there is no map or the map has no entries.
  bool empty() const { return !values || values->empty(); }
  // Decodes `value` into the map: null gives no map, an object its members, an empty array an
  // empty map; a non-empty array and every other type fail.
  platform::Result<void> UnmarshalJSON(const Json& value);
};

// The service's answer. After `parseGateVerdict` the snake-case fields already hold the
// camel-case fallbacks, so readers use `ViolatedCriteria` and `EvaluatedMetrics`.
struct qualityGateVerdict {
  std::string Status;                                 // "status"
  std::optional<bool> Blocking;                       // "blocking"; absent or null: nothing
  std::vector<violatedCriterion> ViolatedCriteria;    // "violated_criteria"
  std::vector<violatedCriterion> ViolatedCriteriaV2;  // "violatedCriteria"
  gateMetrics EvaluatedMetrics;                       // "evaluated_metrics"
  gateMetrics EvaluatedMetricsV2;                     // "evaluatedMetrics"
  std::string Version;                                // "version", read and not used
};

// Timing of `queryQualityGate`; tests shorten both.
struct gateQueryOptions {
  // Bounds querying and polling as a whole, requests in flight included.
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
  // Pause before asking again about a pending verdict.
  std::chrono::milliseconds pollInterval = std::chrono::seconds(1);
};

// The query URL for `base`: "pipeline_id" (`pipelineID` as given), "space_id" (`spaceID`),
// "token" (`token`) and, when non-empty, "ci_project_id" (`ciProjectID`), sorted by name.
platform::Result<std::string> buildGateURL(std::string_view base, std::string_view pipelineID,
                                           std::string_view token, std::string_view spaceID,
                                           std::string_view ciProjectID);

// Checks `conn`, then asks the service through `client` until the verdict is no longer
// "pending" or `options.deadline` passes; returns the final verdict.
platform::Result<qualityGateVerdict> queryQualityGate(httpDoer& client, const connection& conn,
                                                      const gateQueryOptions& options = {});

// One GET of `url` through `client` under `ctx` (transport failures retried); a 2xx or 422
// answer is parsed as a verdict, other statuses fail with "HTTP %d: %s". `token` is hidden in
// every message.
platform::Result<qualityGateVerdict> queryQualityGateOnce(const Context& ctx, httpDoer& client,
                                                          std::string_view url,
                                                          std::string_view token);

// Decodes `body` as exactly one JSON verdict and validates "blocking" and the status.
platform::Result<qualityGateVerdict> parseGateVerdict(std::string_view body);

// The text form of verdict `v`: the gate line, the violated criteria, the metrics.
std::string renderGate(const qualityGateVerdict& v);

// The text form of the JSON value `v` as a result line shows it; null is "-".
std::string formatVal(const Json& v);

// The gate command's work for `cmd`: resolves `flags`, asks through `client` with `options`,
// prints the verdict (text mode of `settings`) and fills `report`; the exit status as an error.
platform::Result<void> runGate(platform::Command& cmd, httpDoer& client, const connection& flags,
                               const gateQueryOptions& options, const outputSettings& settings,
                               commandReport& report);

// The `gate` command sending through `client`, polling with `options`.
std::unique_ptr<platform::Command> newGateCommand(httpDoer& client, gateQueryOptions options);

}  // namespace vexactl

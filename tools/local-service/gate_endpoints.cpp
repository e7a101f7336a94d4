// The stand-in's quality-gate endpoint. Answers come from a queue that tests and the demo fill
// through "/_local/gate" (status and body per answer, one consumed per request, so "pending,
// pending, failed" or a 422 can be scripted); with the queue empty the verdict is computed
// from the pipeline's result tally:
//   no results                     → "missing_data", not blocking
//   any "failed" or "broken" result → "failed", blocking, criterion failed_tests
//   otherwise                      → "passed", not blocking
// Control: POST /_local/gate {"answers": [{"status": 200, "body": {...} or "raw text",
// "contentType": "..."}], "results": {"<pipeline id>": {"passed": 3, "failed": 1}}} replaces
// the queue and sets the tallies named; GET shows the state; DELETE clears it.
#include "tools/local-service/gate_endpoints.h"

#include "tools/local-service/endpoints.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace vexalocal {
namespace {

// Serves the quality-gate route and its control route from one JSON object in the service's state,
// which holds the scripted answers, the tallies per pipeline and the queries received. A gate
// request is first noted among the queries, then answered from the front of the queue; only with
// the queue empty are its parameters checked and its pipeline's tally judged. Tallies come from
// the control route or from recordPipelineResult. Code that touches the object locks the service's
// mutex first and reaches the object through gateState, which relies on that lock.
constexpr const char* kFeature = "gate";
constexpr const char* kGatePath = "/api/integrations/ci/quality-gate-check";

using nlohmann::json;

// The gate's state, created on first use. Caller holds `service.mutex()`.
json& gateState(Service& service) {
  json& st = service.state(kFeature);
  // Also completes a reset: DELETE sets the state to null, and the next call builds the empty form
  // again.
  if (!st.is_object()) {
    st = {{"answers", json::array()}, {"pipelines", json::object()}, {"queries", json::array()}};
  }
  return st;
}

// `answers` as the queue in the gate's state `st`, replacing the one there.
void putAnswers(json& st, const std::vector<GateAnswer>& answers) {
  json& queue = st["answers"];
  queue = json::array();
  for (const auto& a : answers) {
    queue.push_back({{"status", a.status}, {"body", a.body}, {"contentType", a.contentType}});
  }
}

void handleGateCheck(Service& service, const httplib::Request& req, httplib::Response& res) {
  // Held for the whole request, so two parallel requests cannot take the same scripted answer.
  std::lock_guard lock(service.mutex());
  json& st = gateState(service);
  auto q = req.target.find('?');
  // Noted before any check, so refused and scripted requests are listed too. A target without "?"
  // adds an empty string, which keeps one entry per request.
  st["queries"].push_back(q == std::string::npos ? "" : req.target.substr(q + 1));

  if (!st["answers"].empty()) {
    // Has to be a copy: the erase below destroys the element in the queue.
    json a = st["answers"][0];
    st["answers"].erase(0);
    res.status = a["status"].get<int>();
    res.set_content(a["body"].get<std::string>(), a["contentType"].get<std::string>());
    return;
  }

  std::string token = req.get_param_value("token");
  std::string space = req.get_param_value("space_id");
  std::string pipeline = req.get_param_value("pipeline_id");
  // The token comes first, so a request with no parameters at all gets 401, not 400.
  if (token.empty()) return answerJSON(res, 401, {{"error", "token is required"}});
  if (!positiveInteger(space)) {
    return answerJSON(res, 400, {{"error", "space_id must be a positive integer"}});
  }
  if (pipeline.empty()) return answerJSON(res, 400, {{"error", "pipeline_id is required"}});
  const json& pipelines = st["pipelines"];
  // Looked up with find because indexing the state with an unknown pipeline would add an empty
  // entry to it. An unknown pipeline is judged as null, which yields "missing_data".
  auto it = pipelines.find(pipeline);
  answerJSON(res, 200, defaultGateVerdict(it == pipelines.end() ? json() : *it));
}

void registerGateEndpoints(Service& service) {
  service.server().Get(kGatePath, [&service](const httplib::Request& req, httplib::Response& res) {
    handleGateCheck(service, req, res);
  });

  httplib::Server& ctl = service.httpServer();
  ctl.Post("/_local/gate", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return answerJSON(res, 400, {{"error", "gate control body must be a JSON object"}});
    }
    std::vector<GateAnswer> answers;
    if (body.contains("answers")) {
      if (!body["answers"].is_array()) {
        return answerJSON(res, 400, {{"error", "answers must be an array"}});
      }
      for (const json& a : body["answers"]) {
        std::string error;
        auto ans = scriptedAnswerFromJSON(a, error);
        if (!ans) return answerJSON(res, 400, {{"error", error}});
        answers.push_back(*ans);
      }
    }
    json results = body.value("results", json::object());
    if (!results.is_object()) {
      return answerJSON(res, 400, {{"error", "results must be an object"}});
    }
    for (const auto& [pipeline, tally] : results.items()) {
      if (!tally.is_object()) {
        return answerJSON(res, 400, {{"error", "each tally must be an object of counts"}});
      }
      for (const auto& [status, n] : tally.items()) {
        if (!n.is_number_unsigned()) {
          return answerJSON(res, 400, {{"error", "counts must be non-negative integers"}});
        }
      }
    }
    std::lock_guard lock(service.mutex());
    json& st = gateState(service);
    if (body.contains("answers")) putAnswers(st, answers);
    for (const auto& [pipeline, tally] : results.items()) st["pipelines"][pipeline] = tally;
    answerJSON(res, 200, st);
  });

  addStateControl(service, "/_local/gate", &gateState);
}

// Constructed during static initialisation, which puts the function on the list that each Service
// runs through when it is constructed.
const EndpointRegistrar registrar(&registerGateEndpoints);

}  // namespace

void setGateAnswers(Service& service, const std::vector<GateAnswer>& answers) {
  std::lock_guard lock(service.mutex());
  putAnswers(gateState(service), answers);
}

void recordPipelineResult(Service& service, const std::string& pipelineID,
                          const std::string& status) {
  std::lock_guard lock(service.mutex());
  json& tally = gateState(service)["pipelines"][pipelineID];
  if (!tally.is_object()) tally = json::object();
  tally[status] = tally.value(status, int64_t{0}) + 1;
}

// Takes no lock and reads only its argument, so handleGateCheck can call it while holding the
// mutex.
json defaultGateVerdict(const json& tally) {
  int64_t total = 0;
  int64_t failed = 0;
  if (tally.is_object()) {
    for (const auto& [status, n] : tally.items()) {
      if (!n.is_number_integer()) continue;
      // Statuses other than passed and failed still count towards the total: {"passed": 3,
      // "skipped": 1} gives 4, a pass with a rate of 75.
      total += n.get<int64_t>();
      if (status == "failed" || status == "broken") failed += n.get<int64_t>();
    }
  }
  // Also catches tallies whose counts are all zero. Returning here keeps the division below from
  // dividing by zero, and value from being called on null, where it would throw.
  if (total == 0) {
    return {{"status", "missing_data"},
            {"blocking", false},
            {"violated_criteria", json::array()},
            {"evaluated_metrics", json::object()},
            {"version", "1"}};
  }
  int64_t passed = tally.value("passed", int64_t{0});
  // Rounds to two decimals: 2 passed of 3 gives 6666.67, rounded to 6667, then 66.67.
  double rate =
      std::round(static_cast<double>(passed) * 10000.0 / static_cast<double>(total)) / 100.0;
  json metrics = {{"total", total}, {"passed", passed}, {"failed", failed}, {"pass_rate", rate}};
  json criteria = json::array();
  if (failed > 0) {
    criteria.push_back({{"criterion", "failed_tests"}, {"expected", 0}, {"actual", failed}});
  }
  return {{"status", failed > 0 ? "failed" : "passed"},
          {"blocking", failed > 0},
          {"violated_criteria", criteria},
          {"evaluated_metrics", metrics},
          {"version", "1"}};
}

std::vector<std::string> gateQueries(Service& service) {
  std::lock_guard lock(service.mutex());
  std::vector<std::string> out;
  // Copies the strings out, so the caller can use the list after the lock is released.
  for (const auto& q : gateState(service)["queries"]) out.push_back(q.get<std::string>());
  return out;
}

}  // namespace vexalocal

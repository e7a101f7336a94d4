// The stand-in's run endpoints for streamed results:
//   GET  /api/integrations/ci/test-plan  a scripted answer when one is queued, else the default
//                                        plan: the pipeline's run, created on first sight,
//                                        with no selection ("is_new_run" while it is new)
//   POST /api/integrations/ci/create-run a new run for the pipeline in the body
//   POST /api/autotests/run-start        a new empty run shell
// New run ids are numbers from 2001 on, apart from the report uploads' ids.
// Control: POST /_local/test-plan {"answers": [{"status": 200, "body": {...} or "raw text",
// "contentType": "...", "count": 1}]} replaces the queue (count 0: answer every request from
// then on); GET shows the state; DELETE clears queue and runs.
#include "tools/local-service/watch_run_endpoints.h"

#include "tools/local-service/endpoints.h"

#include <algorithm>
#include <string>

namespace vexalocal {
namespace {

using nlohmann::json;

constexpr const char* kPlanPath = "/api/integrations/ci/test-plan";
constexpr long long kFirstRunID = 2001;

// The run state, created on first use. Caller holds `service.mutex()`.
json& runState(Service& service) {
  json& st = service.state(kWatchRunFeature);
  if (!st.is_object()) {
    st = {{"planAnswers", json::array()},
          {"pipelines", json::object()},
          {"runs", json::object()},
          {"nextRunId", kFirstRunID}};
  }
  return st;
}

// Files a new run with `record` and returns its id. Caller holds `service.mutex()`.
long long newRun(json& st, json record) {
  long long id = st["nextRunId"].get<long long>();
  st["nextRunId"] = id + 1;
  record["new"] = true;
  st["runs"][std::to_string(id)] = std::move(record);
  return id;
}

// The id text of a "runId" member of a scripted answer, "" when it has none usable.
std::string runIDText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  return "";
}

// The string members of a JSON request body; `error` set when it is no object of strings.
json stringFields(const std::string& body, std::string& error) {
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "body must be a JSON object";
    return json();
  }
  for (const auto& [k, v] : j.items()) {
    if (!v.is_string()) {
      error = k + " must be a string";
      return json();
    }
  }
  return j;
}

std::string field(const json& fields, const char* key) { return fields.value(key, std::string()); }

void handleTestPlan(Service& service, const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(service.mutex());
  json& st = runState(service);
  json& queue = st["planAnswers"];
  if (!queue.empty()) {
    json a = queue[0];
    int count = a.value("count", 1);
    if (count == 1) {
      queue.erase(0);
    } else if (count > 1) {
      queue[0]["count"] = count - 1;
    }
    // A run named by a scripted plan becomes known, so results can be filed under it.
    json body = json::parse(a["body"].get<std::string>(), nullptr, false);
    if (body.is_object() && body.contains("runId")) {
      std::string id = runIDText(body["runId"]);
      if (!id.empty() && !st["runs"].contains(id)) {
        st["runs"][id] = {{"source", "test-plan"},
                          {"pipelineId", req.get_param_value("pipelineId")},
                          {"new", true}};
      }
    }
    res.status = a["status"].get<int>();
    res.set_content(a["body"].get<std::string>(), a["contentType"].get<std::string>());
    return;
  }

  std::string pipeline = req.get_param_value("pipelineId");
  if (req.get_param_value("token").empty()) {
    return answerJSON(res, 401, {{"error", "token is required"}});
  }
  if (!positiveInteger(req.get_param_value("spaceId"))) {
    return answerJSON(res, 400, {{"error", "spaceId must be a positive integer"}});
  }
  if (pipeline.empty()) return answerJSON(res, 400, {{"error", "pipelineId is required"}});
  std::string id;
  if (st["pipelines"].contains(pipeline)) {
    id = st["pipelines"][pipeline].get<std::string>();
  } else {
    id = std::to_string(newRun(st, {{"source", "test-plan"}, {"pipelineId", pipeline}}));
    st["pipelines"][pipeline] = id;
  }
  bool isNew = st["runs"][id].value("new", false);
  answerJSON(res, 200, {{"runId", std::stoll(id)}, {"is_new_run", isNew}});
}

// create-run and run-start: check the credentials, file a run with the request's fields.
void handleNewRun(Service& service, const httplib::Request& req, httplib::Response& res,
                  const char* source, bool needsPipeline) {
  std::string error;
  json fields = stringFields(req.body, error);
  if (!error.empty()) return answerJSON(res, 400, {{"error", error}});
  if (field(fields, "token").empty()) {
    return answerJSON(res, 401, {{"error", "token is required"}});
  }
  if (!positiveInteger(field(fields, "spaceId"))) {
    return answerJSON(res, 400, {{"error", "spaceId must be a positive integer"}});
  }
  std::string pipeline = field(fields, "pipelineId");
  if (needsPipeline && pipeline.empty()) {
    return answerJSON(res, 400, {{"error", "pipelineId is required"}});
  }
  fields.erase("token");
  fields["source"] = source;
  std::lock_guard lock(service.mutex());
  json& st = runState(service);
  long long id = newRun(st, fields);
  if (needsPipeline) st["pipelines"][pipeline] = std::to_string(id);
  answerJSON(res, 200, {{"runId", id}});
}

void registerWatchRunEndpoints(Service& service) {
  service.server().Get(kPlanPath, [&service](const httplib::Request& req, httplib::Response& res) {
    handleTestPlan(service, req, res);
  });
  service.server().Post("/api/integrations/ci/create-run",
                        [&service](const httplib::Request& req, httplib::Response& res) {
                          handleNewRun(service, req, res, "create-run", true);
                        });
  service.server().Post("/api/autotests/run-start",
                        [&service](const httplib::Request& req, httplib::Response& res) {
                          handleNewRun(service, req, res, "run-start", false);
                        });

  httplib::Server& ctl = service.httpServer();
  ctl.Post("/_local/test-plan", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("answers") ||
        !body["answers"].is_array()) {
      return answerJSON(res, 400,
                        {{"error", "test-plan control body must be {\"answers\": [...]}"}});
    }
    std::vector<TestPlanAnswer> answers;
    for (const json& a : body["answers"]) {
      std::string error;
      auto scripted = scriptedAnswerFromJSON(a, error);
      if (!scripted) return answerJSON(res, 400, {{"error", error}});
      TestPlanAnswer t;
      t.status = scripted->status;
      t.body = std::move(scripted->body);
      t.contentType = std::move(scripted->contentType);
      if (a.contains("count")) {
        if (!a["count"].is_number_unsigned()) {
          return answerJSON(res, 400, {{"error", "answer count must be a non-negative integer"}});
        }
        t.count = a["count"].get<int>();
      }
      answers.push_back(std::move(t));
    }
    setTestPlanAnswers(service, answers);
    std::lock_guard lock(service.mutex());
    answerJSON(res, 200, runState(service));
  });

  addStateControl(service, "/_local/test-plan", &runState);
}

const EndpointRegistrar registrar(&registerWatchRunEndpoints);

}  // namespace

void setTestPlanAnswers(Service& service, const std::vector<TestPlanAnswer>& answers) {
  std::lock_guard lock(service.mutex());
  json& queue = runState(service)["planAnswers"];
  queue = json::array();
  for (const auto& a : answers) {
    queue.push_back({{"status", a.status},
                     {"body", a.body},
                     {"contentType", a.contentType},
                     {"count", a.count}});
  }
}

json watchRuns(Service& service) {
  std::lock_guard lock(service.mutex());
  return runState(service)["runs"];
}

}  // namespace vexalocal

// The stand-in's endpoints for results streamed while tests run: POST
// /api/autotests/allure-report-item takes one Allure result as JSON or as a multipart form
// ("payload" plus "attachments" files) and files it under its run with its containers and
// attachments; POST /api/autotests/junit-report-item takes one JUnit report per request.
// Every accepted delivery is kept, so a result delivered twice shows up twice.
// Control: POST /_local/streaming {"refuseAttachments": true} makes multipart deliveries fail
// with 422, as a service that does not take attachment files yet answers; GET shows the state.
#include "tools/local-service/endpoints.h"
#include "tools/local-service/gate_endpoints.h"

#include <string>

namespace vexalocal {
namespace {

using nlohmann::json;

// The refusal switch and the runs share the one state object under this key, so both control
// endpoints answer with the two together.
constexpr const char* kFeature = "streaming";

// The run's record in the state, created on first use; the caller holds the service mutex.
json& runRecord(Service& service, const std::string& runID) {
  // A missing key comes back from operator[] as a new null member. The returned reference points
  // into the shared state, so it must not be used after the mutex is released.
  json& run = service.state(kFeature)["runs"][runID];
  if (!run.is_object()) {
    run = {{"results", json::array()}, {"deliveries", json::object()}, {"junit", json::array()}};
  }
  return run;
}

// What the stand-in keeps of one container sent with a result.
json containerSummary(const json& c) {
  json out = {{"uuid", stringMember(c, "uuid")}, {"name", stringMember(c, "name")}};
  // The children are copied as sent, whatever their type, while the two fixture lists below are
  // reduced to their lengths.
  out["children"] = c.contains("children") ? c["children"] : json::array();
  // A member that is missing or is not an array counts as 0.
  auto count = [&](const char* key) {
    return c.contains(key) && c[key].is_array() ? c[key].size() : 0;
  };
  out["befores"] = count("befores");
  out["afters"] = count("afters");
  return out;
}

// <testcase elements of a JUnit report.
int countTestcases(const std::string& xml) {
  int n = 0;
  // This is a plain text search, not an XML parse. A closing tag starts with "</" and does not
  // match, so "<testcase/><testcase></testcase>" gives 2.
  for (std::size_t at = xml.find("<testcase"); at != std::string::npos;
       at = xml.find("<testcase", at + 1)) {
    ++n;
  }
  return n;
}

void registerWatchResultEndpoints(Service& service) {
  {
    // Filling in the whole object here lets a GET show the switch and an empty run list before
    // anything is delivered.
    std::lock_guard lock(service.mutex());
    service.state(kFeature) = {{"refuseAttachments", false}, {"runs", json::object()}};
  }

  service.server().Post("/api/autotests/allure-report-item", [&service](const httplib::Request& req,
                                                                        httplib::Response& res) {
    // The guard has already restored the real Content-Type and filled req.files, so the form can
    // be read here as usual.
    bool multipart = req.is_multipart_form_data();
    std::string payloadText = multipart ? formField(req, "payload") : req.body;
    // The refusal comes before the payload is parsed, so a multipart delivery gets 422 even if its
    // payload or token is bad. JSON deliveries skip this check.
    if (multipart) {
      std::lock_guard lock(service.mutex());
      if (service.state(kFeature).value("refuseAttachments", false)) {
        return answerJSON(res, 422, {{"error", "attachment files are not accepted"}});
      }
    }
    // With false as the last argument, malformed text gives a discarded value instead of an
    // exception.
    json payload = json::parse(payloadText, nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
      return answerJSON(res, 400, {{"error", "the payload must be a JSON object"}});
    }
    if (stringMember(payload, "token").empty()) {
      return answerJSON(res, 401, {{"error", "token is required"}});
    }
    std::string runID = stringMember(payload, "runId");
    const json* data = payload.contains("data") ? &payload["data"] : nullptr;
    // The version is compared as a JSON value: the number 2 passes, while the string "2" or a
    // missing member fails. The null test on data must stay ahead of the dereference.
    if (runID.empty() || payload.value("schemaVersion", json()) != json(2) || data == nullptr ||
        !data->is_object()) {
      return answerJSON(
          res, 400, {{"error", "runId, schemaVersion 2 and a result object in data are required"}});
    }

    std::string uuid = stringMember(*data, "uuid");
    std::string status = stringMember(*data, "status");
    json result = {{"uuid", uuid},
                   {"name", stringMember(*data, "name")},
                   {"status", status},
                   {"delivery", multipart ? "multipart" : "json"},
                   {"isNewRun", payload.value("isNewRun", json())},
                   {"pipelineId", stringMember(payload, "pipelineId")},
                   {"system", stringMember(payload, "system")},
                   {"containers", json::array()},
                   {"attachments", json::array()}};
    if (payload.contains("containers") && payload["containers"].is_array()) {
      for (const json& c : payload["containers"])
        result["containers"].push_back(containerSummary(c));
    }
    if (multipart) {
      // Several parts may share the name "attachments", so all files are walked. Only name and
      // size go into the result.
      for (const auto& [name, part] : req.files) {
        if (name != "attachments") continue;
        result["attachments"].push_back({{"name", part.filename}, {"size", part.content.size()}});
      }
    }
    {
      // The result is built before locking, then the list and the counter change under one lock.
      // The block ends before recordPipelineResult, which is called without the mutex.
      std::lock_guard lock(service.mutex());
      json& run = runRecord(service, runID);
      run["results"].push_back(result);
      // A new uuid starts as null and becomes 1. A second delivery makes it 2 and leaves two
      // entries in "results".
      json& count = run["deliveries"][uuid];
      count = count.is_number_integer() ? count.get<int>() + 1 : 1;
    }
    std::string pipeline = stringMember(payload, "pipelineId");
    // An empty status becomes "unknown" only for the pipeline; the stored result keeps the empty
    // string.
    if (!pipeline.empty())
      recordPipelineResult(service, pipeline, status.empty() ? "unknown" : status);
    answerJSON(res, 200, {{"accepted", true}, {"runId", runID}, {"uuid", uuid}});
  });

  service.server().Post("/api/autotests/junit-report-item", [&service](const httplib::Request& req,
                                                                       httplib::Response& res) {
    // A part named "file" without a filename is refused too, so a plain form field does not pass
    // as a report.
    if (!req.has_file("file") || req.get_file_value("file").filename.empty()) {
      return answerJSON(res, 400, {{"error", "multipart form with a file part is required"}});
    }
    if (formField(req, "token").empty()) {
      return answerJSON(res, 401, {{"error", "token is required"}});
    }
    std::string runID = formField(req, "runId");
    if (runID.empty()) return answerJSON(res, 400, {{"error", "runId is required"}});
    const auto& file = req.get_file_value("file");
    // All checks come before this point, so a refused report creates no run record.
    std::lock_guard lock(service.mutex());
    runRecord(service, runID)["junit"].push_back({{"file", file.filename},
                                                  {"size", file.content.size()},
                                                  {"testcases", countTestcases(file.content)},
                                                  {"isNewRun", formField(req, "isNewRun")},
                                                  {"pipelineId", formField(req, "pipelineId")},
                                                  {"system", formField(req, "system")}});
    answerJSON(res, 200, {{"accepted", true}, {"runId", runID}});
  });

  // Handlers added directly here skip the guard, and the pre-routing hook lets "/_local/" paths
  // through before it looks for faults.
  httplib::Server& ctl = service.httpServer();
  ctl.Post("/_local/streaming", [&service](const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    // An empty object is accepted: it changes nothing and answers with the current state.
    if (body.is_discarded() || !body.is_object() ||
        (body.contains("refuseAttachments") && !body["refuseAttachments"].is_boolean())) {
      return answerJSON(
          res, 400, {{"error", "streaming control body must be {\"refuseAttachments\": bool}"}});
    }
    std::lock_guard lock(service.mutex());
    if (body.contains("refuseAttachments")) {
      service.state(kFeature)["refuseAttachments"] = body["refuseAttachments"];
    }
    // The lock is still held, so no delivery can change the state while it is being read for the
    // answer.
    answerJSON(res, 200, service.state(kFeature));
  });
  ctl.Get("/_local/streaming", [&service](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(service.mutex());
    answerJSON(res, 200, service.state(kFeature));
  });
}

// This object is built during static initialisation; the Service constructor later calls the
// registered functions.
const EndpointRegistrar reg(&registerWatchResultEndpoints);

}  // namespace
}  // namespace vexalocal

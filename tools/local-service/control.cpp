// Control endpoints under "/_local/", for driving a separately started vexa-local from the
// demo script and from tests that run it as a process. They are registered on the raw server,
// so they never appear in the request log and no fault applies to them.
#include "tools/local-service/endpoints.h"

namespace vexalocal {

void registerControlEndpoints(Service& service) {
  httplib::Server& srv = service.httpServer();

  srv.Get("/_local/health", [](const httplib::Request&, httplib::Response& res) {
    answerJSON(res, 200, {{"status", "ok"}});
  });

  srv.Get("/_local/requests", [&service](const httplib::Request& req, httplib::Response& res) {
    // An optional ?path= narrows the log to one endpoint.
    std::vector<RecordedRequest> log = req.has_param("path")
                                           ? service.requestsFor(req.get_param_value("path"))
                                           : service.requests();
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : log) out.push_back(requestToJSON(r));
    answerJSON(res, 200, out);
  });

  srv.Delete("/_local/requests", [&service](const httplib::Request&, httplib::Response& res) {
    service.clearRequests();
    answerJSON(res, 200, {{"cleared", true}});
  });

  srv.Post("/_local/faults", [&service](const httplib::Request& req, httplib::Response& res) {
    nlohmann::json j = nlohmann::json::parse(req.body, nullptr, false);
    if (j.is_discarded()) {
      answerJSON(res, 400, {{"error", "fault body is not valid JSON"}});
      return;
    }
    // One fault, or a script of them queued in order; nothing is queued when one is invalid.
    std::vector<Fault> script;
    for (const auto& item : j.is_array() ? j : nlohmann::json::array({j})) {
      std::string error;
      std::optional<Fault> f = faultFromJSON(item, error);
      if (!f) {
        answerJSON(res, 400, {{"error", error}});
        return;
      }
      script.push_back(std::move(*f));
    }
    for (auto& f : script) service.addFault(std::move(f));
    answerJSON(res, 201, {{"queued", script.size()}});
  });

  srv.Delete("/_local/faults", [&service](const httplib::Request&, httplib::Response& res) {
    service.clearFaults();
    answerJSON(res, 200, {{"cleared", true}});
  });

  srv.Get("/_local/state", [&service](const httplib::Request&, httplib::Response& res) {
    answerJSON(res, 200, service.stateSnapshot());
  });
}

}  // namespace vexalocal

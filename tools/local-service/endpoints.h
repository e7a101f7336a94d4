// Self-registration of the stand-in's endpoints: each feature file declares
//   static vexalocal::EndpointRegistrar reg(&registerGateEndpoints);
// and every `Service` calls all registered functions when it is constructed. Also what the
// endpoints share: the JSON answer, the reading of request fields and state control.
#pragma once

#include "tools/local-service/service.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexalocal {

// Adds a feature's endpoints (through `service.server()`) and initial state to `service`.
using EndpointRegisterFn = void (*)(Service& service);

// Registers `fn` at static-initialisation time; construct one per feature as a static.
class EndpointRegistrar {
 public:
  explicit EndpointRegistrar(EndpointRegisterFn fn);
};

// Every function registered so far, in registration order (order between files is unspecified,
// so features must not depend on each other's registration).
const std::vector<EndpointRegisterFn>& registeredEndpoints();

// Adds the unlogged control endpoints under "/_local/" to `service`.
void registerControlEndpoints(Service& service);

// Answers `res` with `status` and `body` as compact JSON followed by `end`. Bodies hold client
// data, so a string that is not valid UTF-8 has its bad bytes replaced rather than failing.
void answerJSON(httplib::Response& res, int status, const nlohmann::json& body,
                std::string_view end = "\n");

// True when `s` is all decimal digits, at most 18 of them, and names a number above zero.
bool positiveInteger(const std::string& s);

// Member `name` of `obj` when it is a string, else "".
std::string stringMember(const nlohmann::json& obj, const char* name);

// The content of the multipart form field `name` of `req`, or "" when the form has none.
std::string formField(const httplib::Request& req, const std::string& name);

// An answer scripted through a control endpoint, given in place of the endpoint's own.
struct ScriptedAnswer {
  int status = 200;
  std::string body;  // sent as is
  std::string contentType = "application/json";
};

// The scripted answer in control form `a`: an object with an optional "status" (an HTTP status
// code), "body" (a string sent as it stands, malformed JSON and HTML pages included; anything
// else sent as JSON) and "contentType" (a string). Fills `error` and returns nothing when `a` is
// malformed.
std::optional<ScriptedAnswer> scriptedAnswerFromJSON(const nlohmann::json& a, std::string& error);

// The state of a feature as `stateOf` gives it, made on first use (called under
// `service.mutex()`).
using FeatureStateFn = nlohmann::json& (*)(Service& service);

// Adds the unlogged control endpoints GET `path`, which answers with the state `stateOf`
// gives, and DELETE `path`, which clears that state and answers with it made afresh.
void addStateControl(Service& service, const std::string& path, FeatureStateFn stateOf);

}  // namespace vexalocal

// What the stand-in's endpoint files share: the registry they add themselves to, the JSON
// answer, the reading of request fields, and the control endpoints that show and clear a
// feature's state.
#include "tools/local-service/endpoints.h"

#include <algorithm>
#include <cstdint>

namespace vexalocal {
namespace {

// A function-local static is built on first use, so registrars in other files can add to it during
// static initialisation in whatever order they run. A vector at namespace scope might not exist
// yet at that point.
std::vector<EndpointRegisterFn>& registry() {
  static std::vector<EndpointRegisterFn> fns;
  return fns;
}

}  // namespace

EndpointRegistrar::EndpointRegistrar(EndpointRegisterFn fn) { registry().push_back(fn); }

const std::vector<EndpointRegisterFn>& registeredEndpoints() { return registry(); }

void answerJSON(httplib::Response& res, int status, const nlohmann::json& body,
                std::string_view end) {
  res.status = status;
  // An indent of -1 selects the compact form on a single line.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text += end;
  res.set_content(text, "application/json");
}

bool positiveInteger(const std::string& s) {
  // Eighteen digits always fit in 64 bits, so `stoll` below cannot throw for a number out of
  // range.
  if (s.empty() || s.size() > 18) return false;
  // This check is needed because `stoll` itself accepts leading spaces and a sign, and stops
  // quietly at the first other character, reading "1a" as 1.
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoll(s) > 0;
}

std::string stringMember(const nlohmann::json& obj, const char* name) {
  // On a value that is not an object, `find` returns `end()`, so the result is "" there too.
  auto it = obj.find(name);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string formField(const httplib::Request& req, const std::string& name) {
  return req.has_file(name) ? req.get_file_value(name).content : std::string();
}

std::optional<ScriptedAnswer> scriptedAnswerFromJSON(const nlohmann::json& a, std::string& error) {
  if (!a.is_object()) {
    error = "each answer must be an object";
    return std::nullopt;
  }
  ScriptedAnswer out;
  if (a.contains("status")) {
    // The range is checked on 64 bits before narrowing to int; otherwise 4294967496 could wrap to
    // 200 and pass.
    if (!a["status"].is_number_integer() || a["status"].get<int64_t>() < 100 ||
        a["status"].get<int64_t>() > 599) {
      error = "answer status must be an HTTP status code";
      return std::nullopt;
    }
    out.status = a["status"].get<int>();
  }
  if (a.contains("body")) {
    out.body = a["body"].is_string() ? a["body"].get<std::string>() : a["body"].dump();
  }
  if (a.contains("contentType")) {
    if (!a["contentType"].is_string()) {
      error = "answer contentType must be a string";
      return std::nullopt;
    }
    out.contentType = a["contentType"].get<std::string>();
  }
  return out;
}

void addStateControl(Service& service, const std::string& path, FeatureStateFn stateOf) {
  httplib::Server& ctl = service.httpServer();
  ctl.Get(path, [&service, stateOf](const httplib::Request&, httplib::Response& res) {
    // The lock covers the answer as well, because `stateOf` returns a reference into state that
    // other handler threads may change.
    std::lock_guard lock(service.mutex());
    answerJSON(res, 200, stateOf(service));
  });
  ctl.Delete(path, [&service, stateOf](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(service.mutex());
    // Null stands for state not made yet, so the next `stateOf` call, in the answer below, builds
    // it afresh.
    stateOf(service) = nlohmann::json();
    answerJSON(res, 200, stateOf(service));
  });
}

}  // namespace vexalocal

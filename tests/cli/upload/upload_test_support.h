// Shared by the report-upload tests: an environment guard that clears every variable the
// upload path reads (so a CI job's own values cannot leak in), a recording `httpDoer` with
// scripted answers, and helpers that read archives back.
#pragma once

#include "platform/base/error.h"
#include "platform/formats/zip.h"
#include "platform/net/http.h"
#include "tests/support/program_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexactl::testing_upload {

// Clears the program's variables (VEXACTL_CONFIG then points at a file that does not
// exist), sets `set`, and restores everything on destruction.
class UploadEnv {
 public:
  explicit UploadEnv(const std::map<std::string, std::string>& set = {}) {
    ::setenv("VEXACTL_CONFIG", "/nonexistent/vexactl-test-config.yaml", 1);
    for (const auto& [k, v] : set) ::setenv(k.c_str(), v.c_str(), 1);
  }
  UploadEnv(const UploadEnv&) = delete;
  UploadEnv& operator=(const UploadEnv&) = delete;

 private:
  testing::ClearedProgramEnv cleared_;
};

// Records every request and answers from a script; an empty script answers 200 "{}".
class ScriptedDoer : public platform::httpDoer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::optional<std::string> transportError;  // set: no response at all
  };
  std::deque<Reply> script;
  std::vector<platform::HttpRequest> requests;

  platform::Result<platform::HttpResponse> Do(const platform::HttpRequest& req) override {
    requests.push_back(req);
    Reply r = script.empty() ? Reply{200, "{}", std::nullopt} : script.front();
    if (!script.empty()) script.pop_front();
    if (r.transportError) return platform::fail(platform::Error(*r.transportError));
    platform::HttpResponse resp;
    resp.status = r.status;
    resp.body = r.body;
    return resp;
  }
};

// Entry names of the ZIP `archive` in central-directory order; fails the test when it does
// not open.
inline std::vector<std::string> entryNames(const std::string& archive) {
  std::vector<std::string> names;
  auto r = platform::ZipReader::open(archive);
  if (!r) {
    ADD_FAILURE() << "archive does not open: " << r.error().message();
    return names;
  }
  for (const auto& e : (*r)->entries()) names.push_back(e.name);
  return names;
}

}  // namespace vexactl::testing_upload

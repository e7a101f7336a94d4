// The environment variables the program reads, in one list, so that a test can clear them
// all: a CI job running the tests must not leak its own pipeline, token or commit into them.
#pragma once

#include <stdlib.h>

#include <map>
#include <string>

namespace vexactl::testing {

// Every variable the program itself reads (its own, the CI providers', the test-plan path).
inline const char* const kProgramVariables[] = {
    "VEXACTL_CONFIG",
    "VEXACTL_DEBUG",
    "VEXA_API_BASE",
    "VEXA_URL",
    "VEXA_ENDPOINT",
    "VEXA_CI_TOKEN",
    "VEXA_TOKEN",
    "VEXA_SPACE_ID",
    "VEXA_SPACE",
    "VEXA_PIPELINE_ID",
    "JOB_NAME",
    "BUILD_NUMBER",
    "TEAMCITY_BUILD_ID",
    "TEAMCITY_BUILD_PROPERTIES_FILE",
    "CI_PIPELINE_ID",
    "GITHUB_RUN_ID",
    "BUILD_BUILDID",
    "CIRCLE_PIPELINE_ID",
    "BITBUCKET_PIPELINE_UUID",
    "bamboo_buildResultKey",
    "VEXA_COMMIT_SHA",
    "CI_MERGE_REQUEST_SOURCE_BRANCH_SHA",
    "GITHUB_EVENT_PATH",
    "CI_COMMIT_SHA",
    "GITHUB_SHA",
    "GIT_COMMIT",
    "BUILD_VCS_NUMBER",
    "BUILD_SOURCEVERSION",
    "CIRCLE_SHA1",
    "BITBUCKET_COMMIT",
    "bamboo_planRepository_revision",
    "VEXA_CI_PROJECT_ID",
    "CI_PROJECT_ID",
    "VEXA_BRANCH",
    "CI_COMMIT_REF_NAME",
    "CI_BRANCH",
    "GITHUB_REF_NAME",
    "GIT_BRANCH",
    "BRANCH_NAME",
    "VEXA_SYSTEM",
    "VEXA_SOURCE_KEY",
    "VEXA_CORRELATION_ID",
    "VEXA_TEST_RUN_ID",
    "VEXA_KEEP_TESTPLAN",
    "ALLURE_TESTPLAN_PATH",
};

// True when `name` is one of `kProgramVariables`.
inline bool isProgramVariable(const std::string& name) {
  for (const char* v : kProgramVariables) {
    if (name == v) return true;
  }
  return false;
}

// Clears every program variable for its lifetime and puts the old values back afterwards.
class ClearedProgramEnv {
 public:
  ClearedProgramEnv() {
    for (const char* name : kProgramVariables) {
      if (const char* v = ::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
  }
  ~ClearedProgramEnv() {
    for (const char* name : kProgramVariables) ::unsetenv(name);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ClearedProgramEnv(const ClearedProgramEnv&) = delete;
  ClearedProgramEnv& operator=(const ClearedProgramEnv&) = delete;

 private:
  std::map<std::string, std::string> saved_;
};

}  // namespace vexactl::testing

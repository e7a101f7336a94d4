// The one list of the program's environment variables and the guard that clears them.
#include "tests/support/program_env.h"

#include <stdlib.h>

#include <algorithm>

namespace vexactl::testing {

// Takes a fixed list of variables out of the process environment while a guard object lives, then
// puts back what was there. The constructor and the destructor walk this same list, with saved_
// carrying the old values between them. Both change the environment of the whole process, so no
// other thread should use it while either runs.
const std::vector<std::string> kProgramVariables = {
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

bool isProgramVariable(const std::string& name) {
  return std::find(kProgramVariables.begin(), kProgramVariables.end(), name) !=
         kProgramVariables.end();
}

ClearedProgramEnv::ClearedProgramEnv() {
  for (const std::string& name : kProgramVariables) {
    // A variable set to an empty string is saved too and comes back empty, while an unset one gets
    // no entry and stays unset.
    if (const char* v = ::getenv(name.c_str())) saved_[name] = v;
    ::unsetenv(name.c_str());
  }
}

ClearedProgramEnv::~ClearedProgramEnv() {
  // Unsetting the whole list first drops values set during the guard's lifetime for names that had
  // none before.
  for (const std::string& name : kProgramVariables) ::unsetenv(name.c_str());
  for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
}

}  // namespace vexactl::testing

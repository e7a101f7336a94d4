// What the common CI providers' variables say about the current job: the pipeline or build
// id (with the Jenkins and TeamCity special cases), the head commit (with the GitHub pull
// request event file) and the build properties file. Nothing here fails: every lookup
// yields a string, empty when nothing was found.
#include "cli/config/config.h"
#include "platform/formats/java_properties.h"
#include "platform/formats/json.h"
#include "platform/os/env.h"
#include "platform/os/fs.h"
#include "platform/text/text.h"

#include <cstdint>
#include <cstdlib>

namespace vexactl {
namespace {

using platform::getEnv;
using platform::getEnvTrimmed;
using platform::replaceAll;

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Jenkins names nested jobs "team/app" in JOB_NAME but "team/job/app" in its URLs; the
// service wants the URL form, whichever form the variable holds.
std::string jenkinsPipelineID() {
  const std::string job = getEnvTrimmed("JOB_NAME");
  std::string build = getEnvTrimmed("BUILD_NUMBER");
  if (!allDigits(build)) build.clear();
  if (job.empty() || build.empty()) return "";
  return replaceAll(replaceAll(job, "/job/", "/"), "/", "/job/") + "#" + build;
}

}  // namespace

std::string firstEnvironment(std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    std::string v = getEnvTrimmed(std::string(name).c_str());
    if (!v.empty()) return v;
  }
  return "";
}

std::string pipelineFromEnvironment() {
  // The program's own variable is taken as given, untrimmed.
  if (std::string v = getEnv("VEXA_PIPELINE_ID"); !v.empty()) return v;
  if (std::string v = jenkinsPipelineID(); !v.empty()) return v;
  if (std::string v = teamCityBuildIDFromEnvironment(); !v.empty()) return v;
  return firstEnvironment({"CI_PIPELINE_ID", "GITHUB_RUN_ID", "BUILD_BUILDID", "CIRCLE_PIPELINE_ID",
                           "BITBUCKET_PIPELINE_UUID", "bamboo_buildResultKey"});
}

std::string teamCityBuildIDFromEnvironment() {
  if (std::string id = getEnvTrimmed("TEAMCITY_BUILD_ID"); allDigits(id)) return id;
  const std::string propsPath = getEnv("TEAMCITY_BUILD_PROPERTIES_FILE");
  if (propsPath.empty()) return "";
  auto data = platform::readFile(propsPath);
  if (!data) return "";
  for (const auto key : {"teamcity.build.id", "build.id"}) {
    std::string v(platform::trimSpace(platform::javaPropertyValue(*data, key)));
    if (allDigits(v)) return v;
  }
  return "";
}

std::string commitFromEnvironment() {
  if (std::string v = getEnv("VEXA_COMMIT_SHA"); !v.empty()) return v;
  if (std::string v = getEnv("CI_MERGE_REQUEST_SOURCE_BRANCH_SHA"); !v.empty()) return v;
  // On a pull request GITHUB_SHA names the merge commit GitHub made, not the branch head.
  if (std::string v = githubEventHeadSHA(); !v.empty()) return v;
  return firstEnvironment({"CI_COMMIT_SHA", "GITHUB_SHA", "GIT_COMMIT", "BUILD_VCS_NUMBER",
                           "BUILD_SOURCEVERSION", "CIRCLE_SHA1", "BITBUCKET_COMMIT",
                           "bamboo_planRepository_revision"});
}

std::string githubEventHeadSHA() {
  const std::string path = getEnv("GITHUB_EVENT_PATH");
  if (path.empty()) return "";
  auto data = platform::readFile(path);
  if (!data) return "";
  auto doc = platform::parseJSON(*data);
  if (!doc) return "";
  // Every level must have the expected type; null or absent members end the walk quietly.
  if (!doc->is_object()) return "";
  const platform::Json* pr = platform::member(*doc, "pull_request");
  if (pr == nullptr || !pr->is_object()) return "";
  const platform::Json* head = platform::member(*pr, "head");
  if (head == nullptr || !head->is_object()) return "";
  const platform::Json* sha = platform::member(*head, "sha");
  if (sha == nullptr || !sha->is_string()) return "";
  return std::string(platform::trimSpace(sha->get_ref<const std::string&>()));
}

}  // namespace vexactl

// What the common CI providers' variables say about the current job: the pipeline or build
// id (with the Jenkins and TeamCity special cases), the head commit (with the GitHub pull
// request event file), and a reader for Java properties files. Nothing here fails: every
// lookup yields a string, empty when nothing was found.
#include "cli/config/config.h"
#include "cli/config/line_scan.h"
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

// The value of "\uXXXX" at `s[i]` (i at the backslash), or -1 when it is not one.
std::int32_t unicodeEscapeAt(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  std::int32_t v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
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
    std::string v(platform::trimSpace(javaPropertyValue(*data, key)));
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

std::string javaPropertyValue(std::string_view data, std::string_view key) {
  std::string found;
  forEachLine(data, [&](std::string_view raw) {
    const std::string_view line = platform::trimSpace(raw);
    if (line.empty() || line.front() == '#' || line.front() == '!') return true;
    auto [k, v, ok] = splitJavaProperty(line);
    if (!ok || unescapeJavaProperty(k) != key) return true;
    found = unescapeJavaProperty(v);
    return false;  // the first occurrence wins
  });
  return found;
}

std::tuple<std::string, std::string, bool> splitJavaProperty(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;  // the escaped character is never a separator
      continue;
    }
    if (c == ':' || c == '=') {
      return {std::string(platform::trimSpace(line.substr(0, i))),
              std::string(platform::trimSpace(line.substr(i + 1))), true};
    }
  }
  return {"", "", false};
}

std::string unescapeJavaProperty(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == s.size()) {
      out.push_back('\\');
      break;
    }
    const char e = s[i + 1];
    switch (e) {
      case 't':
        out.push_back('\t');
        i += 2;
        continue;
      case 'n':
        out.push_back('\n');
        i += 2;
        continue;
      case 'r':
        out.push_back('\r');
        i += 2;
        continue;
      case 'f':
        out.push_back('\f');
        i += 2;
        continue;
      case 'u':
        break;
      default:
        out.push_back(e);
        i += 2;
        continue;
    }
    const std::int32_t v = unicodeEscapeAt(s, i);
    if (v < 0) {
      // Not four hex digits: the "u" stands for itself and what follows is read as text.
      out.push_back('u');
      i += 2;
      continue;
    }
    i += 6;
    if (v >= 0xD800 && v <= 0xDBFF) {
      const std::int32_t low = unicodeEscapeAt(s, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        platform::appendUTF8(out, 0x10000 + ((static_cast<char32_t>(v) - 0xD800) << 10) +
                                      (static_cast<char32_t>(low) - 0xDC00));
        i += 6;
      } else {
        // An unpaired high surrogate; a following escape stands alone.
        platform::appendUTF8(out, 0xFFFD);
      }
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      platform::appendUTF8(out, 0xFFFD);  // unpaired low surrogate
    } else {
      platform::appendUTF8(out, static_cast<char32_t>(v));
    }
  }
  return out;
}

}  // namespace vexactl

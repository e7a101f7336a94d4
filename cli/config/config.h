// Configuration and connection: the configuration file, the shared connection flags,
// resolution of base URL, token, space and pipeline data (flag > environment > file), and
// what the common CI providers' variables say about the current pipeline.
#pragma once

#include "platform/base/error.h"
#include "platform/cmdline/command.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vexactl {

using platform::Command;
using platform::Error;
using platform::Result;

// ---- configuration file ----

struct configValues {
  std::string base;
  std::string token;
  std::string space;
};

// $VEXACTL_CONFIG when non-empty (unchanged), else ~/.vexactl.yaml; fails without a home.
Result<std::string> configFilePath();
// Base URL, token and space id from the file; a missing file gives three empty values.
Result<configValues> loadConfigFile();
// Writes the managed text (mode 0600, narrowing an existing file) and returns the path.
Result<std::string> saveConfigFile(const std::string& base, const std::string& token,
                                   const std::string& space);

// ---- connection ----

// Each field is also the target of its flags, and so knows whether its command offers the
// flag and whether the command line set it.
struct connection {
  platform::FlagString base;
  platform::FlagString token;
  platform::FlagString spaceID;
  platform::FlagString pipelineID;
  platform::FlagString branch;
  platform::FlagString commit;
  platform::FlagString ciProjectID;
  platform::FlagString system;

  // "token is required", "space is required", "space must be a positive integer".
  Result<void> requireCredentials(bool requireSpace) const;
};

// Registers "base", "token", the space flag `primarySpaceFlag` ("space" or "space-id") and
// its hidden alias on `cmd`, bound to `conn`.
void bindCredentialFlags(Command& cmd, connection* conn, std::string_view primarySpaceFlag);
// Registers "pipeline-id", "ci-project-id" and, when `withBranch`, "branch".
void bindPipelineFlags(Command& cmd, connection* conn, bool withBranch);
// Registers "source-key" and "correlation-id" bound to `sourceKey` and `correlationID`.
void bindReportCorrelationFlags(Command& cmd, platform::FlagString* sourceKey,
                                platform::FlagString* correlationID);

// True when one of `names` is defined on `cmd` and was set on the command line.
bool flagChanged(const Command& cmd, std::initializer_list<std::string_view> names);

// Resolves every field of `flagValues` (the flag targets, which know whether their flags were
// given) from flag, environment and file.
Result<connection> resolveConnection(const connection& flagValues);

// Source key and correlation id from their flags `sourceKey` and `correlationID` when given,
// else VEXA_SOURCE_KEY and VEXA_CORRELATION_ID (trimmed).
std::pair<std::string, std::string> resolveReportCorrelation(
    const platform::FlagString& sourceKey, const platform::FlagString& correlationID);

// ---- CI environment ----

// The first of `names` whose value is non-empty after trimming, trimmed; else "".
std::string firstEnvironment(std::initializer_list<std::string_view> names);
// The CI pipeline or build id: VEXA_PIPELINE_ID (untrimmed), Jenkins job and build, TeamCity
// build id, then the other providers' variables; "" when none is set.
std::string pipelineFromEnvironment();
// TEAMCITY_BUILD_ID when all digits, else the build id from the build properties file; or "".
std::string teamCityBuildIDFromEnvironment();
// The head commit: VEXA_COMMIT_SHA (untrimmed), the merge-request source head, the GitHub pull
// request head, then the providers' commit variables; "" when none is set.
std::string commitFromEnvironment();
// The pull request head commit named by the GitHub Actions event file; "" when there is none.
std::string githubEventHeadSHA();

}  // namespace vexactl

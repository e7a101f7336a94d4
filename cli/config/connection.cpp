// Connection resolution: the shared connection flags, and the rule that a flag set on the
// command line beats the environment, which beats the configuration file; plus the check
// that token and space are usable before any request is built.
#include "cli/config/config.h"
#include "platform/os/env.h"
#include "platform/text/text.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace vexactl {
namespace {

std::string firstNonEmpty(std::string a, std::string b) { return a.empty() ? b : a; }

std::string trimmed(std::string_view s) { return std::string(platform::trimSpace(s)); }

// A space id must read as a positive base-10 64-bit integer: an optional "+" and leading
// zeros are fine, white space, other signs and anything out of range are not.
bool isPositiveInt64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t v = 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > kMax) return false;
  }
  return v > 0;
}

}  // namespace

void bindCredentialFlags(Command& cmd, connection* conn, std::string_view primarySpaceFlag) {
  const std::string primary(primarySpaceFlag);
  const std::string alias = primary == "space-id" ? "space" : "space-id";
  auto& f = cmd.flags();
  f.stringVar(&conn->base, "base", "", "",
              "Vexa base URL (VEXA_API_BASE, VEXA_URL or VEXA_ENDPOINT)");
  f.stringVar(&conn->token, "token", "", "", "Vexa project token (VEXA_CI_TOKEN or VEXA_TOKEN)");
  f.stringVar(&conn->spaceID, primary, "", "", "Vexa space id (VEXA_SPACE_ID)");
  // Both names write the same field, so the one given last on the command line wins.
  f.stringVar(&conn->spaceID, alias, "", "", "alias for --" + primary);
  f.markHidden(alias);
}

void bindPipelineFlags(Command& cmd, connection* conn, bool withBranch) {
  auto& f = cmd.flags();
  f.stringVar(&conn->pipelineID, "pipeline-id", "", "", "CI provider pipeline id (CI_PIPELINE_ID)");
  f.stringVar(&conn->ciProjectID, "ci-project-id", "", "",
              "CI project id, disambiguates multi-CI setups (CI_PROJECT_ID)");
  if (withBranch)
    f.stringVar(&conn->branch, "branch", "", "", "CI branch name (CI_COMMIT_REF_NAME)");
}

void bindReportCorrelationFlags(Command& cmd, platform::FlagString* sourceKey,
                                platform::FlagString* correlationID) {
  auto& f = cmd.flags();
  f.stringVar(sourceKey, "source-key", "", "",
              "CI connection key, disambiguates multi-CI spaces (VEXA_SOURCE_KEY)");
  f.stringVar(correlationID, "correlation-id", "", "",
              "Correlation id of the run started by Vexa (VEXA_CORRELATION_ID)");
}

bool flagChanged(const Command& cmd, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    const platform::Flag* f = cmd.flags().lookup(name);
    if (f != nullptr && f->changed) return true;
  }
  return false;
}

Result<connection> resolveConnection(const connection& flagValues) {
  // The file is read on every call, so a broken file is reported even when every value it
  // could supply was given on the command line.
  TRY_ASSIGN(auto file, loadConfigFile());

  // A field whose flag was given keeps that value, even empty; a field whose flag the
  // command does not offer is never given and goes to the environment.
  connection c = flagValues;
  if (!c.base.given()) {
    c.base =
        firstNonEmpty(firstEnvironment({"VEXA_API_BASE", "VEXA_URL", "VEXA_ENDPOINT"}), file.base);
  }
  c.base = trimmed(c.base);
  while (!c.base.empty() && c.base.back() == '/') c.base.pop_back();

  // A token from the command line is taken exactly as typed; the other sources are trimmed.
  if (!c.token.given()) {
    c.token = firstNonEmpty(firstEnvironment({"VEXA_CI_TOKEN", "VEXA_TOKEN"}), file.token);
  }

  if (!c.spaceID.given()) {
    c.spaceID = firstNonEmpty(firstEnvironment({"VEXA_SPACE_ID", "VEXA_SPACE"}), file.space);
  }
  c.spaceID = trimmed(c.spaceID);

  if (!c.pipelineID.given()) c.pipelineID = pipelineFromEnvironment();

  // Only commands that offer "commit" take it from the CI environment; on the others the
  // field stays as the caller passed it.
  if (c.commit.bound() && !c.commit.given()) c.commit = commitFromEnvironment();

  if (!c.ciProjectID.given()) {
    c.ciProjectID = firstEnvironment({"VEXA_CI_PROJECT_ID", "CI_PROJECT_ID"});
  }
  if (!c.branch.given()) {
    c.branch = firstEnvironment({"VEXA_BRANCH", "CI_COMMIT_REF_NAME", "CI_BRANCH",
                                 "GITHUB_REF_NAME", "GIT_BRANCH", "BRANCH_NAME"});
  }
  if (!c.system.given()) c.system = platform::getEnv("VEXA_SYSTEM");
  return c;
}

Result<void> connection::requireCredentials(bool requireSpace) const {
  if (platform::trimSpace(token).empty()) return platform::fail(Error("token is required"));
  if (requireSpace) {
    if (spaceID.empty()) return platform::fail(Error("space is required"));
    if (!isPositiveInt64(spaceID)) return platform::fail(Error("space must be a positive integer"));
  }
  return {};
}

std::pair<std::string, std::string> resolveReportCorrelation(
    const platform::FlagString& sourceKey, const platform::FlagString& correlationID) {
  return {sourceKey.given() ? std::string(sourceKey) : firstEnvironment({"VEXA_SOURCE_KEY"}),
          correlationID.given() ? std::string(correlationID)
                                : firstEnvironment({"VEXA_CORRELATION_ID"})};
}

}  // namespace vexactl

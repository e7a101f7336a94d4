// The `doctor` command and its report: the settings with their origins (the token only by
// length and origin), then one line per check with its verdict and, below it, the hint.
#include "cli/commands.h"
#include "cli/doctor/doctor.h"
#include "cli/exit_error.h"
#include "platform/os/path.h"

#include <fmt/format.h>

#include <ostream>

namespace vexactl {
namespace {

constexpr const char* kDoctorLong =
    "Shows where the base URL, token and space id come from (flag, environment variable,\n"
    "configuration file), checks the token and space id themselves, then the connection to\n"
    "the service step by step: base URL, proxy, name resolution, TCP connect, TLS handshake\n"
    "and an HTTP answer (the quality gate asked without a pipeline id, which a healthy service\n"
    "refuses with 400). The token is never printed, only its length.\n"
    "\n"
    "\n"
    "Exit codes: 0 every check passed (WARN lines included: a missing or malformed space id,\n"
    "which the commands that need it name), 1 a check failed (FAIL: no token, a rejected token\n"
    "(401, 403), a wrong base path (404), a proxy or TLS failure, a service that cannot be\n"
    "reached or is failing (5xx), so the next command would fail as well), 2 usage error.";

const char* verdictWord(checkVerdict v) {
  switch (v) {
    case checkVerdict::ok:
      return "ok";
    case checkVerdict::warn:
      return "WARN";
    case checkVerdict::fail:
      return "FAIL";
    case checkVerdict::skip:
      return "skip";
  }
  return "?";
}

std::string originText(const settingOrigin& s) {
  return s.value.empty() ? "not set" : "from " + s.source;
}

}  // namespace

std::string renderDoctorReport(const doctorSettings& s, const std::vector<checkResult>& checks) {
  std::string out = "Settings:\n";
  out += fmt::format("  base URL:   {} ({})\n", s.base.value.empty() ? "-" : s.base.value,
                     originText(s.base));
  out +=
      fmt::format("  token:      {} ({})\n",
                  s.token.value.empty()       ? std::string("-")
                  : s.token.value.size() == 1 ? std::string("1 character")
                                              : fmt::format("{} characters", s.token.value.size()),
                  originText(s.token));
  out += fmt::format("  space id:   {} ({})\n", s.space.value.empty() ? "-" : s.space.value,
                     originText(s.space));
  if (!s.configPath.empty()) {
    out += fmt::format("  config:     {} ({})\n", platform::displayPath(s.configPath),
                       s.configFound ? "found" : "not found");
  }
  if (!s.configProblem.empty())
    out += fmt::format("  config:     unreadable: {}\n", s.configProblem);
  out += "Checks:\n";
  for (const auto& c : checks) {
    out += fmt::format("  {:<4}  {}: {}\n", verdictWord(c.verdict), c.name, c.detail);
    if (!c.hint.empty()) out += fmt::format("        hint: {}\n", c.hint);
  }
  return out;
}

std::unique_ptr<Command> newDoctorCommand(platform::httpDoer& client) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "doctor";
  cmd->shortHelp = "Check the connection settings and the way to the service, step by step";
  cmd->longHelp = kDoctorLong;
  cmd->args = protocolArgs(platform::noArgs());
  auto flags = std::make_shared<connection>();
  bindCredentialFlags(*cmd, flags.get(), "space");
  cmd->run = [flags, &client](Command& self, const std::vector<std::string>&) -> Result<void> {
    doctorSettings settings = resolveDoctorSettings(self, *flags);
    auto checks = runDoctorChecks(client, settings);
    std::ostream& out = self.out();
    out << renderDoctorReport(settings, checks);
    out.flush();
    bool failed = false;
    for (const auto& c : checks) failed = failed || c.verdict == checkVerdict::fail;
    if (failed) return platform::fail(newExitError(1, Error("doctor: a check failed"), true));
    return {};
  };
  return cmd;
}

}  // namespace vexactl

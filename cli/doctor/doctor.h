// The `doctor` command: where each connection setting came from, then the connection to the
// service checked step by step (base URL, proxy, name, TCP, TLS, HTTP), one verdict and hint
// per line, so that proxies, private CAs, wrong base URLs and rejected tokens are told apart.
#pragma once

#include "cli/config/config.h"
#include "platform/cmdline/command.h"
#include "platform/net/http.h"
#include "platform/net/net_probe.h"

#include <string>
#include <vector>

namespace vexactl {

// A resolved setting and where it came from: "flag --base", "environment variable
// VEXA_TOKEN", "configuration file PATH", or "not set".
struct settingOrigin {
  std::string value;
  std::string source;
};

// Base URL, token and space id as the other commands resolve them, with their origins.
struct doctorSettings {
  settingOrigin base;
  settingOrigin token;
  settingOrigin space;
  std::string configPath;  // "" when no path could be formed (no home directory)
  bool configFound = false;
  std::string configProblem;  // why the file could not be read, or ""
};

// The settings of `cmd` (flags bound to `flagValues`) with their origins, resolved by the
// same precedence as every command: flag, environment, configuration file.
doctorSettings resolveDoctorSettings(const Command& cmd, const connection& flagValues);

enum class checkVerdict { ok, warn, fail, skip };

// One line of the diagnosis.
struct checkResult {
  std::string name;
  checkVerdict verdict = checkVerdict::ok;
  std::string detail;
  std::string hint;  // what to do about it; "" when nothing
};

// How the trust store `store` is named in the TLS step: the file or directory in use, the
// operating system's store, or "none found" with the places looked at.
std::string trustStoreText(const platform::DefaultTrustStore& store);

// Runs the checks of `settings` in order: their own problems first (no token, no usable space
// id), then the connection step by step, with `client` for the HTTP step; after a failed step
// the steps that depend on it are skipped.
std::vector<checkResult> runDoctorChecks(platform::httpDoer& client,
                                         const doctorSettings& settings);

// The report: settings with origins (the token only as its length), then one line per check.
std::string renderDoctorReport(const doctorSettings& settings,
                               const std::vector<checkResult>& checks);

}  // namespace vexactl

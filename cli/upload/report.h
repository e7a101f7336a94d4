// The legacy `report` command: a report posted once to a URL given on the command line, with
// the token and usually the space id as positional arguments.
#pragma once

#include "cli/config/config.h"
#include "platform/base/error.h"
#include "platform/cmdline/command.h"
#include "platform/net/http.h"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl {

// The positional arguments of `report`, sorted out.
struct legacyReportArgs {
  std::string url;
  std::string spaceID;
  std::string token;
  std::string file;
  std::string reportType = "zip";
  std::string title;
};

// True when `args` carry the space id as their second word (the newer form).
bool reportArgumentsCarrySpace(const std::vector<std::string>& args);
// True when `s`, trimmed and lower-cased, is "zip", "junit" or "allure".
bool isReportType(std::string_view s);
// Sorts `args` into a `legacyReportArgs`; `titleFlag` is the default title, and in the older
// form the space id comes from `conn` (the flag targets) resolved from flag, environment and
// file.
Result<legacyReportArgs> parseReportArguments(const std::vector<std::string>& args,
                                              const std::string& titleFlag, const connection& conn);
// Posts `file` (as it is, or archived) to `url` once and writes "Response: %s\n" to `out`.
Result<void> sendLegacyReport(platform::httpDoer& client, std::ostream& out, const std::string& url,
                              const std::string& spaceID, const std::string& token,
                              const std::string& file, const std::string& reportType,
                              const std::string& title);

}  // namespace vexactl

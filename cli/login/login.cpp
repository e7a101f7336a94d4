// The `login` command: stores the service base URL, a token and an optional default space in
// the configuration file. The token may come from a flag, the environment or piped standard
// input, so that it need not appear in shell history or process arguments; it is never
// printed.
#include "cli/login/login.h"

#include "cli/commands.h"
#include "cli/config/config.h"
#include "cli/exit_error.h"
#include "platform/os/path.h"
#include "platform/os/terminal.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <memory>

namespace vexactl {
namespace {

// Targets of the login flags; these are not the shared connection flags.
struct loginOptions {
  std::string base;
  std::string url;
  std::string token;
  std::string space;
};

constexpr const char* kLoginLong =
    "Stores the API base URL and token (project/personal) in ~/.vexactl.yaml (mode 0600)\n"
    "so that upload/sync-ids/watch/run can run without repeating them.\n"
    "\n"
    "Resolution order for those commands: flag > environment > config file.\n"
    "Environment overrides: VEXA_API_BASE (or VEXA_URL / VEXA_ENDPOINT), VEXA_TOKEN, "
    "VEXA_SPACE_ID.\n"
    "\n"
    "The token may be passed via --token, the VEXA_TOKEN environment variable, or piped on "
    "stdin\n"
    "(so it never appears in shell history or process arguments).\n"
    "\n"
    "The legacy `report` command ignores this config \xE2\x80\x94 it always takes its "
    "positional\n"
    "arguments.";

Result<void> runLogin(Command& cmd, const loginOptions& opts) {
  // An empty flag value counts as not given, so an empty --base falls back to --url.
  const std::string base = !opts.base.empty() ? opts.base : opts.url;
  // The token is resolved first so that piped input is consumed even when the base is missing.
  const std::string token = resolveLoginToken(opts.token);
  if (base.empty() || token.empty()) {
    return platform::fail(commandError(
        2, "base URL (--base/--url) and token (--token, $VEXA_TOKEN, or stdin) are required"));
  }
  std::string stored = base;
  while (!stored.empty() && stored.back() == '/') stored.pop_back();
  TRY_ASSIGN(auto path, saveConfigFile(stored, token, opts.space));
  // Only the base URL (as entered) and the path are shown; the token never is.
  cmd.out() << fmt::format("Saved credentials for {} to {}\n", base, platform::displayPath(path));
  cmd.out().flush();
  return {};
}

}  // namespace

std::string resolveLoginToken(const std::string& flagValue) {
  if (!flagValue.empty()) return flagValue;
  if (std::string t = firstEnvironment({"VEXA_TOKEN", "VEXA_CI_TOKEN"}); !t.empty()) return t;
  // Never prompt: at a terminal (or any other character device, or when the kind of input
  // cannot be told) there is no token to read, and waiting would hang a CI job.
  if (!platform::stdinIsPipeOrFile()) return "";
  return std::string(platform::trimSpace(platform::readStdinLine()));
}

std::unique_ptr<platform::Command> newLoginCommand() {
  auto cmd = std::make_unique<platform::Command>();
  auto opts = std::make_shared<loginOptions>();
  cmd->use = "login";
  cmd->shortHelp = "Save Vexa API base URL and token to ~/.vexactl.yaml";
  cmd->longHelp = kLoginLong;
  cmd->args = protocolArgs(platform::noArgs());
  auto& f = cmd->flags();
  f.stringVar(&opts->base, "base", "", "",
              "API base URL, e.g. https://vexa.example.com (required)");
  f.stringVar(&opts->url, "url", "", "", "alias for --base");
  f.stringVar(&opts->token, "token", "", "", "project/personal token (or $VEXA_TOKEN / stdin)");
  f.stringVar(&opts->space, "space", "", "", "default space id (optional)");
  // The options live as long as the command's action, which holds the only other reference.
  cmd->run = [opts](Command& c, const std::vector<std::string>&) { return runLogin(c, *opts); };
  return cmd;
}

}  // namespace vexactl

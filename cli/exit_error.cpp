// Exit errors, and the usage-error wrapper that every command's positional validator goes
// through.
#include "cli/exit_error.h"

namespace vexactl {

Error newExitError(int code, const Error& cause, bool silent) {
  return Error::withPayload(cause.message(), exitError{code, silent}, cause);
}

platform::PositionalArgs protocolArgs(platform::PositionalArgs inner) {
  return [inner = std::move(inner)](platform::Command& cmd,
                                    const std::vector<std::string>& args) -> Result<void> {
    if (auto ok = inner(cmd, args); !ok) return platform::fail(commandError(2, "{}", ok.error()));
    return {};
  };
}

}  // namespace vexactl

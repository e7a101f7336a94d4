// Error texts that do not depend on the system: those of the standard library's error codes.
#include "platform/os/os_error.h"

namespace vexactl::platform {

std::string errorCodeText(const std::error_code& ec) {
  std::string reason = ec.message();
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

}  // namespace vexactl::platform

// POSIX side of the operating-system error texts.
#include "platform/os/fs.h"
#include "platform/os/os_error.h"

#include <cerrno>
#include <cstring>

namespace vexactl::platform {

std::string errnoText(int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

Error pathError(std::string_view op, const std::string& path, int errnum) {
  std::string msg = fmt::format("{} {}: {}", op, path, errnoText(errnum));
  if (errnum == ENOENT || errnum == ENOTDIR) {
    return Error::withPayload(std::move(msg), notExistError{});
  }
  return Error(std::move(msg));
}

}  // namespace vexactl::platform

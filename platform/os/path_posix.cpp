// The working directory on POSIX systems.
#include "platform/os/path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vexactl::platform {

bool isAbsolutePath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string displayPath(std::string_view path) { return std::string(path); }

Result<std::string> currentDirectory() {
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return fail(errorf("getwd: {}", std::strerror(errno)));
    buf.resize(buf.size() * 2);
  }
  return std::string(buf.data());
}

}  // namespace vexactl::platform

// POSIX side of the standard-input checks: fstat on descriptor 0, and byte-wise reads so
// that input after the first line stays unread for whoever reads it next.
#include "platform/os/terminal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexactl::platform {

bool stdinIsPipeOrFile() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0) return false;
  return !S_ISCHR(st.st_mode);
}

std::string readStdinLine() {
  std::string line;
  char c;
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

}  // namespace vexactl::platform

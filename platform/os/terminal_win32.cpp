// Windows side of the standard-input checks: a console (GetConsoleMode succeeds) or another
// character device such as NUL waits for a person or gives nothing, a pipe or a disk file can
// be read; the line is read a byte at a time so that what follows it stays unread.
#include "platform/os/terminal.h"

#include <windows.h>

namespace vexactl::platform {

bool stdinIsPipeOrFile() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (::GetConsoleMode(in, &mode)) return false;
  const DWORD type = ::GetFileType(in);
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

std::string readStdinLine() {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string line;
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return line;
  char c;
  while (true) {
    DWORD n = 0;
    // A closed pipe (ERROR_BROKEN_PIPE) is the end of the input like any other failure.
    if (!::ReadFile(in, &c, 1, &n, nullptr) || n == 0) break;
    line.push_back(c);
    if (c == '\n') break;
  }
  return line;
}

}  // namespace vexactl::platform

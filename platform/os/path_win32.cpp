// The working directory and absolute paths on Windows. The directory is handed out with "/"
// separators, the form every path the program builds has (Windows accepts both).
#include "platform/os/os_error.h"
#include "platform/os/path.h"
#include "platform/os/utf16.h"

#include <windows.h>

#include <algorithm>

namespace vexactl::platform {

bool isAbsolutePath(std::string_view path) {
  auto sep = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 2 && sep(path[0]) && sep(path[1])) return true;  // \\server\share
  return path.size() >= 3 &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':' && sep(path[2]);
}

// The program builds paths with "/" (Windows accepts both); a user reads them with one kind.
std::string displayPath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

Result<std::string> currentDirectory() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data());
    if (n == 0) {
      return fail(errorf("getwd: {}", errnoText(static_cast<int>(::GetLastError()))));
    }
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);  // too small: n is the size needed, terminator included
  }
  std::string dir = fromWide(buf);
  std::replace(dir.begin(), dir.end(), '\\', '/');
  return dir;
}

}  // namespace vexactl::platform

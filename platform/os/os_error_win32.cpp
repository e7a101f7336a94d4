// Windows side of the operating-system error texts: the numbers are system error codes (what
// GetLastError returns), and their text comes from the system's message table.
#include "platform/os/fs.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"
#include "platform/os/utf16.h"

#include <windows.h>

namespace vexactl::platform {

std::string errnoText(int errnum) {
  wchar_t* buf = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(errnum), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string reason;
  if (n > 0 && buf != nullptr) reason = fromWide(std::wstring_view(buf, n));
  if (buf != nullptr) ::LocalFree(buf);
  // The table's texts are sentences ending in ".\r\n"; the other helpers' texts are phrases.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) return fmt::format("error {}", static_cast<unsigned long>(errnum));
  if (reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

Error pathError(std::string_view op, const std::string& path, int errnum) {
  std::string msg = fmt::format("{} {}: {}", op, displayPath(path), errnoText(errnum));
  switch (static_cast<DWORD>(errnum)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
      return Error::withPayload(std::move(msg), notExistError{});
    default:
      return Error(std::move(msg));
  }
}

}  // namespace vexactl::platform

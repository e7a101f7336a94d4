// Windows side of the environment lookup: the process environment read in UTF-16 and handed
// out as UTF-8 (the C library's narrow copy is in the ANSI code page). Names compare without
// regard to case there, as the system does.
#include "platform/os/env.h"
#include "platform/os/utf16.h"

#include <windows.h>

namespace vexactl::platform {

std::optional<std::string> lookupEnv(std::string_view name) {
  const std::wstring wname = toWide(name);
  std::wstring value(64, L'\0');
  while (true) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD n =
        ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      // 0 is both "empty" and "unset"; only the error tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < value.size()) {
      value.resize(n);
      return fromWide(value);
    }
    value.resize(n);  // too small: n is the size needed, terminator included
  }
}

}  // namespace vexactl::platform

// Errors of operating-system calls, worded the one way every file helper uses:
// "open PATH: no such file or directory" (the system's text, lower case first letter).
#pragma once

#include "platform/base/error.h"

#include <string>
#include <string_view>
#include <system_error>

namespace vexactl::platform {

// The system's text for `errnum` (an errno value on POSIX systems, a system error code from
// GetLastError on Windows), starting in lower case.
std::string errnoText(int errnum);

// The standard library's text for `ec` (from its file functions), starting in lower case.
std::string errorCodeText(const std::error_code& ec);

// "`op` `path`: reason" for `errnum`; a missing file or directory keeps the payload that
// `isNotExist` (platform/os/fs.h) looks for.
Error pathError(std::string_view op, const std::string& path, int errnum);

}  // namespace vexactl::platform

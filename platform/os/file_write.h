// Whole-file writes with permission bits, for files that hold secrets.
#pragma once

#include "platform/base/error.h"

#include <string>
#include <string_view>

namespace vexactl::platform {

// Writes `data` to `path`, creating the file with permission bits `mode` or truncating an
// existing one (links are followed; the directory is not created). An existing file gets
// `mode` before any byte of `data` is written, so wider old bits never expose the new
// content. Errors read like "open PATH: permission denied" or "chmod PATH: ...".
Result<void> writeFileWithMode(const std::string& path, std::string_view data, unsigned mode);

}  // namespace vexactl::platform

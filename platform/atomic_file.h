// Atomic file replacement: the new content goes to an exclusive temporary file beside the
// target, which then takes the target's place in one rename, so a reader sees the old file
// or the new one and never a partial write.
#pragma once

#include "platform/error.h"

#include <functional>
#include <string>
#include <string_view>

namespace vexactl::platform {

// Replaces the file `path` with `content`, keeping its nine permission bits (0644 when it
// cannot be examined). The temporary ".NAME.vexa-DIGITS" in the same directory is removed on
// every failure.
Result<void> atomicWriteFile(const std::string& path, std::string_view content);

// The final move from `from` to `to`; rename(2) unless a test replaced it.
using renameFunc = std::function<Result<void>(const std::string& from, const std::string& to)>;
// Makes `atomicWriteFile` move with `fn` (an empty `fn` restores rename(2)); returns the
// previous one. For tests that need the move to fail.
renameFunc setRenameForTesting(renameFunc fn);

}  // namespace vexactl::platform

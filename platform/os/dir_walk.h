// A depth-first walk for scans over large trees: each entry's type comes from the directory
// listing itself, so the walk makes no status call per entry where the file system tells it.
#pragma once

#include "platform/os/fs.h"

#include <string>

namespace vexactl::platform {

// Like `walk` over `root` (same order, actions and error reports, `fn` called the same way),
// except that the status given for an entry below the root holds only its type, as listed
// (links are reported, never followed): its size, mode and times are zero. An entry whose
// type the listing leaves out is examined with lstat, as `walk` does.
Result<void> walkTypes(const std::string& root, const WalkFunc& fn);

}  // namespace vexactl::platform

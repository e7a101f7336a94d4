// Each system's side of `runAttached` (process.h), which looks the program up first.
#pragma once

#include "platform/base/error.h"
#include "platform/os/process.h"

#include <string>
#include <vector>

namespace vexactl::platform {

// Starts `program` (what `argv[0]` was looked up as) with the arguments `argv` and waits for
// it, as `runAttached` describes.
Result<ProcessState> startAttached(const std::string& program, const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extraEnv);

}  // namespace vexactl::platform

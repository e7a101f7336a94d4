// The process environment, read in one place so that every variable is looked up the same
// way (an empty value is a value; trimming is the caller's choice).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexactl::platform {

// The value of variable `name`, or nothing when it is unset.
std::optional<std::string> lookupEnv(std::string_view name);
// The value of `name`; "" when unset.
std::string getEnv(std::string_view name);
// The value of `name` with white space trimmed at both ends; "" when unset.
std::string getEnvTrimmed(std::string_view name);

}  // namespace vexactl::platform

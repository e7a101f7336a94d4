// Environment lookups built on the per-system `lookupEnv`.
#include "platform/os/env.h"

#include "platform/text/text.h"

namespace vexactl::platform {

std::string getEnv(std::string_view name) { return lookupEnv(name).value_or(""); }

std::string getEnvTrimmed(std::string_view name) { return std::string(trimSpace(getEnv(name))); }

}  // namespace vexactl::platform

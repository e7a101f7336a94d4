// Environment lookups.
#include "platform/env.h"

#include "platform/text.h"

#include <cstdlib>

namespace vexactl::platform {

std::optional<std::string> lookupEnv(std::string_view name) {
  // getenv needs a terminating NUL, which a string_view may lack.
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Unset and empty variables look alike here; only lookupEnv tells them apart.
std::string getEnv(std::string_view name) { return lookupEnv(name).value_or(""); }

// The result is copied out before getEnv's temporary string is destroyed.
std::string getEnvTrimmed(std::string_view name) { return std::string(trimSpace(getEnv(name))); }

}  // namespace vexactl::platform

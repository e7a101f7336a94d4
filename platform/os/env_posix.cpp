// POSIX side of the environment lookup: the C library's copy, whose bytes are taken as they
// are.
#include "platform/os/env.h"

#include <cstdlib>

namespace vexactl::platform {

std::optional<std::string> lookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace vexactl::platform

// POSIX side of the local calendar time: localtime_r, which keeps its result per call.
#include "platform/os/local_time.h"

namespace vexactl::platform {

std::optional<std::tm> localTime(std::int64_t sec) {
  const std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

}  // namespace vexactl::platform

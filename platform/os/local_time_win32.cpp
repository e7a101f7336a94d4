// Windows side of the local calendar time: the C runtime's localtime_s, which keeps its result
// per call.
#include "platform/os/local_time.h"

namespace vexactl::platform {

std::optional<std::tm> localTime(std::int64_t sec) {
  const std::time_t t = static_cast<std::time_t>(sec);
  std::tm tm{};
  if (::localtime_s(&tm, &t) != 0) return std::nullopt;
  return tm;
}

}  // namespace vexactl::platform

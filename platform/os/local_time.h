// Calendar time in the local time zone, converted safely while other threads do the same.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace vexactl::platform {

// `sec` (seconds since the epoch) as local calendar time; nothing when it cannot be converted.
std::optional<std::tm> localTime(std::int64_t sec);

}  // namespace vexactl::platform

// Numeric IP addresses read the way the system's own resolver reads them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace vexactl::platform {

// The 4 bytes of the IPv4 address `text` (dotted decimal) or the 16 of the IPv6 address
// `text` (no brackets), in network order; nothing when `text` is neither.
std::optional<std::vector<unsigned char>> parseIPAddress(std::string_view text);

}  // namespace vexactl::platform

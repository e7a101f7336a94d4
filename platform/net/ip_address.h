// Numeric IP addresses read and written the way the system's own resolver does it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace vexactl::platform {

// The 4 bytes of the IPv4 address `text` (dotted decimal) or the 16 of the IPv6 address
// `text` (no brackets), in network order; nothing when `text` is neither.
std::optional<std::vector<unsigned char>> parseIPAddress(std::string_view text);

// The numeric text of the address in the IPv4 or IPv6 socket address `address` (its port left
// out); nothing for another family.
std::optional<std::string> formatIPAddress(const sockaddr* address);

}  // namespace vexactl::platform

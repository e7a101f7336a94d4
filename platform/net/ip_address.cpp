// The numeric address reader on every system: IPv4 tried first, then IPv6.
#include "platform/net/ip_address.h"

#include "platform/net/ip_address_family.h"

namespace vexactl::platform {

std::optional<std::vector<unsigned char>> parseIPAddress(std::string_view text) {
  for (const bool v6 : {false, true}) {
    std::vector<unsigned char> bytes(v6 ? 16 : 4);
    if (parseIPFamily(text, v6, bytes.data())) return bytes;
  }
  return std::nullopt;
}

}  // namespace vexactl::platform

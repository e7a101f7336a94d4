// POSIX side of the numeric address reader: inet_pton for each family.
#include "platform/net/ip_address.h"

#include <arpa/inet.h>

#include <string>

namespace vexactl::platform {

std::optional<std::vector<unsigned char>> parseIPAddress(std::string_view text) {
  const std::string s(text);
  std::vector<unsigned char> v4(4);
  if (::inet_pton(AF_INET, s.c_str(), v4.data()) == 1) return v4;
  std::vector<unsigned char> v6(16);
  if (::inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return v6;
  return std::nullopt;
}

}  // namespace vexactl::platform

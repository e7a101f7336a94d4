// POSIX side of the numeric addresses: inet_pton and inet_ntop.
#include "platform/net/ip_address.h"
#include "platform/net/ip_address_family.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace vexactl::platform {

// Converts numeric addresses between text and network-order bytes, one family per call and without
// name lookups; both functions are stateless and report failure through their return value.
bool parseIPFamily(std::string_view text, bool v6, unsigned char* out) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string s(text);
  return ::inet_pton(v6 ? AF_INET6 : AF_INET, s.c_str(), out) == 1;
}

std::optional<std::string> formatIPAddress(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  const int family = address->sa_family;
  const void* raw =
      family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  // A family other than IPv4 or IPv6 is rejected here, before its bytes are read.
  if (::inet_ntop(family, raw, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace vexactl::platform

// Windows side of the numeric addresses: InetPtonW and InetNtopW, with Winsock started once
// for the process (the conversion functions live in it).
#include "platform/net/ip_address.h"
#include "platform/net/ip_address_family.h"
#include "platform/os/utf16.h"

// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace vexactl::platform {

bool parseIPFamily(std::string_view text, bool v6, unsigned char* out) {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;  // a failed start makes the conversion below fail, which reads as "no address"
  const std::wstring s = toWide(text);
  return ::InetPtonW(v6 ? AF_INET6 : AF_INET, s.c_str(), out) == 1;
}

std::optional<std::string> formatIPAddress(const sockaddr* address) {
  wchar_t text[INET6_ADDRSTRLEN] = {};
  const int family = address->sa_family;
  const void* raw =
      family == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (::InetNtopW(family, raw, text, INET6_ADDRSTRLEN) == nullptr) return std::nullopt;
  return fromWide(text);
}

}  // namespace vexactl::platform

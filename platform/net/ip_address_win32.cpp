// Windows side of the numeric address reader: InetPtonW for each family, with Winsock started
// once for the process (the conversion functions live in it).
#include "platform/net/ip_address.h"
#include "platform/os/utf16.h"

// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace vexactl::platform {

std::optional<std::vector<unsigned char>> parseIPAddress(std::string_view text) {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;  // a failed start makes the conversions below fail, which reads as "no address"
  const std::wstring s = toWide(text);
  std::vector<unsigned char> v4(4);
  if (::InetPtonW(AF_INET, s.c_str(), v4.data()) == 1) return v4;
  std::vector<unsigned char> v6(16);
  if (::InetPtonW(AF_INET6, s.c_str(), v6.data()) == 1) return v6;
  return std::nullopt;
}

}  // namespace vexactl::platform

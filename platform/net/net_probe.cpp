// What the connection probes do the same in every build: the connect probe over the resolved
// addresses in turn, and the address list every resolver builds.
#include "platform/net/net_probe.h"

#include "platform/net/net_probe_steps.h"

#include <algorithm>

namespace vexactl::platform {

Result<TcpConnection> connectTCP(const std::vector<std::string>& addresses, std::string_view port,
                                 std::chrono::milliseconds timeout) {
  if (std::string broken = socketsReady(); !broken.empty()) return fail(Error(broken));
  std::string last = "no addresses";
  for (const auto& address : addresses) {
    const auto start = std::chrono::steady_clock::now();
    last = connectOnce(address, std::string(port), timeout);
    if (last.empty()) {
      return TcpConnection{address, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)};
    }
    last = address + ": " + last;
  }
  return fail(Error(last));
}

std::string unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

void addAddress(std::vector<std::string>* addresses, std::string address) {
  if (std::find(addresses->begin(), addresses->end(), address) == addresses->end()) {
    addresses->push_back(std::move(address));
  }
}

}  // namespace vexactl::platform

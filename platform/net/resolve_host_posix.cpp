// The name resolution probe through the C library's getaddrinfo, which answers as every other
// program on the host does (nsswitch.conf, /etc/hosts, DNS, and whatever else NSS adds).
#include "platform/net/ip_address.h"
#include "platform/net/net_probe.h"
#include "platform/net/net_probe_steps.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vexactl::platform {

Result<ResolvedHost> resolveHost(std::string_view host, std::string_view port) {
  const auto start = std::chrono::steady_clock::now();
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* info = nullptr;
  const std::string name = unbracketed(host);
  const std::string service(port);
  if (int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &info); rc != 0) {
    return fail(Error(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
  }
  ResolvedHost out;
  for (addrinfo* a = info; a != nullptr; a = a->ai_next) {
    if (auto text = formatIPAddress(a->ai_addr)) addAddress(&out.addresses, std::move(*text));
  }
  ::freeaddrinfo(info);
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (out.addresses.empty()) return fail(Error("no addresses"));
  return out;
}

}  // namespace vexactl::platform

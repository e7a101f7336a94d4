// The name resolution probe through the C library's getaddrinfo, which answers as every other
// program on the host does (nsswitch.conf, /etc/hosts, DNS, and whatever else NSS adds).
#include "platform/net/net_probe.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vexactl::platform {
namespace {

std::string unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

}  // namespace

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
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        a->ai_family == AF_INET6
            ? static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
    if (::inet_ntop(a->ai_family, raw, text, sizeof text) == nullptr) continue;
    std::string s = text;
    bool seen = false;
    for (const auto& known : out.addresses) seen = seen || known == s;
    if (!seen) out.addresses.push_back(std::move(s));
  }
  ::freeaddrinfo(info);
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (out.addresses.empty()) return fail(Error("no addresses"));
  return out;
}

}  // namespace vexactl::platform

// The name resolution probe of the portable build, through c-ares, the resolver its HTTP library
// uses: it reads /etc/hosts and /etc/resolv.conf itself, where a statically linked getaddrinfo
// would load the host's NSS modules, which only match the C library they were built with.
#include "platform/net/ip_address.h"
#include "platform/net/net_probe.h"
#include "platform/net/net_probe_steps.h"

#include <ares.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <mutex>

namespace vexactl::platform {
namespace {

struct lookup {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

void onAddresses(void* arg, int status, int, ares_addrinfo* result) {
  auto* l = static_cast<lookup*>(arg);
  l->done = true;
  l->status = status;
  if (result == nullptr) return;
  for (ares_addrinfo_node* a = result->nodes; a != nullptr; a = a->ai_next) {
    if (auto text = formatIPAddress(a->ai_addr)) addAddress(&l->addresses, std::move(*text));
  }
  ::ares_freeaddrinfo(result);
}

// The C library's words for the same outcome, so the check reads as in the dynamic build.
std::string reason(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_ENONAME:
      return ::gai_strerror(EAI_NONAME);
    case ARES_ENODATA:
      return ::gai_strerror(EAI_NODATA);
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
      return ::gai_strerror(EAI_AGAIN);
    case ARES_ENOMEM:
      return ::gai_strerror(EAI_MEMORY);
    default:
      return ::gai_strerror(EAI_FAIL);
  }
}

}  // namespace

Result<ResolvedHost> resolveHost(std::string_view host, std::string_view) {
  const auto start = std::chrono::steady_clock::now();
  static std::once_flag once;
  std::call_once(once, [] { ::ares_library_init(ARES_LIB_INIT_ALL); });
  ares_channel channel = nullptr;
  if (int rc = ::ares_init(&channel); rc != ARES_SUCCESS) return fail(Error(reason(rc)));
  lookup l;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No service: its name would be looked up through NSS, and only the addresses are wanted.
  ::ares_getaddrinfo(channel, unbracketed(host).c_str(), nullptr, &hints, &onAddresses, &l);
  while (!l.done) {
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> socks{};
    const int mask = ::ares_getsock(channel, socks.data(), static_cast<int>(socks.size()));
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events != 0) fds.push_back({socks[static_cast<std::size_t>(i)], events, 0});
    }
    timeval wait{};
    timeval* tv = ::ares_timeout(channel, nullptr, &wait);
    const int ms = tv == nullptr ? 1000 : static_cast<int>(tv->tv_sec * 1000 + tv->tv_usec / 1000);
    ::poll(fds.data(), fds.size(), ms);
    // Each socket is handed over with what it is ready for; none ready lets c-ares time out.
    bool any = false;
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      any = true;
      ::ares_process_fd(channel,
                        (p.revents & (POLLIN | POLLERR | POLLHUP)) ? p.fd : ARES_SOCKET_BAD,
                        (p.revents & POLLOUT) ? p.fd : ARES_SOCKET_BAD);
    }
    if (!any) ::ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  ::ares_destroy(channel);
  if (l.status != ARES_SUCCESS) return fail(Error(reason(l.status)));
  ResolvedHost out;
  out.addresses = std::move(l.addresses);
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (out.addresses.empty()) return fail(Error("no addresses"));
  return out;
}

}  // namespace vexactl::platform

// The TCP connect attempt on POSIX sockets: a non-blocking connect bounded by poll, so a
// black-holed address cannot stall the diagnosis. Name resolution is in resolve_host_*.cpp.
#include "platform/net/net_probe_steps.h"
#include "platform/os/fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexactl::platform {

// Makes one bounded TCP connect attempt and reports it as text, where an empty string means
// success. connectTCP asks socketsReady first, which has nothing to start here, then calls
// connectOnce for each address until one returns empty.
std::string socketsReady() { return ""; }

bool systemCertificateStore() { return false; }

std::string connectOnce(const std::string& address, const std::string& port,
                        std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Both flags restrict getaddrinfo to parsing, so no name or service lookup can add a delay that
  // the timeout does not cover.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* info = nullptr;
  if (int rc = ::getaddrinfo(address.c_str(), port.c_str(), &hints, &info); rc != 0) {
    return ::gai_strerror(rc);
  }
  Fd fd(::socket(info->ai_family, info->ai_socktype | SOCK_CLOEXEC, info->ai_protocol));
  if (!fd) {
    ::freeaddrinfo(info);
    return std::strerror(errno);
  }
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  std::string reason;
  if (::connect(fd.get(), info->ai_addr, info->ai_addrlen) != 0) {
    // EINPROGRESS only says that the non-blocking connect is still under way; other errors are
    // final.
    if (errno != EINPROGRESS) {
      reason = std::strerror(errno);
    } else {
      pollfd p{fd.get(), POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (ready == 0) {
        reason = "timed out after " + std::to_string(timeout.count()) + " ms";
      } else if (ready < 0) {
        reason = std::strerror(errno);
      } else {
        // Writable means the attempt has finished, not that it succeeded: a refused connection
        // also wakes poll, and SO_ERROR holds the outcome, 0 when connected.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) reason = std::strerror(err);
      }
    }
  }
  ::freeaddrinfo(info);
  return reason;
}

}  // namespace vexactl::platform

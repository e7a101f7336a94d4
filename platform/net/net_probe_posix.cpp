// The TCP connect probe on POSIX sockets: a non-blocking connect per address bounded by poll,
// so a black-holed address cannot stall the diagnosis. Name resolution is in resolve_host_*.cpp.
#include "platform/net/net_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexactl::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// One connect attempt to numeric `address`; "" on success, else the reason.
std::string connectOnce(const std::string& address, const std::string& port,
                        std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* info = nullptr;
  if (int rc = ::getaddrinfo(address.c_str(), port.c_str(), &hints, &info); rc != 0) {
    return ::gai_strerror(rc);
  }
  int fd = ::socket(info->ai_family, info->ai_socktype | SOCK_CLOEXEC, info->ai_protocol);
  if (fd < 0) {
    ::freeaddrinfo(info);
    return std::strerror(errno);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string reason;
  if (::connect(fd, info->ai_addr, info->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      reason = std::strerror(errno);
    } else {
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (ready == 0) {
        reason = "timed out after " + std::to_string(timeout.count()) + " ms";
      } else if (ready < 0) {
        reason = std::strerror(errno);
      } else {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) reason = std::strerror(err);
      }
    }
  }
  ::close(fd);
  ::freeaddrinfo(info);
  return reason;
}

}  // namespace

Result<TcpConnection> connectTCP(const std::vector<std::string>& addresses, std::string_view port,
                                 std::chrono::milliseconds timeout) {
  std::string last = "no addresses";
  for (const auto& address : addresses) {
    const auto start = Clock::now();
    last = connectOnce(address, std::string(port), timeout);
    if (last.empty()) return TcpConnection{address, since(start)};
    last = address + ": " + last;
  }
  return fail(Error(last));
}

}  // namespace vexactl::platform

// The raw HTTP peers: one thread accepts, one thread per connection reads whole requests
// (head up to the blank line, then Content-Length bytes) and either answers them through the
// script or passes the connection's bytes on to the upstream server unchanged.
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vexactl::testing {
namespace {

// Runs a loopback listener whose threads cut the incoming bytes into requests and log them. A set
// script_ sends each connection to serve(), an empty one to pass(), and that is how server() and
// relay() differ. Both feed a per-connection buffer to takeRequest() and log through record()
// under mu_. Accepted sockets stay in openFds_ until the destructor has joined the threads that
// use them.
bool writeAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the test process. send may also take fewer bytes than asked, hence the loop.
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

std::size_t contentLength(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The leading CR LF ties the match to the start of a header line, so "X-Content-Length:" is not
  // taken for it. The pattern is 17 characters long, which is the offset skipped below; strtoull
  // then passes over the blanks before the digits.
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

// Takes the first whole request off the front of `buf`, if one has arrived.
std::optional<RawRequest> takeRequest(std::string& buf) {
  std::size_t end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  RawRequest r;
  r.head = buf.substr(0, end + 4);
  std::size_t len = contentLength(r.head);
  // An incomplete body leaves buf untouched, so the caller simply tries again after the next recv.
  // With a 60-byte head and a length of 10, nothing is taken until 70 bytes are there.
  if (buf.size() < r.head.size() + len) return std::nullopt;
  r.line = r.head.substr(0, r.head.find("\r\n"));
  r.body = buf.substr(r.head.size(), len);
  // Bytes after the body belong to the next request on the connection and stay in buf.
  buf.erase(0, r.head.size() + len);
  return r;
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<RawHttpPeer> RawHttpPeer::server(Script script) {
  std::unique_ptr<RawHttpPeer> p(new RawHttpPeer());
  // Must be set before listen(), which starts the accept thread that reads script_.
  p->script_ = std::move(script);
  if (!p->listen()) return nullptr;
  return p;
}

std::unique_ptr<RawHttpPeer> RawHttpPeer::relay(int upstreamPort) {
  std::unique_ptr<RawHttpPeer> p(new RawHttpPeer());
  p->upstreamPort_ = upstreamPort;
  if (!p->listen()) return nullptr;
  return p;
}

RawHttpPeer::~RawHttpPeer() {
  stopping_ = true;
  // Shutting the listening socket down wakes the thread blocked in accept on Linux. The descriptor
  // is closed after the join, so its number cannot be reused while accept may still be using it.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  {
    // Wakes every connection thread out of its poll.
    std::lock_guard g(mu_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without mu_, because a worker may still need that lock in record(). The acceptor has
  // ended by now, so workers_ no longer grows.
  for (auto& t : workers_) t.join();
  for (int fd : openFds_) ::close(fd);
}

std::string RawHttpPeer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RawRequest> RawHttpPeer::requests() const {
  std::lock_guard g(mu_);
  return requests_;
}

std::string RawHttpPeer::okAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool RawHttpPeer::listen() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still zero, so the system picks a free one and getsockname reports which.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 64) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return false;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return true;
}

void RawHttpPeer::acceptLoop() {
  int connection = 0;
  while (!stopping_) {
    int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    std::lock_guard g(mu_);
    // Checked again because the destructor may have begun while accept was returning; such a late
    // connection gets no thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    openFds_.push_back(fd);
    int n = ++connection;
    workers_.emplace_back([this, fd, n] { script_ ? serve(fd, n) : pass(fd, n); });
  }
}

void RawHttpPeer::record(RawRequest r) {
  std::lock_guard g(mu_);
  requests_.push_back(std::move(r));
}

void RawHttpPeer::serve(int fd, int connection) {
  std::string buf;
  int count = 0;
  char chunk[65536];
  while (!stopping_) {
    while (auto r = takeRequest(buf)) {
      r->connection = connection;
      r->onConnection = ++count;
      record(*r);
      // Runs on the connection's own thread without mu_, so a script may call requests() and will
      // find this request there. Scripts sharing state across connections need their own locking.
      std::string answer = script_(*r);
      if (answer.empty() || !writeAll(fd, answer.data(), answer.size())) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
    }
    ssize_t k = ::recv(fd, chunk, sizeof chunk, 0);
    if (k <= 0) return;
    buf.append(chunk, static_cast<std::size_t>(k));
  }
}

void RawHttpPeer::pass(int fd, int connection) {
  int up = connectLoopback(upstreamPort_);
  if (up < 0) return;
  std::string buf;
  int count = 0;
  char chunk[65536];
  pollfd fds[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
  while (!stopping_) {
    // Waits without a timeout; the destructor's shutdown of fd makes it readable, recv then
    // returns 0 and the loop ends.
    if (::poll(fds, 2, -1) < 0) break;
    if (fds[0].revents != 0) {
      ssize_t k = ::recv(fd, chunk, sizeof chunk, 0);
      if (k <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(k));
      // Logging comes before forwarding, so once a client has its answer the request is already in
      // requests(). The bytes forwarded are the chunk itself, not anything rebuilt from the parsed
      // request.
      while (auto r = takeRequest(buf)) {
        r->connection = connection;
        r->onConnection = ++count;
        record(*r);
      }
      if (!writeAll(up, chunk, static_cast<std::size_t>(k))) break;
    }
    if (fds[1].revents != 0) {
      ssize_t k = ::recv(up, chunk, sizeof chunk, 0);
      if (k <= 0) break;
      if (!writeAll(fd, chunk, static_cast<std::size_t>(k))) break;
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(up);
}

}  // namespace vexactl::testing

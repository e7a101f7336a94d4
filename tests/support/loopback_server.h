// A cpp-httplib server on a free 127.0.0.1 port, serving on its own thread for the length of a
// test, a count of events its handlers note for the test to wait on, and a port that nothing
// listens on. Used by the HTTP client and service client tests.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vexactl::testing {

class LoopbackServer {
 public:
  // Serves with `server` (an httplib::Server or SSLServer), endpoints added by the caller
  // before `start()`.
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = nullptr)
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()) {}
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }

  // Binds a free port and serves in the background (connections queue from the moment the
  // port is bound); false when binding failed.
  bool start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it before handing out the
    // server; otherwise a quick test's stop() would leave the loop running for ever.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }

  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  int port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (scheme as given).
  std::string url(const std::string& path, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
};

// Occurrences one thread notes and another waits for: a handler notes that a request arrived
// and the test acts on it then, rather than after a pause that a slow machine may outlast.
class EventCount {
 public:
  void note() {
    {
      std::lock_guard g(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  // True once `n` occurrences have been noted, false when `limit` passed first.
  bool waitFor(int n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return count_ >= n; });
  }
  int count() {
    std::lock_guard g(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// A loopback port that was free a moment ago and has no listener now: connecting to it is
// refused.
inline int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Port 0 would make the caller's "refused" test pass for another reason.
    ADD_FAILURE() << "closedPort: " << std::strerror(errno);
  }
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace vexactl::testing

// Loopback HTTP/1.1 peers on plain sockets that keep every request exactly as its bytes
// arrived: a scripted server that answers (or hangs up) per request, and a relay that passes
// whole connections on to another server. Tests use them to check what leaves the program,
// where a parsing server would have decoded or normalised it first.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexactl::testing {

// One request as received on a connection.
struct RawRequest {
  std::string line;      // the request line without its CR LF, e.g. "GET /a?b=%2F HTTP/1.1"
  std::string head;      // the request line and headers, as received, up to the blank line
  std::string body;      // Content-Length bytes after the head
  int connection = 0;    // connections numbered from 1 in the order they were accepted
  int onConnection = 0;  // requests numbered from 1 on their connection
};

class RawHttpPeer {
 public:
  // What the scripted server does with a request: send `answer` (a whole HTTP response), or
  // close the connection without a byte of answer when it is empty.
  using Script = std::function<std::string(const RawRequest&)>;

  // A server that answers each request through `script`.
  static std::unique_ptr<RawHttpPeer> server(Script script);
  // A relay to 127.0.0.1:`upstreamPort`: one upstream connection per accepted connection,
  // bytes passed both ways unchanged.
  static std::unique_ptr<RawHttpPeer> relay(int upstreamPort);

  ~RawHttpPeer();
  RawHttpPeer(const RawHttpPeer&) = delete;
  RawHttpPeer& operator=(const RawHttpPeer&) = delete;

  // The port it listens on at 127.0.0.1.
  int port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string baseURL() const;
  // Every request received so far, in arrival order.
  std::vector<RawRequest> requests() const;
  // A plain "200 OK" answer with `body` that keeps the connection open.
  static std::string okAnswer(const std::string& body);

 private:
  RawHttpPeer() = default;
  bool listen();
  void acceptLoop();
  void serve(int fd, int connection);
  void pass(int fd, int connection);
  void record(RawRequest r);

  Script script_;
  int upstreamPort_ = 0;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<RawRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> openFds_;
};

}  // namespace vexactl::testing

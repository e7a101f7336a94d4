// The stand-in service: an httplib server on 127.0.0.1 whose feature endpoints all run behind
// one guard that records the request and applies queued faults first, plus the registry
// through which feature files add their endpoints.
#include "tools/local-service/service.h"

#include "tools/local-service/endpoints.h"
#include "tools/local-service/socket_control.h"

#include <string_view>

namespace vexalocal {
namespace {

// httplib hands multipart bodies to its own parser and never keeps the raw bytes. The log
// must hold both, so the pre-routing hook parks the real Content-Type under this name (the
// body is then read whole) and the guard puts it back and parses the form itself.
constexpr const char* kParkedContentType = "X-Vexa-Local-Parked-Content-Type";
// Marks a request that arrived on a connection that carried one before.
constexpr const char* kReusedConnection = "X-Vexa-Local-Reused-Connection";
// Requests served on one connection before the server closes it.
constexpr std::size_t kKeepAliveRequests = 100000;

// Headers httplib adds to every request on its own; they never came from the client.
bool addedByServer(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT" || name == kParkedContentType || name == kReusedConnection;
}

std::string multipartBoundary(const std::string& contentType) {
  // The boundary may be quoted; the form writer never needs escapes inside it.
  size_t at = contentType.find("boundary=");
  if (at == std::string::npos) return "";
  std::string b = contentType.substr(at + 9);
  if (!b.empty() && b.front() == '"') {
    size_t end = b.find('"', 1);
    return end == std::string::npos ? "" : b.substr(1, end - 1);
  }
  size_t end = b.find_first_of("; \t");
  return end == std::string::npos ? b : b.substr(0, end);
}

// What the log keeps of `req` before its body is looked at: method, path, query, the client's
// port and the headers the client sent.
RecordedRequest receivedRequest(const httplib::Request& req) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  rec.clientPort = req.remote_port;
  if (size_t q = req.target.find('?'); q != std::string::npos) {
    rec.query = parseQuery(req.target.substr(q + 1));
  }
  for (const auto& [k, v] : req.headers) {
    if (!addedByServer(k)) rec.headers.emplace(k, v);
  }
  return rec;
}

}  // namespace

Routes& Routes::add(Method method, const std::string& pattern, Handler handler) {
  (service_.server_.*method)(pattern, service_.guarded(std::move(handler)));
  return *this;
}
Routes& Routes::Get(const std::string& pattern, Handler handler) {
  return add(&httplib::Server::Get, pattern, std::move(handler));
}
Routes& Routes::Post(const std::string& pattern, Handler handler) {
  return add(&httplib::Server::Post, pattern, std::move(handler));
}
Routes& Routes::Put(const std::string& pattern, Handler handler) {
  return add(&httplib::Server::Put, pattern, std::move(handler));
}
Routes& Routes::Patch(const std::string& pattern, Handler handler) {
  return add(&httplib::Server::Patch, pattern, std::move(handler));
}
Routes& Routes::Delete(const std::string& pattern, Handler handler) {
  return add(&httplib::Server::Delete, pattern, std::move(handler));
}

Service::Service() {
  // Idle keep-alive connections hold a worker until this timeout passes, and `stop` waits for
  // the workers; a short timeout keeps stopping quick while clients still reuse connections.
  server_.set_keep_alive_timeout(2);
  // The library closes a connection after 5 requests unless told otherwise; a real service
  // keeps it open, and a client that streams thousands of requests must be seen doing so.
  server_.set_keep_alive_max_count(kKeepAliveRequests);
  // An answer goes out in more than one write; with Nagle's algorithm on, each of them would
  // wait for the client's delayed acknowledgement, some 40 ms per request.
  server_.set_tcp_nodelay(true);
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second instance bind the
  // same port and share its requests, where the second one must fail instead.
  server_.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server_.set_pre_routing_handler([this](const httplib::Request& creq, httplib::Response&) {
    // The request object is the server's own mutable local; only the handler API is const.
    auto& req = const_cast<httplib::Request&>(creq);
    bool reused = false;
    {
      std::lock_guard lock(logMu_);
      reused = connections_[req.remote_port]++ > 0;
    }
    if (reused) req.headers.emplace(kReusedConnection, "1");
    if (req.path.starts_with("/_local/")) return httplib::Server::HandlerResponse::Unhandled;
    // The server has read the request line and headers but nothing of the body yet: the one
    // moment a fault can cut a request off before it was received.
    if (auto fault = takeFault(req.path, req.is_multipart_form_data(), reused, true)) {
      record(receivedRequest(req));
      pause(fault->delay);
      dropConnection(req);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.is_multipart_form_data()) {
      std::string contentType = req.get_header_value("Content-Type");
      req.headers.erase("Content-Type");
      req.headers.emplace(kParkedContentType, contentType);
      req.headers.emplace("Content-Type", "application/octet-stream");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  registerControlEndpoints(*this);
  for (EndpointRegisterFn fn : registeredEndpoints()) fn(*this);
}

Service::~Service() { stop(); }

void Service::setKeepAliveTimeout(std::chrono::seconds idle) {
  server_.set_keep_alive_timeout(static_cast<time_t>(idle.count()));
}

int Service::start(int port) {
  if (thread_.joinable()) return port_;
  // A dropped connection makes the server's later write fail; that must not kill the process.
  ignoreBrokenPipes();
  if (!catchAllAdded_) {
    // Registered last so that feature endpoints win; unknown paths are logged and faulted too.
    auto notFound = [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"error":"not found"})", "application/json");
    };
    routes_.Get(".*", notFound).Post(".*", notFound).Put(".*", notFound);
    routes_.Patch(".*", notFound).Delete(".*", notFound);
    catchAllAdded_ = true;
  }
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ <= 0) {
    port_ = -1;
    return -1;
  }
  {
    std::lock_guard lock(stopMu_);
    stopping_ = false;
  }
  // The socket is already listening, so clients may connect before the loop below runs.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The server only honours stop() once its loop runs; a stop() that came earlier would be
  // lost and the join in stop() would wait forever.
  for (int i = 0; i < 5000 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port_;
}

void Service::stop() {
  {
    std::lock_guard lock(stopMu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string Service::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<RecordedRequest> Service::requests() const {
  std::lock_guard lock(logMu_);
  return log_;
}

std::vector<RecordedRequest> Service::requestsFor(const std::string& path) const {
  std::lock_guard lock(logMu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : log_) {
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void Service::clearRequests() {
  std::lock_guard lock(logMu_);
  log_.clear();
}

void Service::addFault(Fault f) {
  std::lock_guard lock(logMu_);
  faults_.push_back(std::move(f));
}

void Service::clearFaults() {
  std::lock_guard lock(logMu_);
  faults_.clear();
}

nlohmann::json Service::stateSnapshot() const {
  std::lock_guard lock(stateMu_);
  nlohmann::json all = nlohmann::json::object();
  for (const auto& [feature, st] : state_) all[feature] = st;
  return all;
}

void Service::record(RecordedRequest rec) {
  rec.receivedAt = std::chrono::steady_clock::now();
  std::lock_guard lock(logMu_);
  log_.push_back(std::move(rec));
}

std::optional<Fault> Service::takeFault(const std::string& path, bool multipart, bool reused,
                                        bool beforeRead) {
  std::lock_guard lock(logMu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->path.empty() && it->path != path) continue;
    if (it->multipartOnly && !multipart) continue;
    if (it->reusedOnly && !reused) continue;
    // Faults apply in order: the first one that matches decides, read or not.
    if (beforeRead != it->dropBeforeRead) return std::nullopt;
    Fault f = *it;
    if (--it->count <= 0) faults_.erase(it);
    return f;
  }
  return std::nullopt;
}

void Service::pause(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(stopMu_);
  stopCv_.wait_for(lock, delay, [this] { return stopping_; });
}

void Service::dropConnection(const httplib::Request& req) {
  // httplib does not hand the socket to handlers; it is found by its two ports. Shutting it
  // down gives the client end-of-stream before any byte of an answer.
  shutdownClientConnection(port_, req.remote_port);
  // The client's next connection may come from the same port; it starts afresh.
  std::lock_guard lock(logMu_);
  connections_.erase(req.remote_port);
}

Routes::Handler Service::guarded(Routes::Handler handler) {
  return
      [this, handler = std::move(handler)](const httplib::Request& creq, httplib::Response& res) {
        auto& req = const_cast<httplib::Request&>(creq);  // see the pre-routing hook
        // The real Content-Type goes back before the headers are logged.
        const bool multipart = req.has_header(kParkedContentType);
        std::string contentType;
        if (multipart) {
          contentType = req.get_header_value(kParkedContentType);
          req.headers.erase(kParkedContentType);
          req.headers.erase("Content-Type");
          req.headers.emplace("Content-Type", contentType);
        }
        RecordedRequest rec = receivedRequest(req);
        bool badForm = false;
        if (multipart) {
          badForm = !parseMultipart(req.body, multipartBoundary(contentType), rec.form);
          for (const auto& p : rec.form) {
            req.files.emplace(
                p.name, httplib::MultipartFormData{p.name, p.content, p.filename, p.contentType});
          }
        }
        rec.body = req.body;
        record(std::move(rec));

        if (auto fault = takeFault(req.path, multipart, req.has_header(kReusedConnection), false)) {
          pause(fault->delay);
          if (fault->drop) {
            dropConnection(req);
            return;
          }
          if (fault->status != 0) {
            res.status = fault->status;
            const char* type = "text/plain";
            if (!fault->body.empty() && (fault->body[0] == '{' || fault->body[0] == '[')) {
              type = "application/json";
            } else if (!fault->body.empty() && fault->body[0] == '<') {
              type = "text/html";
            }
            for (const auto& [name, value] : fault->headers) res.set_header(name, value);
            res.set_content(fault->body, type);
            return;
          }
        }
        if (badForm) {
          res.status = 400;
          res.set_content(R"({"error":"malformed multipart form"})", "application/json");
          return;
        }
        handler(req, res);
      };
}

}  // namespace vexalocal

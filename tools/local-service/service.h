// vexa-local: an in-memory stand-in for the Vexa service on 127.0.0.1, used by the tests
// and the demo. It records every request, can inject faults per endpoint, and each feature
// adds its endpoints through a register function of its own (see endpoints.h).
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vexalocal {

// One part of a multipart form as received.
struct FormPart {
  std::string name;
  std::string filename;
  std::string contentType;
  std::string content;
};

// One request as received, kept in arrival order.
struct RecordedRequest {
  std::string method;
  std::string path;                               // without the query
  std::multimap<std::string, std::string> query;  // decoded query parameters
  std::multimap<std::string, std::string> headers;
  std::string body;            // the raw body, multipart forms included
  std::vector<FormPart> form;  // multipart parts, when the body is a multipart form
  std::chrono::steady_clock::time_point receivedAt{};  // when it was logged
  int clientPort = 0;  // the client's end of the connection: one per connection

  // The first value of header `name` (any letter case), or "" when absent.
  std::string header(const std::string& name) const;
  // The first value of query parameter `key`, or nothing when absent.
  std::optional<std::string> param(const std::string& key) const;
  // The first form part named `name`, or nullptr.
  const FormPart* part(const std::string& name) const;
};

// A fault applied to the next `count` requests whose path equals `path` ("" = any path):
// wait `delay`, then either drop the connection without answering or answer `status`
// with `body` and `headers` (status 0: no answer override, only the delay). `drop` closes the
// connection once the whole request was read, `dropBeforeRead` as soon as its headers were
// read, before any byte of its body; `multipartOnly` applies the fault to multipart forms only
// and `reusedOnly` to requests on a connection that already carried one (other requests pass
// it by), which is where a client might send the request again by itself.
struct Fault {
  std::string path{};
  int count = 1;
  int status = 0;
  std::string body{};
  std::chrono::milliseconds delay{0};
  bool drop = false;
  std::vector<std::pair<std::string, std::string>> headers{};
  bool dropBeforeRead = false;
  bool multipartOnly = false;
  bool reusedOnly = false;
};

// `r` as JSON: method, path, query and headers (name → list of values), form parts; the body
// and part contents as "body"/"content" when valid UTF-8, else base64 in "bodyBase64"/
// "contentBase64".
nlohmann::json requestToJSON(const RecordedRequest& r);
// The inverse of `requestToJSON` for `j`; members that are missing stay empty.
RecordedRequest requestFromJSON(const nlohmann::json& j);
// A fault from `j` ({"path", "count", "status", "body", "delayMs", "drop", "headers" (object
// of strings), "dropBeforeRead", "multipartOnly", "reusedOnly"}); on a member of the wrong type
// returns nothing and sets `error`.
std::optional<Fault> faultFromJSON(const nlohmann::json& j, std::string& error);
// Splits the query string `raw` (no leading "?") into decoded pairs ("+" is a space).
std::multimap<std::string, std::string> parseQuery(const std::string& raw);
// Parses a multipart `body` with `boundary` into `parts`; false when it is malformed.
bool parseMultipart(const std::string& body, const std::string& boundary,
                    std::vector<FormPart>& parts);

class Service;

// Adds endpoints so that their requests pass through the request log and fault injection
// before the handler runs. Mirrors httplib's registration calls; add endpoints before `start`.
class Routes {
 public:
  using Handler = httplib::Server::Handler;
  // Registers `handler` for requests of the method whose path fully matches regex `pattern`.
  Routes& Get(const std::string& pattern, Handler handler);
  Routes& Post(const std::string& pattern, Handler handler);
  Routes& Put(const std::string& pattern, Handler handler);
  Routes& Patch(const std::string& pattern, Handler handler);
  Routes& Delete(const std::string& pattern, Handler handler);

 private:
  friend class Service;
  // One of httplib's registration calls, which all take a pattern and a handler.
  using Method = httplib::Server& (httplib::Server::*)(const std::string&,
                                                       httplib::Server::Handler);
  explicit Routes(Service& service) : service_(service) {}
  // Registers `handler` behind the guard through `method` for `pattern`.
  Routes& add(Method method, const std::string& pattern, Handler handler);
  Service& service_;
};

class Service {
 public:
  // Registers the control endpoints and every feature's endpoints (endpoints.h).
  Service();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds 127.0.0.1:`port` (0 = a free port) and serves on a background thread; returns the
  // bound port, or -1 when binding failed.
  int start(int port = 0);
  // Stops serving, cuts short pending fault delays and joins the thread (idempotent).
  void stop();
  // How long an idle kept-alive connection stays open (2 s unless set); call before `start`.
  // A longer time holds a worker per idle connection, which `stop` then waits for unless the
  // clients have gone.
  void setKeepAliveTimeout(std::chrono::seconds idle);
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;

  // Requests received so far (control requests under "/_local/" excluded).
  std::vector<RecordedRequest> requests() const;
  // Requests received for `path`.
  std::vector<RecordedRequest> requestsFor(const std::string& path) const;
  void clearRequests();
  // Queues fault `f`; faults are matched in the order they were added.
  void addFault(Fault f);
  void clearFaults();

  // Where feature register functions add endpoints (logged and faulted). Handlers read and
  // change feature state under `mutex()`.
  Routes& server() { return routes_; }
  // The underlying server, for endpoints that must bypass the log (the control endpoints).
  httplib::Server& httpServer() { return server_; }
  std::mutex& mutex() const { return stateMu_; }
  // Free-form per-feature state, keyed by feature name, guarded by `mutex()`.
  nlohmann::json& state(const std::string& feature) { return state_[feature]; }
  // Every feature's state as one object (takes `mutex()` itself).
  nlohmann::json stateSnapshot() const;

 private:
  friend class Routes;
  // `handler` behind recording and fault injection.
  Routes::Handler guarded(Routes::Handler handler);
  // Takes one use of the first fault matching `path` and the request's kind (`multipart`,
  // `reused` connection), if any; with `beforeRead`, only when that fault drops the connection
  // before the body.
  std::optional<Fault> takeFault(const std::string& path, bool multipart, bool reused,
                                 bool beforeRead);
  // Logs `rec` as received.
  void record(RecordedRequest rec);
  // Waits `delay`, or less when the service stops meanwhile.
  void pause(std::chrono::milliseconds delay);
  // Closes the connection of `req` without an answer.
  void dropConnection(const httplib::Request& req);

  httplib::Server server_;
  Routes routes_{*this};
  std::thread thread_;
  int port_ = -1;
  bool catchAllAdded_ = false;
  mutable std::mutex stateMu_;
  std::map<std::string, nlohmann::json> state_;
  mutable std::mutex logMu_;
  std::vector<RecordedRequest> log_;
  std::vector<Fault> faults_;
  // Client ports of the connections that carried a request, with their requests so far.
  std::map<int, int> connections_;
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
};

}  // namespace vexalocal

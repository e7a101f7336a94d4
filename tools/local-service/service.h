// vexa-local: an in-memory stand-in for the Vexa service on 127.0.0.1, used by the tests
// and the demo. It records every request, can inject faults per endpoint, and each feature
// adds its endpoints through a register function of its own (see `Service::Service`).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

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
  std::string body;
  std::vector<FormPart> form;  // multipart parts, when the body is a multipart form
};

// A fault applied to the next `count` requests whose path equals `path` ("" = any path):
// wait `delay`, then either drop the connection without answering or answer `status`
// with `body` (status 0: no answer override, only the delay).
struct Fault {
  std::string path;
  int count = 1;
  int status = 0;
  std::string body;
  std::chrono::milliseconds delay{0};
  bool drop = false;
};

class Service {
 public:
  Service();
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds 127.0.0.1:`port` (0 = a free port) and serves on a background thread; returns the
  // bound port, or -1 when binding failed.
  int start(int port = 0);
  // Stops serving and joins the thread (idempotent).
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseURL() const;

  // Requests received so far (control requests under "/_local/" excluded).
  std::vector<RecordedRequest> requests() const;
  // Requests received for `path`.
  std::vector<RecordedRequest> requestsFor(const std::string& path) const;
  void clearRequests();
  void addFault(Fault f);

  // The server, for feature register functions to add endpoints. Handlers read and change
  // feature state under `mutex()`.
  httplib::Server& server() { return server_; }
  std::mutex& mutex() const { return stateMu_; }
  // Free-form per-feature state, keyed by feature name, guarded by `mutex()`.
  nlohmann::json& state(const std::string& feature) { return state_[feature]; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex stateMu_;
  std::map<std::string, nlohmann::json> state_;
  mutable std::mutex logMu_;
  std::vector<RecordedRequest> log_;
  std::vector<Fault> faults_;
};

}  // namespace vexalocal

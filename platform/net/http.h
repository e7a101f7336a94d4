// HTTP plumbing shared by every command: the request and response records, the one-method
// `httpDoer` interface that commands send through, and the libcurl-backed client.
#pragma once

#include "platform/base/error.h"
#include "platform/concurrency/context.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vexactl::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// A request body made a piece at a time while it is sent, for one large enough that holding
// it whole would cost more than making it twice. It gives the same bytes every time it is
// read from the start: a retried or redirected request reads it again.
class HttpBodySource {
 public:
  // One pass over the body, from its first byte.
  class Reader {
   public:
    virtual ~Reader() = default;
    // Writes up to `n` of the next bytes to `buf`; fewer only at the end, 0 past it.
    virtual std::size_t read(char* buf, std::size_t n) = 0;
  };
  virtual ~HttpBodySource() = default;
  // The body's length in bytes, exactly what a pass gives.
  virtual std::uint64_t size() const = 0;
  virtual std::unique_ptr<Reader> open() const = 0;
};

// The whole body `source` gives, for callers that need it at once (tests, small bodies).
std::string readAll(const HttpBodySource& source);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Shared so that a body built once (an upload of tens of MB) is resent without copies.
  std::shared_ptr<const std::string> body;  // null: no body
  // A POST's body made while it is sent, in place of `body`.
  std::shared_ptr<const HttpBodySource> bodySource;
  Context context = Context::background();
  // The client stops reading the response body after this many bytes; callers that enforce a
  // limit ask for one byte more than they accept so that "too large" can be told apart.
  std::size_t maxBodyBytes = 2097153;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names as received
  std::string body;     // at most `maxBodyBytes` of the request
  // The value of header `name` (case-insensitive), empty when absent.
  std::string header(std::string_view name) const;
};

// Sends one request. A transport failure (no response at all) is an error whose message reads
// like `Post "URL": reason`; a cancelled or expired request context keeps `errCancelled()` or
// `errDeadlineExceeded()` findable in the chain.
class httpDoer {
 public:
  virtual ~httpDoer() = default;
  virtual Result<HttpResponse> Do(const HttpRequest& req) = 0;
  // Does ahead of time the set-up the first request would otherwise wait for (loading the
  // library, say), so a command can overlap it with its own work on another thread. Safe to
  // call from any thread, alongside `Do`; a failure is left for the request to report.
  virtual void prepare() {}
};

struct HttpClientOptions {
  // Overall limit per request: connecting, redirects and reading the body.
  std::chrono::milliseconds timeout = std::chrono::seconds(900);
  long maxRedirects = 10;
};

// The production client on libcurl: verified TLS (system store plus SSL_CERT_FILE /
// SSL_CERT_DIR), proxies from the standard variables, redirects followed, connections
// reused. Safe to use from several threads at once.
std::unique_ptr<httpDoer> newHttpClient(HttpClientOptions options = {});

}  // namespace vexactl::platform

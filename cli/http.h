// The service client: endpoint URLs, sending with the fixed retry policy, the response size
// limit, token redaction, and the status error callers inspect.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http.h"

namespace vexactl {

using platform::Context;
using platform::Error;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::httpDoer;
using platform::Result;

inline constexpr std::size_t kMaxResponseBytes = 2097152;
inline constexpr const char* kUserAgent = "vexactl";

// Payload of the error for a non-success status; its message is "HTTP %d: %s".
struct httpStatusError {
  int status = 0;
  std::string message;  // trimmed body, token hidden
};
Error newHttpStatusError(int status, std::string message);

// `base` joined with `path` ("/api/..."): one "/api", prefix kept, query and fragment gone.
Result<std::string> apiEndpoint(std::string_view base, std::string_view path);
// Host (with port) of `base`, a best-effort host text, or "".
std::string hostFromBase(std::string_view base);
// The body of `resp`; "response body exceeds 2097152 bytes" when it is larger.
Result<std::string> readResponseBody(const HttpResponse& resp);
// `text` with `secret` (plain and query-escaped) replaced by "***" when it is >= 5 bytes.
std::string redactSecret(std::string_view text, std::string_view secret);

// A fresh request per attempt, or an error that ends the retries.
using requestBuilder = std::function<Result<HttpRequest>()>;
// Up to three attempts (pauses 300 ms, 600 ms); 429 and 5xx retried, transport failures only
// when `retryTransport`. Returns the last response, or the error of the last attempt.
Result<HttpResponse> doWithRetry(httpDoer& client, bool retryTransport,
                                 const requestBuilder& build);
// Sends `body` (absent: none) to `url` and returns the body of a 2xx answer; other statuses
// give an `httpStatusError`, send failures "request failed: %s" with `secret` hidden.
Result<std::string> doJSONRequest(httpDoer& client, std::optional<Context> ctx,
                                  std::string_view method, std::string_view url,
                                  std::optional<std::string> body, std::string_view contentType,
                                  std::string_view secret, bool retryTransport);

}  // namespace vexactl

// The service client: endpoint URLs, one request description and one exchange function that every
// command uses (fixed retry policy, response size limit, token redaction), and the status
// error callers inspect.
#pragma once

#include "platform/base/error.h"
#include "platform/concurrency/context.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/time_source.h"
#include "platform/net/http.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexactl {

using platform::Context;
using platform::Error;
using platform::httpDoer;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Result;

inline constexpr std::size_t kMaxResponseBytes = 2097152;
inline constexpr const char* kUserAgent = "vexactl";

// Payload of the error for a non-success status; its message is "HTTP %d: %s".
struct httpStatusError {
  int status = 0;
  std::string message;  // trimmed body, token hidden
};
Error newHttpStatusError(int status, std::string message);

// Payload of a `exchange` failure that is the service's or the network's: the request could not
// be delivered or answered (transport failure, time-out), or every attempt got 429 or 5xx.
// Requests that could not be formed carry no such payload.
struct serviceUnavailable {
  int lastStatus = 0;  // 429 or 5xx of the last attempt; 0 for a transport failure
};
// True when `err` comes from the service or the network rather than from the input: along its
// chain a `serviceUnavailable`, or an `httpStatusError` with status 401, 403, 404, 429 or 5xx.
bool isServiceFailure(const Error& err);

// `base` joined with `path` ("/api/..."): one "/api", prefix kept, query and fragment gone.
Result<std::string> apiEndpoint(std::string_view base, std::string_view path);
// Host (with port) of `base`, a best-effort host text, or "".
std::string hostFromBase(std::string_view base);
// The body of `resp`; "response body exceeds `limit` bytes" when it is larger.
Result<std::string> readResponseBody(const HttpResponse& resp,
                                     std::size_t limit = kMaxResponseBytes);
// `text` with `secret` (plain and query-escaped) replaced by "***" when it is >= 5 bytes.
std::string redactSecret(std::string_view text, std::string_view secret);

// One request to the service, described by name so that adjacent strings cannot be swapped.
struct serviceRequest {
  std::string method = "GET";
  std::string url;
  // Shared so that a large body built once is resent by every attempt without a copy.
  std::shared_ptr<const std::string> body;  // null: no body
  // A POST's body made while it is sent, in place of `body`.
  std::shared_ptr<const platform::HttpBodySource> bodySource;
  // Empty: "application/json" when there is a body (even an empty one), none otherwise.
  std::string contentType;
  platform::HttpHeaders extraHeaders;  // sent after Content-Type and before User-Agent
  bool userAgent = true;               // "User-Agent: vexactl"
  std::string secret;                  // hidden from every error text (see `redactSecret`)
  bool retryTransport = false;         // transport failures retried as 429/5xx are
  bool retryStatus = true;             // false: exactly one attempt, whatever the answer
  std::size_t maxResponseBytes = kMaxResponseBytes;
  Context context = Context::background();
  // Where the pauses between attempts are taken; tests put a clock of their own here.
  platform::TimeSource* time = &platform::steadyTime();
};

// What the service answered: any status, with the body read within the limit.
struct serviceAnswer {
  int status = 0;
  std::string body;
};

// One exchange with the service: sends `req` with the retry policy (up to three attempts, pauses
// 300 ms and 600 ms on `req.time`; 429 and 5xx always retried, transport failures only with
// `retryTransport`; a cancelled context ends at once) and returns the last answer, whatever its
// status other than 429/5xx. When every attempt got 429 or 5xx there is no answer: the error
// "request failed: HTTP %d" with the last status. Transport failures and requests that cannot be
// formed give "request failed: %s" with the token hidden and the cause flattened; a body over
// `maxResponseBytes` gives "response body exceeds %d bytes".
Result<serviceAnswer> exchange(httpDoer& client, const serviceRequest& req);
// The body of a 2xx `answer`; any other status becomes an `httpStatusError` with the trimmed
// body, `secret` hidden.
Result<std::string> successBody(serviceAnswer answer, std::string_view secret);
// `exchange` followed by `successBody`: the body of a 2xx answer, an `httpStatusError`, or the
// failure of `exchange`.
Result<std::string> doJSONRequest(httpDoer& client, const serviceRequest& req);
// The text after a reader's prefix ("invalid JSON verdict: ...") for an answer `body` that the
// JSON reader refused with `cause`: what the answer was (empty, an HTML page, other text, broken
// JSON with its beginning) and what to check, `secret` hidden; `cause` stays findable.
Error unreadableAnswer(std::string_view body, const Error& cause, std::string_view secret = {});
// `text` as a request body shared by every attempt.
std::shared_ptr<const std::string> requestBody(std::string text);

// Starts `client`'s set-up (`httpDoer::prepare`) on a thread of its own, so that it overlaps
// the work a command does before its first request; the task is joined when destroyed.
std::unique_ptr<platform::Task> prepareInBackground(httpDoer& client);

// ---- request trace (VEXACTL_DEBUG) ----

// True when VEXACTL_DEBUG is set to anything but "", "0", "false", "no" or "off".
bool debugTraceRequested();
// Sends one trace line per request attempt to `sink` from now on; null switches it off.
void setRequestTrace(std::ostream* sink);
// True while a trace sink is set.
bool requestTraceOn();
// `text` fit for the trace: every "token=" parameter value and `secret` hidden.
std::string traceText(std::string_view text, std::string_view secret);
// Writes "vexactl: debug: `line`" to the trace sink, if any, as one whole line.
void traceLine(std::string_view line);

}  // namespace vexactl

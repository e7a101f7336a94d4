// The service client: endpoint URLs from the configured base, the one exchange function with the
// fixed retry policy, the response size limit, token redaction and the HTTP status error.
#include "cli/service/service_client.h"

#include "platform/net/url.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>

namespace vexactl {

using platform::Url;
using platform::UrlProblem;

namespace {

constexpr int kAttempts = 3;
constexpr std::chrono::milliseconds kPauses[kAttempts] = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(300), std::chrono::milliseconds(600)};
constexpr std::size_t kMinSecretBytes = 5;

bool isWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// A method is an HTTP token: visible ASCII without separators.
bool validMethod(std::string_view m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) !=
            std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isServiceFailure(const Error& err) {
  if (err.find<serviceUnavailable>() != nullptr) return true;
  const auto* st = err.find<httpStatusError>();
  if (st == nullptr) return false;
  return st->status == 401 || st->status == 403 || st->status == 404 || st->status == 429 ||
         st->status >= 500;
}

Error newHttpStatusError(int status, std::string message) {
  std::string text = fmt::format("HTTP {}: {}", status, message);
  return Error::withPayload(std::move(text), httpStatusError{status, std::move(message)});
}

Result<std::string> apiEndpoint(std::string_view base, std::string_view path) {
  std::string_view trimmed = platform::trimSpace(base);
  if (trimmed.empty()) return platform::fail(Error("base URL is required"));

  auto parsed = Url::parse(trimmed);
  if (!parsed) {
    const UrlProblem* problem = parsed.error().find<UrlProblem>();
    // A text without a scheme, or with a scheme but no authority, is a base URL that names no
    // web location: report the scheme first, as a parser that read it as a relative
    // reference would.
    if (problem && *problem == UrlProblem::NoScheme) {
      return platform::fail(Error("base URL must use http or https"));
    }
    if (problem && *problem == UrlProblem::NoHost) {
      if (!isWebScheme(platform::schemeOf(trimmed))) {
        return platform::fail(Error("base URL must use http or https"));
      }
      return platform::fail(Error("base URL must include a host"));
    }
    return platform::fail(platform::wrap("invalid base URL", parsed.error()));
  }
  Url& url = *parsed;
  if (!isWebScheme(url.scheme())) return platform::fail(Error("base URL must use http or https"));
  if (url.host().empty()) return platform::fail(Error("base URL must include a host"));

  std::string basePath = url.path();
  while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();
  if (basePath.ends_with("/api") && path.starts_with("/api/")) path.remove_prefix(4);
  url.setPath(basePath + std::string(path));
  url.clearQuery();
  url.clearFragment();
  return url.str();
}

std::string hostFromBase(std::string_view base) {
  std::string_view trimmed = platform::trimSpace(base);
  if (trimmed.empty()) return "";
  if (auto url = Url::parse(trimmed); url && !url->host().empty()) return url->hostPort();
  if (trimmed.starts_with("https://")) trimmed.remove_prefix(8);
  if (trimmed.starts_with("http://")) trimmed.remove_prefix(7);
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  return std::string(trimmed);
}

Result<std::string> readResponseBody(const HttpResponse& resp, std::size_t limit) {
  // The client stops reading one byte past the limit, so a longer body shows up here as
  // exactly one byte too many.
  if (resp.body.size() > limit) {
    return platform::fail(platform::errorf("response body exceeds {} bytes", limit));
  }
  return resp.body;
}

std::string redactSecret(std::string_view text, std::string_view secret) {
  if (secret.size() < kMinSecretBytes) return std::string(text);
  std::string out = platform::replaceAll(text, secret, "***");
  std::string escaped = platform::queryEscape(secret);
  if (escaped != secret) out = platform::replaceAll(out, escaped, "***");
  return out;
}

namespace {

// Milliseconds since `start`, for the trace.
long long millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// The trace's note on what follows a failed attempt `attempt` (0-based).
std::string retryNote(int attempt, int attempts) {
  if (attempt + 1 >= attempts) {
    return attempts == 1 ? "not retried" : fmt::format("giving up after {} attempts", attempts);
  }
  return fmt::format("retrying in {} ms (attempt {} of {})", kPauses[attempt + 1].count(),
                     attempt + 2, attempts);
}

// A fresh request per attempt, or an error that ends the retries.
using requestBuilder = std::function<Result<HttpRequest>()>;

// The attempt loop behind `exchange`: up to `attempts` (3, or 1 for a request that is sent
// once whatever the answer), pausing 300 ms and 600 ms on `time` before the second and third.
// 429 and 5xx are retried, transport failures only when `retryTransport`. Returns the response
// of the first attempt that got neither a 429/5xx nor (where retried) a transport failure; when
// every attempt got 429/5xx, the error "HTTP %d" with the last status and no response;
// otherwise the error of the attempt that ended it. `secret` is hidden from the trace.
Result<HttpResponse> doWithRetry(httpDoer& client, bool retryTransport, int attempts,
                                 const requestBuilder& build, std::string_view secret,
                                 platform::TimeSource& time) {
  std::optional<Error> last;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The pause is deliberately not tied to any context: a retry that has been decided on is
    // carried out, and the next attempt notices a cancelled request at once.
    if (kPauses[attempt].count() > 0) {
      (void)time.sleepFor(platform::Context::background(), kPauses[attempt]);
    }
    TRY_ASSIGN(auto req, build());
    const bool tracing = requestTraceOn();
    const auto started = std::chrono::steady_clock::now();
    auto resp = client.Do(req);
    std::string what;
    if (tracing) {
      what = fmt::format("{} {}", req.method, traceText(req.url, secret));
      if (req.body) what += fmt::format(" ({} bytes sent)", req.body->size());
    }
    if (!resp) {
      const bool final = req.context.done() || !retryTransport || attempts == 1;
      if (tracing) {
        std::string next = retryNote(attempt, attempts);
        if (req.context.done()) {
          next = "cancelled, not retried";
        } else if (!retryTransport && attempts > 1) {
          next = "not retried (transport failures are not retried for this request)";
        }
        traceLine(fmt::format("{} -> failed after {} ms: {}; {}", what, millisSince(started),
                              traceText(resp.error().message(), secret), next));
      }
      if (final) return platform::fail(resp.error());
      last = resp.error();
      continue;
    }
    if (attempts > 1 && (resp->status >= 500 || resp->status == 429)) {
      if (tracing) {
        traceLine(fmt::format("{} -> HTTP {} in {} ms; {}", what, resp->status,
                              millisSince(started), retryNote(attempt, attempts)));
      }
      last = Error::withPayload(fmt::format("HTTP {}", resp->status),
                                serviceUnavailable{resp->status});
      continue;
    }
    if (tracing) {
      traceLine(fmt::format("{} -> HTTP {} in {} ms ({} bytes received)", what, resp->status,
                            millisSince(started), resp->body.size()));
    }
    return resp;
  }
  return platform::fail(*last);
}

}  // namespace

std::unique_ptr<platform::Task> prepareInBackground(httpDoer& client) {
  return std::make_unique<platform::Task>(platform::Context::background(),
                                          [&client](const platform::Context&) -> Result<void> {
                                            client.prepare();
                                            return {};
                                          });
}

std::shared_ptr<const std::string> requestBody(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

Result<serviceAnswer> exchange(httpDoer& client, const serviceRequest& r) {
  std::string type = r.contentType;
  if (type.empty() && (r.body || r.bodySource)) type = "application/json";

  auto build = [&]() -> Result<HttpRequest> {
    if (!validMethod(r.method)) {
      return platform::fail(platform::errorf("invalid method {}", platform::quote(r.method)));
    }
    TRY(Url::parse(r.url));
    HttpRequest req;
    req.method = r.method;
    req.url = r.url;
    req.context = r.context;
    req.body = r.body;
    req.bodySource = r.bodySource;
    req.maxBodyBytes = r.maxResponseBytes + 1;
    if (!type.empty()) req.headers.emplace_back("Content-Type", type);
    req.headers.insert(req.headers.end(), r.extraHeaders.begin(), r.extraHeaders.end());
    if (r.userAgent) req.headers.emplace_back("User-Agent", kUserAgent);
    return req;
  };

  bool formed = true;
  auto checkedBuild = [&]() -> Result<HttpRequest> {
    auto req = build();
    formed = req.has_value();
    return req;
  };
  auto resp = doWithRetry(client, r.retryTransport, r.retryStatus ? kAttempts : 1, checkedBuild,
                          r.secret, *r.time);
  if (!resp) {
    std::string text =
        fmt::format("request failed: {}", redactSecret(resp.error().message(), r.secret));
    // The text stays flat, as callers print it; the payload tells the service's failures from
    // a request that could not be formed.
    if (!formed) return platform::fail(Error(std::move(text)));
    // An interrupted request is the user's doing, not the service's.
    if (r.context.done()) return platform::fail(Error(std::move(text)));
    const auto* retried = resp.error().find<serviceUnavailable>();
    const int status = retried != nullptr ? retried->lastStatus : 0;
    return platform::fail(Error::withPayload(std::move(text), serviceUnavailable{status}));
  }
  TRY_ASSIGN(auto data, readResponseBody(*resp, r.maxResponseBytes));
  return serviceAnswer{resp->status, std::move(data)};
}

Result<std::string> successBody(serviceAnswer answer, std::string_view secret) {
  if (answer.status >= 200 && answer.status <= 299) return std::move(answer.body);
  return platform::fail(
      newHttpStatusError(answer.status, redactSecret(platform::trimSpace(answer.body), secret)));
}

Result<std::string> doJSONRequest(httpDoer& client, const serviceRequest& req) {
  TRY_ASSIGN(auto answer, exchange(client, req));
  return successBody(std::move(answer), req.secret);
}

}  // namespace vexactl

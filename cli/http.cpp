// The service client: endpoint URLs from the configured base, the fixed retry policy, the
// response size limit, token redaction and the HTTP status error.
#include "cli/http.h"

#include "platform/text.h"
#include "platform/url.h"

#include <fmt/format.h>

#include <chrono>
#include <thread>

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

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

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

Result<std::string> readResponseBody(const HttpResponse& resp) {
  // The client stops reading one byte past the limit, so a longer body shows up here as
  // exactly one byte too many.
  if (resp.body.size() > kMaxResponseBytes) {
    return platform::fail(platform::errorf("response body exceeds {} bytes", kMaxResponseBytes));
  }
  return resp.body;
}

std::string redactSecret(std::string_view text, std::string_view secret) {
  std::string out(text);
  if (secret.size() < kMinSecretBytes) return out;
  replaceAll(out, secret, "***");
  std::string escaped = platform::queryEscape(secret);
  if (escaped != secret) replaceAll(out, escaped, "***");
  return out;
}

Result<HttpResponse> doWithRetry(httpDoer& client, bool retryTransport,
                                 const requestBuilder& build) {
  std::optional<Error> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The pause is deliberately not tied to any context: a retry that has been decided on is
    // carried out, and the next attempt notices a cancelled request at once.
    if (kPauses[attempt].count() > 0) std::this_thread::sleep_for(kPauses[attempt]);
    auto req = build();
    if (!req) return platform::fail(req.error());
    auto resp = client.Do(*req);
    if (!resp) {
      if (req->context.done() || !retryTransport) return platform::fail(resp.error());
      last = resp.error();
      continue;
    }
    if (resp->status >= 500 || resp->status == 429) {
      last = platform::errorf("HTTP {}", resp->status);
      continue;
    }
    return resp;
  }
  return platform::fail(*last);
}

Result<std::string> doJSONRequest(httpDoer& client, std::optional<Context> ctx,
                                  std::string_view method, std::string_view url,
                                  std::optional<std::string> body, std::string_view contentType,
                                  std::string_view secret, bool retryTransport) {
  std::string type(contentType);
  if (type.empty() && body) type = "application/json";
  std::shared_ptr<const std::string> payload;
  if (body) payload = std::make_shared<const std::string>(std::move(*body));
  Context context = ctx.value_or(Context::background());

  auto build = [&]() -> Result<HttpRequest> {
    if (!validMethod(method)) {
      return platform::fail(platform::errorf("invalid method {}", platform::quote(method)));
    }
    if (auto parsed = Url::parse(url); !parsed) return platform::fail(parsed.error());
    HttpRequest req;
    req.method = std::string(method);
    req.url = std::string(url);
    req.context = context;
    req.body = payload;
    req.maxBodyBytes = kMaxResponseBytes + 1;
    if (!type.empty()) req.headers.emplace_back("Content-Type", type);
    req.headers.emplace_back("User-Agent", kUserAgent);
    return req;
  };

  auto resp = doWithRetry(client, retryTransport, build);
  if (!resp) {
    return platform::fail(
        platform::errorf("request failed: {}", redactSecret(resp.error().message(), secret)));
  }
  auto data = readResponseBody(*resp);
  if (!data) return platform::fail(data.error());
  if (resp->status >= 200 && resp->status <= 299) return std::move(*data);
  return platform::fail(
      newHttpStatusError(resp->status, redactSecret(platform::trimSpace(*data), secret)));
}

}  // namespace vexactl

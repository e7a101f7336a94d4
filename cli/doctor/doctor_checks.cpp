// The checks of `doctor`, in the order a request meets them: the base URL, the proxy choice,
// name resolution, the TCP connect, the TLS handshake and an HTTP answer. Each says what it
// found and, when something is off, what most likely causes it.
#include "cli/doctor/doctor.h"
#include "cli/service/service_client.h"
#include "platform/net/http_proxy.h"
#include "platform/net/net_probe.h"
#include "platform/net/url.h"
#include "platform/os/env.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <chrono>

namespace vexactl {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 10s;
constexpr auto kRequestTimeout = 20s;
// A request every service answers without side effects; with the token and space it also
// shows whether they are accepted.
constexpr const char* kProbePath = "/api/integrations/ci/quality-gate-check";

// `name` or its upper-case spelling, whichever the proxy settings were taken from.
std::string proxyVariable(const char* lower, const char* upper) {
  return platform::getEnv(lower).empty() ? upper : lower;
}

// `proxy` with any password replaced, for display.
std::string withoutPassword(const std::string& proxy) {
  auto at = proxy.rfind('@');
  auto scheme = proxy.find("://");
  std::size_t userStart = scheme == std::string::npos ? 0 : scheme + 3;
  if (at == std::string::npos || at < userStart) return proxy;
  auto colon = proxy.find(':', userStart);
  if (colon == std::string::npos || colon > at) return proxy;
  return proxy.substr(0, colon + 1) + "***" + proxy.substr(at);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

struct endpoint {
  std::string host;
  std::string port;
};

// Host and port a connection to `url` (or to the proxy `proxy`) goes to.
std::optional<endpoint> connectTarget(const std::string& url, const std::string& proxy) {
  std::string target = proxy.empty() ? url : proxy;
  if (!proxy.empty() && platform::schemeOf(target).empty()) target = "http://" + target;
  auto parsed = platform::Url::parse(target);
  if (!parsed) return std::nullopt;
  std::string port = parsed->port();
  if (port.empty()) {
    const std::string scheme = parsed->scheme();
    port = !proxy.empty() && scheme != "https" ? "1080" : (scheme == "https" ? "443" : "80");
  }
  return endpoint{parsed->host(), port};
}

std::string tlsHint(const std::string& reason, const std::string& store) {
  const std::string r = platform::asciiLower(reason);
  if (r.find("expired") != std::string::npos) {
    return "the server's certificate has expired: it has to be renewed on the server";
  }
  if (r.find("no alternative certificate subject name") != std::string::npos ||
      r.find("does not match") != std::string::npos ||
      r.find("subject name") != std::string::npos) {
    return "the certificate does not name this host: use the host name the certificate is "
           "issued for in the base URL";
  }
  if (r.find("certificate") != std::string::npos || r.find("issuer") != std::string::npos) {
    return "the server's certificate is not trusted by " + store +
           ": if it comes from a private or company CA, set SSL_CERT_FILE to a bundle that "
           "holds that CA (or SSL_CERT_DIR to a hashed certificate directory)";
  }
  return "the TLS handshake failed: check that the port speaks TLS (http:// vs https://) and "
         "that a proxy or firewall does not intercept it";
}

std::string statusHint(int status) {
  switch (status) {
    case 401:
      return "the token was rejected: it may be expired, revoked or meant for another Vexa "
             "instance; create a new one and set VEXA_TOKEN (or run vexactl login)";
    case 403:
      return "the token is valid but may not use this space: check the space id and the "
             "token's permissions";
    case 404:
      return "no such endpoint: the base URL most likely has a wrong path (give the service's "
             "root, with or without /api) or points at a different server";
    case 407:
      return "the proxy wants credentials: put them into the proxy URL "
             "(http://user:password@proxy:port)";
    default:
      break;
  }
  if (status >= 500) return "the service answered but is failing; try again later";
  return "";
}

}  // namespace

std::vector<checkResult> runDoctorChecks(platform::httpDoer& client,
                                         const doctorSettings& settings) {
  std::vector<checkResult> out;
  auto skipRest = [&](std::initializer_list<const char*> names, const std::string& why) {
    for (const char* n : names) out.push_back({n, checkVerdict::skip, why, ""});
  };

  // 1. The base URL.
  auto url = apiEndpoint(settings.base.value, kProbePath);
  if (!url) {
    std::string hint = settings.base.value.empty()
                           ? "set --base, VEXA_API_BASE or run vexactl login"
                           : "write the service's address with its scheme, e.g. "
                             "https://vexa.example.com";
    out.push_back({"base URL", checkVerdict::fail, url.error().message(), hint});
    skipRest({"proxy", "name resolution", "TCP connect", "TLS handshake", "HTTP answer"},
             "needs a valid base URL");
    return out;
  }
  auto parsed = platform::Url::parse(*url);
  const std::string scheme = parsed->scheme();
  const std::string host = parsed->host();
  out.push_back({"base URL", checkVerdict::ok,
                 fmt::format("{} is well formed; requests go to {}", settings.base.value,
                             apiEndpoint(settings.base.value, "/api/").value_or(*url)),
                 ""});

  // 2. The proxy, chosen exactly as the HTTP client chooses it.
  const platform::ProxySettings proxies = platform::environmentProxySettings();
  const std::string proxy = platform::proxyForURL(*url, proxies);
  const std::string proxyVar = scheme == "https" ? proxyVariable("https_proxy", "HTTPS_PROXY")
                                                 : proxyVariable("http_proxy", "HTTP_PROXY");
  const std::string configured = scheme == "https" ? proxies.httpsProxy : proxies.httpProxy;
  if (!proxy.empty()) {
    out.push_back(
        {"proxy", checkVerdict::ok,
         fmt::format("requests go through {} (from {})", withoutPassword(proxy), proxyVar), ""});
  } else if (!configured.empty()) {
    out.push_back({"proxy", checkVerdict::ok,
                   fmt::format("direct: {} matches {} ({}), so {} is not used", host,
                               proxyVariable("no_proxy", "NO_PROXY"), proxies.noProxy, proxyVar),
                   ""});
  } else {
    out.push_back(
        {"proxy", checkVerdict::ok,
         fmt::format("direct: no {} / {} is set", scheme == "https" ? "https_proxy" : "http_proxy",
                     scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY"),
         ""});
  }

  // 3. Name resolution of whatever the connection goes to first.
  auto target = connectTarget(*url, proxy);
  if (!target) {
    out.push_back({"name resolution", checkVerdict::fail,
                   fmt::format("the proxy address {} cannot be read", withoutPassword(proxy)),
                   "write the proxy as http://host:port"});
    skipRest({"TCP connect", "TLS handshake", "HTTP answer"}, "needs a usable proxy address");
    return out;
  }
  const std::string what = proxy.empty() ? "" : " (the proxy)";
  auto resolved = platform::resolveHost(target->host, target->port);
  if (!resolved) {
    out.push_back({"name resolution", checkVerdict::fail,
                   fmt::format("{}{}: {}", target->host, what, resolved.error().message()),
                   proxy.empty() ? "check the host name in the base URL; on a CI runner that "
                                   "reaches the internet only through a proxy, set https_proxy"
                                 : "check the host name in " + proxyVar});
    skipRest({"TCP connect", "TLS handshake", "HTTP answer"}, "needs the name resolved");
    return out;
  }
  out.push_back({"name resolution", checkVerdict::ok,
                 fmt::format("{}{} is {} ({} ms)", target->host, what, joined(resolved->addresses),
                             resolved->took.count()),
                 ""});

  // 4. TCP connect.
  auto tcp = platform::connectTCP(resolved->addresses, target->port, kConnectTimeout);
  if (!tcp) {
    const std::string reason = tcp.error().message();
    std::string hint = reason.find("refused") != std::string::npos
                           ? fmt::format("nothing listens on port {}: check the port in the {}",
                                         target->port, proxy.empty() ? "base URL" : "proxy URL")
                           : "the connection does not get through: a firewall may drop it; CI "
                             "runners often have to go through a proxy (https_proxy)";
    out.push_back({"TCP connect", checkVerdict::fail,
                   fmt::format("port {}{}: {}", target->port, what, reason), hint});
    skipRest({"TLS handshake", "HTTP answer"}, "needs a TCP connection");
    return out;
  }
  out.push_back({"TCP connect", checkVerdict::ok,
                 fmt::format("{} port {}{} accepted in {} ms", tcp->address, target->port, what,
                             tcp->took.count()),
                 ""});

  // 5. TLS, with the trust store the HTTP client uses.
  if (scheme != "https") {
    out.push_back({"TLS handshake", checkVerdict::skip, "plain http: nothing is encrypted",
                   "use https:// unless the service is on a trusted network"});
  } else {
    auto [caFile, caDir] = platform::defaultTrustStore();
    std::string store = "the system trust store";
    if (!caFile.empty() || !caDir.empty()) {
      store += fmt::format(" ({})", caFile.empty() ? caDir : caFile);
    }
    const std::string envFile = platform::getEnv("SSL_CERT_FILE");
    const std::string envDir = platform::getEnv("SSL_CERT_DIR");
    if (!envFile.empty()) caFile = envFile;
    if (!envDir.empty()) caDir = envDir;
    if (!envFile.empty() || !envDir.empty()) {
      store.clear();
      if (!envFile.empty()) store = "SSL_CERT_FILE (" + envFile + ")";
      if (!envDir.empty()) {
        store += (store.empty() ? "" : " and ") + std::string("SSL_CERT_DIR (") + envDir + ")";
      }
    }
    platform::TlsProbeOptions opts{*url, proxy, caFile, caDir, true, kConnectTimeout};
    auto tls = platform::probeTLS(opts);
    if (tls) {
      out.push_back({"TLS handshake", checkVerdict::ok,
                     fmt::format("{}, subject {}, issuer {}, expires {}; trusted through {} "
                                 "({} ms)",
                                 tls->protocol.empty() ? "TLS" : tls->protocol, tls->subject,
                                 tls->issuer, tls->expires, store, tls->took.count()),
                     ""});
    } else {
      std::string detail = tls.error().message();
      // Shake hands once more without checking, only to show who answered.
      opts.verify = false;
      if (auto seen = platform::probeTLS(opts); seen) {
        detail += fmt::format(" (the server sent subject {}, issuer {}, expires {})", seen->subject,
                              seen->issuer, seen->expires);
      }
      out.push_back({"TLS handshake", checkVerdict::fail, detail + "; trust store: " + store,
                     tlsHint(tls.error().message(), store)});
      skipRest({"HTTP answer"}, "needs a trusted TLS connection");
      return out;
    }
  }

  // 6. An HTTP answer through the client every command uses; any status means reachable.
  std::vector<std::pair<std::string, std::string>> query;
  if (!settings.token.value.empty()) query.emplace_back("token", settings.token.value);
  if (!settings.space.value.empty()) query.emplace_back("spaceId", settings.space.value);
  serviceRequest req;
  req.url = *url + (query.empty() ? "" : "?" + platform::encodeQuery(query));
  req.secret = settings.token.value;
  req.retryStatus = false;
  auto [ctx, cancel] =
      platform::Context::withTimeout(platform::Context::background(), kRequestTimeout);
  req.context = ctx;
  const auto started = std::chrono::steady_clock::now();
  auto answer = exchange(client, req);
  cancel();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (!answer) {
    const std::string reason = answer.error().message();
    std::string hint = reason.find("407") != std::string::npos
                           ? statusHint(407)
                           : "the service could not be reached although the steps above "
                             "passed: see the reason; VEXACTL_DEBUG=1 shows the request";
    out.push_back({"HTTP answer", checkVerdict::fail, reason, hint});
    return out;
  }
  // A status with a hint is one the next command would fail on as well (a rejected or missing
  // token, a wrong base path, a proxy wanting credentials, a failing service): a failure here
  // too, so that doctor stops a pipeline before its first real step.
  std::string hint = statusHint(answer->status);
  out.push_back({"HTTP answer", hint.empty() ? checkVerdict::ok : checkVerdict::fail,
                 fmt::format("the service answered HTTP {} in {} ms", answer->status, took.count()),
                 hint});
  if (settings.token.value.empty()) {
    out.push_back({"token", checkVerdict::fail, "not set",
                   "set VEXA_TOKEN (or --token), or run vexactl login"});
  }
  return out;
}

}  // namespace vexactl

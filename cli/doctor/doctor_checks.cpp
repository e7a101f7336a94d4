// The checks of `doctor`, in the order a request meets them: the base URL, the proxy choice,
// name resolution, the TCP connect, the TLS handshake and an HTTP answer. Each says what it
// found and, when something is off, what most likely causes it.
#include "cli/doctor/doctor.h"
#include "cli/service/service_client.h"
#include "platform/formats/json.h"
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

std::string tlsHint(const std::string& reason, const std::string& store, bool storeFound) {
  const std::string r = platform::asciiLower(reason);
  if (!storeFound) {
    return "no CA certificates were found on this host: install the system's CA bundle "
           "(ca-certificates on Debian and Ubuntu, ca-certificates or ca-certificates-bundle "
           "elsewhere) or set SSL_CERT_FILE to a bundle file";
  }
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

// A missing token fails (every command needs one); a missing or malformed space id warns, as
// only some commands need it. The words are those the commands themselves stop with.
std::vector<checkResult> settingsChecks(const doctorSettings& s) {
  std::vector<checkResult> out;
  if (s.token.value.empty()) {
    out.push_back({"token", checkVerdict::fail,
                   "not set: every command that talks to the service stops with \"token is "
                   "required\"",
                   "set VEXA_TOKEN (or --token), or run vexactl login"});
  }
  connection c;
  c.token = "set";
  c.spaceID = s.space.value;
  if (auto ok = c.requireCredentials(true); !ok) {
    const std::string what = s.space.value.empty()
                                 ? std::string("not set")
                                 : platform::quote(s.space.value) + " is not a positive integer";
    out.push_back({"space id", checkVerdict::warn,
                   fmt::format("{}: upload, run, gate and sync-ids stop with \"{}\" (watch too, "
                               "unless given --run-id)",
                               what, ok.error().message()),
                   "set VEXA_SPACE_ID (or --space), or run vexactl login --space ID"});
  }
  return out;
}

// The service's own reason in an answer `body` of the form {"error": ...} or {"message": ...},
// quoted, or "".
std::string serviceReason(std::string_view body, std::string_view secret) {
  auto doc = platform::parseJSON(body);
  if (!doc || !doc->is_object()) return "";
  for (const char* key : {"error", "message", "detail"}) {
    const platform::Json* m = platform::member(*doc, key);
    if (m != nullptr && m->is_string() && !m->get_ref<const std::string&>().empty()) {
      return platform::quote(redactSecret(m->get_ref<const std::string&>(), secret));
    }
  }
  return "";
}

// The verdict on the probe's `answer` to a request with `settings`: what was asked, what came
// back, and why that is healthy or what to do. Without a token the service's refusal is
// expected and blames nothing.
checkResult httpAnswerCheck(const serviceAnswer& answer, const doctorSettings& settings,
                            std::chrono::milliseconds took) {
  const bool tokenSent = !settings.token.value.empty();
  const bool spaceSent = !settings.space.value.empty();
  const std::string asked =
      fmt::format("asked for the quality gate of no pipeline, {}{}: HTTP {} in {} ms",
                  tokenSent ? "with the token" : "without a token",
                  spaceSent ? " and the space id" : "", answer.status, took.count());
  const std::string reason = serviceReason(answer.body, settings.token.value);
  const std::string said = reason.empty() ? "" : " (the service said " + reason + ")";
  if (!tokenSent && (answer.status == 401 || answer.status == 403)) {
    return {"HTTP answer", checkVerdict::ok,
            asked + said +
                ": the refusal a reachable service gives when no token is sent; "
                "the token line above is what to fix",
            ""};
  }
  // A status with a hint is one the next command would fail on as well (a rejected token, a
  // wrong base path, a proxy wanting credentials, a failing service): a failure here too, so
  // that doctor stops a pipeline before its first real step.
  if (std::string hint = statusHint(answer.status); !hint.empty()) {
    return {"HTTP answer", checkVerdict::fail, asked + said, hint};
  }
  if (answer.status >= 200 && answer.status < 300) {
    return {"HTTP answer", checkVerdict::ok, asked + ": the service answers and took the request",
            ""};
  }
  return {"HTTP answer", checkVerdict::ok,
          asked + said + ", the healthy answer: the request reached the service" +
              (tokenSent ? " and the token was not refused (401 or 403 would say so)" : "") +
              "; the pipeline id that doctor leaves out comes with each gate command",
          ""};
}

}  // namespace

std::string trustStoreText(const platform::DefaultTrustStore& store) {
  if (!store.caFile.empty() || !store.caDir.empty()) {
    return fmt::format("the system trust store ({})",
                       store.caFile.empty() ? store.caDir : store.caFile);
  }
  if (store.systemStore) return "the system trust store";
  return fmt::format("none found (looked for {})", joined(store.searched));
}

std::vector<checkResult> runDoctorChecks(platform::httpDoer& client,
                                         const doctorSettings& settings) {
  std::vector<checkResult> out;
  auto skipRest = [&](std::initializer_list<const char*> names, const std::string& why) {
    for (const char* n : names) out.push_back({n, checkVerdict::skip, why, ""});
  };

  // 0. The settings themselves: what the next command stops on, whatever the network does.
  for (checkResult& c : settingsChecks(settings)) out.push_back(std::move(c));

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
    const platform::DefaultTrustStore found = platform::defaultTrustStore();
    std::string caFile = found.caFile;
    std::string caDir = found.caDir;
    std::string store = trustStoreText(found);
    bool storeFound = !caFile.empty() || !caDir.empty() || found.systemStore;
    const std::string envFile = platform::getEnv("SSL_CERT_FILE");
    const std::string envDir = platform::getEnv("SSL_CERT_DIR");
    if (!envFile.empty()) caFile = envFile;
    if (!envDir.empty()) caDir = envDir;
    if (!envFile.empty() || !envDir.empty()) {
      storeFound = true;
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
                     tlsHint(tls.error().message(), store, storeFound)});
      skipRest({"HTTP answer"}, "needs a trusted TLS connection");
      return out;
    }
  }

  // 6. An HTTP answer through the client every command uses; any status means reachable.
  // The gate's question without a pipeline id: it carries the token and space id as every
  // command sends them, and asks for no verdict.
  std::vector<std::pair<std::string, std::string>> query;
  if (!settings.token.value.empty()) query.emplace_back("token", settings.token.value);
  if (!settings.space.value.empty()) query.emplace_back("space_id", settings.space.value);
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
  out.push_back(httpAnswerCheck(*answer, settings, took));
  return out;
}

}  // namespace vexactl

// The HTTP client and the service client on real networks: a tinyproxy forward proxy (plain
// and CONNECT, refusals, authentication, no_proxy), TLS with a private CA made by openssl
// (in-process TLS server and an nginx HTTP/2 front), redirects between servers, the overall
// time limit on silent peers and slow redirect chains, and Ctrl-C during a request; doctor's TLS
// handshake probe, which sets trust and proxy the same way.
#include "cli/service/service_client.h"
#include "platform/concurrency/context.h"
#include "platform/net/http.h"
#include "platform/net/net_probe.h"
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/loopback_server.h"
#include "tests/support/network_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_request.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vexactl {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using platform::HttpClientOptions;
using platform::newHttpClient;
using testing::closedPort;
using testing::LoopbackServer;
using testing::NginxTLSFront;
using testing::PrivateCA;
using testing::ScopedEnv;
using testing::Tinyproxy;
using EnvVars = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr const char* kToken = "net-secret-token-42";

// The environment of one case: every proxy and trust variable unset unless given in `vars`.
EnvVars caseEnv(EnvVars vars) {
  EnvVars all = testing::noProxyVariables();
  all.emplace_back("SSL_CERT_FILE", std::nullopt);
  all.emplace_back("SSL_CERT_DIR", std::nullopt);
  for (auto& [k, v] : vars) {
    bool replaced = false;
    for (auto& [ak, av] : all) {
      if (ak == k) {
        av = v;
        replaced = true;
      }
    }
    if (!replaced) all.emplace_back(k, v);
  }
  return all;
}

// Notes what a case ended with in the test report (--gtest_output=json:...), so a run
// documents the outcome seen for each network situation.
template <typename T>
void recordOutcome(const std::string& name, const platform::Result<T>& got) {
  ::testing::Test::RecordProperty(name, got ? std::string("success") : got.error().message());
}

std::string deadProxy() { return "http://127.0.0.1:" + std::to_string(closedPort()); }

// An in-process TLS server with a certificate from `ca` for `sans`, answering every GET and
// POST on /tls with the method and body it received.
std::unique_ptr<LoopbackServer> tlsServer(PrivateCA& ca, const std::string& name,
                                          const std::string& sans) {
  auto [crt, key] = ca.issue(name, sans);
  auto srv = std::make_unique<httplib::SSLServer>(crt.c_str(), key.c_str());
  if (!srv->is_valid()) {
    ADD_FAILURE() << "TLS server rejected its certificate";
    return nullptr;
  }
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("tls:" + req.method + ":" + req.body, "text/plain");
  };
  srv->Get("/tls", echo);
  srv->Post("/tls", echo);
  auto server = std::make_unique<LoopbackServer>(std::move(srv));
  if (!server->start()) ADD_FAILURE() << "TLS server could not bind";
  return server;
}

// A TLS server for "localhost" and 127.0.0.1 with a certificate from a private CA; check
// `ok()`.
struct LocalhostTLS {
  ScratchDir dir;
  PrivateCA ca{dir};
  std::unique_ptr<LoopbackServer> server;
  LocalhostTLS() {
    if (ca.ok()) server = tlsServer(ca, "localhost", "DNS:localhost,IP:127.0.0.1");
  }
  bool ok() const { return server != nullptr; }
};

// That server and a forward proxy to reach it through; check `ok()`.
struct ProxiedTLS : LocalhostTLS {
  Tinyproxy proxy;
  bool ok() const { return LocalhostTLS::ok() && proxy.port() > 0; }
};

#define REQUIRE_PROGRAM(avail, name) \
  if (!(avail)) GTEST_SKIP() << name << " is not installed (scripts/bootstrap installs it)"

// ---- Proxies ----------------------------------------------------------------------------

TEST(NetworkProxy, PlainHttpReachesTheServiceThroughTinyproxy) {
  REQUIRE_PROGRAM(Tinyproxy::available(), "tinyproxy");
  Tinyproxy proxy;
  ASSERT_GT(proxy.port(), 0);
  LocalService service;
  const std::string path = "/api/integrations/ci/test-plan";
  struct Case {
    std::string name;
    EnvVars env;
    bool throughProxy;
  };
  std::vector<Case> cases = {
      {"http_proxy", {{"http_proxy", proxy.url()}}, true},
      {"HTTP_PROXY", {{"HTTP_PROXY", proxy.url()}}, true},
      {"lower-case wins", {{"http_proxy", proxy.url()}, {"HTTP_PROXY", deadProxy()}}, true},
      {"proxy without scheme", {{"http_proxy", "127.0.0.1:" + std::to_string(proxy.port())}}, true},
      {"https_proxy only: direct", {{"https_proxy", deadProxy()}}, false},
      {"no_proxy by address", {{"http_proxy", deadProxy()}, {"no_proxy", "127.0.0.1"}}, false},
      {"NO_PROXY by range", {{"HTTP_PROXY", deadProxy()}, {"NO_PROXY", "127.0.0.0/8"}}, false},
      {"no_proxy by port",
       {{"http_proxy", deadProxy()}, {"no_proxy", "127.0.0.1:" + std::to_string(service->port())}},
       false},
      {"no_proxy other port", {{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1:1"}}, true},
      {"no_proxy *", {{"http_proxy", deadProxy()}, {"no_proxy", "*"}}, false},
      {"no_proxy name only", {{"http_proxy", proxy.url()}, {"no_proxy", "localhost"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(caseEnv(c.env));
    service->clearRequests();
    service->addFault({path, 1, 200, R"({"testPlan":[]})"});
    auto client = newHttpClient();
    std::string tag = "case" + std::to_string(&c - cases.data());
    std::string url = service->baseURL() + path + "?token=" + kToken + "&tag=" + tag;
    auto got = doJSONRequest(
        *client, testing::jsonCall(std::nullopt, "GET", url, std::nullopt, "", kToken, false));
    recordOutcome(c.name, got);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, R"({"testPlan":[]})");
    EXPECT_EQ(service->requestsFor(path).size(), 1u);
    // The proxy logs each request line it forwards, so the tag shows whether this one passed.
    bool logged = proxy.logShows("GET " + service->baseURL() + path, 0ms) &&
                  proxy.logShows("tag=" + tag + " HTTP/1.1", c.throughProxy ? 5s : 100ms);
    EXPECT_EQ(logged, c.throughProxy) << proxy.log();
  }
}

TEST(NetworkProxy, HttpsTunnelsThroughConnect) {
  REQUIRE_PROGRAM(Tinyproxy::available(), "tinyproxy");
  REQUIRE_PROGRAM(PrivateCA::available(), "openssl");
  ProxiedTLS net;
  ASSERT_TRUE(net.ok());
  for (std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    ScopedEnv env(caseEnv({{"https_proxy", net.proxy.url()}, {"SSL_CERT_FILE", net.ca.caFile()}}));
    auto client = newHttpClient();
    std::string url =
        "https://" + host + ":" + std::to_string(net.server->port()) + "/tls?token=" + kToken;
    auto got = doJSONRequest(*client,
                             testing::jsonCall(std::nullopt, "POST", url, "{}", "", kToken, false));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, "tls:POST:{}");
    EXPECT_TRUE(net.proxy.logShows("CONNECT " + host + ":" + std::to_string(net.server->port())))
        << net.proxy.log();
  }
  // The tunnel carries the request; the proxy never sees the token.
  EXPECT_EQ(net.proxy.log().find(kToken), std::string::npos);
}

TEST(NetworkProxy, RefusalsAndAuthentication) {
  REQUIRE_PROGRAM(Tinyproxy::available(), "tinyproxy");
  REQUIRE_PROGRAM(PrivateCA::available(), "openssl");
  LocalhostTLS tls;
  ASSERT_TRUE(tls.ok());
  LocalService service;
  service->addFault({"/api/x", 100, 200, "ok"});

  Tinyproxy connectOnly443("ConnectPort 443");
  Tinyproxy denying("Allow 10.9.9.9");
  Tinyproxy authenticating("BasicAuth vexa s3cret");
  ASSERT_GT(connectOnly443.port(), 0);
  ASSERT_GT(denying.port(), 0);
  ASSERT_GT(authenticating.port(), 0);
  auto withCreds = [](const Tinyproxy& p) {
    return "http://vexa:s3cret@127.0.0.1:" + std::to_string(p.port());
  };

  std::string httpURL = service->baseURL() + "/api/x?token=" + std::string(kToken);
  std::string httpsURL = "https://127.0.0.1:" + std::to_string(tls.server->port()) +
                         "/tls?token=" + std::string(kToken);
  std::string dead = deadProxy();
  struct Case {
    std::string name;
    EnvVars env;
    std::string url;
    int wantStatus;         // > 0: an httpStatusError with this status
    std::string wantError;  // text the flattened transport failure contains ("" = success)
  };
  std::vector<Case> cases = {
      {"proxy down, http", {{"http_proxy", dead}}, httpURL, 0, "Failed to connect to 127.0.0.1"},
      {"proxy down, https", {{"https_proxy", dead}}, httpsURL, 0, "Failed to connect to 127.0.0.1"},
      {"CONNECT to a port the proxy refuses",
       {{"https_proxy", connectOnly443.url()}},
       httpsURL,
       0,
       "CONNECT tunnel failed, response 403"},
      {"client not allowed, http", {{"http_proxy", denying.url()}}, httpURL, 403, ""},
      {"client not allowed, https",
       {{"https_proxy", denying.url()}},
       httpsURL,
       0,
       "CONNECT tunnel failed, response 403"},
      {"credentials missing, http", {{"http_proxy", authenticating.url()}}, httpURL, 407, ""},
      {"credentials missing, https",
       {{"https_proxy", authenticating.url()}},
       httpsURL,
       0,
       "CONNECT tunnel failed, response 407"},
      {"credentials in the proxy URL, http",
       {{"http_proxy", withCreds(authenticating)}},
       httpURL,
       0,
       ""},
      {"credentials in the proxy URL, https",
       {{"https_proxy", withCreds(authenticating)}},
       httpsURL,
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(caseEnv(c.env));
    ScopedEnv trust({{"SSL_CERT_FILE", tls.ca.caFile()}});
    auto client = newHttpClient();
    auto got = doJSONRequest(
        *client, testing::jsonCall(std::nullopt, "GET", c.url, std::nullopt, "", kToken, false));
    recordOutcome(c.name, got);
    if (c.wantStatus == 0 && c.wantError.empty()) {
      EXPECT_TRUE(got) << got.error().message();
      continue;
    }
    ASSERT_FALSE(got);
    const std::string& msg = got.error().message();
    EXPECT_EQ(msg.find(kToken), std::string::npos) << msg;
    if (c.wantStatus > 0) {
      const auto* se = got.error().find<httpStatusError>();
      ASSERT_NE(se, nullptr) << msg;
      EXPECT_EQ(se->status, c.wantStatus);
    } else {
      std::string quotedURL = redactSecret(c.url, kToken);
      EXPECT_TRUE(msg.starts_with("request failed: Get \"" + quotedURL + "\": ")) << msg;
      EXPECT_NE(msg.find("token=***"), std::string::npos) << msg;
      EXPECT_NE(msg.find(c.wantError), std::string::npos) << msg;
    }
  }
}

// ---- TLS --------------------------------------------------------------------------------

TEST(NetworkTLS, PrivateAuthorityTrust) {
  REQUIRE_PROGRAM(PrivateCA::available(), "openssl");
  ScratchDir dir;
  PrivateCA ca(dir);
  ASSERT_TRUE(ca.ok());
  auto good = tlsServer(ca, "localhost", "DNS:localhost,IP:127.0.0.1");
  auto wrongName = tlsServer(ca, "wrong", "DNS:wrong.example");
  ASSERT_TRUE(good && wrongName);
  std::string hashed = ca.hashedDir();
  std::string emptyDir = dir.file("empty");
  dir.write("empty/.keep", "");

  struct Case {
    std::string name;
    EnvVars env;
    LoopbackServer* server;
    std::string host;
    std::string wantError;  // "" = success
  };
  std::vector<Case> cases = {
      {"untrusted private CA", {}, good.get(), "127.0.0.1", "SSL certificate problem"},
      {"trusted through SSL_CERT_FILE",
       {{"SSL_CERT_FILE", ca.caFile()}},
       good.get(),
       "127.0.0.1",
       ""},
      {"by name through SSL_CERT_FILE",
       {{"SSL_CERT_FILE", ca.caFile()}},
       good.get(),
       "localhost",
       ""},
      {"trusted through SSL_CERT_DIR", {{"SSL_CERT_DIR", hashed}}, good.get(), "127.0.0.1", ""},
      {"SSL_CERT_FILE with an unrelated directory",
       {{"SSL_CERT_FILE", ca.caFile()}, {"SSL_CERT_DIR", emptyDir}},
       good.get(),
       "127.0.0.1",
       ""},
      {"only an unrelated directory",
       {{"SSL_CERT_DIR", emptyDir}},
       good.get(),
       "127.0.0.1",
       "SSL certificate problem"},
      {"wrong host name",
       {{"SSL_CERT_FILE", ca.caFile()}},
       wrongName.get(),
       "127.0.0.1",
       "no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"missing CA file",
       {{"SSL_CERT_FILE", dir.file("no-such-ca.pem")}},
       good.get(),
       "127.0.0.1",
       "certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(caseEnv(c.env));
    auto client = newHttpClient();
    std::string url =
        "https://" + c.host + ":" + std::to_string(c.server->port()) + "/tls?token=" + kToken;
    auto got = doJSONRequest(
        *client, testing::jsonCall(std::nullopt, "GET", url, std::nullopt, "", kToken, false));
    recordOutcome(c.name, got);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, "tls:GET:");
      continue;
    }
    ASSERT_FALSE(got);
    const std::string& msg = got.error().message();
    EXPECT_TRUE(msg.starts_with("request failed: Get \"https://" + c.host)) << msg;
    EXPECT_NE(msg.find(c.wantError), std::string::npos) << msg;
    EXPECT_EQ(msg.find(kToken), std::string::npos) << msg;
  }
}

// Doctor's handshake probe sets trust and proxy as the client does, but from what its caller
// chose: the proxy it is given (and no other, whatever the environment says), the bundle or
// directory it is given, and no check at all when asked for none.
TEST(NetworkTLS, ProbeUsesTheTrustAndProxyItIsGiven) {
  REQUIRE_PROGRAM(Tinyproxy::available(), "tinyproxy");
  REQUIRE_PROGRAM(PrivateCA::available(), "openssl");
  ProxiedTLS net;
  ASSERT_TRUE(net.ok());
  const std::string url = "https://127.0.0.1:" + std::to_string(net.server->port()) + "/";
  const std::string hashed = net.ca.hashedDir();

  struct Case {
    std::string name;
    platform::TlsProbeOptions options;
    bool tunnelled;         // the proxy saw a CONNECT for this case
    std::string wantError;  // "" = the handshake succeeds
  };
  const std::vector<Case> cases = {
      {"untrusted", {url, "", "", "", true, 5s}, false, "SSL certificate problem"},
      {"unchecked", {url, "", "", "", false, 5s}, false, ""},
      {"bundle", {url, "", net.ca.caFile(), "", true, 5s}, false, ""},
      {"directory", {url, "", "", hashed, true, 5s}, false, ""},
      {"through the proxy", {url, net.proxy.url(), net.ca.caFile(), "", true, 5s}, true, ""},
  };
  // A dead proxy in the environment: a probe told to go direct must not use it.
  ScopedEnv env(caseEnv({{"https_proxy", deadProxy()}, {"HTTPS_PROXY", deadProxy()}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = platform::probeTLS(c.options);
    recordOutcome(c.name, got);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(got->protocol.starts_with("TLSv1")) << got->protocol;
      EXPECT_NE(got->issuer.find("Vexactl Test CA"), std::string::npos) << got->issuer;
    } else {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().message().find(c.wantError), std::string::npos)
          << got.error().message();
    }
    const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(net.server->port());
    EXPECT_EQ(net.proxy.logShows(connect, c.tunnelled ? 5s : 0ms), c.tunnelled) << net.proxy.log();
  }
}

TEST(NetworkTLS, NginxFrontWithPathPrefixAndHttp2) {
  REQUIRE_PROGRAM(PrivateCA::available(), "openssl");
  REQUIRE_PROGRAM(NginxTLSFront::available(), "nginx");
  ScratchDir dir;
  PrivateCA ca(dir);
  ASSERT_TRUE(ca.ok());
  auto [crt, key] = ca.issue("localhost", "DNS:localhost,IP:127.0.0.1");
  LocalService service;
  service->addFault({"/api/autotests/sync-ids", 1, 200, R"({"items":[]})"});
  NginxTLSFront front(crt, key, service->port());
  ASSERT_GT(front.port(), 0);

  ScopedEnv env(caseEnv({{"SSL_CERT_FILE", ca.caFile()}}));
  auto client = newHttpClient();
  std::string base = "https://localhost:" + std::to_string(front.port()) + "/prefix/api/";
  auto url = apiEndpoint(base, "/api/autotests/sync-ids");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url,
            "https://localhost:" + std::to_string(front.port()) + "/prefix/api/autotests/sync-ids");
  auto got =
      doJSONRequest(*client, testing::jsonCall(std::nullopt, "POST", *url + "?token=" + kToken,
                                               R"({"items":[]})", "", kToken, true));
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, R"({"items":[]})");
  auto reqs = service->requestsFor("/api/autotests/sync-ids");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, R"({"items":[]})");
  // HTTP/2 carries header names in lower case, and nginx passes them on as they came.
  std::string agent;
  for (const auto& [name, value] : reqs[0].headers) {
    if (strcasecmp(name.c_str(), "User-Agent") == 0) agent = value;
  }
  EXPECT_EQ(agent, "vexactl");
  // libcurl negotiated HTTP/2 with nginx over ALPN. nginx writes the access line after the
  // answer has gone out, so give it a moment under load.
  for (int i = 0; i < 100 && front.accessLog().find("HTTP/2.0") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(front.accessLog().find("HTTP/2.0"), std::string::npos) << front.accessLog();
}

TEST(NetworkTLS, ServerClosingDuringALargeUploadIsNoCrash) {
  // A server that stops reading a large body and closes the connection (a body limit in front
  // of the service, say) makes writes fail with a broken pipe; that must come back as an
  // answer or an error, never end the process.
  REQUIRE_PROGRAM(PrivateCA::available(), "openssl");
  ScratchDir dir;
  PrivateCA ca(dir);
  ASSERT_TRUE(ca.ok());
  auto [crt, key] = ca.issue("localhost", "DNS:localhost,IP:127.0.0.1");
  auto tlsImpl = std::make_unique<httplib::SSLServer>(crt.c_str(), key.c_str());
  tlsImpl->set_payload_max_length(1000);
  tlsImpl->Post("/upload", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("accepted", "text/plain");
  });
  LoopbackServer tls(std::move(tlsImpl));
  auto plainImpl = std::make_unique<httplib::Server>();
  plainImpl->set_payload_max_length(1000);
  plainImpl->Post("/upload", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("accepted", "text/plain");
  });
  LoopbackServer plain(std::move(plainImpl));
  ASSERT_TRUE(tls.start() && plain.start());

  ScopedEnv env(caseEnv({{"SSL_CERT_FILE", ca.caFile()}}));
  auto client = newHttpClient();
  std::string big(20 * 1024 * 1024, 'u');
  for (const std::string& url : {tls.url("/upload", "https"), plain.url("/upload")}) {
    SCOPED_TRACE(url);
    auto got = doJSONRequest(*client, testing::jsonCall(std::nullopt, "POST", url, big,
                                                        "application/zip", kToken, false));
    recordOutcome(url, got);
    ASSERT_FALSE(got);  // either "HTTP 413: ..." or a send failure
    const auto* status = got.error().find<httpStatusError>();
    if (status) {
      EXPECT_EQ(status->status, 413);
    } else {
      EXPECT_TRUE(got.error().message().starts_with("request failed: Post \"" + url + "\": "))
          << got.error().message();
    }
  }
}

// ---- Redirects between real servers -------------------------------------------------------

TEST(NetworkRedirect, PlainToTLSKeepsOrDropsTheBody) {
  REQUIRE_PROGRAM(PrivateCA::available(), "openssl");
  LocalhostTLS tls;
  ASSERT_TRUE(tls.ok());
  LoopbackServer plain;
  std::string target = "https://localhost:" + std::to_string(tls.server->port()) + "/tls";
  plain.server().Post(R"(/moved/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_header("Location", target);
  });
  ASSERT_TRUE(plain.start());

  ScopedEnv env(caseEnv({{"SSL_CERT_FILE", tls.ca.caFile()}}));
  auto client = newHttpClient();
  struct Case {
    int code;
    std::string want;
  };
  for (auto c : {Case{301, "tls:GET:"}, Case{302, "tls:GET:"}, Case{303, "tls:GET:"},
                 Case{307, "tls:POST:{\"r\":1}"}, Case{308, "tls:POST:{\"r\":1}"}}) {
    SCOPED_TRACE(c.code);
    auto got =
        doJSONRequest(*client, testing::jsonCall(std::nullopt, "POST",
                                                 plain.url("/moved/" + std::to_string(c.code)),
                                                 R"({"r":1})", "", kToken, false));
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// ---- Time limits and cancellation --------------------------------------------------------

// A socket that listens but never accepts: the kernel completes the TCP handshake, and then
// nothing ever answers.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(NetworkTimeout, OverallLimitCoversHandshakeProxyAndRedirects) {
  SilentPeer silent;
  LoopbackServer slowHops;
  // Each hop takes 150 ms: no single hop is slow, the chain is.
  slowHops.server().Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(150ms);
    int n = std::stoi(req.matches[1]);
    res.status = 302;
    res.set_header("Location", "/hop/" + std::to_string(n + 1));
  });
  ASSERT_TRUE(slowHops.start());
  std::string silentAt = "127.0.0.1:" + std::to_string(silent.port());

  struct Case {
    std::string name;
    EnvVars env;
    std::string url;
  };
  std::vector<Case> cases = {
      {"TLS handshake never answered", {}, "https://" + silentAt + "/x"},
      {"HTTP request never answered", {}, "http://" + silentAt + "/x"},
      {"proxy never answers", {{"http_proxy", "http://" + silentAt}}, "http://vexa.invalid/x"},
      {"CONNECT never answered", {{"https_proxy", "http://" + silentAt}}, "https://vexa.invalid/x"},
      {"redirect chain outlasts the limit", {}, slowHops.url("/hop/0")},
  };
  HttpClientOptions opts;
  opts.timeout = 500ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(caseEnv(c.env));
    auto client = newHttpClient(opts);
    auto start = Clock::now();
    platform::HttpRequest req;
    req.url = c.url;
    auto got = client->Do(req);
    auto elapsed = Clock::now() - start;
    recordOutcome(c.name, got);
    ASSERT_FALSE(got);
    EXPECT_GE(elapsed, 450ms);
    EXPECT_LT(elapsed, 3s);
    EXPECT_EQ(got.error().message(), "Get \"" + c.url + "\": request timed out after 500ms");
  }
}

// Runs in a child process (see the death test below): a request in flight under
// `signalContext` ends at once when the process is interrupted. The exit status says which
// check failed.
int interruptDuringRequest() {
  // Declared before the server, so they outlive the handler it may still be running while
  // it stops.
  std::atomic<bool> release{false};
  std::atomic<int> hits{0};
  LoopbackServer server;
  server.server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    for (int i = 0; i < 250 && !release; ++i) std::this_thread::sleep_for(20ms);
    res.set_content("late", "text/plain");
  });
  if (!server.start()) return 10;
  ScopedEnv env(caseEnv({}));
  auto client = newHttpClient();
  auto [ctx, stop] = platform::signalContext();
  std::thread interrupter([] {
    std::this_thread::sleep_for(300ms);
    ::kill(::getpid(), SIGINT);
  });
  auto start = Clock::now();
  auto got =
      doJSONRequest(*client, testing::jsonCall(ctx, "GET", server.url("/hang?token=") + kToken,
                                               std::nullopt, "", kToken, true));
  auto elapsed = Clock::now() - start;
  interrupter.join();
  stop();
  release = true;
  if (got) return 11;
  if (got.error().message() !=
      "request failed: Get \"" + server.url("/hang?token=***") + "\": context canceled") {
    return 12;
  }
  if (elapsed > 2s) return 13;
  if (hits != 1) return 14;  // no retry after the interrupt
  return 0;
}

TEST(NetworkCancel, InterruptStopsARequestInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(interruptDuringRequest()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vexactl

// `vexactl doctor` in the situations it is for: a healthy stand-in, a closed port, a wrong
// host name, a malformed base URL, a rejected token, a forward proxy (and no_proxy past it),
// and a TLS front with a private CA, trusted or not. The token never shows.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/network_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using testing::closedPort;
using testing::NginxTLSFront;
using testing::PrivateCA;
using testing::Tinyproxy;
using Env = std::map<std::string, std::string>;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(DoctorE2E, HealthyServiceAndWhereEachSettingCameFrom) {
  LocalService service;
  ScratchDir dir;
  const std::string config = dir.write("vexactl.yaml", "space: 44\n");
  auto r = runVexactl({"doctor"}, service.env({{"VEXACTL_CONFIG", config}}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string& out = r.out;
  EXPECT_TRUE(has(
      out, "  base URL:   " + service->baseURL() + " (from environment variable VEXA_API_BASE)\n"))
      << out;
  EXPECT_TRUE(has(out, "  token:      21 characters (from environment variable VEXA_TOKEN)\n"))
      << out;
  EXPECT_TRUE(has(out, "  space id:   44 (from configuration file " + config + ")\n")) << out;
  EXPECT_TRUE(has(out, "  config:     " + config + " (found)\n")) << out;
  for (const char* line :
       {"  ok    base URL: ", "  ok    proxy: direct: no http_proxy",
        "  ok    name resolution: 127.0.0.1 is 127.0.0.1", "  ok    TCP connect: 127.0.0.1 port ",
        "  skip  TLS handshake: plain http",
        // What was asked, and why the service's refusal of it is the healthy answer.
        "  ok    HTTP answer: asked for the quality gate of no pipeline, with the token and the "
        "space id: HTTP 400 in ",
        " ms (the service said \"pipeline_id is required\"), the healthy answer: the request "
        "reached the service and the token was not refused (401 or 403 would say so)"}) {
    EXPECT_TRUE(has(out, line)) << line << "\n" << out;
  }
  EXPECT_FALSE(has(out, "WARN")) << out;
  EXPECT_FALSE(has(out, kTestToken)) << out;
  // The HTTP step carried the token and space id as the commands send them, so a rejected
  // token or space shows there.
  auto reqs = service->requestsFor("/api/integrations/ci/quality-gate-check");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("space_id"), "44");
  EXPECT_EQ(reqs[0].param("token"), kTestToken);

  auto flagged = runVexactl({"doctor", "--space", "9"}, service.env());
  EXPECT_TRUE(has(flagged.out, "  space id:   9 (from flag --space)\n")) << flagged.out;
}

TEST(DoctorE2E, EachFailureIsNamedAtItsStep) {
  LocalService service;
  struct Case {
    std::string name;
    Env env;
    int status;
    std::vector<std::string> want;
  };
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
  const std::vector<Case> cases = {
      {"closed port",
       {{"VEXA_API_BASE", closed}},
       1,
       {"  FAIL  TCP connect: port ", "Connection refused", "hint: nothing listens on port ",
        "  skip  HTTP answer: needs a TCP connection"}},
      {"wrong host name",
       {{"VEXA_API_BASE", "http://no-such-host.invalid"}},
       1,
       {"  FAIL  name resolution: no-such-host.invalid: ", "hint: check the host name"}},
      {"malformed base URL",
       {{"VEXA_API_BASE", "vexa.example.com"}},
       1,
       {"  FAIL  base URL: base URL must use http or https", "hint: write the service's address"}},
      {"no base URL",
       {{"VEXA_API_BASE", ""}},
       1,
       {"  base URL:   - (not set)", "hint: set --base"}},
      // The proxy's password is a secret like the token: never shown.
      {"dead proxy with credentials",
       {{"http_proxy", "http://ci:proxy-pass-77@127.0.0.1:" + std::to_string(closedPort())}},
       1,
       {"  ok    proxy: requests go through http://ci:***@127.0.0.1:", "  FAIL  TCP connect: port ",
        " (the proxy): ", "check the port in the proxy URL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runVexactl({"doctor"}, service.env(c.env));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(r.err, "");
    for (const auto& w : c.want) EXPECT_TRUE(has(r.out, w)) << w << "\n" << r.out;
    EXPECT_FALSE(has(r.out, kTestToken));
    EXPECT_FALSE(has(r.out, "proxy-pass-77")) << r.out;
  }
}

TEST(DoctorE2E, StatusesTheServiceAnswersAreExplained) {
  LocalService service;
  struct Case {
    int status;
    std::string hint;
  };
  const std::vector<Case> cases = {{401, "the token was rejected"},
                                   {403, "may not use this space"},
                                   {404, "the base URL most likely has a wrong path"},
                                   {407, "the proxy wants credentials"},
                                   {503, "the service answered but is failing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    service->addFault({.path = "/api/integrations/ci/quality-gate-check",
                       .status = c.status,
                       .body = std::string(R"({"error": "denied )") + kTestToken + "\"}"});
    auto r = runVexactl({"doctor"}, service.env());
    // The service is reachable, but the next command would fail all the same: a failure.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out,
                    "  FAIL  HTTP answer: asked for the quality gate of no pipeline, with the "
                    "token: HTTP " +
                        std::to_string(c.status)))
        << r.out;
    EXPECT_TRUE(has(r.out, c.hint)) << r.out;
    // The service's own reason is shown, with the token it echoes hidden.
    EXPECT_TRUE(has(r.out, "(the service said \"denied ***\")")) << r.out;
    EXPECT_FALSE(has(r.out, kTestToken)) << r.out;
  }
}

// The settings' own problems come first; the service's refusal of a request without a token
// blames no token.
TEST(DoctorE2E, MissingTokenFailsFirstAndIsNotBlamedOnTheService) {
  LocalService service;
  auto r = runVexactl({"doctor"}, {{"VEXA_API_BASE", service->baseURL()}, {"VEXA_SPACE_ID", "3"}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r.out, "  token:      - (not set)\n")) << r.out;
  EXPECT_TRUE(has(r.out,
                  "Checks:\n  FAIL  token: not set: every command that talks to the service "
                  "stops with \"token is required\"\n        hint: set VEXA_TOKEN"))
      << r.out;
  EXPECT_TRUE(has(r.out,
                  "  ok    HTTP answer: asked for the quality gate of no pipeline, without a "
                  "token and the space id: HTTP 401 in "))
      << r.out;
  EXPECT_TRUE(has(r.out, "the refusal a reachable service gives when no token is sent")) << r.out;
  EXPECT_FALSE(has(r.out, "rejected")) << r.out;
  auto reqs = service->requestsFor("/api/integrations/ci/quality-gate-check");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].param("token").has_value());
}

// A space id the commands would refuse is a warning naming them; exit status 0 all the same.
TEST(DoctorE2E, MissingOrMalformedSpaceIDWarns) {
  LocalService service;
  struct Case {
    std::string space, want;
  };
  const std::vector<Case> cases = {
      {"",
       "  WARN  space id: not set: upload, run, gate and sync-ids stop with \"space is "
       "required\" (watch too, unless given --run-id)\n        hint: set VEXA_SPACE_ID"},
      {"1.5",
       "  WARN  space id: \"1.5\" is not a positive integer: upload, run, gate and "
       "sync-ids stop with \"space must be a positive integer\""},
      {"0", "  WARN  space id: \"0\" is not a positive integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space);
    auto r = runVexactl({"doctor"}, service.env({{"VEXA_SPACE_ID", c.space}}));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Checks:\n" + c.want)) << r.out;
    EXPECT_FALSE(has(r.out, "FAIL")) << r.out;
  }
}

TEST(DoctorE2E, ThroughAForwardProxyAndPastItWithNoProxy) {
  if (!Tinyproxy::available()) GTEST_SKIP() << "tinyproxy is not installed (scripts/bootstrap)";
  Tinyproxy proxy;
  ASSERT_GT(proxy.port(), 0);
  LocalService service;
  auto via = runVexactl({"doctor"}, service.env({{"http_proxy", proxy.url()}}));
  EXPECT_EQ(via.status, 0) << via.out;
  EXPECT_TRUE(
      has(via.out, "  ok    proxy: requests go through " + proxy.url() + " (from http_proxy)\n"))
      << via.out;
  EXPECT_TRUE(has(via.out, "  ok    TCP connect: 127.0.0.1 port " + std::to_string(proxy.port()) +
                               " (the proxy) accepted"))
      << via.out;
  EXPECT_TRUE(proxy.logShows("/api/integrations/ci/quality-gate-check")) << proxy.log();

  auto past =
      runVexactl({"doctor"}, service.env({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.1"}}));
  EXPECT_EQ(past.status, 0) << past.out;
  EXPECT_TRUE(has(past.out,
                  "  ok    proxy: direct: 127.0.0.1 matches NO_PROXY (127.0.0.1), so "
                  "HTTP_PROXY is not used\n"))
      << past.out;
}

TEST(DoctorE2E, PrivateCATrustedOrNot) {
  if (!PrivateCA::available() || !NginxTLSFront::available()) {
    GTEST_SKIP() << "openssl or nginx is not installed (scripts/bootstrap)";
  }
  ScratchDir dir;
  PrivateCA ca(dir);
  ASSERT_TRUE(ca.ok());
  auto [crt, key] = ca.issue("localhost", "DNS:localhost,IP:127.0.0.1");
  LocalService service;
  NginxTLSFront front(crt, key, service->port());
  ASSERT_GT(front.port(), 0);
  const std::string base = "https://localhost:" + std::to_string(front.port()) + "/prefix";

  auto untrusted = runVexactl({"doctor"}, service.env({{"VEXA_API_BASE", base}}));
  EXPECT_EQ(untrusted.status, 1) << untrusted.out;
  EXPECT_TRUE(has(untrusted.out, "  FAIL  TLS handshake: ")) << untrusted.out;
  EXPECT_TRUE(has(untrusted.out, "Vexactl Test CA")) << untrusted.out;
  EXPECT_TRUE(has(untrusted.out, "trust store: the system trust store")) << untrusted.out;
  EXPECT_TRUE(has(untrusted.out,
                  "hint: the server's certificate is not trusted by the system "
                  "trust store"))
      << untrusted.out;
  EXPECT_TRUE(has(untrusted.out, "  skip  HTTP answer")) << untrusted.out;

  struct Case {
    std::string name;
    Env env;
    std::string store;
  };
  const std::vector<Case> cases = {
      {"SSL_CERT_FILE", {{"SSL_CERT_FILE", ca.caFile()}}, "SSL_CERT_FILE (" + ca.caFile() + ")"},
      {"SSL_CERT_DIR", {{"SSL_CERT_DIR", ca.hashedDir()}}, "SSL_CERT_DIR ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env e = c.env;
    e["VEXA_API_BASE"] = base;
    auto r = runVexactl({"doctor"}, service.env(e));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "  ok    TLS handshake: TLSv1.")) << r.out;
    EXPECT_TRUE(has(r.out, "Vexactl Test CA")) << r.out;
    EXPECT_TRUE(has(r.out, "trusted through " + c.store)) << r.out;
    EXPECT_TRUE(has(r.out, "  ok    HTTP answer: asked for the quality gate")) << r.out;
  }
}

}  // namespace
}  // namespace vexactl

// The built program behind a real forward proxy: every command that talks to the service goes
// through http_proxy, the proxy's log shows each request, and a dead proxy is a clean failure
// with the token hidden.
#include "tests/support/network_fixtures.h"
#include "tests/support/local_service.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using testing::closedPort;
using testing::Tinyproxy;

// Both names of the variable are covered, http_proxy here and HTTP_PROXY in the dead-proxy test.
// Without tinyproxy this test is skipped, while the other one needs no proxy program.
TEST(ProxyE2E, EveryServiceCommandGoesThroughTheProxy) {
  if (!Tinyproxy::available()) GTEST_SKIP() << "tinyproxy is not installed (scripts/bootstrap)";
  Tinyproxy proxy;
  ASSERT_GT(proxy.port(), 0);
  LocalService service;
  ScratchDir dir;
  dir.write("results/TEST-a.xml",
            "<testsuite name=\"a\"><testcase classname=\"a\" name=\"ok\"/></testsuite>\n");
  dir.write("src/test_app.py", "def test_one():\n    pass\n");

  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    int wantExit;
  };
  const std::vector<Case> cases = {
      {"upload", {"upload", dir.file("results"), "--pipeline-id", "px-1"},
       "/api/autotests/report", 0},
      {"gate", {"gate", "--pipeline-id", "px-1"}, "/api/integrations/ci/quality-gate-check", 0},
      {"sync-ids", {"sync-ids", "--dir", dir.file("src")}, "/api/autotests/sync-ids", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The service outlives the cases, so only the difference counts. Exactly one more request also
    // rules out a silent retry.
    auto before = service->requestsFor(c.path).size();
    auto r = runVexactl(c.args, service.env({{"VEXA_SPACE_ID", "7"}, {"http_proxy", proxy.url()}}));
    EXPECT_EQ(r.status, c.wantExit) << r.out << r.err;
    EXPECT_EQ(service->requestsFor(c.path).size(), before + 1);
    // The count alone would also pass for a direct connection; the proxy's log is what proves the
    // route.
    EXPECT_TRUE(proxy.logShows(c.path)) << proxy.log();
  }
}

TEST(ProxyE2E, DeadProxyFailsWithTheTokenHidden) {
  LocalService service;
  // The service is up and only the proxy port is closed, so a client that ignored the proxy would
  // get an answer and fail the checks below.
  std::string dead = "http://127.0.0.1:" + std::to_string(closedPort());
  auto r = runVexactl({"gate", "--pipeline-id", "px-2"},
                      service.env({{"VEXA_SPACE_ID", "7"}, {"HTTP_PROXY", dead}}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("vexactl: quality gate check failed: request failed: "), std::string::npos)
      << r.err;
  // The mask must be present, which shows that the message does print the token parameter, so the
  // next check is not passing merely because the URL was left out.
  EXPECT_NE(r.err.find("token=***"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kTestToken), std::string::npos) << r.err;
  EXPECT_TRUE(service->requests().empty());
}

}  // namespace
}  // namespace vexactl

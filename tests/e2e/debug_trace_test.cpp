// VEXACTL_DEBUG run end to end: every attempt is traced on standard error with its method,
// URL, status and time, retries with their reason and pause; the token never shows, and
// without the variable nothing of this is printed.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/loopback_server.h"

#include <gtest/gtest.h>

#include <regex>

namespace vexactl {
namespace {

using Env = std::map<std::string, std::string>;

class DebugTraceE2E : public LocalServiceTest {
 protected:
  Env env(Env extra) {
    Env e = service.env({{"VEXA_SPACE_ID", "7"}, {"CI_PIPELINE_ID", "42"}});
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }
};

TEST_F(DebugTraceE2E, RetriesAreTracedWithReasonAndPause) {
  ScratchDir dir;
  dir.write("r/TEST-a.xml", "<testsuite name=\"s\"><testcase name=\"ok\"/></testsuite>\n");
  service->addFault({.path = "/api/autotests/report", .count = 1, .status = 503});
  auto r = runVexactl({"upload", dir.file("r")}, env({{"VEXACTL_DEBUG", "1"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Report accepted: runId=1001\n");
  const std::string url = service->baseURL() + "/api/autotests/report";
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("vexactl: debug: POST " + url +
                        R"( \(\d+ bytes sent\) -> HTTP 503 in \d+ ms; retrying in 300 ms )"
                        R"(\(attempt 2 of 3\)\n)")))
      << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("vexactl: debug: POST " + url +
                        R"( \(\d+ bytes sent\) -> HTTP 200 in \d+ ms \(\d+ bytes received\)\n)")))
      << r.err;
  EXPECT_EQ(r.err.find(kTestToken), std::string::npos) << r.err;
}

TEST_F(DebugTraceE2E, TokenHiddenWhateverItsLength) {
  struct Case {
    std::string name;
    std::string token;
  };
  const std::vector<Case> cases = {{"long token", kTestToken}, {"four-byte token", "ab+c"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = runVexactl({"gate"}, env({{"VEXACTL_DEBUG", "true"}, {"VEXA_TOKEN", c.token}}));
    EXPECT_NE(r.err.find("vexactl: debug: GET " + service->baseURL() +
                         "/api/integrations/ci/quality-gate-check?"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("token=***"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.token), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ab%2Bc"), std::string::npos) << r.err;
  }
}

TEST_F(DebugTraceE2E, TransportFailureAndSwitchedOff) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::closedPort());
  auto traced = runVexactl({"gate"}, env({{"VEXACTL_DEBUG", "1"}, {"VEXA_API_BASE", dead}}));
  EXPECT_NE(traced.status, 0);
  EXPECT_TRUE(std::regex_search(
      traced.err, std::regex("vexactl: debug: GET " + dead + R"(/\S+ -> failed after \d+ ms: )")))
      << traced.err;
  EXPECT_EQ(traced.err.find(kTestToken), std::string::npos) << traced.err;

  // Without the variable (or with it set to "0") the output is what it always was.
  for (const std::string value : {"", "0"}) {
    SCOPED_TRACE(value);
    Env e = env({{"VEXA_API_BASE", dead}});
    if (!value.empty()) e["VEXACTL_DEBUG"] = value;
    auto plain = runVexactl({"gate"}, e);
    EXPECT_EQ(plain.err.find("debug:"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.status, traced.status);
  }
}

}  // namespace
}  // namespace vexactl

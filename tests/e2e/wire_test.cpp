// Requests as they leave the program: every command runs against a relay in front of the
// stand-in that keeps each request line as its bytes arrived, so escapes are seen before any
// server decodes or a URL library re-normalises them.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/raw_http.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using Env = std::map<std::string, std::string>;

class WireE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    relay = testing::RawHttpPeer::relay(service->port());
    ASSERT_TRUE(relay);
  }
  Env env() {
    return {
        {"VEXA_API_BASE", relay->baseURL()}, {"VEXA_TOKEN", kTestToken}, {"VEXA_SPACE_ID", "12"}};
  }
  // The request lines received so far, in order.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const auto& r : relay->requests()) out.push_back(r.line);
    return out;
  }

  // The stand-in closes an idle connection after a while. When that close meets the program's
  // next request on the connection, the program rightly sends the request again, which shows
  // here as a line twice; under load the relay widens that window. A connection kept open for
  // the whole test leaves only the requests the program means. The relay goes first on the way
  // out, and its closed connections let the stand-in stop at once.
  LocalService service{std::chrono::seconds(120)};
  std::unique_ptr<testing::RawHttpPeer> relay;
  ScratchDir project;
};

TEST_F(WireE2E, EveryRequestLineAsTheProgramWroteIt) {
  // A pipeline id with a slash, a space and a non-ASCII letter: escaped as "%" and two
  // upper-case hex digits, the space as "+".
  const std::string pipeline = "p/1 \xC3\xA4";
  const std::string escaped = "p%2F1+%C3%A4";
  const std::string token = kTestToken;
  project.write("junit/TEST-a.xml", "<testsuite><testcase name=\"a\"/></testsuite>\n");
  project.write("src/test_app.py", "def test_one():\n    pass\n");
  const std::string allure =
      "mkdir -p allure-results && printf '{\"uuid\":\"w-1\"}' > allure-results/.t && "
      "mv allure-results/.t allure-results/w-1-result.json";
  const std::string junit =
      "mkdir -p reports && echo '<testsuite name=\"j\"/>' > reports/TEST-j.xml";

  // No test plan for the pipeline: a run is created for it, then its plan asked for again.
  service->addFault({.path = "/api/integrations/ci/test-plan", .count = 2, .status = 404});
  struct Step {
    std::vector<std::string> args;
    std::vector<std::string> want;  // request lines, in order
  };
  const std::vector<Step> steps = {
      {{"gate", "--pipeline-id", pipeline},
       {"GET /api/integrations/ci/quality-gate-check?pipeline_id=" + escaped +
        "&space_id=12&token=" + token + " HTTP/1.1"}},
      {{"watch", "--pipeline-id", pipeline, "--wait-results", "1", "--", "true"},
       {"GET /api/integrations/ci/test-plan?pipelineId=" + escaped + "&spaceId=12&token=" + token +
            " HTTP/1.1",
        "POST /api/integrations/ci/create-run HTTP/1.1",
        "GET /api/integrations/ci/test-plan?pipelineId=" + escaped + "&spaceId=12&token=" + token +
            " HTTP/1.1"}},
      {{"watch", "--fixture-wait", "0", "--interval", "1", "--", "sh", "-c", allure},
       {"POST /api/autotests/run-start HTTP/1.1",
        "POST /api/autotests/allure-report-item HTTP/1.1"}},
      {{"watch", "--result", "reports", "--wait-results", "1", "--", "sh", "-c", junit},
       {"POST /api/autotests/run-start HTTP/1.1",
        "POST /api/autotests/junit-report-item HTTP/1.1"}},
      {{"upload", project.file("junit")}, {"POST /api/autotests/report HTTP/1.1"}},
      {{"report", relay->baseURL() + "/legacy/report?tag=a%2Fb", "12", token,
        project.file("junit")},
       {"POST /legacy/report?tag=a%2Fb HTTP/1.1"}},
      {{"sync-ids", "--dir", project.file("src")}, {"POST /api/autotests/sync-ids HTTP/1.1"}},
  };
  std::size_t seen = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.args[0] + " " + step.args[1]);
    ProcResult r = runVexactl(step.args, env(), std::nullopt, project.path());
    SCOPED_TRACE(r.out + r.err);
    auto all = lines();
    std::vector<std::string> got(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    EXPECT_EQ(got, step.want);
  }
  // No escape anywhere with a lower-case hex digit.
  for (const auto& line : lines()) {
    EXPECT_FALSE(RE2::PartialMatch(line, R"(%([0-9A-Fa-f][a-f]|[a-f][0-9A-Fa-f]))")) << line;
  }
}

}  // namespace
}  // namespace vexactl

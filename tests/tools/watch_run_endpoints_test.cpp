// The stand-in's run endpoints: the default plan per pipeline, scripted answers set through
// the control endpoint with their counts, and the checks on create-run and run-start.
#include "tools/local-service/watch_run_endpoints.h"

#include "tests/support/local_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace vexactl {
namespace {

using nlohmann::json;

// Drives the run endpoints over HTTP and checks the runs they leave behind through watchRuns,
// which reads the service directly. The helpers reduce a reply to its status and body, with status
// 0 when no reply came, so a lost connection shows as a failed comparison and not as a crash. The
// expected ids 2001 and 2002 hold only while each test starts with a service that has numbered no
// runs yet.
class WatchRunEndpoints : public LocalServiceTest {
 protected:
  void SetUp() override {
    http = std::make_unique<httplib::Client>("127.0.0.1", service->port());
    http->set_read_timeout(10, 0);
  }
  // Status and body of a test-plan request with `query`.
  std::pair<int, std::string> plan(const std::string& query) {
    auto r = http->Get("/api/integrations/ci/test-plan?" + query);
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
  // A reply that is not JSON comes back as a discarded value instead of an exception, so its
  // status can still be compared.
  std::pair<int, json> post(const std::string& path, const std::string& body) {
    auto r = http->Post(path, body, "application/json");
    if (!r) return {0, json()};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  std::unique_ptr<httplib::Client> http;
  // Leaves out the pipeline id, which tests append; used alone it is the request with a missing
  // pipeline.
  const std::string creds = std::string("token=") + kTestToken + "&spaceId=7";
};

TEST_F(WatchRunEndpoints, DefaultPlanKeepsOneRunPerPipeline) {
  auto [s1, b1] = plan(creds + "&pipelineId=p-1");
  EXPECT_EQ(s1, 200);
  EXPECT_EQ(json::parse(b1), (json{{"runId", 2001}, {"is_new_run", true}}));
  // Asking again for p-1 gives back its run, while p-2 takes the next number.
  EXPECT_EQ(json::parse(plan(creds + "&pipelineId=p-1").second)["runId"], 2001);
  EXPECT_EQ(json::parse(plan(creds + "&pipelineId=p-2").second)["runId"], 2002);
  EXPECT_EQ(plan("spaceId=7&pipelineId=p-1").first, 401);
  EXPECT_EQ(plan(std::string("token=") + kTestToken + "&spaceId=0&pipelineId=p").first, 400);
  EXPECT_EQ(plan(creds).first, 400);
  // Only p-1 and p-2 opened runs; the three refused requests left nothing.
  EXPECT_EQ(watchRuns(*service).size(), 2u);
}

TEST_F(WatchRunEndpoints, ScriptedAnswersThroughTheControlEndpoint) {
  // The first answer serves exactly two requests. The second has a count of 0, which sets no
  // limit, and no status, which means 200.
  auto r = http->Post("/_local/test-plan",
                      R"({"answers":[{"status":503,"body":"busy","contentType":"text/plain",
                                      "count":2},
                                     {"body":{"selective":true,"runId":"r-7","tests":[]},
                                      "count":0}]})",
                      "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(plan(creds + "&pipelineId=p").first, 503);
  EXPECT_EQ(plan(creds + "&pipelineId=p").first, 503);
  // Two rounds, to show that the first request does not use up the answer with count 0.
  for (int i = 0; i < 2; ++i) {
    auto [status, body] = plan("");  // scripted answers skip the checks
    EXPECT_EQ(status, 200);
    EXPECT_EQ(json::parse(body)["runId"], "r-7");
  }
  EXPECT_EQ(watchRuns(*service)["r-7"]["source"], "test-plan");

  EXPECT_EQ(
      http->Post("/_local/test-plan", R"({"answers":[{"count":-1}]})", "application/json")->status,
      400);
  // The unlimited answer would go on hiding the default plan until deleted. The default then
  // starts at 2001, so the scripted r-7 took no number.
  ASSERT_TRUE(http->Delete("/_local/test-plan"));
  EXPECT_EQ(json::parse(plan(creds + "&pipelineId=p").second)["runId"], 2001);
}

TEST_F(WatchRunEndpoints, NewRunsAreChecked) {
  const std::string create = "/api/integrations/ci/create-run";
  const std::string start = "/api/autotests/run-start";
  const std::string token = kTestToken;
  EXPECT_EQ(post(create, R"({"token":")" + token +
                             R"(","spaceId":"7","pipelineId":"p-1",)"
                             R"("type":"gitlab"})"),
            (std::pair<int, json>{200, {{"runId", 2001}}}));
  EXPECT_EQ(post(create, R"({"token":")" + token + R"(","spaceId":"7"})").first, 400);
  EXPECT_EQ(post(create, R"({"spaceId":"7","pipelineId":"p"})").first, 401);
  EXPECT_EQ(post(start, R"({"token":")" + token + R"(","spaceId":"x"})").first, 400);
  // The space id must be text: the number 7 is refused here, while "7" passes below.
  EXPECT_EQ(post(start, R"({"token":")" + token + R"(","spaceId":7})").first, 400);
  EXPECT_EQ(post(start, "[]").first, 400);
  // 2002 follows 2001 directly, so both endpoints draw on one sequence and the refused requests in
  // between used no id.
  EXPECT_EQ(post(start, R"({"token":")" + token + R"(","spaceId":"7","title":"T"})"),
            (std::pair<int, json>{200, {{"runId", 2002}}}));
  json runs = watchRuns(*service);
  // The whole record is compared, so an extra field, such as a stored token, would fail the test.
  EXPECT_EQ(runs["2001"], (json{{"source", "create-run"},
                                {"new", true},
                                {"spaceId", "7"},
                                {"pipelineId", "p-1"},
                                {"type", "gitlab"}}));
  EXPECT_EQ(runs["2002"]["title"], "T");
  // The created run is the pipeline's run from now on.
  EXPECT_EQ(json::parse(plan(creds + "&pipelineId=p-1").second)["runId"], 2001);
}

}  // namespace
}  // namespace vexactl

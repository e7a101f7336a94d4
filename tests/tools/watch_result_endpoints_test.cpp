// The stand-in's endpoints for streamed results: what they accept and refuse, what they file
// per run, and the control switch that refuses attachment files.
#include "tests/support/local_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace vexactl {
namespace {

using nlohmann::json;

// Sends HTTP requests to the fixture's service and then reads its state snapshot to see what was
// filed. One test covers the Allure item endpoint with JSON and multipart bodies, the other the
// JUnit item endpoint with multipart forms. Both run a table of requests first, and the counts
// checked afterwards depend on how many rows were accepted, so adding an accepted row also changes
// the expected totals.
TEST_F(LocalServiceTest, AllureItemEndpointChecksAndFilesPerRun) {
  httplib::Client cli("127.0.0.1", service->port());
  const json good = {{"data", {{"uuid", "u1"}, {"name", "n"}, {"status", "failed"}}},
                     {"isNewRun", true},
                     {"pipelineId", "p9"},
                     {"runId", "r1"},
                     {"schemaVersion", 2},
                     {"system", "s"},
                     {"token", kTestToken}};
  struct Case {
    std::string label;
    std::string body;
    int status;
  };
  // Each variant differs from the good body in one field, so the status it gets can be put down to
  // that field alone.
  json noToken = good, oldSchema = good, noData = good;
  noToken.erase("token");
  oldSchema["schemaVersion"] = "2";
  noData.erase("data");
  // The good body is sent twice on purpose: a repeated uuid is filed again, not dropped.
  const std::vector<Case> cases = {
      {"accepted", good.dump(), 200},    {"again, counted twice", good.dump(), 200},
      {"no token", noToken.dump(), 401}, {"schema version as text", oldSchema.dump(), 400},
      {"no result", noData.dump(), 400}, {"not JSON", "{", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = cli.Post("/api/autotests/allure-report-item", c.body, "application/json");
    // A failed connection gives an empty result, which the next line would dereference, so the
    // test has to stop here.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }

  httplib::MultipartFormDataItems form = {{"payload", good.dump(), "", ""},
                                          {"attachments", "shot", "shot.png", "image/png"}};
  auto multipart = cli.Post("/api/autotests/allure-report-item", form);
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 200);

  // The form posted after this is the one just accepted, so the 422 comes from the switch and not
  // from the form.
  auto refuse = cli.Post("/_local/streaming", R"({"refuseAttachments":true})", "application/json");
  ASSERT_TRUE(refuse);
  EXPECT_EQ(refuse->status, 200);
  auto refused = cli.Post("/api/autotests/allure-report-item", form);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 422);
  EXPECT_EQ(cli.Post("/_local/streaming", R"({"refuseAttachments":1})", "application/json")->status,
            400);

  json state = service->stateSnapshot()["streaming"];
  EXPECT_EQ(state["refuseAttachments"], true);
  const json& run = state["runs"]["r1"];
  // Two accepted JSON posts and one accepted multipart post make 3; the post refused with 422 adds
  // nothing.
  EXPECT_EQ(run["deliveries"]["u1"], 3);
  ASSERT_EQ(run["results"].size(), 3u);
  EXPECT_EQ(run["results"][2]["delivery"], "multipart");
  // The size is the length of the part's content, and "shot" is 4 bytes.
  EXPECT_EQ(run["results"][2]["attachments"], json::array({{{"name", "shot.png"}, {"size", 4}}}));
}

TEST_F(LocalServiceTest, JUnitItemEndpointNeedsFileTokenAndRun) {
  httplib::Client cli("127.0.0.1", service->port());
  const std::string report = "<testsuite><testcase/><testcase/></testsuite>";
  struct Case {
    std::string label;
    httplib::MultipartFormDataItems form;
    int status;
  };
  const std::vector<Case> cases = {
      {"accepted",
       {{"file", report, "TEST-a.xml", "application/octet-stream"},
        {"token", kTestToken, "", ""},
        {"runId", "r2", "", ""},
        {"isNewRun", "true", "", ""}},
       200},
      {"no file", {{"token", kTestToken, "", ""}, {"runId", "r2", "", ""}}, 400},
      {"no token", {{"file", report, "TEST-a.xml", ""}, {"runId", "r2", "", ""}}, 401},
      {"no run", {{"file", report, "TEST-a.xml", ""}, {"token", kTestToken, "", ""}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = cli.Post("/api/autotests/junit-report-item", c.form);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
  json junit = service->stateSnapshot()["streaming"]["runs"]["r2"]["junit"];
  // The rows without a file or a token also name r2, so a refused request that was filed anyway
  // would make this more than 1.
  ASSERT_EQ(junit.size(), 1u);
  EXPECT_EQ(junit[0]["file"], "TEST-a.xml");
  EXPECT_EQ(junit[0]["testcases"], 2);
  // Form fields arrive as text, hence the string "true" and not a boolean.
  EXPECT_EQ(junit[0]["isNewRun"], "true");
}

}  // namespace
}  // namespace vexactl

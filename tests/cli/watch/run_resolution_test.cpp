// Run resolution against the in-process stand-in: each rule with the requests it makes and
// the lines it prints, the fallbacks around a failing test plan, the request bodies of
// create-run and run-start, and the answers that carry no usable run id.
#include "cli/watch/test_plan.h"
#include "cli/watch/watch_run.h"
#include "tests/cli/watch/watch_test_support.h"
#include "tools/local-service/watch_run_endpoints.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexactl {
namespace {

using testing::ScopedEnv;

// Asks establishRun for a run under different options and service answers, then compares the run
// it returns, the number of requests to each of three endpoints, and the text it printed. The
// order that emerges is an explicit run, then the test plan, then a handed-down run, then a newly
// created one; run-start is used when there is no pipeline. The last tests call createRunFromCI,
// startRunShell and fetchTestPlan directly to check answer parsing, retries and token masking.
// Request counts and printed text accumulate within a test.
constexpr const char* kPlan = "/api/integrations/ci/test-plan";
constexpr const char* kCreate = "/api/integrations/ci/create-run";
constexpr const char* kStart = "/api/autotests/run-start";

class WatchEstablishRun : public testing_watch::WatchServiceTest {
 protected:
  // Adds the CI type, which create-run sends as "type".
  watchOptions options() {
    watchOptions o = WatchServiceTest::options();
    o.ciType = "gitlab";
    return o;
  }
  // Requests made so far to the test plan, create-run and run-start.
  std::vector<std::size_t> counts() {
    // The triples in the tests read in this order: plan, create-run, run-start.
    return {service->requestsFor(kPlan).size(), service->requestsFor(kCreate).size(),
            service->requestsFor(kStart).size()};
  }
  // A count of 0 sets no limit, so each plan request fails; 1 would fail only the first.
  void failPlan(int count) { setTestPlanAnswers(*service, {{404, "gone", "text/plain", count}}); }
  // ASSERT_TRUE leaves only this helper, not the calling test, which goes on to its own checks. An
  // empty plan means that no plan file is expected.
  void expectRun(const Result<watchRun>& r, const std::string& id, bool isNew,
                 const std::string& plan = "") {
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->runID, id);
    EXPECT_EQ(r->isNewRun, isNew);
    EXPECT_EQ(r->planPath, plan);
  }

  // Points the plan file into the scratch directory, so a plan written by a test stays out of the
  // working directory.
  ScopedEnv planPath_{{{"ALLURE_TESTPLAN_PATH", dir.file("testplan.json")}}};
  const std::string unavailable =
      "vexactl: test plan unavailable (fetch test plan: HTTP 404: gone)";
};

TEST_F(WatchEstablishRun, ExplicitRunSendsNothing) {
  auto o = options();
  o.runID = "555";
  o.testRunID = "77";
  // The explicit run wins over both the pipeline and the handed-down run 77, and it is not a new
  // run.
  expectRun(establishRun(*client, diag, o), "555", false);
  EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 0, 0}));
  EXPECT_EQ(diag.str(), "");
}

TEST_F(WatchEstablishRun, PlanRunWinsOverHandedDownRun) {
  auto o = options();
  o.testRunID = "77";
  // The plan request succeeds, so its run is taken and 77 is ignored.
  expectRun(establishRun(*client, diag, o), "2001", true);  // the stand-in's default plan
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 0, 0}));
  EXPECT_EQ(diag.str(), "");
}

TEST_F(WatchEstablishRun, FailedPlanUsesHandedDownRun) {
  failPlan(0);
  auto o = options();
  o.testRunID = "77";
  expectRun(establishRun(*client, diag, o), "77", true);
  // One request only: a 404 is not retried, and with 77 at hand no run has to be created.
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 0, 0}));
  EXPECT_EQ(diag.str(), unavailable + "; streaming into run 77 from VEXA_TEST_RUN_ID\n");
}

TEST_F(WatchEstablishRun, PlanFailingTwiceAroundACreatedRun) {
  failPlan(0);
  auto o = options();
  o.conn.branch = "main";
  o.conn.ciProjectID = "cp-3";
  o.conn.system = "ci.example";  // not part of create-run
  o.ciType = "github";
  expectRun(establishRun(*client, diag, o), "2001", true);
  // The plan is asked for once more after create-run. That failure is not fatal: the created run
  // is kept, without a plan file.
  EXPECT_EQ(counts(), (std::vector<std::size_t>{2, 1, 0}));
  // Only the first plan failure is reported; the second prints nothing.
  EXPECT_EQ(diag.str(), unavailable + "; creating a run for this pipeline\n");
  auto create = service->requestsFor(kCreate);
  // The members are in alphabetical order, and the system set above must not appear.
  EXPECT_EQ(create[0].body,
            std::string(R"({"branch":"main","ciProjectId":"cp-3","pipelineId":"p-1",)"
                        R"("spaceId":"7","token":")") +
                kTestToken + R"(","type":"github"})");
  EXPECT_EQ(create[0].header("Content-Type"), "application/json");
  EXPECT_EQ(watchRuns(*service)["2001"]["source"], "create-run");
}

TEST_F(WatchEstablishRun, SecondPlanKeepsItsFlagAndTakesTheCreatedId) {
  // The second plan brings no run id of its own, so the id comes from create-run, while the plan
  // supplies the new-run flag, false here, and the file path.
  setTestPlanAnswers(*service, {{404, "gone", "text/plain", 1},
                                {200, R"({"selective":true,"tests":[{"id":"A-1"}]})"}});
  expectRun(establishRun(*client, diag, options()), "2001", false, dir.file("testplan.json"));
  EXPECT_EQ(counts(), (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_EQ(diag.str(),
            unavailable + "; creating a run for this pipeline\n" +
                "vexactl: test plan: 1 test(s) from tests[], addressed by allureId -> " +
                dir.file("testplan.json") + "\n");
}

TEST_F(WatchEstablishRun, UnwritablePlanCountsAsUnavailable) {
  // Replaces the fixture's path until the end of this test with one whose directory does not
  // exist.
  ScopedEnv planPath({{"ALLURE_TESTPLAN_PATH", dir.file("missing/testplan.json")}});
  setTestPlanAnswers(*service, {{200, R"({"runId":9,"tests":[{"id":1}]})", "application/json", 0}});
  // The plan named run 9, but since its file could not be written the whole plan is set aside and
  // the created run is used.
  expectRun(establishRun(*client, diag, options()), "2001", true);
  EXPECT_EQ(counts(), (std::vector<std::size_t>{2, 1, 0}));
  // The system's reason stands between the two checked ends and is left open.
  EXPECT_TRUE(diag.str().starts_with("vexactl: test plan unavailable (write " +
                                     dir.file("missing/testplan.json") + ": "))
      << diag.str();
  EXPECT_TRUE(diag.str().ends_with("); creating a run for this pipeline\n")) << diag.str();
  // The missing parent directory is not created for the plan.
  EXPECT_FALSE(dir.exists("missing"));
}

TEST_F(WatchEstablishRun, FailedCreateRunAfterFailedPlan) {
  failPlan(0);
  // Answered with 200 but without a usable id, which must count as a failure.
  service->addFault({.path = kCreate, .count = 1, .status = 200, .body = R"({"runId":null})"});
  auto r = establishRun(*client, diag, options());
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      R"(create-run failed after test-plan error: create-run returned no runId (body: {"runId":null}))");
  // Nothing follows the failed create-run: no second plan request and no attempt at run-start.
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1, 0}));
}

TEST_F(WatchEstablishRun, WithoutPipeline) {
  auto o = options();
  // Without a pipeline id neither the plan nor create-run is asked, so the handed-down run is used
  // at once.
  o.conn.pipelineID = "";
  o.testRunID = "77";
  expectRun(establishRun(*client, diag, o), "77", true);
  EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 0, 0}));

  // With no handed-down run either, run-start is the only way left.
  o.testRunID = "";
  o.conn.system = "ci.example";
  o.title = "Nightly <all>";
  // A fault with status 200 serves as a scripted answer, used up by one request.
  service->addFault({.path = kStart, .count = 1, .status = 200, .body = R"({"runId":17})"});
  expectRun(establishRun(*client, diag, o), "17", true);
  EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 0, 1}));
  EXPECT_EQ(service->requestsFor(kStart)[0].body,
            std::string(R"({"spaceId":"7","system":"ci.example","title":"Nightly \u003call\u003e",)"
                        R"("token":")") +
                kTestToken + "\"}");
  EXPECT_EQ(diag.str(), "");

  // Without a scripted answer the stand-in starts a shell of its own.
  expectRun(establishRun(*client, diag, o), "2001", true);
  EXPECT_EQ(watchRuns(*service)["2001"]["title"], "Nightly <all>");
}

TEST_F(WatchEstablishRun, RunIdAnswers) {
  struct Case {
    std::string name;
    int status;
    // An empty wantErr marks a case that must succeed with want.
    std::string body, want, wantErr;
  };
  // The id is kept as written: 1.50 stays "1.50" and " 5 " keeps its spaces, while the member name
  // matches without regard to case. Error texts quote the body with its outer whitespace trimmed,
  // as the null case shows.
  const std::vector<Case> cases = {
      {"number", 200, R"({"runId":17})", "17", ""},
      {"string kept untrimmed", 200, R"({"runId":" 5 ","other":1})", " 5 ", ""},
      {"decimal literal", 200, R"({"RUNID":1.50})", "1.50", ""},
      {"null", 200, " {\"runId\":null}\n", "", "returned no runId (body: {\"runId\":null})"},
      {"absent", 200, "{}", "", "returned no runId (body: {})"},
      {"boolean", 200, R"({"runId":false})", "", R"(returned no runId (body: {"runId":false}))"},
      {"empty string", 200, R"({"runId":""})", "", R"(returned no runId (body: {"runId":""}))"},
      {"body null", 200, "null", "", "returned no runId (body: null)"},
      {"array", 200, "[1]", "", "response: RUN response must be an object, got an array"},
      {"empty body", 200, "", "",
       "response: the service's answer was empty where JSON was expected; check the base URL"},
      {"not JSON", 200, "<html>", "",
       "response: the answer begins with \"<\" and looks like an HTML page, not JSON"},
      {"refused", 403, "denied", "", "HTTP 403: denied"},
  };
  // Both endpoints must read answers alike, so one table serves both and only the wording around
  // the error differs.
  for (const char* path : {kCreate, kStart}) {
    const bool create = std::string(path) == kCreate;
    const std::string name = create ? "create-run" : "run-start";
    for (const auto& c : cases) {
      SCOPED_TRACE(name + ": " + c.name);
      service->addFault({.path = path, .count = 1, .status = c.status, .body = c.body});
      auto id = create ? createRunFromCI(*client, options()) : startRunShell(*client, options());
      if (c.wantErr.empty()) {
        ASSERT_TRUE(id) << id.error().message();
        EXPECT_EQ(*id, c.want);
        continue;
      }
      ASSERT_FALSE(id);
      std::string want = c.wantErr;
      // RUN in the table stands for the endpoint's name, and 3 is its length. For run-start the
      // array case becomes "parse run-start response: run-start response must be an object, got an
      // array".
      if (auto at = want.find("RUN"); at != std::string::npos) want.replace(at, 3, name);
      if (want.starts_with("returned")) {
        want = name + " " + want;
      } else if (want.starts_with("response")) {
        want = "parse " + name + " " + want;
      } else {
        // A refused call has its own prefix for each endpoint: "call create-run: HTTP 403: denied"
        // against "run-start: HTTP 403: denied".
        want = (create ? "call create-run: " : "run-start: ") + want;
      }
      // Only the beginning is compared, which lets a message carry further detail.
      EXPECT_TRUE(id.error().message().starts_with(want)) << id.error().message();
    }
  }
}

TEST_F(WatchEstablishRun, TransportFailuresRetriedOnlyForThePlan) {
  // Three drops are prepared though one request is expected, so a retry would fail as well and
  // show up in the count.
  service->addFault({.path = kCreate, .count = 3, .drop = true});
  auto id = createRunFromCI(*client, options());
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().message().starts_with("call create-run: request failed: "))
      << id.error().message();
  EXPECT_EQ(service->requestsFor(kCreate).size(), 1u);
  // Two of the drops are still unused; they are removed before the plan is tried.
  service->clearFaults();

  // Two dropped requests and a third that is answered make the three counted below.
  service->addFault({.path = kPlan, .count = 2, .drop = true});
  expectRun(fetchTestPlan(*client, diag, options()), "2001", true);
  EXPECT_EQ(service->requestsFor(kPlan).size(), 3u);
}

TEST_F(WatchEstablishRun, TokenInAnEchoedAnswerIsHidden) {
  // The answer lacks a runId, so the error quotes the body, and with it the token that the service
  // sent back.
  service->addFault({.path = kStart,
                     .count = 1,
                     .status = 200,
                     .body = std::string(R"({"token":")") + kTestToken + "\"}"});
  auto o = options();
  auto id = startRunShell(*client, o);
  ASSERT_FALSE(id);
  // The token's value is replaced by asterisks while the rest of the body stays readable.
  EXPECT_EQ(id.error().message(), R"(run-start returned no runId (body: {"token":"***"}))");
}

}  // namespace
}  // namespace vexactl

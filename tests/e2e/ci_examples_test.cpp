// The CI set-ups in examples/ci cannot rot: every step of theirs that calls vexactl is taken
// out of the file as the CI system would read it and run with sh against the stand-in, with
// the provider's own variables set, and must do its job (a report sent, the gate asked, the
// ids checked) with the exit status the example promises.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/network_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

namespace vexactl {
namespace {

using Env = std::map<std::string, std::string>;

// The recorded mocha suite the watch step streams: one delivery per result file.
constexpr std::size_t kSampleResults = 5;

// The shell commands of `text` that call vexactl: a GitLab script item ("- vexactl ..."), a
// GitHub Actions step ("run: vexactl ..."), or a Jenkins step (sh 'vexactl ...').
std::vector<std::string> vexactlSteps(const std::string& text) {
  static const std::regex kStep(R"(^\s*(?:- |run: |sh ')(vexactl [^\n]*?)'?\s*$)");
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kStep)) out.push_back(m[1]);
  }
  return out;
}

std::string subcommandOf(const std::string& step) {
  std::istringstream in(step);
  std::string program, sub;
  in >> program >> sub;
  return sub;
}

TEST(CIExamplesE2E, EveryVexactlStepRunsAgainstTheStandIn) {
  struct Case {
    std::string file;
    Env provider;  // what the CI system itself sets
    std::string pipeline;
  };
  const std::vector<Case> cases = {
      {"gitlab-ci.yml",
       {{"CI_PIPELINE_ID", "4711"}, {"CI_COMMIT_REF_NAME", "main"}, {"CI_COMMIT_SHA", "abc123"}},
       "4711"},
      {"github-actions.yml",
       {{"GITHUB_RUN_ID", "9001"}, {"GITHUB_REF_NAME", "main"}, {"GITHUB_SHA", "abc123"}},
       "9001"},
      {"Jenkinsfile",
       {{"JOB_NAME", "shop"}, {"BUILD_NUMBER", "17"}, {"GIT_BRANCH", "main"}},
       "shop#17"},
  };
  const std::string bin = std::filesystem::path(VEXACTL_BIN).parent_path().string();
  const std::string examples = std::string(VEXACTL_SOURCE_DIR) + "/examples";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    LocalService service;
    ScratchDir work;
    // The project the job checks out: test sources, and a report another tool wrote.
    work.write("src/test/test_cart.py",
               testing::readWholeFile(examples + "/sources/python/tests/test_cart.py"));
    work.write("e2e/build/test-results/TEST-e2e.xml",
               "<testsuite name=\"e2e\"><testcase name=\"checkout\"/></testsuite>\n");

    Env env =
        service.env({{"VEXA_SPACE_ID", "7"},
                     {"TEST_COMMAND", "sh " + examples + "/watch/replay-allure.sh test-results 0"},
                     {"RESULTS_DIR", "test-results"},
                     {"E2E_REPORT", "e2e/build/test-results"}});
    env.erase("VEXA_TOKEN");
    env["VEXA_CI_TOKEN"] = kTestToken;  // the variable the examples ask for
    for (const auto& [k, v] : c.provider) env[k] = v;
    // GitHub Actions names the step's summary file itself; the other set-ups name theirs.
    const std::string summary = c.file == "github-actions.yml" ? work.file("step-summary.md")
                                                               : work.file("vexa-summary.md");
    if (c.file == "github-actions.yml") env["GITHUB_STEP_SUMMARY"] = summary;
    env = cleanEnvironment(work.path(), env);
    env["PATH"] = bin + ":" + env["PATH"];

    const auto steps = vexactlSteps(testing::readWholeFile(examples + "/ci/" + c.file));
    std::vector<std::string> subcommands;
    for (const auto& s : steps) subcommands.push_back(subcommandOf(s));
    ASSERT_EQ(subcommands, (std::vector<std::string>{"watch", "upload", "gate", "sync-ids"}));

    for (std::string step : steps) {
      SCOPED_TRACE(step);
      auto r = runProcess({"/bin/sh", "-c", step}, env, std::nullopt, work.path());
      const std::string sub = subcommandOf(step);
      if (sub == "sync-ids") {
        // A check: 3 names the tests that still lack an id; anything else is a broken step.
        EXPECT_TRUE(r.status == 0 || r.status == 3) << r.status << r.out << r.err;
      } else {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
      }
    }
    // The streamed run, the upload and the verdict each left a section in the summary.
    const std::string written = testing::readWholeFile(summary);
    for (const char* section : {"run", "Accepted by Vexa", "Vexa quality gate"}) {
      EXPECT_NE(written.find(section), std::string::npos) << section << "\n" << written;
    }
    EXPECT_EQ(service->requestsFor("/api/autotests/allure-report-item").size(), kSampleResults);
    EXPECT_EQ(service->requestsFor("/api/autotests/report").size(), 1u);
    EXPECT_EQ(service->requestsFor("/api/integrations/ci/quality-gate-check").size(), 1u);
    EXPECT_EQ(service->requestsFor("/api/autotests/sync-ids").size(), 1u);
    for (const auto& req : service->requestsFor("/api/autotests/report")) {
      ASSERT_NE(req.part("token"), nullptr);
      EXPECT_EQ(req.part("token")->content, kTestToken);
      if (!c.pipeline.empty()) {
        ASSERT_NE(req.part("pipelineId"), nullptr);
        EXPECT_EQ(req.part("pipelineId")->content, c.pipeline);
      }
    }
  }
}

}  // namespace
}  // namespace vexactl

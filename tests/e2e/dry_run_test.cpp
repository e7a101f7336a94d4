// `upload --dry-run` and `run --dry-run` as a new user tries them: the listing names every
// entry with its size, the detected type, the CI context and the form fields, hides the
// token, and nothing at all reaches the service.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"

#include <gtest/gtest.h>

#include <regex>

namespace vexactl {
namespace {

using Env = std::map<std::string, std::string>;

class DryRunE2E : public LocalServiceTest {
 protected:
  Env env() { return service.env({{"VEXA_SPACE_ID", "12"}, {"CI_PIPELINE_ID", "ci-9"}}); }
  bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(DryRunE2E, UploadListsEntriesAndSendsNothing) {
  ScratchDir dir;
  dir.write("proj/.env", "SECRET=1\n");
  dir.write("proj/.git/HEAD", "ref: refs/heads/main\n");
  dir.write("proj/results/TEST-a.xml", "<testsuite><testcase name=\"ok\"/></testsuite>\n");
  auto r = runVexactl({"upload", dir.file("proj"), "--dry-run", "--title", "Night"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(service->requests().empty());
  const std::string& out = r.out;
  EXPECT_TRUE(out.starts_with("Dry run: nothing is sent.\nRequest: POST " + service->baseURL() +
                              "/api/autotests/report\n"))
      << out;
  EXPECT_TRUE(contains(out, "(type junit, detected from the file names)")) << out;
  EXPECT_TRUE(contains(out, "Archive: 3 entries, ")) << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex(R"(\n +9  \.env  \(hidden file: is it meant to be uploaded\?\)\n)")))
      << out;
  EXPECT_TRUE(contains(out, "  .git/HEAD  (hidden file")) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n +45  results/TEST-a\.xml\n)"))) << out;
  EXPECT_TRUE(contains(out,
                       "CI context:\n  pipeline id: ci-9\n  branch: (none)\n"
                       "  source key: (none)\n  correlation id: (none)\nForm fields:\n"))
      << out;
  EXPECT_TRUE(contains(out,
                       "  type: junit\n  token: *** (21 characters)\n  spaceId: 12\n"
                       "  pipelineId: ci-9\n  title: Night\n"))
      << out;
  EXPECT_FALSE(contains(out, kTestToken)) << out;
  EXPECT_TRUE(contains(out, "Request body: ")) << out;
}

TEST_F(DryRunE2E, ArchiveContextAndForcedTypeAreShown) {
  ScratchDir dir;
  dir.write("allure/a-result.json", R"({"status":"passed"})");
  dir.write("allure/vexa-reporting.properties", "pipelineId=from-archive\n");
  auto r = runVexactl({"upload", dir.file("allure"), "--dry-run", "--type", "ALLURE"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "(type allure, as --type says)")) << r.out;
  EXPECT_TRUE(contains(
      r.out, "  pipeline id: from-archive (from the report's vexa-reporting.properties)\n"))
      << r.out;
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(DryRunE2E, RunRunsTheTestsListsTheReportAndKeepsTheirStatus) {
  ScratchDir dir;
  const std::string report = dir.file("out/TEST-r.xml");
  auto r = runVexactl(
      {"run", "--dry-run", "--result", dir.file("out"), "--", "sh", "-c",
       "mkdir -p '" + dir.file("out") + "' && echo '<testsuite/>' > '" + report + "'; exit 3"},
      env());
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_TRUE(contains(r.out, "Dry run: nothing is sent.\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "  TEST-r.xml\n")) << r.out;
  EXPECT_TRUE(service->requests().empty());
}

// The help shows the forms the arguments take and the one rule the type follows; the rule is
// the one the dry run reports: names decide, not what the files hold.
TEST_F(DryRunE2E, HelpAndDryRunDescribeTheTypeTheSameWay) {
  auto help = runVexactl({"upload", "--help"}, env());
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Uploads a test report to POST {base}/api/autotests/report.\n"))
      << help.out;
  EXPECT_TRUE(contains(help.out,
                       "Usage:\n  vexactl upload [file-or-directory] [flags]\n\nExamples:\n"
                       "  vexactl upload build/test-results/TEST-CartTest.xml   # one JUnit "
                       "file\n"))
      << help.out;
  EXPECT_TRUE(contains(help.out,
                       "  The type follows the file names: *-result.json is Allure, *.xml "
                       "is JUnit; both together\n  need --type.\n\nFlags:\n"))
      << help.out;

  ScratchDir dir;
  // JSON content under a JUnit name, and a pattern beside a plain path, as the examples show.
  dir.write("build/a/TEST-a.xml", R"({"status":"passed"})");
  dir.write("build/b/TEST-b.xml", "<testsuite/>\n");
  dir.write("extra.xml", "<testsuite/>\n");
  auto r = runVexactl(
      {"upload", dir.file("build") + "/**/TEST-*.xml", dir.file("extra.xml"), "--dry-run"}, env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "(type junit, detected from the file names)")) << r.out;
  EXPECT_TRUE(contains(r.out, "Archive: 3 entries, ")) << r.out;
  EXPECT_TRUE(service->requests().empty());
}

}  // namespace
}  // namespace vexactl

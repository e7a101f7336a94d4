// `upload`, `run` and `report` run as a CI job runs them, against the stand-in service: what
// the service receives and counts, what the user sees, the exit statuses, and the inputs that
// must fail before anything is sent (or must not hang at all).
#include "platform/formats/zip.h"
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace vexactl {
namespace {

using Env = std::map<std::string, std::string>;

// Three test cases of which one has a failure, so the service is expected to count 2 passed and 1
// failed. The passing ones are written both as a self-closing and as an empty element. The final
// line end matters too: RunPassesOnTheTestStatus puts a heredoc terminator right after this text.
const char* kJUnit =
    "<testsuite name=\"s\" tests=\"3\">\n"
    "  <testcase name=\"ok\"/>\n"
    "  <testcase name=\"bad\"><failure message=\"boom\"/></testcase>\n"
    "  <testcase name=\"fine\"></testcase>\n"
    "</testsuite>\n";

class UploadE2E : public LocalServiceTest {
 protected:
  Env env(const Env& extra = {}) { return service.spaceEnv(extra); }
  std::vector<vexalocal::RecordedRequest> uploads() {
    return service->requestsFor("/api/autotests/report");
  }
  nlohmann::json resultsFor(const std::string& pipeline) {
    std::lock_guard lock(service->mutex());
    return service->state("results").value(pipeline, nlohmann::json());
  }
};

TEST_F(UploadE2E, DirectoryIsFiledAndCounted) {
  ScratchDir dir;
  dir.write("results/TEST-s.xml", kJUnit);
  // A file that is not a report must not disturb the detection of the type, which is still
  // expected to be junit.
  dir.write("results/attachments/log.txt", "log");
  auto r = runVexactl({"upload", dir.file("results"), "--pipeline-id", "p-77", "--title", "Night"},
                      env());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Report accepted: runId=1001\n");
  EXPECT_EQ(r.err, "");
  auto reqs = uploads();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("User-Agent"), "vexactl");
  // Stops the test if the part is missing, since the next line dereferences the pointer.
  ASSERT_NE(reqs[0].part("file"), nullptr);
  EXPECT_EQ(reqs[0].part("file")->filename, "report.zip");
  EXPECT_EQ(reqs[0].part("type")->content, "junit");
  EXPECT_EQ(reqs[0].part("token")->content, kTestToken);
  EXPECT_EQ(reqs[0].part("title")->content, "Night");
  EXPECT_EQ(resultsFor("p-77"), (nlohmann::json{{"passed", 2}, {"failed", 1}}));
  // The failed testcase now blocks the pipeline's quality gate.
  auto gate = runVexactl({"gate", "--pipeline-id", "p-77"}, env());
  // A blocked gate is status 1, distinct from the 2 used for commands that fail.
  EXPECT_EQ(gate.status, 1) << gate.out << gate.err;
}

// Neither the pipeline nor the branch is given on the command line; both have to come from the
// properties file inside the results. "broken" counts as failed and the container is not counted,
// hence 1 and 1.
TEST_F(UploadE2E, ArchiveContextNamesThePipeline) {
  ScratchDir dir;
  dir.write("allure/a-result.json", R"({"status":"passed"})");
  dir.write("allure/b-result.json", R"({"status":"broken"})");
  dir.write("allure/c-container.json", "{}");
  dir.write("allure/vexa-reporting.properties", "pipelineId=from-archive\nbranch=main\n");
  // A CI provider's own variable loses to the archive.
  auto r = runVexactl({"upload", dir.file("allure")}, env({{"CI_PIPELINE_ID", "ci-1"}}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Report accepted: runId=1001\n");
  EXPECT_EQ(resultsFor("from-archive"), (nlohmann::json{{"passed", 1}, {"failed", 1}}));
  auto reqs = uploads();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].part("branch")->content, "main");
  EXPECT_EQ(reqs[0].part("type")->content, "allure");
}

TEST_F(UploadE2E, FailuresEndWithOneLineAndStatusTwo) {
  ScratchDir dir;
  dir.write("mixed/a-result.json", "{}");
  dir.write("mixed/b.xml", "<x/>");
  dir.write("ok/TEST-a.xml", kJUnit);
  // Over the limit by its size alone; sparse, so nothing is written to disk.
  std::filesystem::resize_file(dir.write("big.zip", ""), 50000001);
  struct Case {
    std::string label;
    std::vector<std::string> args;
    Env extra;
    // Three queued answers match the client's three attempts, so a fourth attempt would get
    // through and the case would no longer fail.
    int faults;  // 503 answers queued
    std::string err;
    std::size_t requests;
  };
  // The size that is refused is 50,000,001 bytes, one more than fifty million, so the limit counts
  // a megabyte as a million bytes. An empty VEXA_SPACE_ID replaces the default 12 and is treated
  // as no space at all.
  const std::vector<Case> cases = {
      {"both kinds",
       {"upload", dir.file("mixed")},
       {},
       0,
       "vexactl: upload failed: report contains both Allure results and XML files; set --type "
       "explicitly\n",
       0},
      {"over the limit",
       {"upload", dir.file("big.zip")},
       {},
       0,
       "vexactl: upload failed: upload payload exceeds the 50 MB limit\n",
       0},
      {"no space",
       {"upload", dir.file("ok")},
       {{"VEXA_SPACE_ID", ""}},
       0,
       "vexactl: upload failed: space is required\n",
       0},
      {"no argument", {"upload"}, {}, 0, "vexactl: accepts 1 arg(s), received 0\n", 0},
      {"service unavailable",
       {"upload", dir.file("ok")},
       {},
       3,
       "vexactl: upload failed: request failed: HTTP 503\n",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Makes the request count belong to the current case alone; for the cases that expect 0 it
    // shows that the check came before any sending.
    service->clearRequests();
    if (c.faults > 0) {
      service->addFault({"/api/autotests/report", c.faults, 503, "unavailable", {}, false});
    }
    auto r = runVexactl(c.args, env(c.extra));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(uploads().size(), c.requests);
  }
}

TEST_F(UploadE2E, SpecialFilesNeverHangTheUpload) {
  ScratchDir dir;
  dir.write("results/TEST-a.xml", kJUnit);
  // Both special files end in .xml, so they look like reports by name and only their file type can
  // rule them out.
  ASSERT_EQ(::mkfifo(dir.file("results/pipe.xml").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.file("results/zero.xml").c_str()), 0);
  // Nothing ever writes to the FIFO and /dev/zero never ends: either would hang a reader.
  auto r =
      runProcess({VEXACTL_BIN, "upload", dir.file("results")}, cleanEnvironment(dir.path(), env()),
                 std::nullopt, "", std::chrono::seconds(30));
  // The special files are passed over without an error, and the 30-second limit on the process
  // turns a hang into a failed test.
  EXPECT_EQ(r.status, 0) << r.err;
  auto reqs = uploads();
  ASSERT_EQ(reqs.size(), 1u);
  auto zip = vexactl::platform::ZipReader::open(reqs[0].part("file")->content);
  ASSERT_TRUE(zip);
  // The archive is opened from the bytes the service received, so this checks what was really
  // sent: the one regular file.
  ASSERT_EQ((*zip)->entries().size(), 1u);
  EXPECT_EQ((*zip)->entries()[0].name, "TEST-a.xml");
}

TEST_F(UploadE2E, RunPassesOnTheTestStatus) {
  ScratchDir dir;
  // The test command prints, writes its report and fails; its output comes first, unbuffered.
  std::string script = "echo child output; mkdir -p \"$0\" && cat > \"$0/TEST-r.xml\" <<'EOF'\n" +
                       std::string(kJUnit) + "EOF\nexit 3";
  // With sh -c the argument after the script becomes $0, which is how the script learns the output
  // directory without quoting it into its text. The quoted 'EOF' stops the shell from expanding
  // anything in the XML.
  auto r = runVexactl({"run", "--result", dir.file("out"), "--pipeline-id", "run-1", "--", "sh",
                       "-c", script, dir.file("out")},
                      env());
  // The tests' own status is passed on even though the upload succeeded.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "child output\nReport accepted: runId=1001\n");
  EXPECT_EQ(r.err, "vexactl: tests failed: exit status 3\n");
  EXPECT_EQ(resultsFor("run-1"), (nlohmann::json{{"passed", 2}, {"failed", 1}}));

  // The report written by the first run is still in the directory, so it is uploaded again as run
  // 1002 although the command never started. The status is 2 here because there is no test status
  // to pass on.
  auto missing =
      runVexactl({"run", "--result", dir.file("out"), "--", "vexactl-e2e-no-such-tool"}, env());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "Report accepted: runId=1002\n");
  EXPECT_EQ(missing.err,
            "vexactl: cannot run tests: exec: \"vexactl-e2e-no-such-tool\": executable file not "
            "found in $PATH\n");
}

TEST_F(UploadE2E, LegacyReportPostsOnce) {
  ScratchDir dir;
  dir.write("build/results/TEST-a.xml", kJUnit);
  std::string url = service->baseURL() + "/legacy/report";
  // The environment adds nothing: URL, space, token and directory are all positional arguments.
  auto r = runVexactl({"report", url, "42", kTestToken, dir.file("build/results")}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Response: {")) << r.out;
  auto reqs = service->requestsFor("/legacy/report");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].part("spaceId")->content, "42");
  EXPECT_EQ(reqs[0].part("type")->content, "zip");
  auto zip = vexactl::platform::ZipReader::open(reqs[0].part("file")->content);
  ASSERT_TRUE(zip);
  // Entries here keep the name of the reported directory as a prefix, whereas `upload` stores the
  // bare "TEST-a.xml".
  EXPECT_EQ((*zip)->entries().at(0).name, "results/TEST-a.xml");

  // Queued only once, so a retry would succeed; the failure and the total of two requests together
  // rule one out.
  service->addFault({"/legacy/report", 1, 500, "legacy broke", {}, false});
  auto failed = runVexactl({"report", url, "42", kTestToken, dir.file("build/results")}, {});
  // This command fails with status 1, not the 2 of `upload`, and its message quotes the body of
  // the answer instead of the HTTP status.
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "vexactl: send failed: legacy broke\n");
  EXPECT_EQ(service->requestsFor("/legacy/report").size(), 2u);  // not retried
}

}  // namespace
}  // namespace vexactl

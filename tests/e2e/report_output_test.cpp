// What gate, upload, run, sync-ids and watch leave for a pipeline, run against the stand-in:
// the job summary read back from its file, the JSON documents parsed member by member (and
// valid whatever the tests are called), soft failure for each kind of service failure and
// never for the others, and uploads of several paths and patterns.
#include "platform/formats/zip.h"
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using Env = std::map<std::string, std::string>;
using nlohmann::json;

const char* kFailingJUnit =
    "<testsuite name=\"s\" tests=\"2\">\n"
    "  <testcase name=\"ok\"/>\n"
    "  <testcase name=\"bad\"><failure message=\"boom\"/></testcase>\n"
    "</testsuite>\n";
const char* kPassingJUnit =
    "<testsuite name=\"p\" tests=\"1\"><testcase name=\"ok\"/></testsuite>\n";

// A file that cannot be opened reads as an empty string, so a missing summary shows up as a failed
// find in the caller rather than as an error here.
std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Commands run inside `dir`, which is why the tests pass relative names such as "r" or "s.md" and
// find the files through dir.file(). A test's steps share that directory and the service, so
// earlier uploads and summaries are still there for later steps.
class ReportOutputE2E : public LocalServiceTest {
 protected:
  Env env(const Env& extra = {}) { return service.spaceEnv(extra); }
  ProcResult run(std::vector<std::string> args, const Env& extra = {}) {
    return runVexactl(args, env(extra), std::nullopt, dir.path());
  }
  // Parses `out` as exactly one JSON document; a failed test otherwise.
  json document(const ProcResult& r) {
    // With exceptions off, bad input gives a discarded value. Text after the first document, such
    // as a second one, is a parse error too, which is how "exactly one" is checked.
    json doc = json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << r.out;
    // The empty check comes first because back() on an empty string is undefined.
    EXPECT_TRUE(!r.out.empty() && r.out.back() == '\n');
    return doc;
  }
  // Entry names of the report archive of upload request `i`.
  std::vector<std::string> uploadedEntries(std::size_t i = 0) {
    auto reqs = service->requestsFor("/api/autotests/report");
    std::vector<std::string> names;
    // The size test must precede the index. A missing upload is recorded as a failure and gives an
    // empty list, so the caller's comparison fails as well instead of crashing.
    if (reqs.size() <= i || reqs[i].part("file") == nullptr) {
      ADD_FAILURE() << "no upload " << i;
      return names;
    }
    auto zip = platform::ZipReader::open(reqs[i].part("file")->content);
    if (!zip) {
      ADD_FAILURE() << zip.error().message();
      return names;
    }
    // Names keep the archive's order, so callers that compare whole lists also pin the order of
    // entries.
    for (const auto& e : (*zip)->entries()) names.push_back(e.name);
    return names;
  }
  ScratchDir dir;
};

TEST_F(ReportOutputE2E, GateSummaryAndDocument) {
  dir.write("r/TEST-s.xml", kFailingJUnit);
  // The gate queries below ask about p-1, so nothing after this makes sense unless the failing
  // report was accepted.
  ASSERT_EQ(run({"upload", "r", "--pipeline-id", "p-1"}).status, 0);

  // GitHub Actions names the file; text output stays exactly as it was.
  auto text = run({"gate", "--pipeline-id", "p-1"}, {{"GITHUB_STEP_SUMMARY", dir.file("sum.md")}});
  // Status 1 is a gate that blocks; a query that could not be answered ends with 2, as the last
  // part of this test shows.
  EXPECT_EQ(text.status, 1);
  // rfind with position 0 can match only at the start, so this is a "starts with" check.
  EXPECT_EQ(text.out.rfind("Quality Gate: failed (blocking=true)\n", 0), 0u) << text.out;
  EXPECT_EQ(text.err, "");
  std::string md = readText(dir.file("sum.md"));
  EXPECT_NE(md.find("### Vexa quality gate: failed\n"), std::string::npos) << md;
  EXPECT_NE(md.find("**Blocks the pipeline.**"), std::string::npos) << md;

  // JSON replaces the lines; --summary appends a second section to the same file.
  auto r =
      run({"gate", "--pipeline-id", "p-1", "--output", "json", "--summary", dir.file("sum.md")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  json doc = document(r);
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["command"], "gate");
  EXPECT_EQ(doc["exitStatus"], 1);
  EXPECT_TRUE(doc["error"].is_null());
  EXPECT_EQ(doc["pipelineId"], "p-1");
  EXPECT_EQ(doc["status"], "failed");
  EXPECT_EQ(doc["blocking"], true);
  ASSERT_TRUE(doc["violatedCriteria"].is_array());
  EXPECT_FALSE(doc["violatedCriteria"].empty());
  EXPECT_TRUE(doc["evaluatedMetrics"].is_object());
  md = readText(dir.file("sum.md"));
  // The inner find locates the first heading and the outer one starts a character later, so only a
  // second heading satisfies it. With no heading at all, npos + 1 wraps to 0 and the search still
  // fails.
  EXPECT_NE(md.find("### Vexa quality gate", md.find("### Vexa quality gate") + 1),
            std::string::npos)
      << "appended, not replaced: " << md;

  // --summary "" turns GitHub's file off; a file that cannot be written is one warning.
  auto off = run({"gate", "--pipeline-id", "p-1", "--summary", ""},
                 {{"GITHUB_STEP_SUMMARY", dir.file("off.md")}});
  EXPECT_EQ(off.status, 1);
  // An empty --summary must win over the environment variable, so the file is not even created.
  EXPECT_FALSE(dir.exists("off.md"));
  auto bad = run({"gate", "--pipeline-id", "p-1", "--summary", dir.file("no/such/dir/s.md")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("vexactl: warning: job summary not written: ", 0), 0u) << bad.err;
  // Together with the prefix check, one newline means the whole of standard error is that single
  // warning.
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1);

  // A failed query: the document says why, the exit status is unchanged.
  service->addFault({.path = "/api/integrations/ci/quality-gate-check", .count = 3, .status = 503});
  // Three 503 answers outlast the client's retries; with fewer, a later attempt could succeed and
  // hide the failure.
  auto down = run({"gate", "--pipeline-id", "p-1", "--output", "json"});
  EXPECT_EQ(down.status, 2);
  EXPECT_EQ(down.err, "vexactl: quality gate check failed: request failed: HTTP 503\n");
  json failed = document(down);
  EXPECT_EQ(failed["exitStatus"], 2);
  EXPECT_EQ(failed["error"], "quality gate check failed: request failed: HTTP 503");
  // No verdict was received, so status is null rather than a made-up "failed" that a reader could
  // take for a real gate result.
  EXPECT_TRUE(failed["status"].is_null());
}

TEST_F(ReportOutputE2E, OutputValuesAndGateWithoutSoftFailure) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"gate", "--output", "yaml"},
       "vexactl: --output must be \"text\" or \"json\", got \"yaml\"\n"},
      {{"sync-ids", "--output", "JSON"},
       "vexactl: --output must be \"text\" or \"json\", got \"JSON\"\n"},
      {{"gate", "--soft-fail"}, "vexactl: unknown flag: --soft-fail\n"},
      {{"upload", "r", "--dry-run", "--output", "json"},
       "vexactl: --dry-run cannot be combined with --output json\n"},
  };
  for (const auto& c : cases) {
    // The trace reads two arguments, so a new row needs at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    // Usage errors leave standard output empty even in the row that asks for JSON: the arguments
    // are refused before any document is begun.
    EXPECT_EQ(r.out, "");
  }
  // VEXACTL_SOFT_FAIL never reaches the gate.
  service->addFault({.path = "/api/integrations/ci/quality-gate-check", .count = 3, .status = 503});
  // The same variable does soften the upload inside `run` in a later test, so status 2 here comes
  // from the gate ignoring it.
  auto r = run({"gate", "--pipeline-id", "p-1"}, {{"VEXACTL_SOFT_FAIL", "1"}});
  EXPECT_EQ(r.status, 2);
}

TEST_F(ReportOutputE2E, UploadOfSeveralPathsAndPatterns) {
  dir.write("a/build/test-results/test/TEST-a.xml", kFailingJUnit);
  dir.write("b/build/test-results/test/TEST-b.xml", kPassingJUnit);
  // A neighbour that the first pattern must leave out: it sits one directory deeper and does not
  // end in .xml.
  dir.write("b/build/test-results/test/binary/output.bin", "x");
  dir.write("c/target/surefire-reports/TEST-c.xml", kPassingJUnit);
  dir.write(".hidden/build/test-results/test/TEST-h.xml", kPassingJUnit);
  // A ZIP among the paths gives its members.
  dir.write("z/TEST-z.xml", kPassingJUnit);
  // Zipping from inside z stores the member as plain TEST-z.xml. The "z/" expected in the upload
  // therefore comes from the archive's name, z.zip, not from a stored directory.
  ASSERT_EQ(runProcess({"sh", "-c", "cd z && zip -q ../z.zip TEST-z.xml"},
                       cleanEnvironment(dir.path()), std::nullopt, dir.path())
                .status,
            0);

  // The pattern reaches the program unexpanded, as the "paths" member below confirms, so the
  // matching tested here is vexactl's own.
  auto r = run({"upload", "*/build/test-results/test/*.xml", "c/target/surefire-reports", "z.zip",
                "--pipeline-id", "multi", "--output", "json", "--summary", "s.md"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // With several paths, entries keep their path from the working directory, which keeps equal file
  // names from different modules apart. The .hidden report is missing because "*" does not match a
  // leading dot.
  EXPECT_EQ(uploadedEntries(),
            (std::vector<std::string>{"a/build/test-results/test/TEST-a.xml",
                                      "b/build/test-results/test/TEST-b.xml",
                                      "c/target/surefire-reports/TEST-c.xml", "z/TEST-z.xml"}));
  ASSERT_EQ(service->requestsFor("/api/autotests/report").size(), 1u);
  json doc = document(r);
  EXPECT_EQ(doc["command"], "upload");
  EXPECT_EQ(doc["exitStatus"], 0);
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  // A list of plain strings becomes a JSON array.
  EXPECT_EQ(doc["paths"],
            (json{"*/build/test-results/test/*.xml", "c/target/surefire-reports", "z.zip"}));
  EXPECT_EQ(doc["reportType"], "junit");
  EXPECT_EQ(doc["entries"], 4);
  EXPECT_EQ(doc["runId"], "1001");
  EXPECT_TRUE(doc["softFailure"].is_null());
  std::string md = readText(dir.file("s.md"));
  EXPECT_NE(md.find("Report: 4 JUnit file(s)"), std::string::npos) << md;
  EXPECT_NE(md.find("Accepted by Vexa into run **1001**."), std::string::npos) << md;

  // "**" reaches every depth but no hidden directory; one path as it is stays the one-path
  // archive.
  auto deep = run({"upload", "**/TEST-*.xml", "--pipeline-id", "deep"});
  EXPECT_EQ(deep.status, 0) << deep.err;
  EXPECT_EQ(deep.out, "Report accepted: runId=1002\n");
  // The four are TEST-a, TEST-b, TEST-c and z/TEST-z.xml. The last is the loose file this time,
  // since the pattern does not match z.zip.
  EXPECT_EQ(uploadedEntries(1).size(), 4u);
  auto one = run({"upload", "c/target/surefire-reports"});
  EXPECT_EQ(one.status, 0);
  // A single directory is the root of its archive, so the entry has no directory part, unlike the
  // same file in the first upload.
  EXPECT_EQ(uploadedEntries(2), (std::vector<std::string>{"TEST-c.xml"}));

  struct Case {
    std::vector<std::string> paths;
    std::string err;
  };
  // This result file exists for the second row below, where JUnit XML and Allure results meet in
  // one upload.
  dir.write("allure/x-result.json", R"({"status":"passed"})");
  const std::vector<Case> failing = {
      {{"c/target/surefire-reports", "nothing/*.xml"},
       "vexactl: upload failed: no files match \"nothing/*.xml\"\n"},
      {{"c/target/surefire-reports", "allure"},
       "vexactl: upload failed: report contains both Allure results and XML files; set --type "
       "explicitly\n"},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.paths.back());
    std::vector<std::string> args = {"upload"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    auto f = run(args);
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.err, c.err);
  }
  // The three are the multi, deep and single-path uploads. A path that matches nothing stops the
  // whole upload, even though the path beside it is good.
  EXPECT_EQ(service->requestsFor("/api/autotests/report").size(), 3u) << "failures send nothing";
}

TEST_F(ReportOutputE2E, SoftFailureOnlyForTheServicesOwnFailures) {
  dir.write("r/TEST-s.xml", kPassingJUnit);
  struct Case {
    std::string name;
    vexalocal::Fault fault;
    // True where --soft-fail must turn the failure into exit status 0.
    bool softened;
  };
  const std::string path = "/api/autotests/report";
  // The counts follow the retries: 503 and 429 need three faults to outlast them, while one is
  // enough for a dropped connection or another 4xx, because the upload is not sent again after
  // those.
  const std::vector<Case> cases = {
      {"5xx after the retries", {.path = path, .count = 3, .status = 503}, true},
      {"429 after the retries", {.path = path, .count = 3, .status = 429}, true},
      {"dropped connection", {.path = path, .count = 1, .drop = true}, true},
      {"401", {.path = path, .count = 1, .status = 401, .body = "bad token"}, true},
      {"403", {.path = path, .count = 1, .status = 403}, true},
      {"404", {.path = path, .count = 1, .status = 404}, true},
      {"400 is the report's fault", {.path = path, .count = 1, .status = 400}, false},
      {"422 is the report's fault", {.path = path, .count = 1, .status = 422}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault that the previous case did not use up would otherwise answer this one.
    service->clearFaults();
    service->addFault(c.fault);
    auto r = run({"upload", "r", "--soft-fail", "--output", "json"});
    json doc = document(r);
    if (c.softened) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err.rfind("vexactl: warning: upload failed: ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("(soft failure: the step passes)\n"), std::string::npos);
      EXPECT_EQ(doc["exitStatus"], 0);
      EXPECT_TRUE(doc["error"].is_null());
      // The reason moves from "error" to "softFailure", so a reader of the document can still tell
      // a softened step from a clean success.
      EXPECT_TRUE(doc["softFailure"].is_string());
    } else {
      EXPECT_EQ(r.status, 2) << r.err;
      // The shared prefix "HTTP 4" covers both hard rows, 400 and 422.
      EXPECT_EQ(r.err.rfind("vexactl: upload failed: HTTP 4", 0), 0u) << r.err;
      EXPECT_TRUE(doc["softFailure"].is_null());
    }
  }
  service->clearFaults();

  // Bad input is never softened, nor is a failing test command; the environment switch does
  // what the flag does.
  auto input = run({"upload", "missing-dir", "--soft-fail"});
  // No fault is set at this point: the directory is missing, so the failure is the caller's and
  // the flag must not hide it.
  EXPECT_EQ(input.status, 2);
  service->addFault({.path = path, .count = 3, .status = 502});
  auto tests =
      run({"run", "--result", "r", "--", "sh", "-c", "exit 3"}, {{"VEXACTL_SOFT_FAIL", "1"}});
  // The tests fail with 3 and the upload with 502. The step ends with the tests' status, and the
  // upload is still attempted although the tests failed.
  EXPECT_EQ(tests.status, 3);
  EXPECT_NE(tests.err.find("vexactl: warning: upload failed: request failed: HTTP 502"),
            std::string::npos)
      << tests.err;
  EXPECT_NE(tests.err.find("vexactl: tests failed: exit status 3\n"), std::string::npos);
  EXPECT_NE(tests.err.find("(soft failure: the step ends with the tests' exit status)\n"),
            std::string::npos)
      << tests.err;
  // The run before used up its three faults, so this one needs three of its own.
  service->addFault({.path = path, .count = 3, .status = 502});
  auto passing = run({"run", "--result", "r", "--summary", "run.md", "--soft-fail", "--", "true"});
  EXPECT_EQ(passing.status, 0) << passing.err;
  std::string md = readText(dir.file("run.md"));
  EXPECT_NE(md.find("Tests passed."), std::string::npos) << md;
  EXPECT_NE(md.find("Not sent (soft failure, the step passes): upload failed: request failed: "
                    "HTTP 502"),
            std::string::npos)
      << md;

  // sync-ids: a service that is down passes softly, a missing token does not.
  dir.write("src/test_a.py", "def test_a():\n    pass\n");
  service->addFault({.path = "/api/autotests/sync-ids", .count = 3, .status = 500});
  auto sync = run({"sync-ids", "--dir", "src", "--soft-fail"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  // The sources are read before the service is asked, so the count is printed even though the
  // service is down.
  EXPECT_EQ(sync.out, "Collected 1 test(s) from src\n");
  // This goes round run(), whose environment carries a token; here only the base URL and the space
  // are set.
  auto noToken = runVexactl({"sync-ids", "--dir", "src", "--soft-fail"},
                            {{"VEXA_API_BASE", service->baseURL()}, {"VEXA_SPACE_ID", "1"}},
                            std::nullopt, dir.path());
  EXPECT_EQ(noToken.status, 2);
}

// Hostile test titles in the sources: every document is valid JSON, and no token shows.
TEST_F(ReportOutputE2E, SyncIDsDocumentSurvivesAnyTestName) {
  // The titles cover quoting, control bytes, invalid and cut-off UTF-8, markup, a line separator,
  // JSON inside a string and the token itself.
  const std::vector<std::string> names = {
      "quote \\' inside",       "back\\\\slash",  "tab\there",       "ctl \x01\x02\x1f end",
      "bad utf8 \xff\xfe",      "cut \xe2\x82",   "<script>&amp;",   "\xe2\x80\xa8 line sep",
      "emoji \xf0\x9f\x98\x80", "json {\"a\":1}", "nul-ish \\u0000", kTestToken,
  };
  std::string src;
  for (const auto& n : names) src += "test('" + n + "', () => {});\n";
  dir.write("t/a.test.js", src);
  auto r = run({"sync-ids", "--dir", "t", "--output", "json"}, {{"VEXA_SPACE_ID", "1"}});
  EXPECT_EQ(r.status, 3) << r.err;
  json doc = document(r);
  EXPECT_EQ(doc["command"], "sync-ids");
  EXPECT_EQ(doc["exitStatus"], 3);
  EXPECT_TRUE(doc["error"].is_null()) << "the out-of-sync status is silent";
  // The recogniser reads most of these titles (not every quoting trick); each one read is listed.
  EXPECT_GE(doc["collected"].get<std::size_t>(), 10u);
  // No title carries an ID yet, so the collected tests and those without an ID must be equally
  // many; that is also why the status is 3.
  ASSERT_EQ(doc["withoutId"].size(), doc["collected"].get<std::size_t>());
  EXPECT_EQ(doc["withoutId"][0]["file"], "a.test.js");
  EXPECT_EQ(doc["withoutId"][0]["line"], 1);
  EXPECT_EQ(r.out.find(kTestToken), std::string::npos) << "tokens are hidden even in names";
  // A raw control byte is illegal inside a JSON string. A raw "<" would be legal, yet the output
  // must not contain one either.
  EXPECT_EQ(r.out.find('\x01'), std::string::npos);
  EXPECT_EQ(r.out.find('<'), std::string::npos);

  auto pin = run({"sync-ids", "--dir", "t", "--output", "json", "--update-ids", "--create"},
                 {{"VEXA_SPACE_ID", "1"}});
  EXPECT_EQ(pin.status, 0) << pin.err;
  json pinned = document(pin);
  EXPECT_FALSE(pinned["assigned"].empty());
  // A collected test either gets an ID or stays listed as without one, so none may drop out of
  // both lists or appear in both.
  EXPECT_EQ(pinned["assigned"].size() + pinned["withoutId"].size(),
            pinned["collected"].get<std::size_t>());
  EXPECT_TRUE(pinned["pinned"].is_number());
}

// A shell test command writing Allure results with `statuses`, an attachment on the first
// and a fixture container for it, then exiting with `exitStatus`.
std::string writesStatuses(const std::vector<std::string>& statuses, int exitStatus) {
  // The attachment and the container are written before any result, so they are in place when the
  // watcher sees the first one. The container names u1 as its child, so `statuses` needs at least
  // one entry to give it a result.
  std::string script =
      "mkdir -p allure-results && cd allure-results && echo log > a1-attachment.txt && printf "
      "'{\"uuid\":\"c1\",\"children\":[\"u1\"],\"befores\":[{\"name\":\"setup\"}]}' > "
      "c1-container.json";
  // Numbering starts at 1: the first status becomes uuid u1, name t1, file r1-result.json, and it
  // alone gets the attachment.
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    std::string n = std::to_string(i + 1);
    std::string attach =
        i == 0 ? ",\"attachments\":[{\"name\":\"log\",\"source\":\"a1-attachment.txt\"}]" : "";
    // The result is written under another name and then renamed, so the watcher cannot pick up a
    // half-written file. The text is a printf format inside single quotes, so a status must hold
    // no percent sign or quote.
    script += " && printf '{\"uuid\":\"u" + n + "\",\"name\":\"t" + n + "\",\"status\":\"" +
              statuses[i] + "\"" + attach + "}' > .t && mv .t r" + n + "-result.json";
  }
  // The semicolon makes the script end with `exitStatus` even if a step before it failed; such a
  // failure would show in the counts instead.
  return script + "; exit " + std::to_string(exitStatus);
}

TEST_F(ReportOutputE2E, WatchSummaryAndDocument) {
  auto r = run({"watch", "--fixture-wait", "0", "--interval", "1", "--output", "json", "--", "sh",
                "-c", writesStatuses({"passed", "passed", "failed", "broken", "skipped"}, 1)},
               {{"GITHUB_STEP_SUMMARY", dir.file("watch.md")}});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "vexactl: tests failed: exit status 1\n");
  json doc = document(r);
  EXPECT_EQ(doc["command"], "watch");
  EXPECT_EQ(doc["exitStatus"], 1);
  EXPECT_EQ(doc["runId"], "2001");
  EXPECT_EQ(doc["isNewRun"], true);
  // A list of pairs that start with a string becomes a JSON object. The counts mirror the statuses
  // passed above, and 2 + 1 + 1 + 1 + 0 gives the 5 delivered.
  EXPECT_EQ(doc["results"],
            (json{{"passed", 2}, {"failed", 1}, {"broken", 1}, {"skipped", 1}, {"other", 0}}));
  EXPECT_EQ(doc["delivered"], 5);
  EXPECT_EQ(doc["notDelivered"], 0);
  EXPECT_EQ(doc["attachments"], 1);
  EXPECT_EQ(doc["fixtureContainers"], 1);
  EXPECT_EQ(doc["testExitStatus"], 1);
  EXPECT_GT(doc["durationSeconds"].get<double>(), 0.0);
  std::string md = readText(dir.file("watch.md"));
  EXPECT_NE(md.find("Run **2001** (new run)."), std::string::npos) << md;
  // The columns follow the counts above: passed 2, failed 1, broken 1, skipped 1, other 0, and
  // last the results not delivered, 0.
  EXPECT_NE(md.find("| 2 | 1 | 1 | 1 | 0 | 0 |"), std::string::npos) << md;
  EXPECT_NE(md.find("5 result(s) delivered with 1 attachment(s) and 1 fixture container(s)"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("Tests failed (exit status 1)."), std::string::npos) << md;
}

// The JSON document in a file of its own: standard output, shared with the tests, keeps the
// human lines, and the file holds exactly one document, replaced on the next run.
TEST_F(ReportOutputE2E, DocumentToAFile) {
  dir.write("r/TEST-s.xml", kPassingJUnit);
  ASSERT_EQ(run({"upload", "r", "--pipeline-id", "p-9"}).status, 0);
  const std::string file = dir.file("out.json");
  // The old content is not JSON, so a document appended to it, or never written, fails the parse
  // in the first case.
  dir.write("out.json", "left from before");
  struct Case {
    std::vector<std::string> args;
    std::string command;
    int status;
    std::string out;  // a line standard output still has
  };
  // The first two rows give only --output-file, the last two add --output json. The outcome is the
  // same: the file gets the document and standard output keeps its text.
  const std::vector<Case> cases = {
      {{"watch", "--fixture-wait", "0", "--interval", "1", "--output-file", file, "--", "sh", "-c",
        "echo from-the-tests; mkdir -p allure-results && echo '{\"uuid\":\"a\"}' > "
        "allure-results/a-result.json"},
       "watch",
       0,
       "from-the-tests\n"},
      {{"gate", "--pipeline-id", "p-9", "--output-file", file}, "gate", 0, "Quality Gate: "},
      {{"gate", "--pipeline-id", "p-9", "--output", "json", "--output-file", file},
       "gate",
       0,
       "Quality Gate: "},
      {{"upload", "r", "--output", "json", "--output-file", file},
       "upload",
       0,
       "Report accepted: runId="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // "schema" is a member of the document, so its absence shows that no copy went to standard
    // output.
    EXPECT_EQ(r.out.find("\"schema\""), std::string::npos) << r.out;
    json doc = json::parse(readText(file), nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << readText(file);
    EXPECT_EQ(doc["command"], c.command);
    EXPECT_EQ(doc["exitStatus"], c.status);
  }
  auto empty = run({"gate", "--pipeline-id", "p-9", "--output-file", ""});
  // An empty name is a usage error here, whereas an empty --summary is a valid way to switch the
  // summary off.
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "vexactl: --output-file needs a file name\n");
}

TEST_F(ReportOutputE2E, WatchSoftFailure) {
  // The service is down from the start: with soft failure the tests still run, and their
  // status is the step's; without it the step fails before they run.
  service->addFault({.path = "/api/autotests/run-start", .count = 100, .status = 503});
  // The text ends in "exit " so that the loop can add the status, giving "exit 4" or "exit 0".
  const std::string twoResults =
      "mkdir -p allure-results && echo '{\"uuid\":\"a\"}' > allure-results/a-result.json && "
      "echo '{\"uuid\":\"b\"}' > allure-results/b-result.json; exit ";
  // The two statuses show that the step follows the tests both ways. The expected texts below
  // spell out 4, so another non-zero status here needs them changed too.
  for (int status : {4, 0}) {
    SCOPED_TRACE(status);
    // What the run before left is cleared as on every other path, so that a later upload of
    // the directory sends this run's results alone.
    dir.write("allure-results/old-result.json", R"({"uuid":"old"})");
    // Summaries are appended, so the first round's text would otherwise still be there to satisfy
    // the second round's checks.
    std::filesystem::remove(dir.file("watch.md"));
    auto down = run({"watch", "--soft-fail", "--summary", dir.file("watch.md"), "--", "sh", "-c",
                     twoResults + std::to_string(status)});
    EXPECT_EQ(down.status, status) << down.err;
    EXPECT_EQ(down.err.rfind("vexactl: warning: watch failed: ", 0), 0u) << down.err;
    // Told before the tests run, the warning cannot promise that the step passes.
    EXPECT_NE(down.err.find("(soft failure: the step ends with the tests' exit status)\n"),
              std::string::npos)
        << down.err;
    EXPECT_FALSE(dir.exists("allure-results/old-result.json"));
    EXPECT_TRUE(dir.exists("allure-results/a-result.json"));
    std::string md = readText(dir.file("watch.md"));
    // Nothing was sent, so the five status columns are 0 and the last holds the two new results. A
    // surviving old-result.json would have made it 3.
    EXPECT_NE(md.find("| 0 | 0 | 0 | 0 | 0 | 2 |"), std::string::npos) << md;
    EXPECT_NE(md.find("2 result(s) were not delivered because of it."), std::string::npos) << md;
    EXPECT_NE(md.find(status == 0 ? "Soft failure, the step passes: "
                                  : "Soft failure, the step fails with the tests' exit status 4: "),
              std::string::npos)
        << md;
    if (status != 0) {
      EXPECT_NE(down.err.find("vexactl: tests failed: exit status 4\n"), std::string::npos);
    }
  }
  // The run-start fault is still active, with far more answers than these runs use. Had the
  // command run, the status would be 4; the 2 shows that watch stopped before it.
  auto hard = run({"watch", "--", "sh", "-c", "exit 4"});
  EXPECT_EQ(hard.status, 2) << hard.err;
}

// A report over the upload limit is still known: its type and files are told, the size that
// was never reached is not; a dry run lists it and fails as the upload does.
TEST_F(ReportOutputE2E, UploadOverTheLimitTellsWhatItKnows) {
  // This text is 51 bytes long, which is the odd 51 in the size expected from the dry run. It
  // names trace.bin as its attachment.
  dir.write("big/a-result.json", R"({"uuid":"a","attachments":[{"source":"trace.bin"}]})");
  // Incompressible, so that the archive passes the limit while it is built.
  std::string noise(51000000, '\0');
  // The seed is fixed so that the bytes are the same on each run. It must not be zero, because
  // shifting and XOR-ing zero gives zero for ever and the file would compress to almost nothing.
  std::uint64_t x = 88172645463325252ull;
  for (char& c : noise) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Only the low byte of each new 64-bit state is kept, one step per byte of the file.
    c = static_cast<char>(x);
  }
  dir.write("big/trace.bin", noise);
  // 51,000,000 bytes is above 50 million but below 50 times 1024 times 1024, so the refusal also
  // pins the limit as decimal megabytes.
  const std::string refused = "vexactl: upload failed: upload payload exceeds the 50 MB limit\n";
  auto r = run({"upload", dir.file("big"), "--output", "json"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, refused);
  json doc = document(r);
  EXPECT_EQ(doc["reportType"], "allure");
  // The result file and trace.bin are counted although the archive was never finished.
  EXPECT_EQ(doc["entries"], 2);
  EXPECT_TRUE(doc["archiveBytes"].is_null()) << doc.dump();

  auto dry = run({"upload", dir.file("big"), "--dry-run"});
  EXPECT_EQ(dry.status, 2) << dry.err;
  EXPECT_EQ(dry.err, refused);
  EXPECT_NE(dry.out.find("Report: " + dir.file("big") + " (type allure)\n"), std::string::npos)
      << dry.out;
  // 51,000,000 bytes of trace.bin plus the 51 of the result file: the size on disk is known even
  // where the archive's is not.
  EXPECT_NE(dry.out.find("Files: 2 entries, 51000051 bytes on disk\n"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("  51000000  trace.bin\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Vexa would refuse this upload: its archive passes the 50 MB limit"),
            std::string::npos)
      << dry.out;
  // Neither the real upload nor the dry run may reach the service, since the limit is checked
  // before sending.
  EXPECT_TRUE(service->requestsFor("/api/autotests/report").empty());
}

}  // namespace
}  // namespace vexactl

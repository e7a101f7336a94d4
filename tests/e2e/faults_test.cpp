// Faults of the service met end to end, one table per command: bursts of 503 and 429 shorter
// and longer than the three attempts, error pages, connections dropped before and after the
// request was read, oversized answers, 422 to a multipart form, answers slower than the time
// limit, and a service that restarts while `watch` streams. Each row names the exit status and
// the exact error line; for `watch`, deliveries are counted per result uuid.
#include "cli/gate/gate.h"
#include "cli/main.h"
#include "platform/net/http.h"
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/program_env.h"
#include "tests/support/result_deliveries.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vexactl {
namespace {

using Env = std::map<std::string, std::string>;
using vexalocal::Fault;
using namespace std::chrono_literals;

constexpr const char* kReportPath = "/api/autotests/report";
constexpr const char* kGatePath = "/api/integrations/ci/quality-gate-check";
constexpr const char* kSyncPath = "/api/autotests/sync-ids";
constexpr const char* kItemPath = "/api/autotests/allure-report-item";

// What libcurl reports for a connection closed under a request. Which one comes depends on
// whether the close or the unread request bytes reach the client first, so a row accepts any.
const std::vector<std::string> kClosedReasons = {
    "Empty reply from server",
    "Recv failure: Connection reset by peer",
    "Send failure: Connection reset by peer",
    "Send failure: Broken pipe",
};

const std::string kHTMLPage =
    "<html><head><title>500 Internal Server Error</title></head>\n"
    "<body><h1>Internal Server Error</h1></body></html>\n";

// True when `text` is `before` + one of `kClosedReasons` + `after`.
bool closedConnectionText(const std::string& text, const std::string& before,
                          const std::string& after) {
  for (const auto& reason : kClosedReasons) {
    if (text == before + reason + after) return true;
  }
  return false;
}

// One fault of the service, the same for every command; what each command makes of it
// follows from whether it retries transport failures and whether its body is a multipart form.
struct FaultRow {
  std::string name;
  std::vector<Fault> faults;  // path filled in per command
  bool fails;                 // the request fails in the end
  std::string cause;          // the failure's text after the command's prefix
  bool closed;                // the cause is a closed connection: cause + one of kClosedReasons
  std::size_t requests;       // attempts the service saw
};

// The rows for a request to `path` by a command that does or does not retry transport
// failures and sends a multipart form or not.
std::vector<FaultRow> faultRows(const std::string& path, bool retriesTransport, bool multipart) {
  auto f = [&](Fault x) {
    x.path = path;
    return x;
  };
  const std::size_t dropped = retriesTransport ? 3 : 1;
  return {
      {"503 twice, fewer than the attempts",
       {f({.count = 2, .status = 503, .body = "busy"})},
       false,
       "",
       false,
       3},
      {"503 three times",
       {f({.count = 3, .status = 503, .body = "busy"})},
       true,
       "request failed: HTTP 503",
       false,
       3},
      {"429 twice with Retry-After",
       {f({.count = 2, .status = 429, .headers = {{"Retry-After", "1"}}})},
       false,
       "",
       false,
       3},
      {"429 three times with Retry-After",
       {f({.count = 3, .status = 429, .headers = {{"Retry-After", "120"}}})},
       true,
       "request failed: HTTP 429",
       false,
       3},
      {"500 with an HTML page three times",
       {f({.count = 3, .status = 500, .body = kHTMLPage})},
       true,
       "request failed: HTTP 500",
       false,
       3},
      {"dropped before the request was read",
       {f({.count = 3, .dropBeforeRead = true})},
       true,
       "request failed: ",
       true,
       dropped},
      {"dropped after the request was read",
       {f({.count = 3, .drop = true})},
       true,
       "request failed: ",
       true,
       dropped},
      {"dropped once",
       {f({.count = 1, .drop = true})},
       !retriesTransport,
       "request failed: ",
       true,
       retriesTransport ? 2u : 1u},
      {"answer of 2 MiB + 1 byte",
       {f({.count = 1, .status = 200, .body = std::string(2097153, 'x')})},
       true,
       "response body exceeds 2097152 bytes",
       false,
       1},
      {"422 to a multipart form",
       {f({.count = 1,
           .status = 422,
           .body = "attachments are not accepted",
           .multipartOnly = true})},
       multipart,
       "HTTP 422: attachments are not accepted",
       false,
       1},
  };
}

// A command as the fault table drives it.
struct CommandUnderTest {
  std::string name;
  std::vector<std::string> args;
  std::string path;
  std::string transportPrefix;  // `Post "URL": ` as a transport failure names the request
  bool retriesTransport;
  bool multipart;
  std::string prefix;   // before the cause on the error line
  int okStatus;         // when the request succeeds in the end
  std::string okOut;    // standard output then starts with this
  std::string okErr;    // standard error then, and after the error line of a failure
  int failStatus;       // when the request fails
  std::string failOut;  // standard output then
};

class FaultsE2E : public LocalServiceTest {
 protected:
  Env env(const Env& extra = {}) { return service.spaceEnv(extra); }
  std::string url(const std::string& path) { return service->baseURL() + path; }

  void runTable(const CommandUnderTest& c) {
    for (const auto& row : faultRows(c.path, c.retriesTransport, c.multipart)) {
      SCOPED_TRACE(c.name + ": " + row.name);
      service->clearFaults();
      service->clearRequests();
      for (const auto& f : row.faults) service->addFault(f);
      ProcResult r = runVexactl(c.args, env(), std::nullopt, project.path());
      EXPECT_EQ(service->requestsFor(c.path).size(), row.requests);
      if (!row.fails) {
        EXPECT_EQ(r.status, c.okStatus) << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with(c.okOut)) << r.out;
        EXPECT_EQ(r.err, c.okErr);
        continue;
      }
      EXPECT_EQ(r.status, c.failStatus) << r.out << r.err;
      EXPECT_EQ(r.out, c.failOut);
      if (row.closed) {
        EXPECT_TRUE(
            closedConnectionText(r.err, c.prefix + row.cause + c.transportPrefix, "\n" + c.okErr))
            << r.err;
      } else {
        EXPECT_EQ(r.err, c.prefix + row.cause + "\n" + c.okErr);
      }
    }
  }

  ScratchDir project;
};

TEST_F(FaultsE2E, UploadTable) {
  project.write("results/TEST-a.xml", "<testsuite><testcase name=\"a\"/></testsuite>\n");
  runTable({"upload",
            {"upload", project.file("results")},
            kReportPath,
            "Post \"" + url(kReportPath) + "\": ",
            false,
            true,
            "vexactl: upload failed: ",
            0,
            "Report accepted: runId=",
            "",
            2,
            ""});
}

TEST_F(FaultsE2E, RunTableWithFailingTests) {
  project.write("results/TEST-a.xml", "<testsuite><testcase name=\"a\"/></testsuite>\n");
  // The tests fail as well: their status wins, and an upload failure shows as a line first.
  runTable({"run",
            {"run", "--result", project.file("results"), "--", "sh", "-c", "exit 3"},
            kReportPath,
            "Post \"" + url(kReportPath) + "\": ",
            false,
            true,
            "vexactl: upload failed: ",
            3,
            "Report accepted: runId=",
            "vexactl: tests failed: exit status 3\n",
            3,
            ""});
}

TEST_F(FaultsE2E, GateTable) {
  runTable({"gate",
            {"gate", "--pipeline-id", "pf-1"},
            kGatePath,
            "Get \"" + url(kGatePath) + "?pipeline_id=pf-1&space_id=12&token=***\": ",
            true,
            false,
            "vexactl: quality gate check failed: ",
            0,
            "Quality Gate: missing_data (blocking=false)\n",
            "",
            2,
            ""});
}

TEST_F(FaultsE2E, SyncIDsTable) {
  project.write("src/test_app.py", "def test_one():\n    pass\n\n\ndef test_two():\n    pass\n");
  const std::string collected = "Collected 2 test(s) from " + project.file("src") + "\n";
  runTable({"sync-ids",
            {"sync-ids", "--dir", project.file("src"), "--create"},
            kSyncPath,
            "Post \"" + url(kSyncPath) + "\": ",
            true,
            false,
            "vexactl: sync-ids failed: ",
            0,
            collected + "Assigned ids (2):\n",
            "",
            2,
            collected});
}

// ---- watch ----

// A shell test command that writes results `<tag>-1` and `<tag>-2` into allure-results, the
// first with an attachment, and exits 0.
std::string twoResults(const std::string& tag) {
  return "mkdir -p allure-results && echo shot > allure-results/" + tag +
         "-shot.txt && printf '{\"uuid\":\"" + tag + "-1\",\"attachments\":[{\"source\":\"" + tag +
         "-shot.txt\"}]}' > allure-results/.t && mv allure-results/.t allure-results/" + tag +
         "-1-result.json && printf '{\"uuid\":\"" + tag +
         "-2\"}' > allure-results/.t && mv allure-results/.t allure-results/" + tag +
         "-2-result.json";
}

// One watch run against a fault; "{tag}" in the texts stands for the row's result names,
// "{run}" for the run id and "{closed}" for a closed-connection reason.
struct WatchRow {
  std::string name;
  std::vector<Fault> faults;
  int status;
  std::string notice;  // a line standard output must hold ("" = no retry notice at all)
  std::string err;
  std::map<std::string, int> delivered;  // per uuid suffix ("-1", "-2"), for this row's results
  std::size_t requests;                  // result requests the service saw
};

class WatchFaultsE2E : public FaultsE2E {
 protected:
  void runRows(const std::vector<WatchRow>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      SCOPED_TRACE(row.name);
      const std::string tag = "w" + std::to_string(i);
      service->clearFaults();
      service->clearRequests();
      for (const auto& f : row.faults) service->addFault(f);
      auto before = resultDeliveries(*service);
      ProcResult r = runVexactl(
          {"watch", "--fixture-wait", "0", "--interval", "1", "--", "sh", "-c", twoResults(tag)},
          env(), std::nullopt, project.path());
      EXPECT_EQ(r.status, row.status) << r.out << r.err;
      std::string err = row.err;
      if (auto at = err.find("{run}"); at != std::string::npos) {
        err.replace(at, 5, runOf(r.out));
      }
      EXPECT_EQ(r.err, err);
      if (auto at = row.notice.find("{closed}"); at != std::string::npos) {
        bool found = false;
        for (const auto& reason : kClosedReasons) {
          std::string line = row.notice;
          line.replace(line.find("{closed}"), 8, reason);
          found = found || r.out.find(line) != std::string::npos;
        }
        EXPECT_TRUE(found) << r.out;
      } else if (!row.notice.empty()) {
        EXPECT_NE(r.out.find(row.notice), std::string::npos) << r.out;
      } else {
        EXPECT_EQ(r.out.find("will retry"), std::string::npos) << r.out;
      }
      auto after = resultDeliveries(*service);
      std::map<std::string, int> got;
      for (const char* n : {"-1", "-2"}) {
        std::string uuid = tag + n;
        int d = after[uuid] - before[uuid];
        if (d != 0) got[uuid] = d;
      }
      std::map<std::string, int> want;
      for (const auto& [suffix, n] : row.delivered) want[tag + suffix] = n;
      EXPECT_EQ(got, want);
      EXPECT_EQ(service->requestsFor(kItemPath).size(), row.requests);
    }
  }

  static std::string runOf(const std::string& out) {
    const std::string head = "vexactl: streaming into run ";
    auto at = out.find(head);
    if (at == std::string::npos) return "?";
    at += head.size();
    return out.substr(at, out.find(' ', at) - at);
  }
};

// The first result goes first; a fault burst that outlasts the three attempts fails it once
// (one notice), the second result goes through, and the first goes on a later scan.
std::string retryNotice(const std::string& cause) {
  return "vexactl: {tag}-1-result.json not delivered, will retry: allure-report-item "
         "{tag}-1-result.json: " +
         cause + "\n";
}

std::vector<WatchRow> withTags(std::vector<WatchRow> rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string tag = "w" + std::to_string(i);
    for (std::string* s : {&rows[i].notice, &rows[i].err}) {
      for (auto at = s->find("{tag}"); at != std::string::npos; at = s->find("{tag}")) {
        s->replace(at, 5, tag);
      }
    }
  }
  return rows;
}

TEST_F(WatchFaultsE2E, StatusBurstsDeliverEveryResultOnce) {
  auto item = [](Fault f) {
    f.path = kItemPath;
    return f;
  };
  const std::map<std::string, int> once = {{"-1", 1}, {"-2", 1}};
  runRows(withTags({
      {"503 twice", {item({.count = 2, .status = 503})}, 0, "", "", once, 4},
      {"503 three times",
       {item({.count = 3, .status = 503})},
       0,
       retryNotice("request failed: HTTP 503"),
       "",
       once,
       5},
      {"429 three times with Retry-After",
       {item({.count = 3, .status = 429, .headers = {{"Retry-After", "30"}}})},
       0,
       retryNotice("request failed: HTTP 429"),
       "",
       once,
       5},
  }));
}

TEST_F(WatchFaultsE2E, ErrorPagesAndDroppedConnectionsDeliverEveryResultOnce) {
  const std::string post = "request failed: Post \"" + url(kItemPath) + "\": ";
  auto item = [](Fault f) {
    f.path = kItemPath;
    return f;
  };
  const std::map<std::string, int> once = {{"-1", 1}, {"-2", 1}};
  runRows(withTags({
      {"500 with an HTML page three times",
       {item({.count = 3, .status = 500, .body = kHTMLPage})},
       0,
       retryNotice("request failed: HTTP 500"),
       "",
       once,
       5},
      {"dropped before the request was read",
       {item({.count = 3, .dropBeforeRead = true})},
       0,
       retryNotice(post + "{closed}"),
       "",
       once,
       5},
      {"dropped after the request was read",
       {item({.count = 3, .drop = true})},
       0,
       retryNotice(post + "{closed}"),
       "",
       once,
       5},
  }));
}

TEST_F(WatchFaultsE2E, OversizedAnswersAttachmentRefusalAndPermanentRejection) {
  auto item = [](Fault f) {
    f.path = kItemPath;
    return f;
  };
  runRows(withTags({
      // An oversized answer cannot be read as a success; the result goes again later.
      {"answer of 2 MiB + 1 byte",
       {item({.count = 1, .status = 200, .body = std::string(2097153, 'x')})},
       0,
       retryNotice("response body exceeds 2097152 bytes"),
       "",
       {{"-1", 1}, {"-2", 1}},
       3},
      // Attachments refused: the same result goes again as JSON, then every result does.
      {"422 to the multipart form",
       {item({.count = 1, .status = 422, .body = "no files", .multipartOnly = true})},
       0,
       "vexactl: Vexa does not accept attachment files yet \u2014 streaming results without "
       "attachments\n",
       "",
       {{"-1", 1}, {"-2", 1}},
       3},
      // Refused for good: reported once, never tried again, and the run fails.
      {"400 for the first result",
       {item({.count = 1, .status = 400, .body = "bad result"})},
       2,
       "vexactl: {tag}-1-result.json rejected by Vexa: allure-report-item {tag}-1-result.json: "
       "HTTP 400: bad result\n",
       "vexactl: watch failed: 1 of 2 Allure result(s) were not delivered to run {run}: "
       "allure-report-item {tag}-1-result.json: HTTP 400: bad result\n",
       {{"-2", 1}},
       2},
  }));
}

TEST_F(WatchFaultsE2E, ServiceRestartMidRunLosesAndRepeatsNothing) {
  // Two results, then the suite waits for the go-ahead, writes two more and ends.
  std::string script =
      "mkdir -p allure-results; for i in 1 2; do printf '{\"uuid\":\"s%d\"}' $i > "
      "allure-results/.t && mv allure-results/.t allure-results/r$i-result.json; done; "
      "while [ ! -f go ]; do sleep 0.1; done; for i in 3 4; do printf '{\"uuid\":\"s%d\"}' $i > "
      "allure-results/.t && mv allure-results/.t allure-results/r$i-result.json; done";
  ChildProcess p(
      {VEXACTL_BIN, "watch", "--fixture-wait", "0", "--interval", "1", "--", "sh", "-c", script},
      cleanEnvironment(project.path(), env()), project.path());
  ASSERT_TRUE(p.waitForOutput("vexactl: streamed r2-result.json\n", 60s)) << p.out() << p.err();
  const int port = service->port();
  service->stop();
  project.write("go", "");
  // The service is away while results 3 and 4 become ready: both fail and wait.
  ASSERT_TRUE(p.waitForOutput("vexactl: r4-result.json not delivered, will retry: ", 60s))
      << p.out();
  ASSERT_EQ(service->start(port), port);
  auto r = p.wait(120s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0) << r->out << r->err;
  EXPECT_EQ(r->err, "");
  EXPECT_TRUE(r->out.ends_with("vexactl: streamed 4 Allure result(s) to run 2001\n")) << r->out;
  EXPECT_NE(r->out.find("vexactl: r3-result.json not delivered, will retry: allure-report-item "
                        "r3-result.json: request failed: Post \"" +
                        url(kItemPath) + "\": "),
            std::string::npos)
      << r->out;
  std::map<std::string, int> n;
  {
    std::lock_guard lock(service->mutex());
    for (const auto& res : service->state("streaming")["runs"]["2001"]["results"]) {
      ++n[res["uuid"].get<std::string>()];
    }
  }
  EXPECT_EQ(n, (std::map<std::string, int>{{"s1", 1}, {"s2", 1}, {"s3", 1}, {"s4", 1}}));
}

// ---- a kept-alive connection closed under a request ----

// Load balancers close idle kept-alive connections, sometimes just as a request arrives on
// one. Such a request goes out once per attempt: never again by the HTTP layer on its own, so
// a request that may not be repeated is not, and one that may comes again after its pause.
TEST_F(WatchFaultsE2E, ReusedConnectionClosedUnderARequestSendsItOncePerAttempt) {
  const std::string closed = "Empty reply from server";
  const std::string createRun = "/api/integrations/ci/create-run";
  const std::string junitItem = "/api/autotests/junit-report-item";
  auto bodies = [&](const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : service->requestsFor(path)) out.push_back(r.body);
    return out;
  };
  auto noRepeats = [](std::vector<std::string> all) {
    std::sort(all.begin(), all.end());
    return std::adjacent_find(all.begin(), all.end()) == all.end();
  };

  {
    SCOPED_TRACE("create-run after the test plan's answer on the same connection");
    service->clearRequests();
    service->addFault({.path = "/api/integrations/ci/test-plan", .status = 404});
    service->addFault({.path = createRun, .drop = true, .reusedOnly = true});
    ProcResult r =
        runVexactl({"watch", "--pipeline-id", "reuse-1", "--wait-results", "1", "--", "true"},
                   env(), std::nullopt, project.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(service->requestsFor(createRun).size(), 1u);
    EXPECT_TRUE(r.err.ends_with("call create-run: request failed: Post \"" + url(createRun) +
                                "\": " + closed + "\n"))
        << r.err;
    service->clearFaults();
  }
  {
    SCOPED_TRACE("JUnit reports, one request each");
    service->clearRequests();
    service->addFault({.path = junitItem, .drop = true, .reusedOnly = true});
    ProcResult r =
        runVexactl({"watch", "--result", "reports", "--wait-results", "1", "--", "sh", "-c",
                    "mkdir -p reports && for n in a b c; do echo \"<testsuite name='$n'/>\" > "
                    "reports/TEST-$n.xml; done"},
                   env(), std::nullopt, project.path());
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("request failed: Post \"" + url(junitItem) + "\": " + closed + "\n"),
              std::string::npos)
        << r.err;
    auto sent = bodies(junitItem);
    EXPECT_FALSE(sent.empty());
    EXPECT_TRUE(noRepeats(sent)) << "a JUnit report went out twice";
    service->clearFaults();
  }
  {
    SCOPED_TRACE("Allure results: the closed attempt is one of the three, with its pause");
    service->clearRequests();
    service->addFault({.path = kItemPath, .drop = true, .reusedOnly = true});
    ProcResult r = runVexactl(
        {"watch", "--fixture-wait", "0", "--interval", "1", "--", "sh", "-c", twoResults("re")},
        env(), std::nullopt, project.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto items = service->requestsFor(kItemPath);
    ASSERT_EQ(items.size(), 3u);
    std::size_t again = 0;
    while (again + 1 < items.size() && items[again].body != items[again + 1].body) ++again;
    ASSERT_LT(again + 1, items.size()) << "no attempt was repeated";
    EXPECT_GE(items[again + 1].receivedAt - items[again].receivedAt, 300ms)
        << "the repeat came without the pause before a second attempt";
  }
}

// ---- answers slower than the time limit ----

// The program's own code against the stand-in, with a client whose overall limit is short
// enough to pass in a test (the program's is 15 minutes).
class SlowAnswersE2E : public FaultsE2E {
 protected:
  SlowAnswersE2E()
      : cleared_(), env_([this] {
          auto vars = testing::noProxyVariables();
          vars.emplace_back("VEXACTL_CONFIG", project.file("no-config.yaml"));
          return vars;
        }()) {}

  struct Outcome {
    int status;
    std::string out, err;
  };
  Outcome run(platform::Command& root, const std::vector<std::string>& args) {
    std::ostringstream out, err;
    int status = executeRoot(root, args, out, err);
    return {status, out.str(), err.str()};
  }
  std::vector<std::string> credentials() {
    return {"--base", service->baseURL(), "--token", kTestToken};
  }

  std::unique_ptr<platform::httpDoer> client =
      platform::newHttpClient({.timeout = std::chrono::seconds(1)});

 private:
  testing::ClearedProgramEnv cleared_;
  testing::ScopedEnv env_;
};

TEST_F(SlowAnswersE2E, RequestsCutOffAtTheLimit) {
  project.write("results/TEST-a.xml", "<testsuite><testcase name=\"a\"/></testsuite>\n");
  project.write("src/test_app.py", "def test_one():\n    pass\n");
  const std::string limit = "request timed out after 1s";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    std::string err;
    std::string out;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {"upload, one attempt",
       {"upload", project.file("results"), "--space", "12"},
       kReportPath,
       "vexactl: upload failed: request failed: Post \"" + url(kReportPath) + "\": " + limit + "\n",
       "",
       1},
      {"gate, three attempts",
       {"gate", "--space-id", "12", "--pipeline-id", "slow"},
       kGatePath,
       "vexactl: quality gate check failed: request failed: Get \"" + url(kGatePath) +
           "?pipeline_id=slow&space_id=12&token=***\": " + limit + "\n",
       "",
       3},
      {"sync-ids, three attempts",
       {"sync-ids", "--space", "12", "--dir", project.file("src")},
       kSyncPath,
       "vexactl: sync-ids failed: request failed: Post \"" + url(kSyncPath) + "\": " + limit + "\n",
       "Collected 1 test(s) from " + project.file("src") + "\n",
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->clearRequests();
    service->addFault({.path = c.path, .count = 3, .delay = 3s, .drop = true});
    auto root = newRootCommand(*client);
    auto args = c.args;
    auto creds = credentials();
    args.insert(args.end(), creds.begin(), creds.end());
    Outcome r = run(*root, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(service->requestsFor(c.path).size(), c.requests);
    service->clearFaults();
  }
}

TEST_F(SlowAnswersE2E, GateDeadlineCutsTheRequestInFlight) {
  auto slowClient = platform::newHttpClient();
  platform::Command root;
  root.use = "vexactl";
  root.silenceErrors = true;
  root.silenceUsage = true;
  root.addCommand(newGateCommand(*slowClient, {.deadline = 2s, .pollInterval = 1s}));
  service->addFault({.path = kGatePath, .count = 1, .delay = 10s});
  auto args = credentials();
  args.insert(args.begin(), {"gate", "--space-id", "12", "--pipeline-id", "late"});
  Outcome r = run(root, args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vexactl: quality gate check failed: request failed: Get \"" + url(kGatePath) +
                       "?pipeline_id=late&space_id=12&token=***\": context deadline exceeded\n");
  EXPECT_EQ(service->requestsFor(kGatePath).size(), 1u) << "an ended deadline is not retried";
}

TEST_F(SlowAnswersE2E, WatchRetriesASlowDeliveryOnALaterScan) {
  const std::string results = project.file("out/allure-results");
  // The service gives up on what the client gave up on: a service that filed the result all
  // the same would get it twice, as no request carries a key to tell a repeat by.
  service->addFault({.path = kItemPath, .count = 3, .delay = 3s, .drop = true});
  auto root = newRootCommand(*client);
  std::vector<std::string> args = {"watch", "--space", "12"};
  for (const auto& a : credentials()) args.push_back(a);
  const std::vector<std::string> rest = {
      "--result",
      results,
      "--fixture-wait",
      "0",
      "--interval",
      "1",
      "--",
      "sh",
      "-c",
      "mkdir -p \"$0\" && printf '{\"uuid\":\"slow-1\"}' > \"$0/.t\" && mv \"$0/.t\" "
      "\"$0/a-result.json\"",
      results};
  args.insert(args.end(), rest.begin(), rest.end());
  Outcome r = run(*root, args);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // A stalled delivery after the tests is a wait that is told once. Whether the stall outlasts
  // the quiet span after the tests depends on how many attempts the run made while they ran,
  // which a loaded machine changes: the line is told once or not at all, and nothing else is.
  const std::string told =
      "vexactl: 1 result(s) not delivered yet; waiting up to 5m0s (--wait-results sets how "
      "long)\n";
  EXPECT_TRUE(r.err.empty() || r.err == told) << r.err;
  EXPECT_NE(r.out.find("vexactl: a-result.json not delivered, will retry: allure-report-item "
                       "a-result.json: request failed: Post \"" +
                       url(kItemPath) + "\": request timed out after 1s\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("vexactl: streamed 1 Allure result(s) to run 2001\n")) << r.out;
  std::lock_guard lock(service->mutex());
  EXPECT_EQ(service->state("streaming")["runs"]["2001"]["results"].size(), 1u);
}

}  // namespace
}  // namespace vexactl

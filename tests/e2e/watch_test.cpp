// `watch` run as a CI job runs it, against the stand-in service: one test per outcome of its
// exit-status table that can be produced quickly, exactly-once delivery under a failing
// service, and Ctrl-C or a termination request while the tests run.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/result_deliveries.h"
#include "tools/local-service/watch_run_endpoints.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace vexactl {
namespace {

using Env = std::map<std::string, std::string>;
using namespace std::chrono_literals;

// Deliveries are counted by this path and faults are aimed at it, so JUnit uploads and other calls
// neither use up a fault nor change a count.
constexpr const char* kItemPath = "/api/autotests/allure-report-item";

// The line that tells where results were looked for when none came, at the default places.
const std::string kLookedInDefaults =
    "vexactl: looked in allure-results, target/allure-results (Allure) and "
    "target/surefire-reports, surefire-reports (JUnit); --result names the exact results "
    "directory, --results-dir the directory to look under\n";

// A shell test command that writes `count` Allure results (uuids u1, u2, ...) into
// allure-results the way adapters do (temporary file, then rename), then exits with `status`.
std::string writesResults(int count, int status = 0) {
  // With count 2 the loop leaves r1-result.json with uuid u1 and r2-result.json with uuid u2. The
  // rename matters because the watcher scans while the loop runs: it must not pick up a
  // half-written result under its final name. The exit comes after the loop, so the results are
  // complete whatever the status.
  return "mkdir -p allure-results && i=1 && while [ $i -le " + std::to_string(count) +
         " ]; do printf '{\"uuid\":\"u%d\",\"name\":\"t%d\",\"status\":\"passed\"}' $i $i "
         "> allure-results/.tmp && mv allure-results/.tmp allure-results/r$i-result.json; "
         "i=$((i+1)); done; exit " +
         std::to_string(status);
}

class WatchE2E : public ::testing::Test {
 protected:
  // The stand-in keeps idle connections open longer than any test here lasts: its short
  // default could close a kept-alive connection just as the program sends a request it does
  // not resend (a JUnit report after the result wait), and the test would see a dropped answer.
  LocalService service{std::chrono::seconds(60)};
  Env env(const Env& extra = {}) { return service.spaceEnv(extra); }
  ProcResult watch(std::vector<std::string> args, const Env& extra = {}) {
    args.insert(args.begin(), "watch");
    return runVexactl(args, env(extra), std::nullopt, project.path());
  }
  std::string lastLine(const std::string& text) {
    std::string t = text;
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.find_last_of('\n') == std::string::npos ? 0 : t.find_last_of('\n') + 1);
  }
  ScratchDir project;
};

TEST_F(WatchE2E, PassingTestsWithEveryResultDelivered) {
  auto r = watch({"--fixture-wait", "0", "--interval", "1", "--", "sh", "-c", writesResults(2)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("vexactl: streaming into run 2001 (isNewRun=true)\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("vexactl: running tests: sh -c "), std::string::npos);
  EXPECT_NE(r.out.find("vexactl: streamed r1-result.json\n"), std::string::npos);
  EXPECT_EQ(lastLine(r.out), "vexactl: streamed 2 Allure result(s) to run 2001");
  EXPECT_EQ(resultDeliveries(*service), (std::map<std::string, int>{{"u1", 1}, {"u2", 1}}));
  auto item = service->requestsFor(kItemPath).at(0);
  auto body = nlohmann::json::parse(item.body);
  EXPECT_EQ(body["runId"], "2001");
  EXPECT_EQ(body["system"], "127.0.0.1:" + std::to_string(service->port()));
}

// The results directory named as the project itself: an earlier run's results go, the
// project stays, and the warning says how much was kept.
TEST_F(WatchE2E, ResultsDirectoryNamedAsTheProjectKeepsTheProject) {
  project.write("package.json", "{}");
  project.write(".env", "SECRET=1");
  project.write("node_modules/pkg/index.js", "x");
  project.write("src/app.test.js", "test('a', () => {});");
  project.write("old-result.json", R"({"uuid":"old","status":"passed"})");
  auto r = watch({"--result", ".", "--fixture-wait", "0", "--interval", "1", "--", "sh", "-c",
                  "printf '{\"uuid\":\"new\"}' > .t && mv .t new-result.json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "vexactl: warning: clean .: kept 4 file(s) that are not test reports\n");
  for (const char* kept :
       {"package.json", ".env", "node_modules/pkg/index.js", "src/app.test.js"}) {
    EXPECT_TRUE(project.exists(kept)) << kept;
  }
  EXPECT_FALSE(project.exists("old-result.json"));
  EXPECT_EQ(resultDeliveries(*service), (std::map<std::string, int>{{"new", 1}}));
}

TEST_F(WatchE2E, FailingTestsPassTheirStatusOnAfterTheSummary) {
  // The result still has to be delivered when the tests fail. The summary goes to standard output
  // and the failure to standard error, which is why they are checked separately.
  auto r = watch({"--fixture-wait", "0", "--", "sh", "-c", writesResults(1, 3)});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_EQ(lastLine(r.out), "vexactl: streamed 1 Allure result(s) to run 2001");
  EXPECT_EQ(r.err, "vexactl: tests failed: exit status 3\n");
}

TEST_F(WatchE2E, JUnitReportsWhenNoAllureResultAppeared) {
  std::string writeJUnit =
      "mkdir -p target/surefire-reports && echo '<testsuite><testcase name=\"a\"/></testsuite>' "
      "> target/surefire-reports/TEST-a.xml";
  // The one-second limit on waiting for results keeps the test short, as no Allure result will
  // ever turn up.
  auto passed = watch({"--wait-results", "1", "--", "sh", "-c", writeJUnit});
  EXPECT_EQ(passed.status, 0) << passed.out << passed.err;
  EXPECT_EQ(lastLine(passed.out), "vexactl: sent 1 JUnit report(s) to run 2001");
  auto failed = watch({"--wait-results", "1", "--", "sh", "-c", writeJUnit + " && exit 4"});
  EXPECT_EQ(failed.status, 4) << failed.out << failed.err;
  EXPECT_EQ(failed.err, "vexactl: tests failed: exit status 4\n");
  // One per run: the second run writes the same file again and must send it once, and a failing
  // test command does not keep it from being sent.
  EXPECT_EQ(service->requestsFor("/api/autotests/junit-report-item").size(), 2u);
}

TEST_F(WatchE2E, NoResultsOfEitherKind) {
  auto failed = watch({"--wait-results", "1", "--", "sh", "-c", "exit 5"});
  EXPECT_EQ(failed.status, 5) << failed.out << failed.err;
  EXPECT_EQ(failed.err, "vexactl: no results to send: no Allure or JUnit results found\n" +
                            kLookedInDefaults + "vexactl: tests failed: exit status 5\n");
  auto passed = watch({"--wait-results", "1", "--", "true"});
  EXPECT_EQ(passed.status, 2) << passed.out << passed.err;
  // Where results were looked for, and how to point elsewhere.
  EXPECT_EQ(passed.err,
            kLookedInDefaults + "vexactl: watch failed: no Allure or JUnit results found\n");
  auto exact =
      watch({"--wait-results", "1", "--result", "out", "--report-type", "allure", "--", "true"});
  EXPECT_EQ(exact.err,
            "vexactl: looked in out (Allure); --result names the exact results directory, "
            "--results-dir the directory to look under\n"
            "vexactl: watch failed: no Allure or JUnit results found\n");
  // A run given with --run never takes JUnit reports.
  project.write("target/surefire-reports/TEST-a.xml", "<testsuite/>");
  auto given = watch({"--run", "77", "--no-clean", "--wait-results", "1", "--", "true"});
  EXPECT_EQ(given.status, 2) << given.out << given.err;
  EXPECT_EQ(given.out.rfind("vexactl: streaming into run 77 (isNewRun=false)\n", 0), 0u);
  EXPECT_TRUE(service->requestsFor("/api/autotests/junit-report-item").empty());
}

TEST_F(WatchE2E, ProgramThatCannotStart) {
  auto r = watch({"--wait-results", "1", "--", "vexactl-test-no-such-program"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  // Told at once, before the final collection waits for results.
  EXPECT_EQ(
      r.err,
      "vexactl: warning: cannot run tests: exec: \"vexactl-test-no-such-program\": "
      "executable file not found in $PATH\n"
      "vexactl: no results to send: no Allure or JUnit results found\n" +
          kLookedInDefaults +
          "vexactl: cannot run tests: exec: \"vexactl-test-no-such-program\": executable file "
          "not found in $PATH\n");
}

TEST_F(WatchE2E, RejectedResultFailsTheRunEvenWhenTestsFailed) {
  // Used up by the first result sent, r1, after which r2 goes through. The same fault is queued
  // again at the end of the loop body for the second run.
  service->addFault({.path = kItemPath, .count = 1, .status = 400, .body = "bad result"});
  // With status 1 the rejection still has to produce 2: a lost result outranks failed tests. The
  // exact texts are compared only for the run whose tests pass.
  for (int status : {0, 1}) {
    SCOPED_TRACE(status);
    auto r = watch({"--fixture-wait", "0", "--", "sh", "-c", writesResults(2, status)});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    if (status == 0) {
      EXPECT_NE(r.out.find("vexactl: r1-result.json rejected by Vexa: allure-report-item "
                           "r1-result.json: HTTP 400: bad result\n"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(r.err,
                "vexactl: watch failed: 1 of 2 Allure result(s) were not delivered to run 2001: "
                "allure-report-item r1-result.json: HTTP 400: bad result\n");
    }
    service->addFault({.path = kItemPath, .count = 1, .status = 400, .body = "bad result"});
  }
  // The 400 was never retried: one request per refusal, one per delivered result.
  EXPECT_EQ(service->requestsFor(kItemPath).size(), 4u);
}

TEST_F(WatchE2E, FailuresBeforeAnythingRuns) {
  // The test command in each case would create this file, so its absence proves that the command
  // was not started.
  std::string marker = project.file("ran");
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string err;
  };
  // The report type is matched with its case, so "Allure" is refused. Both token variables have to
  // be blanked, or the one left over would supply a token. An empty err means that only the start
  // of the message is checked.
  const std::vector<Case> cases = {
      {{"--report-type", "Allure", "--", "touch", marker},
       {},
       "vexactl: --report-type must be \"allure\" or \"junit\", got \"Allure\"\n"},
      {{"--", "touch", marker}, {{"VEXA_TOKEN", ""}, {"VEXA_CI_TOKEN", ""}}, ""},
      {{"--base", "ftp://host", "--", "touch", marker}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = watch(c.args, c.env);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    } else {
      EXPECT_EQ(r.err.rfind("vexactl: watch failed: ", 0), 0u) << r.err;
    }
    EXPECT_FALSE(project.exists("ran"));
  }
  // Not even a request to open a run may have been made in any of the cases.
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(WatchE2E, FollowOnlyStopsWhenIdleOrOnADeliveryError) {
  project.write("allure-results/a-result.json", R"({"uuid":"a"})");
  // With no command after the options the watcher only follows the directory. The file written
  // beforehand counts as new to it, and one second without further results ends the run.
  auto idle = watch({"--run", "9", "--interval", "1", "--idle", "1"});
  EXPECT_EQ(idle.status, 0) << idle.out << idle.err;
  EXPECT_EQ(idle.out,
            "vexactl: streaming into run 9 (isNewRun=false)\n"
            "vexactl: streamed a-result.json\n"
            "vexactl: idle for 1s \u2014 stopping after 1 result(s)\n");
  EXPECT_TRUE(project.exists("allure-results/a-result.json")) << "follow-only never cleans";

  service->addFault({.path = kItemPath, .count = 1, .status = 400, .body = "no"});
  // The result file is still there and this is a new process, so it is sent again and meets the
  // queued 400. Unlike a run with tests, following stops at a delivery error.
  auto failed = watch({"--run", "9", "--interval", "1", "--idle", "1"});
  EXPECT_EQ(failed.status, 2) << failed.out << failed.err;
  EXPECT_EQ(failed.err, "vexactl: watch failed: allure-report-item a-result.json: HTTP 400: no\n");
}

TEST_F(WatchE2E, FixturesWrittenAfterTheirResultWentOutAreReported) {
  // The first container is there before the watcher starts and goes out together with its result.
  // The second one, written by the thread, comes too late for that and may only be reported.
  project.write("allure-results/a-result.json", R"({"uuid":"a"})");
  project.write("allure-results/x-container.json",
                R"({"children":["a"],"befores":[{"name":"sent along"}]})");
  // The teardown is written only once the result has reached the service.
  std::thread late([&] {
    // Gives up after 1000 waits of 10 ms, about ten seconds, and writes the file regardless, so
    // the join below returns even if no request is ever made.
    for (int i = 0; i < 1000 && service->requestsFor(kItemPath).empty(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    project.write("allure-results/y-container.json",
                  R"({"children":["a"],"afters":[{"name":"teardown"}]})");
  });
  auto r = watch({"--run", "9", "--interval", "1", "--idle", "1", "--fixture-wait", "0"});
  // Joined before any check can leave the function, because destroying a thread that is still
  // joinable ends the whole test program.
  late.join();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "vexactl: warning: 1 fixture container(s) appeared after their results were streamed "
            "and were not sent\n");
  ASSERT_EQ(service->requestsFor(kItemPath).size(), 1u);
  auto body = nlohmann::json::parse(service->requestsFor(kItemPath)[0].body);
  // Only the container that was present from the start may be in the body.
  EXPECT_EQ(body["containers"].size(), 1u) << body.dump();
}

TEST_F(WatchE2E, InterruptedFollowOnlyEndsCleanly) {
  // Started under the name `stream`, which with --run and no command follows the directory as
  // `watch` does. No idle limit is passed.
  ChildProcess p({VEXACTL_BIN, "stream", "--run", "5"}, cleanEnvironment(project.path(), env()),
                 project.path());
  ASSERT_TRUE(p.waitForOutput("streaming into run 5"));
  std::this_thread::sleep_for(300ms);
  p.kill(SIGINT);
  auto r = p.wait(10s);
  ASSERT_TRUE(r);
  // Being interrupted is the normal way to end such a run, so it is a success with nothing on
  // standard error.
  EXPECT_EQ(r->status, 0) << r->out << r->err;
  EXPECT_EQ(r->err, "");
}

TEST_F(WatchE2E, InterruptOrTerminationReachesEveryProcessOfTheTests) {
  // The suite's shell passes no signal on; the process it starts notes the one it gets.
  const std::string grandchild =
      "trap 'echo INT > got; exit 0' INT; trap 'echo TERM > got; exit 0' TERM; touch ready; "
      "i=0; while [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done";
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(project.file("got"));
    std::filesystem::remove(project.file("ready"));
    vexalocal::setTestPlanAnswers(
        *service, {{.status = 200,
                    .body = R"({"selective":true,"runId":17,"autotests":[{"allureId":"1"}]})"}});
    std::string plan = project.file("testplan.json");
    Env e = env({{"ALLURE_TESTPLAN_PATH", plan}});
    ChildProcess p({VEXACTL_BIN, "watch", "--pipeline-id", "p-1", "--", "sh", "-c",
                    "sh -c \"$0\" && touch started-later; echo child-done", grandchild},
                   cleanEnvironment(project.path(), e), project.path());
    ASSERT_TRUE(p.waitForOutput("running tests"));
    EXPECT_TRUE(project.exists("testplan.json"));
    auto until = std::chrono::steady_clock::now() + 20s;
    while (!project.exists("ready") && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(project.exists("ready"));
    p.kill(sig);
    auto started = std::chrono::steady_clock::now();
    auto r = p.wait(30s);
    ASSERT_TRUE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "the tests were not stopped";
    // The grandchild notes the signal on its own time, which may be after watch has ended.
    until = std::chrono::steady_clock::now() + 10s;
    while (!project.exists("got") && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(project.read("got"), sig == SIGINT ? "INT\n" : "TERM\n");
    EXPECT_EQ(r->out.find("\nchild-done\n"), std::string::npos) << "the suite's shell ended too";
    // Ended by the signal, its status is the one a shell gives it. (The grandchild may still
    // be writing its own last words, and the suite's shells, which share standard error, may
    // say that their child was terminated at any point: the program's own lines are looked
    // for among the rest.)
    EXPECT_EQ(r->status, 128 + sig) << r->out << r->err;
    std::string own;
    for (std::size_t at = 0; at < r->err.size();) {
      std::size_t end = r->err.find('\n', at);
      end = end == std::string::npos ? r->err.size() : end + 1;
      if (r->err.compare(at, 9, "vexactl: ") == 0) own += r->err.substr(at, end - at);
      at = end;
    }
    EXPECT_TRUE(own.find("vexactl: no results to send: no Allure or JUnit results found\n" +
                         kLookedInDefaults + "vexactl: tests failed: signal: " +
                         std::string(sig == SIGINT ? "interrupt" : "terminated") + "\n") !=
                std::string::npos)
        << r->err;
    EXPECT_FALSE(project.exists("testplan.json"));
  }
}

TEST_F(WatchE2E, PlanFileKeptOnlyWhenAskedTo) {
  struct Case {
    Env env;
    std::vector<std::string> flags;
    bool kept;
  };
  // The variable works only with the value "1"; "true" leaves the plan to be removed. The option
  // has the same effect as the variable set to "1".
  const std::vector<Case> cases = {
      {{}, {}, false},
      {{{"VEXA_KEEP_TESTPLAN", "1"}}, {}, true},
      {{{"VEXA_KEEP_TESTPLAN", "true"}}, {}, false},
      {{}, {"--keep-testplan"}, true},
  };
  std::string plan = project.file("testplan.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    // A case that keeps its plan would otherwise hand the file to the next one. Removing a file
    // that is not there is no error.
    std::filesystem::remove(plan);
    vexalocal::setTestPlanAnswers(
        *service, {{.status = 200,
                    .body = R"({"selective":true,"runId":17,"autotests":[{"allureId":"1"}]})"}});
    Env e = c.env;
    e["ALLURE_TESTPLAN_PATH"] = plan;
    std::vector<std::string> args = {"--pipeline-id", "p-2", "--wait-results", "1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // The command ends with 9 if the plan is missing, and that status would be passed on. The 2
    // expected below is therefore evidence that the plan was in place.
    for (const char* a : {"--", "sh", "-c", "test -f \"$ALLURE_TESTPLAN_PATH\" || exit 9"}) {
      args.push_back(a);
    }
    auto r = watch(args, e);
    // The plan existed while the tests ran; they wrote no results.
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(r.err.ends_with("vexactl: watch failed: no Allure or JUnit results found\n"))
        << r.err;
    EXPECT_EQ(project.exists("testplan.json"), c.kept);
  }
}

// A plan file that was there before `watch` is the user's: the service's plan takes its place
// while the tests run, and its own content comes back at the end, with one warning.
TEST_F(WatchE2E, UsersOwnPlanFileComesBack) {
  const std::string mine = "{\"tests\":[{\"id\":\"mine\"}]}\n";
  struct Case {
    std::string name;  // where the plan goes: ALLURE_TESTPLAN_PATH, or ./testplan.json
    bool viaEnv;
  };
  for (const Case& c : {Case{"myplan.json", true}, Case{"testplan.json", false}}) {
    SCOPED_TRACE(c.name);
    std::string plan = project.write(c.name, mine);
    vexalocal::setTestPlanAnswers(
        *service, {{.status = 200,
                    .body = R"({"selective":true,"runId":17,"autotests":[{"allureId":"1"}]})"}});
    Env e;
    if (c.viaEnv) e["ALLURE_TESTPLAN_PATH"] = plan;
    // The tests see the service's plan, not the user's.
    auto r = watch({"--pipeline-id", "p-2", "--wait-results", "1", "--", "sh", "-c",
                    "grep -q '\"1\"' " + c.name + " || exit 9"},
                   e);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_EQ(project.read(c.name), mine);
    EXPECT_NE(r.err.find("vexactl: warning: " + plan +
                         " was already there; it held the service's test plan while the tests "
                         "ran, and its previous content is back\n"),
              std::string::npos)
        << r.err;
  }
}

// A hook that fails before all tests reports its error only in a globals file: it is told.
TEST_F(WatchE2E, ErrorsOutsideAnyTestAreTold) {
  // The globals file comes first: the results writer ends the script.
  std::string script =
      "mkdir -p allure-results && printf '{\"errors\":[{\"message\":\"before all hook: "
      "db down\\\\nat x\"},{\"message\":\"two\"}]}' > allure-results/g1-globals.json && " +
      writesResults(1);
  auto r = watch({"--fixture-wait", "0", "--interval", "1", "--", "sh", "-c", script});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err,
            "vexactl: warning: 2 error(s) reported outside any test (Allure globals files) cannot "
            "be streamed; the first: before all hook: db down\n");
}

// A framework that ignores the plan runs tests it does not select: counted in one warning.
TEST_F(WatchE2E, ResultsOutsideThePlanAreTold) {
  vexalocal::setTestPlanAnswers(
      *service,
      {{.status = 200, .body = R"({"selective":true,"runId":17,"autotests":[{"allureId":"1"}]})"}});
  std::string script =
      "mkdir -p allure-results && cd allure-results && "
      "echo "
      "'{\"uuid\":\"a\",\"fullName\":\"a\",\"labels\":[{\"name\":\"AS_ID\",\"value\":\"1\"}]}' "
      "> a-result.json && echo '{\"uuid\":\"b\",\"fullName\":\"b\"}' > b-result.json && "
      "echo '{\"uuid\":\"c\",\"fullName\":\"c\"}' > c-result.json";
  auto r = watch(
      {"--pipeline-id", "p-3", "--fixture-wait", "0", "--interval", "1", "--", "sh", "-c", script},
      {{"ALLURE_TESTPLAN_PATH", project.file("plan.json")}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(
      r.err.ends_with("vexactl: warning: 2 streamed result(s) are not in the test plan "
                      "written for this run; the test framework may not read "
                      "ALLURE_TESTPLAN_PATH\n"))
      << r.err;
}

TEST_F(WatchE2E, EveryResultDeliveredExactlyOnceThroughAFailingService) {
  constexpr int kResults = 40;
  // Bursts of 503, 429, dropped connections and slow answers, some longer than the client's
  // three attempts, so results fail, wait and are tried again on later scans.
  using vexalocal::Fault;
  std::vector<Fault> faults = {
      {.path = kItemPath, .count = 2, .status = 503, .body = "busy"},
      {.path = kItemPath, .count = 1, .drop = true},
      {.path = kItemPath, .count = 4, .status = 429},
      {.path = kItemPath, .count = 2, .delay = 400ms},
      {.path = kItemPath, .count = 7, .status = 503},
      {.path = kItemPath, .count = 3, .drop = true},
      {.path = kItemPath, .count = 1, .status = 502, .delay = 200ms},
      {.path = kItemPath, .count = 5, .status = 503},
      {.path = kItemPath, .count = 2, .drop = true},
      {.path = kItemPath, .count = 3, .status = 429},
      {.path = kItemPath, .count = 9, .status = 503},
  };
  for (const auto& f : faults) service->addFault(f);
  // Results appear while the service is failing: a few at a time, half a second apart.
  std::string script = "mkdir -p allure-results; i=1; while [ $i -le " + std::to_string(kResults) +
                       " ]; do printf '{\"uuid\":\"u%d\"}' $i > allure-results/.t && mv "
                       "allure-results/.t allure-results/r$i-result.json; "
                       "[ $((i % 5)) -eq 0 ] && sleep 0.5; i=$((i+1)); done";
  auto r = watch({"--fixture-wait", "0", "--interval", "1", "--", "sh", "-c", script});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(lastLine(r.out),
            "vexactl: streamed " + std::to_string(kResults) + " Allure result(s) to run 2001");
  auto got = resultDeliveries(*service);
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kResults));
  for (const auto& [uuid, n] : got) EXPECT_EQ(n, 1) << uuid;
  // Every fault was used: the run did go through failures.
  auto requests = service->requestsFor(kItemPath).size();
  EXPECT_GT(requests, static_cast<std::size_t>(kResults)) << r.out;
  int most = 0;
  for (const auto& [uuid, n] : got) most = std::max(most, n);
  std::cout << "[ deliveries ] " << got.size() << " results, at most " << most
            << " delivery per result, over " << requests << " requests; retry notices: " <<
      [&] {
        int n = 0;
        for (std::size_t at = r.out.find("will retry"); at != std::string::npos;
             at = r.out.find("will retry", at + 1)) {
          ++n;
        }
        return n;
      }() << "\n";
}

}  // namespace
}  // namespace vexactl

// Interrupt and termination requests while the program waits on the service or on the tests:
// `upload` ends the default way, `sync-ids` cancels its request, `watch` waits for its child,
// removes the plan and accounts at once; and the id writer, interrupted or failing at any step
// of its atomic replacement, leaves every source file whole, old or new, and no temporary file.
#include "cli/main.h"
#include "platform/net/http.h"
#include "platform/os/atomic_file.h"
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/program_env.h"
#include "tests/support/scoped_env.h"
#include "tools/local-service/watch_run_endpoints.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vexactl {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;
using vexalocal::Fault;
using namespace std::chrono_literals;

constexpr const char* kReportPath = "/api/autotests/report";
constexpr const char* kSyncPath = "/api/autotests/sync-ids";
constexpr const char* kItemPath = "/api/autotests/allure-report-item";

const char* signalName(int sig) { return sig == SIGINT ? "SIGINT" : "SIGTERM"; }

// File names under `dir` that look like the atomic writer's temporary files.
std::vector<std::string> temporaryFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.find(".vexa-") != std::string::npos) found.push_back(e.path().string());
  }
  return found;
}

class InterruptE2E : public LocalServiceTest {
 protected:
  Env env(const Env& extra = {}) { return service.spaceEnv(extra); }
  // Waits until the service has seen a request for `path`.
  bool requestArrived(const std::string& path) {
    auto until = std::chrono::steady_clock::now() + 30s;
    while (service->requestsFor(path).empty()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  ScratchDir project;
};

TEST_F(InterruptE2E, WhileARequestIsInFlight) {
  project.write("results/TEST-a.xml", "<testsuite><testcase name=\"a\"/></testsuite>\n");
  project.write("src/test_app.py", "def test_one():\n    pass\n");
  const std::string collected = "Collected 1 test(s) from " + project.file("src") + "\n";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string path;
    int status;  // -1: ended by the signal itself (128 + its number)
    std::string out, err;
  };
  const std::vector<Case> cases = {
      // No handler of its own: the signal takes its usual effect, and nothing is printed.
      {"upload", {"upload", project.file("results")}, kReportPath, -1, "", ""},
      {"run, while uploading",
       {"run", "--result", project.file("results"), "--", "true"},
       kReportPath,
       -1,
       "",
       ""},
      // The request is cancelled and the command fails like any failed request.
      {"sync-ids",
       {"sync-ids", "--dir", project.file("src")},
       kSyncPath,
       2,
       collected,
       "vexactl: sync-ids failed: request failed: Post \"" + service->baseURL() + kSyncPath +
           "\": context canceled\n"},
  };
  for (const auto& c : cases) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(c.name + " / " + signalName(sig));
      service->clearRequests();
      service->addFault({.path = c.path, .count = 1, .delay = 30s, .drop = true});
      std::vector<std::string> argv = c.args;
      argv.insert(argv.begin(), VEXACTL_BIN);
      ChildProcess p(argv, cleanEnvironment(project.path(), env()), project.path());
      ASSERT_TRUE(requestArrived(c.path));
      p.kill(sig);
      auto r = p.wait(20s);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, c.status < 0 ? 128 + sig : c.status) << r->out << r->err;
      EXPECT_EQ(r->out, c.out);
      EXPECT_EQ(r->err, c.err);
      EXPECT_EQ(service->requestsFor(c.path).size(), 1u) << "nothing is sent again";
      service->clearFaults();
    }
  }
}

TEST_F(InterruptE2E, WatchFollowOnlyEndsWithZeroEvenMidDelivery) {
  project.write("allure-results/a-result.json", R"({"uuid":"a"})");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalName(sig));
    service->clearRequests();
    service->addFault({.path = kItemPath, .count = 1, .delay = 30s, .drop = true});
    ChildProcess p({VEXACTL_BIN, "watch", "--run", "5", "--interval", "1"},
                   cleanEnvironment(project.path(), env()), project.path());
    ASSERT_TRUE(requestArrived(kItemPath));
    p.kill(sig);
    auto r = p.wait(20s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0) << r->out << r->err;
    EXPECT_EQ(r->out, "vexactl: streaming into run 5 (isNewRun=false)\n");
    EXPECT_EQ(r->err, "");
    service->clearFaults();
  }
}

TEST_F(InterruptE2E, WatchWithTestsWaitsForTheChildAndAccountsAtOnce) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalName(sig));
    const std::string name = sig == SIGINT ? "INT" : "TERM";
    service->clearRequests();
    vexalocal::setTestPlanAnswers(
        *service, {{.status = 200,
                    .body = R"({"selective":true,"runId":17,"autotests":[{"allureId":"1"}]})"}});
    // The delivery of the one result hangs; the suite hears the request, goes on until told
    // to finish, and then ends by that same signal.
    service->addFault({.path = kItemPath, .count = 1, .delay = 30s, .drop = true});
    fs::remove(project.file("finish"));
    fs::remove(project.file("summary.md"));
    std::string script =
        "trap 'echo heard > heard' " + name +
        "; mkdir -p allure-results && printf '{\"uuid\":\"i\"}' > allure-results/.t && mv "
        "allure-results/.t allure-results/i-result.json; while [ ! -f finish ]; do sleep 0.1; "
        "done; echo child-done; trap - " +
        name + "; kill -s " + name + " $$";
    ChildProcess p(
        {VEXACTL_BIN, "watch", "--pipeline-id", "p-1", "--fixture-wait", "0", "--interval", "1",
         "--summary", project.file("summary.md"), "--", "sh", "-c", script},
        cleanEnvironment(project.path(),
                         env({{"ALLURE_TESTPLAN_PATH", project.file("testplan.json")}})),
        project.path());
    ASSERT_TRUE(requestArrived(kItemPath)) << p.out() << p.err();
    ASSERT_TRUE(project.exists("testplan.json"));
    p.kill(sig);
    // The request reached the tests, which are still running: watch waits for them.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!project.exists("heard") && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(project.exists("heard")) << "the tests never heard of the request";
    EXPECT_FALSE(p.wait(1s)) << "watch returned before its child ended";
    project.write("finish", "");
    auto r = p.wait(30s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 2) << r->out << r->err;
    EXPECT_NE(r->out.find("child-done\n"), std::string::npos) << r->out;
    // (The suite's shell may say that its sleep was terminated.)
    EXPECT_TRUE(
        r->err.starts_with("vexactl: test plan: 1 test(s) from autotests[], addressed by "
                           "allureId -> " +
                           project.file("testplan.json") + "\n"))
        << r->err;
    EXPECT_TRUE(
        r->err.ends_with("\nvexactl: watch failed: 1 of 1 Allure result(s) were not "
                         "delivered to run 17: interrupted before they were delivered\n"))
        << r->err;
    std::string summary = project.read("summary.md");
    EXPECT_NE(summary.find(fmt::format("Tests ended by signal: {} (exit status {}).",
                                       sig == SIGINT ? "interrupt" : "terminated", 128 + sig)),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("| 0 | 0 | 0 | 0 | 0 | 1 |"), std::string::npos) << summary;
    EXPECT_FALSE(project.exists("testplan.json"));
    EXPECT_EQ(service->requestsFor(kItemPath).size(), 1u) << "no delivery after the interrupt";
    fs::remove(project.file("heard"));
    service->clearFaults();
  }
}

// ---- the id writer ----

const std::string kOldSource = "def test_one():\n    pass\n";

// `count` Python sources with one test each under `dir`/src.
std::vector<std::string> writeSources(const ScratchDir& dir, int count) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(dir.write("src/m" + std::to_string(i) + "_test.py", kOldSource));
  }
  return paths;
}

// True when `content` is the source with an id pinned above its test.
bool pinned(const std::string& content) {
  return content.starts_with("@vexa.id(\"VEXA-") && content.ends_with("\")\n" + kOldSource);
}

TEST_F(InterruptE2E, UpdateIDsInterruptedWhileWritingLeavesEveryFileWhole) {
  // Interrupted as soon as the writer creates its first file; files before it are new, the
  // one in progress is finished or untouched, the rest untouched. A run fast enough to end
  // before the signal lands proves nothing, so it is repeated on a fresh tree.
  bool interrupted = false;
  for (int attempt = 0; attempt < 4 && !interrupted; ++attempt) {
    SCOPED_TRACE(attempt);
    ScratchDir dir;
    auto paths = writeSources(dir, 3000);
    int watchFD = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watchFD, 0);
    ASSERT_GE(::inotify_add_watch(watchFD, dir.file("src").c_str(), IN_CREATE), 0);
    ChildProcess p({VEXACTL_BIN, "sync-ids", "--dir", dir.file("src"), "--update-ids", "--create"},
                   cleanEnvironment(dir.path(), env()), dir.path());
    pollfd pfd{watchFD, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 60000), 1) << p.out() << p.err();
    p.kill(SIGINT);
    ::close(watchFD);
    auto r = p.wait(60s);
    ASSERT_TRUE(r);
    interrupted = r->status == 128 + SIGINT;
    if (!interrupted) {
      EXPECT_EQ(r->status, 0) << r->out << r->err;
    }
    int fresh = 0;
    for (const auto& path : paths) {
      std::string content = dir.read(fs::path(path).lexically_relative(dir.path()).string());
      EXPECT_TRUE(content == kOldSource || pinned(content)) << path << ":\n" << content;
      fresh += pinned(content) ? 1 : 0;
    }
    EXPECT_EQ(temporaryFiles(dir.file("src")), std::vector<std::string>{});
    if (interrupted) {
      EXPECT_GE(fresh, 1);
      EXPECT_LT(fresh, 3000);
      EXPECT_EQ(r->err, "");
    }
  }
  EXPECT_TRUE(interrupted) << "every run ended before the interrupt";
}

// The program's own code against the stand-in, with the atomic writer's test hook failing one
// step of the second file's replacement.
class WriterFailureE2E : public LocalServiceTest {
 protected:
  WriterFailureE2E()
      : env_([this] {
          auto vars = testing::noProxyVariables();
          vars.emplace_back("VEXACTL_CONFIG", dir.file("no-config.yaml"));
          return vars;
        }()) {}
  ~WriterFailureE2E() override { platform::setAtomicStepHookForTesting(previous_); }

  ScratchDir dir;
  platform::AtomicStepHook previous_;

 private:
  testing::ClearedProgramEnv cleared_;
  testing::ScopedEnv env_;
};

TEST_F(WriterFailureE2E, FailureAtEachStepLeavesFilesOldOrNew) {
  using platform::AtomicStep;
  const std::vector<std::pair<AtomicStep, std::string>> steps = {
      {AtomicStep::open, "open"},   {AtomicStep::write, "write"}, {AtomicStep::sync, "sync"},
      {AtomicStep::close, "close"}, {AtomicStep::chmod, "chmod"}, {AtomicStep::rename, "rename"},
  };
  auto client = platform::newHttpClient();
  for (const auto& [step, name] : steps) {
    SCOPED_TRACE(name);
    fs::remove_all(dir.file("src"));
    auto paths = writeSources(dir, 2);
    int files = 0;
    previous_ = platform::setAtomicStepHookForTesting(
        [&, step = step, name = name](AtomicStep at, const std::string&) -> platform::Result<void> {
          if (at == AtomicStep::open) ++files;
          if (files == 2 && at == step) {
            return platform::fail(platform::Error("injected " + name + " failure"));
          }
          return {};
        });
    std::ostringstream out, err;
    auto root = newRootCommand(*client);
    int status = executeRoot(*root,
                             {"sync-ids", "--dir", dir.file("src"), "--update-ids", "--create",
                              "--base", service->baseURL(), "--token", kTestToken, "--space", "3"},
                             out, err);
    platform::setAtomicStepHookForTesting(previous_);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(out.str(), "Collected 2 test(s) from " + dir.file("src") + "\n");
    std::vector<std::string> old;
    for (const auto& path : paths) {
      std::string content = dir.read(fs::path(path).lexically_relative(dir.path()).string());
      if (content == kOldSource) {
        old.push_back(path);
      } else {
        EXPECT_TRUE(pinned(content)) << content;
      }
    }
    ASSERT_EQ(old.size(), 1u) << "the first file written, the second left as it was";
    EXPECT_EQ(err.str(),
              "vexactl: sync-ids writer failed: " + old[0] + ": injected " + name + " failure\n");
    EXPECT_EQ(temporaryFiles(dir.file("src")), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vexactl

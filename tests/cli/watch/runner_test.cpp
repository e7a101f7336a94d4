// The test command runner with real child processes: exit-status mapping, what the child
// sees (arguments, the plan in its environment, Maven properties), cleaning the report
// directories, and the follower streaming while the child runs.
#include "cli/exit_error.h"
#include "cli/watch/test_runner.h"
#include "platform/concurrency/context.h"
#include "tests/cli/watch/watch_test_support.h"
#include "tests/support/exit_error_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vexactl {
namespace {

using platform::Context;
using testing_watch::StreamerTest;

class Runner : public StreamerTest {
 protected:
  Result<void> run(const std::vector<std::string>& args, const std::string& plan = "") {
    std::ostringstream err;
    auto r = runTestCommand(Context::background(), watchRun{"run-1", true, plan, {}, {}}, *streamer,
                            opts, args, out, err);
    diag = err.str();
    return r;
  }
  std::string diag;
};

TEST_F(Runner, MapsTheChildsOutcome) {
  struct Case {
    std::vector<std::string> args;
    int code;  // 0: success
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"true"}, 0, ""},
      {{"sh", "-c", "exit 3"}, 3, "tests failed: exit status 3"},
      {{"vexactl-test-no-such-program", "x"},
       2,
       R"(cannot run tests: exec: "vexactl-test-no-such-program": executable file not found in $PATH)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    out.str("");
    auto r = run(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += (joined.empty() ? "" : " ") + a;
    EXPECT_EQ(out.str().rfind("vexactl: running tests: " + joined + "\n", 0), 0u) << out.str();
    if (c.code == 0) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    EXPECT_TRUE(failedWithExitError(r, c.code, c.message));
  }
}

TEST_F(Runner, ChildSeesThePlanInItsEnvironmentAndMavenProperties) {
  // A fake mvn that records its arguments and environment.
  std::string seen = scratch.file("seen.txt");
  // The script writes one argument per line and then the plan variable. It truncates the file, so
  // the second run below leaves nothing of the first.
  std::string mvn = scratch.write(
      "bin/mvn", "#!/bin/sh\nprintf '%s\\n' \"$@\" \"plan=$ALLURE_TESTPLAN_PATH\" >" + seen + "\n");
  ASSERT_EQ(::chmod(mvn.c_str(), 0755), 0);

  ASSERT_TRUE(run({mvn, "test", "-q"}, "/plans/testplan.json"));
  // The two properties stand before the caller's own arguments.
  EXPECT_EQ(scratch.read("seen.txt"),
            "-Dallure.testplan.path=/plans/testplan.json\n-Dallure.filter.testplan=true\ntest\n-q\n"
            "plan=/plans/testplan.json\n");
  EXPECT_NE(out.str().find("vexactl: running tests: " + mvn +
                           " -Dallure.testplan.path=/plans/testplan.json "
                           "-Dallure.filter.testplan=true test -q\n"),
            std::string::npos);

  // Without a plan nothing is added, and an inherited variable passes through unchanged.
  ::setenv("ALLURE_TESTPLAN_PATH", "inherited", 1);
  auto r = run({mvn, "test", "a b"});
  ::unsetenv("ALLURE_TESTPLAN_PATH");
  // The variable is removed before this assertion, because a fatal failure leaves the test at once
  // and would let it leak into later tests.
  ASSERT_TRUE(r);
  // "a b" arrives as one line, so an argument with a space is not split on its way to the child.
  EXPECT_EQ(scratch.read("seen.txt"), "test\na b\nplan=inherited\n");
}

TEST_F(Runner, CleansTheReportDirectoriesFirstUnlessAsked) {
  put("old-result.json", testing_watch::resultJSON("old"));
  opts.noClean = true;
  std::string check = "test -f " + scratch.file("results/old-result.json");
  EXPECT_TRUE(run({"sh", "-c", check}));
  opts.noClean = false;
  // Cleaning happens before the child starts: the file is already gone when the shell looks for
  // it, so test exits with 1 and the run fails.
  EXPECT_FALSE(run({"sh", "-c", check}));
  EXPECT_FALSE(scratch.exists("results"));
}

TEST_F(Runner, FollowerStreamsWhileTheChildRuns) {
  opts.interval = 1;
  std::string file = scratch.file("results/live-result.json");
  std::string delivered = scratch.file("delivered");
  // The child writes a result and runs on until the stand-in has it (a minute at most), however
  // long the scans take to come round on a busy machine.
  std::string script = "mkdir -p " + scratch.file("results") + " && printf '%s' '" +
                       testing_watch::resultJSON("live") + "' >" + file +
                       " && i=0 && while [ ! -e " + delivered +
                       " ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done";
  std::thread watcher([&] {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (itemRequests().empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    scratch.write("delivered", "");
  });
  opts.noClean = true;
  auto r = run({"sh", "-c", script});
  watcher.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(streamer->total(), 1) << out.str();
  EXPECT_NE(out.str().find("vexactl: streamed live-result.json\n"), std::string::npos);
}

}  // namespace
}  // namespace vexactl

// Tests of the end-to-end harness itself: exit statuses, stream capture without deadlocks,
// stdin, the clean environment, timeouts and background children.
#include "tests/support/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>

namespace vexactl {
namespace {

ProcResult sh(const std::string& script, std::optional<std::string> in = std::nullopt,
              const std::string& cwd = "") {
  return runProcess({"/bin/sh", "-c", script}, {{"PATH", "/usr/bin:/bin"}}, std::move(in), cwd);
}

TEST(RunProcess, StatusAndStreams) {
  struct Case {
    std::string script;
    int status;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"exit 0", 0, "", ""},
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"printf 'a\\0b'; exit 255", 255, std::string("a\0b", 3), ""},
      {"echo before >&2; kill -TERM $$", 128 + SIGTERM, "", "before\n"},
      {"kill -KILL $$", 128 + SIGKILL, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    ProcResult r = sh(c.script);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RunProcess, LargeOutputOnBothStreamsAndLargeStdin) {
  // Far beyond a pipe's buffer on every stream at once: a harness that reads the streams one
  // after the other, or writes stdin before reading, would hang here.
  std::string input(3 << 20, 'x');
  for (size_t i = 0; i < input.size(); i += 1000) input[i] = '\n';
  ProcResult r = sh("tee /dev/stderr", input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), input.size());
  EXPECT_TRUE(r.out == input);
  EXPECT_TRUE(r.err == input);
}

TEST(RunProcess, StdinIsEmptyWithoutDataAndAPipeWithIt) {
  EXPECT_EQ(sh("cat").out, "");
  EXPECT_EQ(sh("cat", "").out, "");
  EXPECT_EQ(sh("cat", "line\n").out, "line\n");
  // A child that does not read its input must not block or kill the harness.
  ProcResult r = sh("exit 4", std::string(1 << 20, 'y'));
  EXPECT_EQ(r.status, 4);
}

TEST(RunProcess, WorkingDirectory) {
  ScratchDir dir;
  ProcResult r = sh("pwd -P", std::nullopt, dir.path());
  EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunProcess, TimeoutKillsTheChildAndFailsTheTest) {
  ProcResult r;
  EXPECT_NONFATAL_FAILURE(
      r = runProcess({"/bin/sleep", "30"}, {}, std::nullopt, "", std::chrono::milliseconds(200)),
      "did not finish");
  EXPECT_EQ(r.status, 128 + SIGKILL);
}

TEST(RunProcess, MissingProgramIsReported) {
  ProcResult r;
  EXPECT_NONFATAL_FAILURE(r = runProcess({"/nonexistent/program"}, {}), "cannot run");
  EXPECT_EQ(r.status, 127);
}

TEST(RunProcess, SanitizerReportInAChildFailsTheTest) {
  // The last line of each tool's report, as the sanitized programs print it. The child exits
  // 0 on purpose: a leak found at exit would not change the status a test expects.
  const std::vector<std::string> summaries = {
      "SUMMARY: AddressSanitizer: heap-use-after-free a.cpp:3 in f()",
      "SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s).",
      "SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior a.cpp:3:5 in ",
      "SUMMARY: ThreadSanitizer: data race a.cpp:3 in f()",
  };
  for (const auto& line : summaries) {
    SCOPED_TRACE(line);
    EXPECT_NONFATAL_FAILURE(sh("echo '" + line + "' >&2"), "reported a sanitizer finding");
    ChildProcess child({"/bin/sh", "-c", "echo '" + line + "' >&2"}, {{"PATH", "/usr/bin:/bin"}});
    EXPECT_NONFATAL_FAILURE(child.wait(), "reported a sanitizer finding");
  }
  // Talking about a sanitizer is not a report.
  EXPECT_EQ(sh("echo 'built with AddressSanitizer' >&2").status, 0);
}

TEST(RunProcess, ChildOutlivedByAGrandchildStillReturns) {
  // The grandchild keeps the output pipes open; the harness must not wait for it.
  auto start = std::chrono::steady_clock::now();
  ProcResult r = sh("sleep 5 & echo done");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(CleanEnvironment, OnlyTheChosenVariablesReachTheChild) {
  const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("VEXA_TOKEN", "must-not-leak", 1);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ScratchDir home;
  struct Case {
    std::map<std::string, std::string> extra;
    std::string want;  // `env` output: the environment is passed in sorted order
  };
  const std::vector<Case> cases = {
      {{}, "HOME=" + home.path() + "\nLANG=C\nPATH=/usr/bin:/bin\n"},
      {{{"VEXA_SPACE_ID", "7"}, {"LANG", "C.UTF-8"}},
       "HOME=" + home.path() + "\nLANG=C.UTF-8\nPATH=/usr/bin:/bin\nVEXA_SPACE_ID=7\n"},
      {{{"HOME", "/elsewhere"}, {"EMPTY", ""}},
       "EMPTY=\nHOME=/elsewhere\nLANG=C\nPATH=/usr/bin:/bin\n"},
  };
  for (const auto& c : cases) {
    ProcResult r = runProcess({"env"}, cleanEnvironment(home.path(), c.extra));
    EXPECT_EQ(r.out, c.want);
  }
  ::unsetenv("VEXA_TOKEN");
  ::setenv("PATH", savedPath.c_str(), 1);
}

TEST(RunVexactl, RunsTheBuiltProgramWithAScratchHome) {
  // `version` needs nothing but the program itself; a HOME of its own per run keeps a test's
  // configuration file from reaching another.
  ProcResult r = runVexactl({"version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("vexactl ")) << r.out;
}

TEST(ScratchDir, WriteReadAndRemoval) {
  std::string kept;
  {
    ScratchDir dir;
    kept = dir.path();
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    std::string full = dir.write("a/b/c.txt", "content\n");
    EXPECT_EQ(full, dir.file("a/b/c.txt"));
    EXPECT_EQ(dir.read("a/b/c.txt"), "content\n");
    EXPECT_TRUE(dir.exists("a/b"));
    EXPECT_FALSE(dir.exists("missing"));
    // A read-only directory inside must not stop the removal.
    std::filesystem::permissions(
        dir.file("a/b"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  ScratchDir other;
  EXPECT_NONFATAL_FAILURE(other.read("missing"), "cannot read");
}

TEST(ChildProcess, RunsInTheBackgroundUntilSignalled) {
  ChildProcess child({"/bin/sh", "-c", "echo ready; echo note >&2; exec sleep 30"},
                     {{"PATH", "/usr/bin:/bin"}});
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(child.waitForOutput("ready\n"));
  EXPECT_FALSE(child.wait(std::chrono::milliseconds(50)).has_value());
  child.kill(SIGTERM);
  auto r = child.wait();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 128 + SIGTERM);
  EXPECT_EQ(r->out, "ready\n");
  EXPECT_EQ(r->err, "note\n");
}

}  // namespace
}  // namespace vexactl

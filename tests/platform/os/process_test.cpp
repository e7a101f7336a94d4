// The foreground process runner: exit codes, signals, start failures, the inherited standard
// streams and the extra environment, with real child processes.
#include "platform/os/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexactl::platform {
namespace {

// Starts real children with runAttached and checks what comes back: a state with exit code and
// signal, which describeState puts into words, or an error when nothing could be started. Output
// is checked by pointing descriptor 1 at a file before the child starts and reading the file after
// it has ended. The tests change the process-wide environment and standard output, and put PATH
// and the stream back before asserting on the results.
TEST(RunAttached, ReportsHowTheChildEnded) {
  struct Case {
    std::vector<std::string> argv;
    int exitCode;
    int signal;
    std::string described;
  };
  // A child ended by a signal has exit code -1 and the signal's number, here 15 for SIGTERM. In
  // the third row sh takes 7 as $0, which shows that arguments after the script arrive.
  const std::vector<Case> cases = {
      {{"true"}, 0, 0, "exit status 0"},
      {{"sh", "-c", "exit 3"}, 3, 0, "exit status 3"},
      {{"sh", "-c", "exit \"$0\"", "7"}, 7, 0, "exit status 7"},
      {{"sh", "-c", "kill -TERM $$"}, -1, 15, "signal: terminated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto st = runAttached(c.argv);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->exitCode, c.exitCode);
    EXPECT_EQ(st->signal, c.signal);
    EXPECT_EQ(describeState(*st), c.described);
  }
}

TEST(RunAttached, FailsToStartMissingPrograms) {
  struct Case {
    std::string program;
    std::string message;
  };
  // A bare name is searched for in PATH; one with a slash is run directly, so its message carries
  // the system's reason.
  const std::vector<Case> cases = {
      {"vexactl-no-such-program",
       R"(exec: "vexactl-no-such-program": executable file not found in $PATH)"},
      {"./vexactl-no-such-program",
       "fork/exec ./vexactl-no-such-program: no such file or directory"},
      {"", R"(exec: "": executable file not found in $PATH)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto st = runAttached({c.program});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.message);
  }
}

// Points this process's standard output at a file for the lifetime of the object.
class CapturedStdout {
 public:
  CapturedStdout()
      : path_(std::filesystem::temp_directory_path() /
              ("process_test_" + std::to_string(::getpid()) + ".out")) {
    // Text still buffered belongs to the old output and must leave before descriptor 1 changes.
    std::fflush(stdout);
    saved_ = ::dup(1);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~CapturedStdout() {
    restore();
    std::filesystem::remove(path_);
  }
  // Restoring first flushes this process's own output into the file before it is read.
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void restore() {
    // Makes a second call harmless, as the destructor restores again after text().
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

TEST(RunAttached, ChildWritesToThisProcesssStreamsWithExtraEnvironment) {
  ::setenv("VEXACTL_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("VEXACTL_PROCESS_TEST_REPLACE", "old", 1);
  CapturedStdout cap;
  // The extra entry replaces the inherited value, and EXTRA=x=y splits at its first equals sign,
  // giving x=y.
  auto st = runAttached(
      {"sh", "-c", "echo \"$VEXACTL_PROCESS_TEST_KEEP $VEXACTL_PROCESS_TEST_REPLACE $EXTRA\""},
      {"VEXACTL_PROCESS_TEST_REPLACE=new", "EXTRA=x=y"});
  // Taken before the assertions, so that their failure messages reach the real output.
  std::string out = cap.text();
  ::unsetenv("VEXACTL_PROCESS_TEST_KEEP");
  ::unsetenv("VEXACTL_PROCESS_TEST_REPLACE");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->exitCode, 0);
  EXPECT_EQ(out, "kept new x=y\n");
}

TEST(LookPath, SkipsEntriesThatAreNotExecutableFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("lookpath_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "a" / "tool");  // a directory named like the tool
  std::filesystem::create_directories(dir / "b");
  std::filesystem::create_directories(dir / "c");
  std::ofstream(dir / "b" / "tool") << "#!/bin/sh\n";  // not executable
  std::ofstream(dir / "c" / "tool") << "#!/bin/sh\n";
  std::filesystem::permissions(dir / "c" / "tool", std::filesystem::perms::owner_all);
  std::string oldPath = std::getenv("PATH");
  // The two unusable entries come first, so the lookup must pass over both to reach c.
  std::string path = (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string();
  ::setenv("PATH", path.c_str(), 1);
  auto found = lookPath("tool");
  ::setenv("PATH", oldPath.c_str(), 1);
  // Cleaned up before the ASSERT, which leaves the test at once on failure.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (dir / "c" / "tool").string());
}

}  // namespace
}  // namespace vexactl::platform

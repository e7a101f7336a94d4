// Test support for end-to-end tests: running the built programs as child processes in a
// clean environment, capturing their output, and scratch directories that outlive a failed
// test so its files can be inspected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexactl {

// What a finished child process left behind.
struct ProcResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// A fresh directory under the system temp directory, removed by the destructor unless the
// current test has failed (then it is kept and its path printed, for inspection).
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory's absolute path.
  const std::string& path() const { return path_; }
  // `path()` joined with `relativePath`.
  std::string file(const std::string& relativePath) const;
  // Writes `content` to `relativePath` (parent directories created); returns the full path.
  std::string write(const std::string& relativePath, const std::string& content) const;
  // The content of `relativePath`; a missing file is a test failure and yields "".
  std::string read(const std::string& relativePath) const;
  // True when `relativePath` exists (a dangling link counts).
  bool exists(const std::string& relativePath) const;

 private:
  std::string path_;
};

// Runs `argv` (argv[0] is looked up in PATH unless it contains a "/") with exactly the
// environment `env`, in `cwd` ("" = the current directory), with `stdinData` on a pipe as
// standard input (standard input is /dev/null without it). Standard output and error are
// captured separately and concurrently, so large outputs never block the child. A child
// still running after `timeout` is killed (status 128 + SIGKILL) and the test fails.
ProcResult runProcess(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      std::optional<std::string> stdinData = std::nullopt,
                      const std::string& cwd = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The clean environment end-to-end tests run in: PATH from this process, LANG=C, HOME=`home`,
// then `extra` on top (an entry in `extra` replaces a default one, HOME included).
std::map<std::string, std::string> cleanEnvironment(
    const std::string& home, const std::map<std::string, std::string>& extra = {});

// The program the end-to-end tests run: the one this build made, or the one
// VEXACTL_TEST_PROGRAM names (the portable build's, say), so one test binary checks either.
std::string programUnderTest();

// Runs the built vexactl with `args` in `cleanEnvironment` plus `env`; HOME is a fresh
// scratch directory unless `env` sets it. `stdinData` and `cwd` as for `runProcess`.
ProcResult runVexactl(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {},
                      std::optional<std::string> stdinData = std::nullopt,
                      const std::string& cwd = "");

// A child process running in the background (a server, or a command a test interrupts).
// Its standard output and error go to files in a scratch directory, readable at any time.
// The destructor kills (SIGKILL) and reaps a child that is still running.
class ChildProcess {
 public:
  // Starts `argv` with environment `env` in `cwd` ("" = current directory), stdin /dev/null.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
               const std::string& cwd = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's process id; -1 when it could not be started.
  pid_t pid() const { return pid_; }
  // Sends `signal` to the child if it has not been reaped yet.
  void kill(int signal) const;
  // Waits up to `timeout` for the child to exit; returns its result, or nothing on timeout.
  std::optional<ProcResult> wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Standard output and error written so far.
  std::string out() const;
  std::string err() const;
  // Polls until standard output contains `text` or `timeout` passes; true when found.
  bool waitForOutput(const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  ScratchDir dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace vexactl

// POSIX side of the foreground process runner: a PATH lookup that reports a missing program
// the way users know it, posix_spawn into a process group of the child's own with the
// inherited descriptors (handing it the terminal when this process held it), waitpid, and the
// passing of interrupt and termination requests to that group.
#include "platform/os/env.h"
#include "platform/os/os_error.h"
#include "platform/os/process.h"
#include "platform/os/process_start.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

extern char** environ;

namespace vexactl::platform {
namespace {

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0111) != 0 && ::access(path.c_str(), X_OK) == 0;
}

std::string envName(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

// The process group of the program `startAttached` waits for, 0 when none; the child is
// reaped only after this is cleared, so a request never reaches a group id reused by others.
std::mutex gChildMu;
pid_t gChildGroup = 0;

// Makes `group` the terminal's foreground group; SIGTTOU is held off, as this process may be
// in the background when it takes the terminal back.
void giveTerminal(pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  (void)::tcsetpgrp(STDIN_FILENO, group);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void stopAttached(StopRequest request) {
  std::lock_guard lock(gChildMu);
  if (gChildGroup > 0) ::kill(-gChildGroup, request == StopRequest::Terminate ? SIGTERM : SIGINT);
}

std::string describeState(const ProcessState& st) {
  if (st.signal != 0) {
    const char* name = ::strsignal(st.signal);
    return "signal: " + lowerFirst(name != nullptr ? name : std::to_string(st.signal));
  }
  return fmt::format("exit status {}", st.exitCode);
}

Result<std::string> lookPath(std::string_view name) {
  std::string n(name);
  auto notFound = [&] { return errorf("exec: \"{}\": executable file not found in $PATH", n); };
  if (n.empty()) return fail(notFound());
  if (n.find('/') != std::string::npos) return n;
  const std::string path = getEnv("PATH");
  std::string_view dirs = path;
  while (true) {
    std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";  // an empty element means the working directory
    std::string candidate = dir + "/" + n;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail(notFound());
}

Result<ProcessState> startAttached(const std::string& program, const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extraEnv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<std::string> overridden;
  for (const auto& e : extraEnv) overridden.push_back(envName(e));
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string name = envName(*e);
    bool replaced = false;
    for (const auto& o : overridden) replaced = replaced || o == name;
    if (!replaced) env.push_back(*e);
  }
  for (const auto& e : extraEnv) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  // The child writes to the same descriptors; what this process buffered must come first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);

  // The tests get a process group of their own, so that a request passed on to them reaches
  // every process they start and nothing else of the job (a CI shell shares its group with
  // every command it runs). At an interactive terminal the group takes the terminal over, so
  // that Ctrl-C reaches it and it may read from the console.
  const bool terminal = ::isatty(STDIN_FILENO) != 0 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = 0;
  {
    std::lock_guard lock(gChildMu);
    rc = ::posix_spawnp(&pid, program.c_str(), nullptr, &attr, args.data(), env.data());
    if (rc == 0) gChildGroup = pid;
  }
  ::posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(errorf("fork/exec {}: {}", program, errnoText(rc)));
  if (terminal) {
    giveTerminal(pid);
    // A read from the terminal before the hand-over stopped the group; it may go on now.
    ::kill(-pid, SIGCONT);
  }

  // Waited for without reaping first: the group id stays the child's until it is cleared.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  {
    std::lock_guard lock(gChildMu);
    gChildGroup = 0;
  }
  if (terminal) giveTerminal(::getpgrp());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errorf("wait: {}", errnoText(errno)));
  }
  ProcessState st;
  if (WIFEXITED(status)) {
    st.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    st.signal = WTERMSIG(status);
  }
  return st;
}

}  // namespace vexactl::platform

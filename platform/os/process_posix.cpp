// POSIX side of the foreground process runner: a PATH lookup that reports a missing program
// the way users know it, posix_spawn with the inherited descriptors, and waitpid.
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

}  // namespace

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

  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, args.data(), env.data());
  if (rc != 0) return fail(errorf("fork/exec {}: {}", program, errnoText(rc)));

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

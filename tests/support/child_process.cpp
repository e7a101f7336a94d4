// Child processes for end-to-end tests: fork/exec with a chosen environment, standard streams
// wired to pipes or files, output drained with poll() so neither stream can fill up and stall
// the child, and a timeout so a hung child fails its test instead of the whole run.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace vexactl {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writing stdin to a child that has already exited must not kill the test process; children
// get the default disposition back before exec.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int statusOf(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return -1;
}

// argv[0] resolved against PATH of the child's environment, the way a shell would.
std::string resolveProgram(const std::string& name, const std::map<std::string, std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  auto it = env.find("PATH");
  std::string path = it != env.end() ? it->second : "/usr/bin:/bin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;  // exec reports the failure
}

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls.
struct ExecPlan {
  std::string program;
  std::vector<std::string> argvStore, envStore;
  std::vector<char*> argv, envp;
  std::string cwd;

  ExecPlan(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const std::string& dir)
      : program(args.empty() ? std::string() : resolveProgram(args[0], env)),
        argvStore(args),
        cwd(dir) {
    for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// Forks and execs `plan` with `in`, `out`, `err` as its standard streams. Returns the pid, or
// -1 with `failure` set when fork or exec failed (exec errors travel back on a CLOEXEC pipe).
pid_t spawn(const ExecPlan& plan, int in, int out, int err, std::string& failure) {
  if (plan.argv.size() < 2) {
    failure = "empty argument list";
    return -1;
  }
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    failure = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    failure = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    // Child: default signal dispositions and an empty mask, as a fresh process would have.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    int fail = 0;
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) fail = errno;
    if (fail == 0 && !plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) fail = errno;
    if (fail == 0) {
      // Descriptors of the test process (sockets of in-process servers among them) must
      // not leak into the child; the report pipe is CLOEXEC and survives until exec.
      for (int fd = 3; fd < 1024; ++fd) {
        if (fd != report[1]) ::close(fd);
      }
      ::execve(plan.program.c_str(), plan.argv.data(), plan.envp.data());
      fail = errno;
    }
    [[maybe_unused]] auto n = ::write(report[1], &fail, sizeof fail);
    ::_exit(127);
  }
  ::close(report[1]);
  int childErrno = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErrno, sizeof childErrno);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childErrno)) {
    int ws;
    ::waitpid(pid, &ws, 0);
    failure = "cannot run " + plan.program + ": " + std::strerror(childErrno);
    return -1;
  }
  return pid;
}

// Every report of a sanitized build ends in a "SUMMARY: <tool>Sanitizer" line on standard
// error. A child that printed one fails the test even when its status and output were what
// the test expected (a leak found at exit, for one, does not change what the test asserts).
void failOnSanitizerReport(const std::string& program, const std::string& err) {
  for (const char* tool : {"Address", "Leak", "UndefinedBehavior", "Thread", "Memory"}) {
    if (err.find(std::string("SUMMARY: ") + tool + "Sanitizer") != std::string::npos) {
      ADD_FAILURE() << program << " reported a sanitizer finding; its standard error:\n" << err;
      return;
    }
  }
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

ScratchDir::ScratchDir() {
  std::string tmpl = (fs::temp_directory_path() / "vexactl-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  if (::testing::Test::HasFailure()) {
    std::cerr << "scratch directory kept: " << path_ << "\n";
    return;
  }
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable so removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string ScratchDir::file(const std::string& relativePath) const {
  return (fs::path(path_) / relativePath).string();
}

std::string ScratchDir::write(const std::string& relativePath, const std::string& content) const {
  fs::path full = fs::path(path_) / relativePath;
  std::error_code ec;
  fs::create_directories(full.parent_path(), ec);
  std::ofstream outFile(full, std::ios::binary | std::ios::trunc);
  outFile << content;
  if (!outFile) ADD_FAILURE() << "cannot write " << full;
  return full.string();
}

std::string ScratchDir::read(const std::string& relativePath) const {
  fs::path full = fs::path(path_) / relativePath;
  std::ifstream in(full, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << full;
    return "";
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ScratchDir::exists(const std::string& relativePath) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(fs::path(path_) / relativePath, ec));
}

ProcResult runProcess(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env,
                      std::optional<std::string> stdinData, const std::string& cwd,
                      std::chrono::milliseconds timeout) {
  ignoreSigpipe();
  ProcResult result;
  ExecPlan plan(argv, env, cwd);

  int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  int childIn;
  if (stdinData) {
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return result;
    }
    childIn = inPipe[0];
  } else {
    childIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  std::string failure;
  pid_t pid = spawn(plan, childIn, outPipe[1], errPipe[1], failure);
  ::close(childIn);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (inPipe[1] >= 0) ::close(inPipe[1]);
    ADD_FAILURE() << failure;
    result.status = 127;
    result.err = failure;
    return result;
  }

  int outFd = outPipe[0], errFd = errPipe[0], inFd = inPipe[1];
  size_t written = 0;
  if (inFd >= 0) {
    ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    if (stdinData->empty()) {
      ::close(inFd);
      inFd = -1;
    }
  }

  const auto deadline = Clock::now() + timeout;
  std::optional<Clock::time_point> drainUntil;  // set once the child has been reaped
  std::optional<int> wstatus;
  char buf[65536];
  while (true) {
    if (!wstatus) {
      int ws;
      if (::waitpid(pid, &ws, WNOHANG) == pid) {
        wstatus = ws;
        // A grandchild may still hold the pipes open; read what is there, then stop.
        drainUntil = Clock::now() + std::chrono::seconds(1);
      }
    }
    if (outFd < 0 && errFd < 0 && wstatus) break;
    auto now = Clock::now();
    if (drainUntil && now >= *drainUntil) break;
    if (!wstatus && now >= deadline) {
      ::kill(pid, SIGKILL);
      int ws;
      ::waitpid(pid, &ws, 0);
      wstatus = ws;
      ADD_FAILURE() << "process did not finish within " << timeout.count()
                    << " ms: " << plan.program;
      break;
    }

    pollfd fds[3];
    int nfds = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outFd >= 0) outIdx = nfds, fds[nfds++] = {outFd, POLLIN, 0};
    if (errFd >= 0) errIdx = nfds, fds[nfds++] = {errFd, POLLIN, 0};
    if (inFd >= 0) inIdx = nfds, fds[nfds++] = {inFd, POLLOUT, 0};
    int r = ::poll(fds, nfds, 20);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;

    auto drain = [&](int idx, int& fd, std::string& sink) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        sink.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        fd = -1;
      }
    };
    drain(outIdx, outFd, result.out);
    drain(errIdx, errFd, result.err);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      ssize_t n = ::write(inFd, stdinData->data() + written, stdinData->size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that stops reading (EPIPE) simply does not get the rest.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == stdinData->size()) {
        ::close(inFd);
        inFd = -1;
      }
    }
  }
  for (int fd : {outFd, errFd, inFd}) {
    if (fd >= 0) ::close(fd);
  }
  result.status = statusOf(*wstatus);
  failOnSanitizerReport(plan.program, result.err);
  return result;
}

std::map<std::string, std::string> cleanEnvironment(
    const std::string& home, const std::map<std::string, std::string>& extra) {
  const char* path = std::getenv("PATH");
  std::map<std::string, std::string> env = {
      {"PATH", path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C"},
      {"HOME", home},
  };
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

std::string programUnderTest() {
  const char* other = std::getenv("VEXACTL_TEST_PROGRAM");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(VEXACTL_BUILT_BIN);
}

ProcResult runVexactl(const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      std::optional<std::string> stdinData, const std::string& cwd) {
  ScratchDir home;
  std::vector<std::string> argv = {VEXACTL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProcess(argv, cleanEnvironment(home.path(), env), std::move(stdinData), cwd);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, const std::string& cwd) {
  ExecPlan plan(argv, env, cwd);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open(dir_.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = ::open(dir_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string failure;
  if (in >= 0 && out >= 0 && err >= 0) {
    pid_ = spawn(plan, in, out, err, failure);
  } else {
    failure = std::string("open: ") + std::strerror(errno);
  }
  for (int fd : {in, out, err}) {
    if (fd >= 0) ::close(fd);
  }
  if (pid_ < 0) ADD_FAILURE() << failure;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int ws;
    ::waitpid(pid_, &ws, 0);
  }
}

void ChildProcess::kill(int signal) const {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::optional<ProcResult> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (pid_ < 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int ws;
    pid_t r = ::waitpid(pid_, &ws, WNOHANG);
    if (r == pid_) {
      status_ = statusOf(ws);
      failOnSanitizerReport("child process " + std::to_string(pid_), err());
      break;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ProcResult{*status_, out(), err()};
}

std::string ChildProcess::out() const { return slurp(dir_.file("stdout")); }

std::string ChildProcess::err() const { return slurp(dir_.file("stderr")); }

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (out().find(text) != std::string::npos) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vexactl

// POSIX side of the atomic file replacement: O_EXCL creation of the temporary file, fsync,
// chmod of the kept permission bits and rename(2) over the target, with interrupt and
// termination requests held back until the temporary file is gone again.
#include "platform/os/atomic_file.h"
#include "platform/os/fd.h"
#include "platform/os/os_error.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace vexactl::platform {
namespace {

Result<void> moveInto(const std::string& from, const std::string& to) {
  if (const auto& fn = renameForTesting()) return fn(from, to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(errorf("rename {} {}: {}", from, to, errnoText(errno)));
  }
  return {};
}

// Creates ".BASE.vexa-DIGITS" beside `path` exclusively; returns its descriptor and name.
Result<std::pair<Fd, std::string>> createTemp(const std::string& path) {
  std::string name;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    name = temporaryNameFor(path, "/");
    Fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd) return std::make_pair(std::move(fd), name);
    if (errno != EEXIST) return fail(pathError("open", name, errno));
  }
  return fail(pathError("open", name, EEXIST));
}

Result<void> hookBefore(AtomicStep step, const std::string& tmpPath) {
  if (const auto& fn = atomicStepHook()) return fn(step, tmpPath);
  return {};
}

// While a temporary file exists, SIGINT and SIGTERM only note themselves; when the last write
// in progress has removed or renamed its temporary file, the previous dispositions come back
// and a noted signal is raised again, so it takes its usual effect (ending the process, or
// cancelling a context) without leaving a stray temporary file or a half-replaced target.
// Handlers rather than a signal mask, because a mask is per thread and the process may have
// others that would take the signal.
constexpr int kHeldSignals[] = {SIGINT, SIGTERM};
volatile std::sig_atomic_t gHeldSignal = 0;

void noteSignal(int sig) { gHeldSignal = sig; }

class SignalHold {
 public:
  SignalHold() {
    std::lock_guard lock(mu());
    if (holders()++ > 0) return;
    gHeldSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = noteSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i) ::sigaction(kHeldSignals[i], &sa, &previous()[i]);
  }
  ~SignalHold() {
    std::lock_guard lock(mu());
    if (--holders() > 0) return;
    for (int i = 0; i < 2; ++i) ::sigaction(kHeldSignals[i], &previous()[i], nullptr);
    if (int sig = gHeldSignal; sig != 0) {
      gHeldSignal = 0;
      ::raise(sig);
    }
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static int& holders() {
    static int n = 0;
    return n;
  }
  static struct sigaction* previous() {
    static struct sigaction prev[2];
    return prev;
  }
};

}  // namespace

Result<void> atomicWriteFile(const std::string& path, std::string_view content) {
  mode_t perm = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) perm = st.st_mode & 0777;

  SignalHold hold;
  TRY(hookBefore(AtomicStep::open, ""));
  TRY_ASSIGN(auto tmp, createTemp(path));
  auto [fd, tmpName] = std::move(tmp);
  auto discard = [&](Error err) -> Result<void> {
    fd.reset();
    ::unlink(tmpName.c_str());
    return fail(std::move(err));
  };

  if (auto hooked = hookBefore(AtomicStep::write, tmpName); !hooked) {
    return discard(hooked.error());
  }
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return discard(pathError("write", tmpName, errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The content must be on the disk before the rename is: otherwise a crash soon after could
  // leave the target renamed over but empty.
  if (auto hooked = hookBefore(AtomicStep::sync, tmpName); !hooked) {
    return discard(hooked.error());
  }
  if (::fsync(fd.get()) != 0) return discard(pathError("fsync", tmpName, errno));
  if (auto hooked = hookBefore(AtomicStep::close, tmpName); !hooked) {
    return discard(hooked.error());
  }
  if (int e = fd.close(); e != 0) return discard(pathError("close", tmpName, e));
  if (auto hooked = hookBefore(AtomicStep::chmod, tmpName); !hooked) {
    return discard(hooked.error());
  }
  if (::chmod(tmpName.c_str(), perm) != 0) return discard(pathError("chmod", tmpName, errno));
  if (auto hooked = hookBefore(AtomicStep::rename, tmpName); !hooked) {
    return discard(hooked.error());
  }
  if (auto moved = moveInto(tmpName, path); !moved) return discard(moved.error());
  return {};
}

}  // namespace vexactl::platform

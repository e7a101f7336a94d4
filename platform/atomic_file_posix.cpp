// POSIX side of the atomic file replacement: O_EXCL creation of the temporary file, chmod
// of the kept permission bits and rename(2) over the target.
#include "platform/atomic_file.h"
#include "platform/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace vexactl::platform {
namespace {

// A write runs in a fixed order: look up the target's permissions, create the temporary file, fill
// it, close it, set its mode and move it into place. The target's name is touched only by that
// last move, so an earlier failure leaves the old file as it was. The replaceable move function is
// one static shared by the whole process.
renameFunc& renameOverride() {
  static renameFunc fn;
  return fn;
}

Result<void> moveInto(const std::string& from, const std::string& to) {
  if (const auto& fn = renameOverride()) return fn(from, to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail(errorf("rename {} {}: {}", from, to, errnoText(errno)));
  }
  return {};
}

// Creates ".BASE.vexa-DIGITS" beside `path` exclusively; returns its descriptor and name.
Result<std::pair<int, std::string>> createTemp(const std::string& path) {
  std::size_t slash = path.rfind('/');
  // The directory keeps its slash: "/a/b.txt" gives "/a/.b.txt.vexa-7" for the number 7. Staying
  // in that directory keeps the rename within one file system.
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  static thread_local std::mt19937 rng(std::random_device{}());
  std::string name;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    name = dir + "." + base + ".vexa-" + std::to_string(rng());
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::make_pair(fd, name);
    // Only a name already taken is worth another number; other errors would just repeat.
    if (errno != EEXIST) return fail(pathError("open", name, errno));
  }
  return fail(pathError("open", name, EEXIST));
}

}  // namespace

renameFunc setRenameForTesting(renameFunc fn) {
  renameFunc prev = std::move(renameOverride());
  renameOverride() = std::move(fn);
  return prev;
}

Result<void> atomicWriteFile(const std::string& path, std::string_view content) {
  mode_t perm = 0644;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) perm = st.st_mode & 0777;

  auto tmp = createTemp(path);
  if (!tmp) return fail(tmp.error());
  auto [fd, tmpName] = *tmp;
  // Removes the name only, so the descriptor must already be closed by the caller.
  auto discard = [&](Error err) -> Result<void> {
    ::unlink(tmpName.c_str());
    return fail(std::move(err));
  };

  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // A write may accept fewer bytes than asked, so the loop moves on by what was taken.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return discard(pathError("write", tmpName, e));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return discard(pathError("close", tmpName, errno));
  // The umask does not apply to chmod, so the kept bits arrive in full.
  if (::chmod(tmpName.c_str(), perm) != 0) return discard(pathError("chmod", tmpName, errno));
  if (auto moved = moveInto(tmpName, path); !moved) return discard(moved.error());
  return {};
}

}  // namespace vexactl::platform

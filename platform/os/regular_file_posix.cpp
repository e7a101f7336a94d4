// POSIX side of `RegularFile`: O_NONBLOCK keeps the open from waiting for a FIFO's writer, and
// fstat on the open descriptor decides what may be read.
#include "platform/os/os_error.h"
#include "platform/os/regular_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

namespace vexactl::platform {
Result<RegularFile> RegularFile::open(const std::string& path, bool followLinks) {
  return openAt(AT_FDCWD, path.c_str(), path, followLinks);
}

int RegularFile::FileTraits::close(int fd) { return FdTraits::close(fd); }

Result<RegularFile> RegularFile::openAt(int dirFd, const char* name, const std::string& path,
                                        bool followLinks) {
  OpenFile file(
      ::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW)));
  if (!file) return fail(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(pathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return fail(pathError("read", path, EISDIR));
    return fail(errorf("read {}: not a regular file", path));
  }
  // O_NONBLOCK stays set: it has no effect on regular files, and clearing it would cost two
  // system calls per file in a walk over thousands.
  FileInfo info;
  info.type = FileType::Regular;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mode = st.st_mode & 07777;
  info.mtimeSec = st.st_mtim.tv_sec;
  info.mtimeNsec = st.st_mtim.tv_nsec;
  return RegularFile(std::move(file), path, info);
}

Result<RegularFile> FileOpener::open(const std::string& path, bool followLinks) {
  const std::size_t slash = path.rfind('/');
  // A name with no directory before it, or right under the root, gains nothing; a path too
  // long for the system is opened whole, to fail as it always has.
  if (slash == std::string::npos || slash == 0 || slash + 1 == path.size() ||
      path.size() >= PATH_MAX) {
    return RegularFile::open(path, followLinks);
  }
  const std::string_view dir(path.data(), slash);
  if (!dir_ || dirPath_ != dir) {
    dir_.reset();
    dirPath_.assign(dir);
    // O_PATH: the descriptor only anchors lookups, so no read access to the directory is
    // needed. Where it cannot be had, the whole path is looked up and fails or succeeds as
    // it would have.
    dir_.reset(::open(dirPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) return RegularFile::open(path, followLinks);
  }
  return RegularFile::openAt(dir_.get(), path.c_str() + slash + 1, path, followLinks);
}

Result<std::size_t> RegularFile::read(char* buf, std::size_t n) {
  while (true) {
    ssize_t got = ::read(file_.get(), buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(pathError("read", path_, errno));
  }
}

}  // namespace vexactl::platform

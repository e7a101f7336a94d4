// POSIX side of `RegularFile`: O_NONBLOCK keeps the open from waiting for a FIFO's writer, and
// fstat on the open descriptor decides what may be read.
#include "platform/os/os_error.h"
#include "platform/os/regular_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace vexactl::platform {
Result<RegularFile> RegularFile::open(const std::string& path, bool followLinks) {
  return openAt(AT_FDCWD, path.c_str(), path, followLinks);
}

Result<RegularFile> RegularFile::openAt(int dirFd, const char* name, const std::string& path,
                                        bool followLinks) {
  int fd = ::openat(dirFd, name,
                    O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return fail(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(pathError("stat", path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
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
  return RegularFile(fd, path, info);
}

FileOpener::~FileOpener() {
  if (dirFd_ >= 0) ::close(dirFd_);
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
  if (dirFd_ < 0 || dirPath_ != dir) {
    if (dirFd_ >= 0) ::close(dirFd_);
    dirPath_.assign(dir);
    // O_PATH: the descriptor only anchors lookups, so no read access to the directory is
    // needed. Where it cannot be had, the whole path is looked up and fails or succeeds as
    // it would have.
    dirFd_ = ::open(dirPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) return RegularFile::open(path, followLinks);
  }
  return RegularFile::openAt(dirFd_, path.c_str() + slash + 1, path, followLinks);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), info_(other.info_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    info_ = other.info_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> RegularFile::read(char* buf, std::size_t n) {
  while (true) {
    ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(pathError("read", path_, errno));
  }
}

Result<bool> RegularFile::readAll(std::string* out, std::size_t max) {
  // Reads go straight into the string, a bounded step at a time and without zero-filling,
  // so that a buffer reserved far ahead (an archive reserved at its limit) is touched only
  // where data lands.
  constexpr std::size_t kStep = 1u << 20;
  constexpr std::size_t kGrowth = 64u << 10;
  const std::size_t start = out->size();
  const std::size_t guess = std::min<std::size_t>(static_cast<std::size_t>(info_.size), max);
  if (out->capacity() - start < guess + 1) out->reserve(start + guess + 1);
  while (true) {
    std::size_t have = out->size() - start;
    if (have > max) {
      out->resize(start + max);
      return false;
    }
    // Up to the size known from fstat plus one byte (to see growth), then in small steps;
    // never more than one byte past `max`, to tell "exactly max" from "more".
    std::size_t want = have <= guess ? guess + 1 - have : kGrowth;
    std::size_t step = std::min({want, kStep, max + 1 - have});
    std::size_t before = out->size();
    std::optional<Error> failure;
    std::size_t got = 0;
    out->resize_and_overwrite(before + step, [&](char* p, std::size_t) {
      auto n = read(p + before, step);
      if (n) {
        got = *n;
      } else {
        failure = n.error();
      }
      return before + got;
    });
    if (failure) return fail(*failure);
    if (got < step && out->size() - start <= max) return true;
  }
}

}  // namespace vexactl::platform

// POSIX side of the file-system helpers: lstat/stat, the sorted walk, and the home directory.
#include "platform/os/env.h"
#include "platform/os/fd.h"
#include "platform/os/fs.h"
#include "platform/os/os_error.h"
#include "platform/os/user_home.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexactl::platform {
namespace {

FileInfo infoFrom(const struct stat& st) {
  FileInfo fi;
  if (S_ISREG(st.st_mode)) {
    fi.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    fi.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    fi.type = FileType::Symlink;
  } else {
    fi.type = FileType::Other;
  }
  fi.size = static_cast<std::uint64_t>(st.st_size);
  fi.mode = st.st_mode & 07777;
  fi.mtimeSec = st.st_mtim.tv_sec;
  fi.mtimeNsec = st.st_mtim.tv_nsec;
  return fi;
}

// An open directory listing; closes the directory when it goes.
struct dirStream {
  DIR* d = nullptr;
  dirStream() = default;
  dirStream(const dirStream&) = delete;
  dirStream& operator=(const dirStream&) = delete;
  ~dirStream() {
    if (d != nullptr) ::closedir(d);
  }
};

// Entry names of the directory `dir` (`name` in the open directory `parentFd`, or `dir` itself
// where that is AT_FDCWD) in byte order, "." and ".." left out; `*open` keeps the directory
// open for looking up its entries by name.
Result<std::vector<std::string>> readDirNames(const std::string& dir, int parentFd,
                                              const char* name, dirStream* open) {
  Fd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(pathError("open", dir, errno));
  open->d = ::fdopendir(fd.get());
  if (open->d == nullptr) return fail(pathError("open", dir, errno));
  fd.release();  // the listing owns it now
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(open->d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  int readErr = errno;
  if (readErr != 0) return fail(pathError("readdirent", dir, readErr));
  std::sort(names.begin(), names.end());
  return names;
}

// Below this depth a directory is no longer kept open while its entries are walked; they are
// looked up by their whole paths, so the descriptors held stay bounded in any tree.
constexpr int kMaxOpenDepth = 64;

// Walks `path`, whose name is `name` in the open directory `parentFd` (or, where that is
// AT_FDCWD, `path` itself). Returns false when the walk must stop.
bool walkDir(const std::string& path, const FileInfo& info, int parentFd, const char* name,
             int depth, const WalkFunc& fn, bool* stopped) {
  WalkAction a = fn(path, info, nullptr);
  if (a == WalkAction::Stop) {
    *stopped = true;
    return false;
  }
  if (info.type != FileType::Directory || a == WalkAction::SkipDir) return true;
  dirStream dir;
  auto names = readDirNames(path, parentFd, name, &dir);
  if (!names) {
    WalkAction b = fn(path, info, &names.error());
    if (b == WalkAction::Stop) {
      *stopped = true;
      return false;
    }
    return true;
  }
  // Entries are looked up by name in the open directory, not by their whole paths again.
  int dirFd = AT_FDCWD;
  if (depth < kMaxOpenDepth) {
    dirFd = ::dirfd(dir.d);
  } else {
    ::closedir(dir.d);
    dir.d = nullptr;
  }
  std::string child;
  for (const auto& entry : *names) {
    child.assign(path);
    if (child.empty() || child.back() != '/') child += '/';
    const std::size_t nameAt = child.size();
    child += entry;
    // A path too long for the system is still looked up whole, so that it fails as it always
    // has rather than being reported with a path nothing else could open.
    const bool byName = dirFd != AT_FDCWD && child.size() < PATH_MAX;
    const int childParent = byName ? dirFd : AT_FDCWD;
    const char* childName = byName ? child.c_str() + nameAt : child.c_str();
    struct stat st {};
    if (::fstatat(childParent, childName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Error err = pathError("lstat", child, errno);
      WalkAction b = fn(child, FileInfo{}, &err);
      if (b == WalkAction::Stop) {
        *stopped = true;
        return false;
      }
      continue;
    }
    if (!walkDir(child, infoFrom(st), childParent, childName, depth + 1, fn, stopped)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<FileInfo> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(pathError("lstat", path, errno));
  return infoFrom(st);
}

Result<FileInfo> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(pathError("stat", path, errno));
  return infoFrom(st);
}

Result<void> walk(const std::string& root, const WalkFunc& fn) {
  TRY_ASSIGN(auto info, lstatPath(root));
  bool stopped = false;
  walkDir(root, info, AT_FDCWD, root.c_str(), 0, fn, &stopped);
  return {};
}

Result<std::string> homeDir() {
  if (std::string h = getEnv("HOME"); !h.empty()) return h;
  if (std::string h = passwordHome(); !h.empty()) return h;
  return fail(Error("$HOME is not defined"));
}

}  // namespace vexactl::platform

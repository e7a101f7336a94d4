// POSIX side of the file-system helpers: lstat/stat, whole-file reads that never block on
// FIFOs or devices, the sorted walk, and the home directory.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fs.h"

namespace vexactl::platform {
namespace {

struct NotExist {};

// Messages read "open PATH: no such file or directory": the system text in lower case.
Error pathError(std::string_view op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = char(reason[0] - 'A' + 'a');
  std::string msg = fmt::format("{} {}: {}", op, path, reason);
  if (errnum == ENOENT || errnum == ENOTDIR) return Error::withPayload(std::move(msg), NotExist{});
  return Error(std::move(msg));
}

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

// Entry names of `dir` in byte order; "." and ".." left out.
Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail(pathError("open", dir, errno));
  std::vector<std::string> names;
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return fail(pathError("readdirent", dir, readErr));
  std::sort(names.begin(), names.end());
  return names;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Returns false when the walk must stop.
bool walkDir(const std::string& path, const FileInfo& info, const WalkFunc& fn, bool* stopped) {
  WalkAction a = fn(path, info, nullptr);
  if (a == WalkAction::Stop) {
    *stopped = true;
    return false;
  }
  if (info.type != FileType::Directory || a == WalkAction::SkipDir) return true;
  auto names = readDirNames(path);
  if (!names) {
    WalkAction b = fn(path, info, &names.error());
    if (b == WalkAction::Stop) {
      *stopped = true;
      return false;
    }
    return true;
  }
  for (const auto& name : *names) {
    std::string child = joinPath(path, name);
    auto ci = lstatPath(child);
    if (!ci) {
      WalkAction b = fn(child, FileInfo{}, &ci.error());
      if (b == WalkAction::Stop) {
        *stopped = true;
        return false;
      }
      continue;
    }
    if (!walkDir(child, *ci, fn, stopped)) return false;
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

bool isNotExist(const Error& err) { return err.find<NotExist>() != nullptr; }

Result<std::string> readFile(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; the fstat below then refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(pathError("open", path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return fail(pathError("stat", path, e));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(pathError("read", path, EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(errorf("read {}: not a regular file", path));
  }
  // Back to blocking reads for a regular file.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return fail(pathError("read", path, e));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

Result<void> walk(const std::string& root, const WalkFunc& fn) {
  auto info = lstatPath(root);
  if (!info) return fail(info.error());
  bool stopped = false;
  walkDir(root, *info, fn, &stopped);
  return {};
}

Result<std::string> homeDir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::string(h);
  struct passwd pw {};
  struct passwd* out = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr &&
      out->pw_dir != nullptr && *out->pw_dir != '\0') {
    return std::string(out->pw_dir);
  }
  return fail(Error("$HOME is not defined"));
}

}  // namespace vexactl::platform

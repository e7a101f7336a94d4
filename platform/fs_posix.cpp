// POSIX side of the file-system helpers: lstat/stat, whole-file reads that never block on
// FIFOs or devices, the sorted walk, and the home directory.
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/os_error.h"
#include "platform/regular_file.h"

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

namespace vexactl::platform {
namespace {

// Answers file-system questions through POSIX calls and turns failed ones into errors that carry
// the operation, the path and errno. infoFrom converts a stat record for both lstatPath and
// statPath, which differ in whether a final symlink is followed. walk looks up the root with
// lstatPath and hands over to walkDir, which calls the callback, lists directories through
// readDirNames and recurses. readFile leaves opening and reading to RegularFile.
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
  // readdir returns null both at the end and on failure, and only errno tells them apart. It is
  // cleared before each call because storing a name may have changed it.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
    errno = 0;
  }
  // Saved first, since closedir may overwrite errno.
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
  // The type comes from lstat, so a symlink to a directory is reported but not entered, and links
  // cannot make the walk loop.
  if (info.type != FileType::Directory || a == WalkAction::SkipDir) return true;
  auto names = readDirNames(path);
  if (!names) {
    // An unreadable directory reaches the callback a second time, now with the error. Unless the
    // answer is Stop, the walk goes on with its siblings.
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

bool isNotExist(const Error& err) { return err.find<notExistError>() != nullptr; }

Result<std::string> readFile(const std::string& path) {
  auto file = RegularFile::open(path);
  if (!file) return fail(file.error());
  std::string data;
  auto done = file->readAll(&data, std::string::npos - 1);
  if (!done) return fail(done.error());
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
  // A HOME that is set but empty counts as unset.
  if (std::string h = getEnv("HOME"); !h.empty()) return h;
  struct passwd pw {};
  struct passwd* out = nullptr;
  std::vector<char> buf(16384);
  // getpwuid_r also returns 0 when the user has no entry, leaving out null. The strings of pw lie
  // in buf, so the directory is returned as a copy.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr &&
      out->pw_dir != nullptr && *out->pw_dir != '\0') {
    return std::string(out->pw_dir);
  }
  return fail(Error("$HOME is not defined"));
}

}  // namespace vexactl::platform

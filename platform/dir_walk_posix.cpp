// POSIX side of the typed walk: directories are listed with getdents64 into one reused buffer
// (no opendir, which examines the directory once more), and the type of each entry is the
// d_type of its listing; lstat runs only where the file system leaves d_type unknown.
#include "platform/dir_walk.h"
#include "platform/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace vexactl::platform {
namespace {

struct listedEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;
};

FileType typeFromDirent(unsigned char t) {
  switch (t) {
    case DT_REG:
      return FileType::Regular;
    case DT_DIR:
      return FileType::Directory;
    case DT_LNK:
      return FileType::Symlink;
    default:
      return FileType::Other;
  }
}

class typedWalker {
 public:
  explicit typedWalker(const WalkFunc& fn) : fn_(fn), buf_(kBufSize) {}

  // Returns false when the walk must stop.
  bool walkDir(const std::string& path, const FileInfo& info) {
    WalkAction a = fn_(path, info, nullptr);
    if (a == WalkAction::Stop) return false;
    if (info.type != FileType::Directory || a == WalkAction::SkipDir) return true;
    std::vector<listedEntry> entries;
    if (auto listed = list(path, &entries); !listed) {
      return fn_(path, info, &listed.error()) != WalkAction::Stop;
    }
    std::string child;
    for (auto& e : entries) {
      child.assign(path);
      if (child.empty() || child.back() != '/') child += '/';
      child += e.name;
      FileInfo ci;
      if (e.type == DT_UNKNOWN) {
        auto st = lstatPath(child);
        if (!st) {
          if (fn_(child, FileInfo{}, &st.error()) == WalkAction::Stop) return false;
          continue;
        }
        ci = *st;
      } else {
        ci.type = typeFromDirent(e.type);
      }
      if (!walkDir(child, ci)) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kBufSize = 64u << 10;

  // The entries of `dir` in byte order of their names, "." and ".." left out.
  Result<void> list(const std::string& dir, std::vector<listedEntry>* out) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(pathError("open", dir, errno));
    int readErr = 0;
    while (true) {
      ssize_t n = ::getdents64(fd, buf_.data(), buf_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        readErr = errno;
        break;
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        // The kernel aligns every record for its fields; it is read in place.
        const auto* d = reinterpret_cast<const struct dirent64*>(buf_.data() + off);
        off += d->d_reclen;
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        out->push_back(listedEntry{std::string(name), d->d_type});
      }
    }
    ::close(fd);
    if (readErr != 0) return fail(pathError("readdirent", dir, readErr));
    std::sort(out->begin(), out->end(),
              [](const listedEntry& x, const listedEntry& y) { return x.name < y.name; });
    return {};
  }

  const WalkFunc& fn_;
  std::vector<char> buf_;
};

}  // namespace

Result<void> walkTypes(const std::string& root, const WalkFunc& fn) {
  auto info = lstatPath(root);
  if (!info) return fail(info.error());
  typedWalker walker(fn);
  walker.walkDir(root, *info);
  return {};
}

}  // namespace vexactl::platform

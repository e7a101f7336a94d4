// POSIX side of the typed walk: directories are listed with getdents64 into one reused buffer
// (no opendir, which examines the directory once more), and the type of each entry is the
// d_type of its listing; lstat runs only where the file system leaves d_type unknown.
#include "platform/os/dir_walk.h"
#include "platform/os/fd.h"
#include "platform/os/os_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexactl::platform {
namespace {

// One directory's entries: their names one after another in `names`, and for each entry where
// its name lies there and its listed type. A directory of many thousands of entries thus
// costs two allocations, not one per name.
struct listedEntries {
  struct entry {
    std::uint32_t at;
    std::uint32_t size;
    unsigned char type;
  };
  std::string names;
  std::vector<entry> entries;

  std::string_view name(const entry& e) const { return {names.data() + e.at, e.size}; }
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
  typedWalker(const WalkFunc& fn, const WalkFilter* keep) : fn_(fn), keep_(keep), buf_(kBufSize) {}

  // Walks `path`, whose name is `name` in the open directory `parentFd` (or, where that is
  // AT_FDCWD, `path` itself). Returns false when the walk must stop.
  bool walkDir(const std::string& path, const FileInfo& info, int parentFd, const char* name,
               int depth) {
    WalkAction a = fn_(path, info, nullptr);
    if (a == WalkAction::Stop) return false;
    if (info.type != FileType::Directory || a == WalkAction::SkipDir) return true;
    listedEntries listing;
    Fd fd;
    if (auto listed = list(path, parentFd, name, &listing, &fd); !listed) {
      return fn_(path, info, &listed.error()) != WalkAction::Stop;
    }
    // The directory stays open while its entries are walked, so that each child directory is
    // opened by its name rather than by looking up its whole path again. Below a depth that
    // real trees never reach, children are looked up by path, which keeps the number of open
    // descriptors bounded however deep the tree.
    if (depth >= kMaxOpenDepth) fd.reset();
    bool go = true;
    std::string child;
    for (const auto& e : listing.entries) {
      child.assign(path);
      if (child.empty() || child.back() != '/') child += '/';
      const std::size_t nameAt = child.size();
      child += listing.name(e);
      // A path too long for the system is still looked up whole, so that it fails as it
      // always has rather than being reported with a path nothing else could open.
      const bool byName = fd && child.size() < PATH_MAX;
      const int childParent = byName ? fd.get() : AT_FDCWD;
      const char* childName = byName ? child.c_str() + nameAt : child.c_str();
      FileInfo ci;
      if (e.type == DT_UNKNOWN) {
        // Rare (file systems that leave the type out): looked up by its whole path.
        auto st = lstatPath(child);
        if (!st) {
          if (fn_(child, FileInfo{}, &st.error()) == WalkAction::Stop) {
            go = false;
            break;
          }
          continue;
        }
        ci = *st;
        if (keep_ != nullptr && !(*keep_)(child, ci.type)) continue;
      } else {
        ci.type = typeFromDirent(e.type);
      }
      if (!walkDir(child, ci, childParent, childName, depth + 1)) {
        go = false;
        break;
      }
    }
    return go;
  }

 private:
  static constexpr std::size_t kBufSize = 64u << 10;
  static constexpr int kMaxOpenDepth = 64;

  // The entries of the directory `dir` (`name` in `parentFd`) in byte order of their names,
  // "." and ".." left out; `*dirFd` is left open on the directory.
  Result<void> list(const std::string& dir, int parentFd, const char* name, listedEntries* out,
                    Fd* dirFd) {
    Fd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(pathError("open", dir, errno));
    int readErr = 0;
    while (true) {
      ssize_t n = ::getdents64(fd.get(), buf_.data(), buf_.size());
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
        std::string_view entry = d->d_name;
        if (entry == "." || entry == "..") continue;
        if (keep_ != nullptr && d->d_type != DT_UNKNOWN) {
          keepPath_.assign(dir);
          if (keepPath_.empty() || keepPath_.back() != '/') keepPath_ += '/';
          keepPath_ += entry;
          if (!(*keep_)(keepPath_, typeFromDirent(d->d_type))) continue;
        }
        out->entries.push_back({static_cast<std::uint32_t>(out->names.size()),
                                static_cast<std::uint32_t>(entry.size()), d->d_type});
        out->names += entry;
      }
    }
    if (readErr != 0) return fail(pathError("readdirent", dir, readErr));
    *dirFd = std::move(fd);
    std::sort(out->entries.begin(), out->entries.end(),
              [out](const listedEntries::entry& x, const listedEntries::entry& y) {
                return out->name(x) < out->name(y);
              });
    return {};
  }

  const WalkFunc& fn_;
  const WalkFilter* keep_;
  std::vector<char> buf_;
  std::string keepPath_;  // the path `keep_` is asked about, reused
};

Result<void> walkFrom(const std::string& root, const WalkFunc& fn, const WalkFilter* keep) {
  TRY_ASSIGN(auto info, lstatPath(root));
  typedWalker walker(fn, keep);
  walker.walkDir(root, info, AT_FDCWD, root.c_str(), 0);
  return {};
}

}  // namespace

Result<void> walkTypes(const std::string& root, const WalkFunc& fn) {
  return walkFrom(root, fn, nullptr);
}

Result<void> walkTypes(const std::string& root, const WalkFunc& fn, const WalkFilter& keep) {
  return walkFrom(root, fn, &keep);
}

}  // namespace vexactl::platform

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
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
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

// The entries of the directory `dir` (`name` in `parentFd`) that `keep` (when set) keeps, in
// byte order of their names, "." and ".." left out; `*dirFd` is left open on the directory.
// `buf` takes the raw listing and `keepPath` the paths `keep` is asked about.
Result<void> listDir(const std::string& dir, int parentFd, const char* name, const WalkFilter* keep,
                     std::vector<char>& buf, std::string& keepPath, listedEntries* out, Fd* dirFd) {
  Fd fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(pathError("open", dir, errno));
  int readErr = 0;
  while (true) {
    ssize_t n = ::getdents64(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      readErr = errno;
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      // The kernel aligns every record for its fields; it is read in place.
      const auto* d = reinterpret_cast<const struct dirent64*>(buf.data() + off);
      off += d->d_reclen;
      std::string_view entry = d->d_name;
      if (entry == "." || entry == "..") continue;
      if (keep != nullptr && d->d_type != DT_UNKNOWN) {
        keepPath.assign(dir);
        if (keepPath.empty() || keepPath.back() != '/') keepPath += '/';
        keepPath += entry;
        if (!(*keep)(keepPath, typeFromDirent(d->d_type))) continue;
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

// The size of the buffer a listing reads into.
constexpr std::size_t kListBufSize = 64u << 10;

class typedWalker {
 public:
  typedWalker(const WalkFunc& fn, const WalkFilter* keep)
      : fn_(fn), keep_(keep), buf_(kListBufSize) {}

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
  static constexpr int kMaxOpenDepth = 64;

  Result<void> list(const std::string& dir, int parentFd, const char* name, listedEntries* out,
                    Fd* dirFd) {
    return listDir(dir, parentFd, name, keep_, buf_, keepPath_, out, dirFd);
  }

  const WalkFunc& fn_;
  const WalkFilter* keep_;
  std::vector<char> buf_;
  std::string keepPath_;  // the path `keep_` is asked about, reused
};

// ---- the walk whose listings are made ahead of it ----

// A directory held open for its subdirectories to be opened by name, until the last of them
// is listed.
using heldDir = std::shared_ptr<const Fd>;

// A directory's listing, made by a job or by the walk, whichever comes to it first.
struct aheadListing {
  enum class State { Queued, Running, Done, Claimed };
  aheadListing(std::string p, heldDir dir, std::size_t at)
      : path(std::move(p)), parent(std::move(dir)), nameAt(at) {}
  std::string path;
  heldDir parent;               // the directory it is listed in, null: looked up by its whole path
  std::size_t nameAt;           // where its name starts in `path`
  State state = State::Queued;  // guarded by the walk's mutex
  listedEntries listing;
  std::optional<Error> err;
  // For each entry of `listing` listed as a directory, its own listing; null for the others.
  std::vector<std::shared_ptr<aheadListing>> subdirs;
  // The count of listings asked for ahead that this one is part of, until it is freed.
  std::shared_ptr<std::atomic<int>> counted;
  ~aheadListing() {
    if (counted) counted->fetch_sub(1);
  }
  aheadListing(const aheadListing&) = delete;
  aheadListing& operator=(const aheadListing&) = delete;
};

// What the walk shares with its jobs. Jobs hold it, so a job that runs after the walk has
// returned finds `stopped` and does nothing; the walk returns only once no job is running, so
// `keep` and `ahead` are never used after it.
struct aheadWalk {
  const WalkFilter* keep = nullptr;
  const WalkAhead* ahead = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  int running = 0;
  // Directories held open, which stay few however wide the tree is listed ahead; past the
  // bound subdirectories are looked up by their whole paths.
  std::atomic<int> held{0};
  // Listings asked for ahead and not freed yet (the walk frees each subtree it has walked or
  // skipped): past the bound the walk lists directories itself, so that the listings held
  // stay few however large the tree.
  std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
};

// The most directories held open at once, and the most listings asked for ahead of the walk.
constexpr int kMaxHeldDirs = 128;
constexpr int kMaxAskedAhead = 256;

// One listing's buffers per thread, reused from one listing to the next.
struct listScratch {
  std::vector<char> buf = std::vector<char>(kListBufSize);
  std::string keepPath;
};

void askAhead(const std::shared_ptr<aheadWalk>& walk, const std::shared_ptr<aheadListing>& rec);

// Lists `rec`'s directory, then asks for the listings of its subdirectories. Runs on one
// thread per listing: the job or the walk that took it from Queued. The walk, which lists a
// directory only as it enters it, enters the first subdirectory next: that one it lists itself
// (`byWalk`), rather than wait for a job to be handed the listing and to hand it back.
void fill(const std::shared_ptr<aheadWalk>& walk, aheadListing& rec, listScratch& scratch,
          bool byWalk) {
  Fd fd;
  const int parentFd = rec.parent ? rec.parent->get() : AT_FDCWD;
  const char* name = rec.parent ? rec.path.c_str() + rec.nameAt : rec.path.c_str();
  auto listed = listDir(rec.path, parentFd, name, walk->keep, scratch.buf, scratch.keepPath,
                        &rec.listing, &fd);
  rec.parent.reset();
  if (!listed) {
    rec.err = listed.error();
    return;
  }
  const auto& entries = rec.listing.entries;
  heldDir dir;
  const bool anySubdir =
      std::any_of(entries.begin(), entries.end(),
                  [](const listedEntries::entry& e) { return e.type == DT_DIR; });
  if (anySubdir && walk->held.fetch_add(1) < kMaxHeldDirs) {
    auto* open = new Fd(std::move(fd));
    dir = heldDir(open, [w = walk](const Fd* f) {
      delete f;
      w->held.fetch_sub(1);
    });
  } else if (anySubdir) {
    walk->held.fetch_sub(1);
  }
  rec.subdirs.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].type != DT_DIR) continue;
    std::string child = rec.path;
    if (child.empty() || child.back() != '/') child += '/';
    const std::size_t at = child.size();
    child += rec.listing.name(entries[i]);
    // A path too long for the system is still looked up whole, so that it fails as it always
    // has rather than being reported with a path nothing else could open.
    heldDir in = child.size() < PATH_MAX ? dir : nullptr;
    rec.subdirs[i] = std::make_shared<aheadListing>(std::move(child), std::move(in), at);
  }
  std::size_t first = 0;
  while (first < entries.size() && !rec.subdirs[first]) ++first;
  // The last first: the newest job runs first, so the first subdirectory is listed first.
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (!rec.subdirs[i] || (byWalk && i == first)) continue;
    if (walk->asked->fetch_add(1) >= kMaxAskedAhead) {
      walk->asked->fetch_sub(1);
      continue;
    }
    rec.subdirs[i]->counted = walk->asked;
    askAhead(walk, rec.subdirs[i]);
  }
}

void askAhead(const std::shared_ptr<aheadWalk>& walk, const std::shared_ptr<aheadListing>& rec) {
  // A job that cannot be given leaves the listing Queued, for the walk to make.
  (void)(*walk->ahead)([walk, rec] {
    {
      std::lock_guard lock(walk->mu);
      if (walk->stopped || rec->state != aheadListing::State::Queued) return;
      rec->state = aheadListing::State::Running;
      ++walk->running;
    }
    static thread_local listScratch scratch;
    fill(walk, *rec, scratch, false);
    {
      std::lock_guard lock(walk->mu);
      rec->state = aheadListing::State::Done;
      --walk->running;
    }
    walk->cv.notify_all();
  });
}

class aheadWalker {
 public:
  aheadWalker(const WalkFunc& fn, std::shared_ptr<aheadWalk> walk)
      : fn_(fn), walk_(std::move(walk)) {}

  // Ends the jobs: those not started do nothing, and the running ones are waited for.
  ~aheadWalker() {
    std::unique_lock lock(walk_->mu);
    walk_->stopped = true;
    walk_->cv.wait(lock, [this] { return walk_->running == 0; });
  }

  // Walks `path`, whose listing is `rec` (null when no listing was asked for). Returns false
  // when the walk must stop.
  bool walkDir(const std::string& path, const FileInfo& info, std::shared_ptr<aheadListing> rec) {
    WalkAction a = fn_(path, info, nullptr);
    if (a == WalkAction::Stop) return false;
    if (info.type != FileType::Directory || a == WalkAction::SkipDir) return true;
    if (!rec) rec = std::make_shared<aheadListing>(path, nullptr, 0);
    take(*rec);
    if (rec->err) return fn_(path, info, &*rec->err) != WalkAction::Stop;
    const auto& entries = rec->listing.entries;
    std::string child;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      child.assign(path);
      if (child.empty() || child.back() != '/') child += '/';
      child += rec->listing.name(e);
      FileInfo ci;
      if (e.type == DT_UNKNOWN) {
        // Rare (file systems that leave the type out): looked up by its whole path.
        auto st = lstatPath(child);
        if (!st) {
          if (fn_(child, FileInfo{}, &st.error()) == WalkAction::Stop) return false;
          continue;
        }
        ci = *st;
        if (walk_->keep != nullptr && !(*walk_->keep)(child, ci.type)) continue;
      } else {
        ci.type = typeFromDirent(e.type);
      }
      // A subtree walked is done with: its listings go.
      std::shared_ptr<aheadListing> sub = std::move(rec->subdirs[i]);
      if (!walkDir(child, ci, std::move(sub))) return false;
    }
    return true;
  }

 private:
  // Makes `rec`'s listing here unless a job has started on it, then waits for that job.
  void take(aheadListing& rec) {
    std::unique_lock lock(walk_->mu);
    if (rec.state == aheadListing::State::Queued) {
      rec.state = aheadListing::State::Claimed;
      lock.unlock();
      fill(walk_, rec, scratch_, true);
      return;
    }
    walk_->cv.wait(lock, [&rec] { return rec.state == aheadListing::State::Done; });
  }

  const WalkFunc& fn_;
  std::shared_ptr<aheadWalk> walk_;
  listScratch scratch_;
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

Result<void> walkTypes(const std::string& root, const WalkFunc& fn, const WalkFilter& keep,
                       const WalkAhead& ahead) {
  TRY_ASSIGN(auto info, lstatPath(root));
  auto walk = std::make_shared<aheadWalk>();
  walk->keep = &keep;
  walk->ahead = &ahead;
  aheadWalker walker(fn, walk);
  walker.walkDir(root, info, nullptr);
  return {};
}

}  // namespace vexactl::platform

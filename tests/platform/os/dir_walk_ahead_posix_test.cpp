// The walk whose directories are listed ahead of it against the plain typed walk: the same
// entries, order, types, actions and errors, whichever thread lists each directory.
#include "platform/concurrency/worker_pool.h"
#include "platform/os/dir_walk.h"

#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl::platform {
namespace {

namespace fs = std::filesystem;

struct seenEntry {
  std::string rel;
  FileType type;
  std::string err;
  bool operator==(const seenEntry&) const = default;
};

void PrintTo(const seenEntry& e, std::ostream* os) {
  *os << e.rel << " type " << static_cast<int>(e.type) << (e.err.empty() ? "" : " err ") << e.err;
}

// The ways listings are handed over: to a pool's workers, to nobody (the walk lists every
// directory itself), and to jobs held until the walk has returned, which must then do nothing.
struct aheadMode {
  std::string name;
  bool pool = false;
  bool hold = false;
};
const std::vector<aheadMode> kModes = {
    {"to a pool's workers", true, false},
    {"to nobody", false, false},
    {"to jobs that run once the walk has returned", false, true},
};

// Walks `root` with `keep` through `mode` and gives what `fn` saw; `keepCalls` counts the
// filter's calls, and none may come once the walk has returned.
std::vector<seenEntry> walkAhead(const std::string& root, const aheadMode& mode,
                                 const std::function<WalkAction(const std::string&)>& act,
                                 const WalkFilter& keep) {
  std::vector<seenEntry> seen;
  auto fn = [&](const std::string& p, const FileInfo& fi, const Error* err) {
    seen.push_back({p.substr(root.size()), fi.type, err != nullptr ? err->message() : ""});
    return act(seen.back().rel);
  };
  std::atomic<bool> returned{false};
  std::atomic<int> lateCalls{0};
  WalkFilter counted = [&](std::string_view p, FileType t) {
    if (returned) ++lateCalls;
    return keep(p, t);
  };
  WorkerPool pool(Context::background(), mode.pool ? 3 : 0);
  std::vector<std::function<void()>> held;
  WalkAhead ahead = [&](std::function<void()> job) {
    if (mode.pool) {
      return pool
          .submitAhead([job = std::move(job)](const Context&) -> Result<void> {
            job();
            return {};
          })
          .has_value();
    }
    if (!mode.hold) return false;
    held.push_back(std::move(job));
    return true;
  };
  EXPECT_TRUE(walkTypes(root, fn, counted, ahead));
  returned = true;
  for (auto& job : held) job();
  EXPECT_TRUE(pool.wait());
  EXPECT_EQ(lateCalls, 0);
  return seen;
}

TEST(DirWalkAhead, SameWalkWhoeverListsTheDirectories) {
  ScratchDir dir;
  // Wide and deep enough that listings are handed over while the walk is inside others.
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 6; ++j) {
      std::string d = "d" + std::to_string(i) + "/e" + std::to_string(j) + "/";
      dir.write(d + "f.txt", "f");
      if (j % 2 == 0) dir.write(d + "g/h/x.py", "x");
    }
  }
  dir.write("a.txt", "1");
  dir.write("B.txt", "2");
  dir.write("drop/inner/deep.txt", "d");
  dir.write("d3/skip/inner/deep.txt", "d");
  dir.write("d7/stop/1.txt", "");
  dir.write("d7/stop/2.txt", "");
  fs::create_directory_symlink(dir.file("d1"), dir.file("c-dirlink"));
  fs::create_symlink(dir.file("a.txt"), dir.file("c-filelink"));
  fs::create_symlink(dir.file("nowhere"), dir.file("c-dangling"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);

  auto keep = [&](std::string_view p, FileType) {
    std::string_view rel = p.substr(dir.path().size());
    return rel != "/drop" && rel != "/c-filelink" && !rel.ends_with("/e5");
  };
  struct Case {
    std::string name;
    std::string skip;  // the entry answered with SkipDir
    std::string stop;  // the entry answered with Stop
  };
  const std::vector<Case> cases = {
      {"everything", "", ""},
      {"a skipped directory is not entered", "/d3/skip", ""},
      {"stop ends the walk at once", "/d3/skip", "/d7/stop/1.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto act = [&](const std::string& rel) {
      if (!c.skip.empty() && rel == c.skip) return WalkAction::SkipDir;
      if (!c.stop.empty() && rel == c.stop) return WalkAction::Stop;
      return WalkAction::Continue;
    };
    std::vector<seenEntry> plain;
    ASSERT_TRUE(walkTypes(
        dir.path(),
        [&](const std::string& p, const FileInfo& fi, const Error* err) {
          plain.push_back({p.substr(dir.path().size()), fi.type, err ? err->message() : ""});
          return act(plain.back().rel);
        },
        keep));
    EXPECT_GT(plain.size(), 150u);
    for (const auto& mode : kModes) {
      SCOPED_TRACE(mode.name);
      EXPECT_EQ(walkAhead(dir.path(), mode, act, keep), plain);
    }
  }
}

// Directories listed by the walk itself are held open down to the same depth as in the plain
// walk, and paths too long for the system fail where they do there.
TEST(DirWalkAhead, DeepTreesAsThePlainWalk) {
  struct Case {
    std::string name;
    std::string element;
    int levels;
  };
  const std::vector<Case> cases = {
      {"deeper than directories are held open", "d", 80},
      {"longer than a path may be", std::string(200, 'l'), 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::vector<int> fds = {::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < c.levels; ++i) {
      ASSERT_EQ(::mkdirat(fds.back(), c.element.c_str(), 0755), 0);
      fds.push_back(::openat(fds.back(), c.element.c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_GE(fds.back(), 0);
      // A sibling at every level, so that listings are handed over all the way down.
      ASSERT_EQ(::mkdirat(fds[fds.size() - 2], "side", 0755), 0);
    }
    int leaf = ::openat(fds.back(), "leaf.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(leaf, 0);
    ::close(leaf);

    auto keepAll = [](std::string_view, FileType) { return true; };
    auto go = [](const std::string&) { return WalkAction::Continue; };
    std::vector<seenEntry> plain;
    ASSERT_TRUE(walkTypes(
        dir.path(),
        [&](const std::string& p, const FileInfo& fi, const Error* err) {
          plain.push_back({p.substr(dir.path().size()), fi.type, err ? err->message() : ""});
          return WalkAction::Continue;
        },
        keepAll));
    ASSERT_GT(plain.size(), static_cast<std::size_t>(c.levels));
    for (const auto& mode : kModes) {
      SCOPED_TRACE(mode.name);
      EXPECT_EQ(walkAhead(dir.path(), mode, go, keepAll), plain);
    }

    ::unlinkat(fds.back(), "leaf.txt", 0);
    for (std::size_t i = fds.size() - 1; i-- > 0;) {
      ::unlinkat(fds[i + 1], "side", AT_REMOVEDIR);
      ::close(fds[i + 1]);
      ::unlinkat(fds[i], c.element.c_str(), AT_REMOVEDIR);
    }
    ::unlinkat(fds[0], "side", AT_REMOVEDIR);
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace vexactl::platform

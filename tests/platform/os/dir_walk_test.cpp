// The typed walk against the general walk, and the walk that lists ahead of itself against the
// typed walk: same entries, order, types, actions and errors.
#include "platform/os/dir_walk.h"

#include "platform/concurrency/worker_pool.h"
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl::platform {
namespace {

namespace fs = std::filesystem;

// One callback call as the tests compare it: relative path, type, and the error text if any.
struct seenEntry {
  std::string rel;
  FileType type;
  std::string err;
  bool operator==(const seenEntry&) const = default;
};

void PrintTo(const seenEntry& e, std::ostream* os) {
  *os << e.rel << " type " << static_cast<int>(e.type) << (e.err.empty() ? "" : " err ") << e.err;
}

// A walk's case: the entries answered with SkipDir and with Stop (none when empty).
struct walkCase {
  std::string name;
  std::string skip;
  std::string stop;
  WalkAction actionFor(const std::string& rel) const {
    if (!skip.empty() && rel == skip) return WalkAction::SkipDir;
    if (!stop.empty() && rel == stop) return WalkAction::Stop;
    return WalkAction::Continue;
  }
};

// Entries of every kind a listing reports besides files and directories: links to a
// directory (`linkedDir`), to a file and to nothing, and a fifo.
void addOddEntries(const ScratchDir& dir, const std::string& linkedDir) {
  fs::create_directory_symlink(dir.file(linkedDir), dir.file("c-dirlink"));
  fs::create_symlink(dir.file("a.txt"), dir.file("c-filelink"));
  fs::create_symlink(dir.file("nowhere"), dir.file("c-dangling"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
}

TEST(DirWalk, TypedWalkSeesWhatTheGeneralWalkSees) {
  ScratchDir dir;
  dir.write("b/z.txt", "z");
  dir.write("b/a.txt", "a");
  dir.write("a.txt", "1");
  dir.write("B.txt", "2");
  dir.write("skip/inner/deep.txt", "d");
  dir.write("stop/1.txt", "");
  dir.write("stop/2.txt", "");
  dir.write("zz/after-stop.txt", "");
  addOddEntries(dir, "b");

  const std::vector<walkCase> cases = {
      {"everything", "", ""},
      {"a skipped directory is not entered", "/skip", ""},
      {"stop ends the walk at once", "/skip", "/stop/1.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = [&](std::vector<seenEntry>* seen) {
      return [&, seen](const std::string& p, const FileInfo& fi, const Error* err) {
        std::string rel = p.substr(dir.path().size());
        seen->push_back({rel, fi.type, err != nullptr ? err->message() : ""});
        return c.actionFor(rel);
      };
    };
    std::vector<seenEntry> general;
    std::vector<seenEntry> typed;
    ASSERT_TRUE(walk(dir.path(), record(&general)));
    ASSERT_TRUE(walkTypes(dir.path(), record(&typed)));
    EXPECT_EQ(typed, general);
    EXPECT_GT(typed.size(), 5u);

    // A filtered walk is the same walk without the dropped entries and what lies below them.
    auto dropped = [](std::string_view rel) {
      return rel == "/b" || rel.starts_with("/b/") || rel == "/c-filelink";
    };
    std::vector<seenEntry> kept;
    for (const auto& e : general) {
      if (!dropped(e.rel)) kept.push_back(e);
    }
    std::vector<seenEntry> filtered;
    std::vector<seenEntry> asked;
    ASSERT_TRUE(walkTypes(dir.path(), record(&filtered), [&](std::string_view p, FileType type) {
      std::string rel(p.substr(dir.path().size()));
      asked.push_back({rel, type, ""});
      return !dropped(rel);
    }));
    EXPECT_EQ(filtered, kept);
    if (!c.skip.empty()) continue;
    // Asked about every entry of the directories listed, with the type the walk reports.
    std::vector<seenEntry> listed;
    for (const auto& e : general) {
      if (!e.rel.empty() && !e.rel.starts_with("/b/") && e.err.empty()) listed.push_back(e);
    }
    auto byPath = [](const seenEntry& x, const seenEntry& y) { return x.rel < y.rel; };
    std::sort(asked.begin(), asked.end(), byPath);
    std::sort(listed.begin(), listed.end(), byPath);
    EXPECT_EQ(asked, listed);
  }

  auto missing = walkTypes(dir.file("nope"), [](auto&&...) {
    ADD_FAILURE() << "called back for a missing root";
    return WalkAction::Continue;
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "lstat " + dir.file("nope") + ": no such file or directory");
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
  // Wide and deep enough that listings are handed over while the walk is inside others, and
  // more directories than are listed ahead at once.
  for (int i = 0; i < 24; ++i) {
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
  addOddEntries(dir, "d1");

  auto keep = [&](std::string_view p, FileType) {
    std::string_view rel = p.substr(dir.path().size());
    return rel != "/drop" && rel != "/c-filelink" && !rel.ends_with("/e5");
  };
  const std::vector<walkCase> cases = {
      {"everything", "", ""},
      {"a skipped directory is not entered", "/d3/skip", ""},
      {"stop ends the walk at once", "/d3/skip", "/d7/stop/1.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto act = [&c](const std::string& rel) { return c.actionFor(rel); };
    std::vector<seenEntry> plain;
    ASSERT_TRUE(walkTypes(
        dir.path(),
        [&](const std::string& p, const FileInfo& fi, const Error* err) {
          plain.push_back({p.substr(dir.path().size()), fi.type, err ? err->message() : ""});
          return act(plain.back().rel);
        },
        keep));
    EXPECT_GT(plain.size(), 300u);
    for (const auto& mode : kModes) {
      SCOPED_TRACE(mode.name);
      EXPECT_EQ(walkAhead(dir.path(), mode, act, keep), plain);
    }
  }
}

// Directories are held open only down to a bounded depth, and paths too long for the system
// still fail where they always did: both walks agree on trees past either limit.
TEST(DirWalk, DeepTreesPastTheHeldDirectoriesAndThePathLimit) {
  struct Case {
    std::string name;
    std::string element;  // each level's directory name
    int levels;
    std::string lastError;  // what the deepest entries report; empty: nothing fails
  };
  const std::vector<Case> cases = {
      {"deeper than directories are held open", "d", 80, ""},
      {"longer than a path may be", std::string(200, 'l'), 24, "file name too long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // Made by descriptor: the deepest levels cannot be named by their whole paths.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    std::vector<int> fds = {fd};
    for (int i = 0; i < c.levels; ++i) {
      ASSERT_EQ(::mkdirat(fds.back(), c.element.c_str(), 0755), 0);
      fds.push_back(::openat(fds.back(), c.element.c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_GE(fds.back(), 0);
      // A sibling at every level, so that a walk listing ahead hands listings over all the
      // way down.
      ASSERT_EQ(::mkdirat(fds[fds.size() - 2], "side", 0755), 0);
    }
    int leaf = ::openat(fds.back(), "leaf.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(leaf, 0);
    ::close(leaf);

    auto record = [&](std::vector<seenEntry>* seen) {
      return [&, seen](const std::string& p, const FileInfo& fi, const Error* err) {
        seen->push_back(
            {p.substr(dir.path().size()), fi.type, err != nullptr ? err->message() : ""});
        return WalkAction::Continue;
      };
    };
    std::vector<seenEntry> general;
    std::vector<seenEntry> typed;
    ASSERT_TRUE(walk(dir.path(), record(&general)));
    ASSERT_TRUE(walkTypes(dir.path(), record(&typed)));
    ASSERT_FALSE(typed.empty());
    ASSERT_FALSE(general.empty());
    // The walk listing ahead agrees with the typed walk, whoever lists each directory.
    auto keepAll = [](std::string_view, FileType) { return true; };
    auto go = [](const std::string&) { return WalkAction::Continue; };
    for (const auto& mode : kModes) {
      SCOPED_TRACE(mode.name);
      EXPECT_EQ(walkAhead(dir.path(), mode, go, keepAll), typed);
    }
    if (c.lastError.empty()) {
      EXPECT_EQ(typed, general);
      EXPECT_EQ(typed.size(), 2 * static_cast<std::size_t>(c.levels) + 2);
      auto leafSeen = std::find_if(typed.begin(), typed.end(),
                                   [](const seenEntry& e) { return e.rel.ends_with("/leaf.txt"); });
      ASSERT_NE(leafSeen, typed.end());
      EXPECT_EQ(leafSeen->type, FileType::Regular);
    } else {
      // The general walk fails on the status of each entry too long to name, the typed walk
      // (which takes types from the listing) on opening it: the last to fail is the same.
      auto lastFailed = [](const std::vector<seenEntry>& seen) {
        auto it = std::find_if(seen.rbegin(), seen.rend(),
                               [](const seenEntry& e) { return !e.err.empty(); });
        return it == seen.rend() ? seenEntry{} : *it;
      };
      const seenEntry g = lastFailed(general);
      const seenEntry t = lastFailed(typed);
      EXPECT_NE(g.err.find(c.lastError), std::string::npos) << g.err;
      EXPECT_NE(t.err.find(c.lastError), std::string::npos) << t.err;
      EXPECT_EQ(t.rel, g.rel);
    }

    ::unlinkat(fds.back(), "leaf.txt", 0);
    for (std::size_t i = fds.size() - 1; i-- > 0;) {
      ::close(fds[i + 1]);
      ::unlinkat(fds[i], c.element.c_str(), AT_REMOVEDIR);
      ::unlinkat(fds[i], "side", AT_REMOVEDIR);
    }
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace vexactl::platform

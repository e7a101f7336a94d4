// The typed walk against the general walk: same entries, order, types, actions and errors.
#include "platform/os/dir_walk.h"

#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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
  fs::create_directory_symlink(dir.file("b"), dir.file("c-dirlink"));
  fs::create_symlink(dir.file("a.txt"), dir.file("c-filelink"));
  fs::create_symlink(dir.file("nowhere"), dir.file("c-dangling"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);

  struct Case {
    std::string name;
    std::string skip;  // the entry answered with SkipDir
    std::string stop;  // the entry answered with Stop
  };
  std::vector<Case> cases = {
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
        if (!c.skip.empty() && rel == c.skip) return WalkAction::SkipDir;
        if (!c.stop.empty() && rel == c.stop) return WalkAction::Stop;
        return WalkAction::Continue;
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
    }
    int leaf = ::openat(fds.back(), "leaf.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(leaf, 0);
    ::close(leaf);

    auto record = [&](std::vector<seenEntry>* seen) {
      return [&, seen](const std::string& p, const FileInfo& fi, const Error* err) {
        seen->push_back({p.substr(dir.path().size()), fi.type, err != nullptr ? err->message() : ""});
        return WalkAction::Continue;
      };
    };
    std::vector<seenEntry> general;
    std::vector<seenEntry> typed;
    ASSERT_TRUE(walk(dir.path(), record(&general)));
    ASSERT_TRUE(walkTypes(dir.path(), record(&typed)));
    ASSERT_FALSE(typed.empty());
    ASSERT_FALSE(general.empty());
    if (c.lastError.empty()) {
      EXPECT_EQ(typed, general);
      EXPECT_EQ(typed.size(), static_cast<std::size_t>(c.levels) + 2);
      EXPECT_TRUE(typed.back().rel.ends_with("/leaf.txt")) << typed.back().rel;
      EXPECT_EQ(typed.back().type, FileType::Regular);
    } else {
      // The general walk fails on the status of the first entry too long to name, the typed
      // walk (which takes types from the listing) on opening it.
      EXPECT_NE(general.back().err.find(c.lastError), std::string::npos) << general.back().err;
      EXPECT_NE(typed.back().err.find(c.lastError), std::string::npos) << typed.back().err;
      EXPECT_EQ(typed.back().rel, general.back().rel);
    }

    ::unlinkat(fds.back(), "leaf.txt", 0);
    for (std::size_t i = fds.size() - 1; i-- > 0;) {
      ::close(fds[i + 1]);
      ::unlinkat(fds[i], c.element.c_str(), AT_REMOVEDIR);
    }
    ::close(fds[0]);
  }
}

}  // namespace
}  // namespace vexactl::platform

// The typed walk against the general walk: same entries, order, types, actions and errors.
#include "platform/dir_walk.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

namespace fs = std::filesystem;

// One callback call as the tests compare it: relative path, type, and the error text if any.
struct seenEntry {
  // The path with the root's prefix cut off, so an entry directly below the root keeps its slash,
  // as in "/skip".
  std::string rel;
  FileType type;
  std::string err;
  bool operator==(const seenEntry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints entries with it when the two lists
// differ.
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
  // Links to a directory, to a file and to nothing: both walks must give each the same type and
  // agree on whether to enter it.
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
    // Builds a callback that appends to one list. The inner lambda copies the pointer `seen`
    // because the outer parameter is gone by the time the walk calls back.
    auto record = [&](std::vector<seenEntry>* seen) {
      return [&, seen](const std::string& p, const FileInfo& fi, const Error* err) {
        std::string rel = p.substr(dir.path().size());
        // Recorded before the action is chosen, so the skipped directory and the stopping file are
        // themselves part of the comparison.
        seen->push_back({rel, fi.type, err != nullptr ? err->message() : ""});
        // An empty `skip` or `stop` means none; without the check, a call for the root, whose
        // `rel` is "", would match.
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
    // Two empty lists would also be equal, so this requires that the walk found entries.
    EXPECT_GT(typed.size(), 5u);
  }

  auto missing = walkTypes(dir.file("nope"), [](auto&&...) {
    ADD_FAILURE() << "called back for a missing root";
    return WalkAction::Continue;
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "lstat " + dir.file("nope") + ": no such file or directory");
}

}  // namespace
}  // namespace vexactl::platform

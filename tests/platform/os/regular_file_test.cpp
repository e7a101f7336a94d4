// Reading regular files: whole reads within a bound, and everything that is not a regular
// file refused at once instead of waited on.
#include "platform/os/regular_file.h"

#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace vexactl::platform {
namespace {

TEST(RegularFile, ReadsWithinABound) {
  ScratchDir dir;
  std::string path = dir.write("ten.txt", "0123456789");
  struct Case {
    std::size_t max;
    bool whole;
    std::string content;
  };
  const std::vector<Case> cases = {
      {100, true, "0123456789"}, {10, true, "0123456789"}, {9, false, "012345678"}, {0, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    auto f = RegularFile::open(path);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->info().size, 10u);
    std::string out = "prefix:";
    auto r = f->readAll(&out, c.max);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.whole);
    EXPECT_EQ(out, "prefix:" + c.content);
  }
}

TEST(RegularFile, RefusesWhatIsNotARegularFile) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  std::filesystem::create_directories(dir.file("sub"));
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      // Nothing writes to the FIFO: a blocking open would never return.
      {dir.file("fifo"), "read " + dir.file("fifo") + ": not a regular file"},
      {"/dev/null", "read /dev/null: not a regular file"},
      {dir.file("sub"), "read " + dir.file("sub") + ": is a directory"},
      {dir.file("missing"), "open " + dir.file("missing") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = RegularFile::open(c.path);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), c.error);
  }
}

// Files opened in a row through one opener, within one directory and across several, succeed
// and fail exactly as opening each by its whole path does.
TEST(RegularFile, OpenerOpensAsAWholePathOpenDoes) {
  ScratchDir dir;
  dir.write("a/one.txt", "1");
  dir.write("a/two.txt", "22");
  dir.write("b/three.txt", "333");
  ASSERT_EQ(::mkfifo(dir.file("a/fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink(dir.file("a/one.txt"), dir.file("a/link"));
  std::filesystem::create_directories(dir.file("a/sub"));
  struct Case {
    std::string path;
    bool followLinks;
  };
  const std::vector<Case> cases = {
      {dir.file("a/one.txt"), true},
      {dir.file("a/two.txt"), true},
      {dir.file("a/missing"), true},
      {dir.file("a/fifo"), true},
      {dir.file("a/link"), true},
      {dir.file("a/link"), false},
      {dir.file("a/sub"), true},
      {dir.file("b/three.txt"), true},
      {dir.file("gone/four.txt"), true},
      {dir.file("b/three.txt"), true},
      {"/dev/null", true},
      {dir.file("a/two.txt"), true},
  };
  FileOpener opener;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto want = RegularFile::open(c.path, c.followLinks);
    auto got = opener.open(c.path, c.followLinks);
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want));
    if (!want) {
      EXPECT_EQ(got.error().message(), want.error().message());
      continue;
    }
    std::string a, b;
    ASSERT_TRUE(want->readAll(&a, 100));
    ASSERT_TRUE(got->readAll(&b, 100));
    EXPECT_EQ(b, a);
    EXPECT_EQ(got->info().size, want->info().size);
  }
}

}  // namespace
}  // namespace vexactl::platform

// Reading regular files: whole reads within a bound, and everything that is not a regular
// file refused at once instead of waited on.
#include "platform/regular_file.h"

#include "tests/support/process.h"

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

}  // namespace
}  // namespace vexactl::platform

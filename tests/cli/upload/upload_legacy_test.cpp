// Archiving for the legacy `report` command: entry names relative to the given directory's
// parent, links followed, and special files refused instead of waited on.
#include "cli/upload/upload.h"
#include "tests/cli/upload/upload_test_support.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace vexactl {
namespace {

using testing_upload::entryNames;

TEST(ZipPath, NamesEntriesRelativeToTheParent) {
  ScratchDir dir;
  dir.write("build/results/a.xml", "<a/>");
  dir.write("build/results/sub/b-result.json", "{}");
  dir.write("build/results/.hidden", "h");
  dir.write("other/target.txt", "through a link");
  ASSERT_EQ(
      ::symlink(dir.file("other/target.txt").c_str(), dir.file("build/results/link.txt").c_str()),
      0);
  struct Case {
    std::string path;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {dir.file("build/results"),
       {"results/.hidden", "results/a.xml", "results/link.txt", "results/sub/b-result.json"}},
      {dir.file("build/results/"), {".hidden", "a.xml", "link.txt", "sub/b-result.json"}},
      {dir.file("build/results/."), {".hidden", "a.xml", "link.txt", "sub/b-result.json"}},
      {dir.file("build/results/sub/b-result.json"), {"b-result.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = zipPath(c.path);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(entryNames(*r), c.names);
  }
  // The link is followed: its target's content is archived under the link's name.
  auto r = zipPath(dir.file("build/results/"));
  ASSERT_TRUE(r);
  auto zip = platform::ZipReader::open(*r);
  ASSERT_TRUE(zip);
  auto linked = (*zip)->read(2);
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, "through a link");
  EXPECT_EQ((*zip)->entries()[2].method, 8);
}

TEST(ZipPath, RefusesWhatCannotBeRead) {
  ScratchDir dir;
  dir.write("fifo/a.xml", "<a/>");
  ASSERT_EQ(::mkfifo(dir.file("fifo/pipe").c_str(), 0644), 0);
  dir.write("dangling/a.xml", "<a/>");
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling/gone").c_str()), 0);
  std::filesystem::create_directories(dir.file("results.zip"));

  struct Case {
    std::string label;
    Result<std::string> got;
    std::string error;
  };
  const std::vector<Case> cases = {
      // A FIFO would block a reader until a writer comes; it must fail at once instead.
      {"fifo", zipPath(dir.file("fifo")), "read " + dir.file("fifo/pipe") + ": not a regular file"},
      {"dangling link", zipPath(dir.file("dangling")),
       "open " + dir.file("dangling/gone") + ": no such file or directory"},
      {"missing", zipPath(dir.file("missing")),
       "stat " + dir.file("missing") + ": no such file or directory"},
      {"directory read as a file", readFileBuffer(dir.file("results.zip")),
       "read " + dir.file("results.zip") + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vexactl

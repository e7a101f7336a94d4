/*
 * Checks the walk, whole-file reads and status calls against real files in a scratch directory.
 * The fixture gives each test its own root, which the test fills through `write` or
 * std::filesystem and then hands to the platform functions as a string. Walk tests record paths
 * relative to that root from inside the callback, so a single vector comparison covers order,
 * skipping and stopping. Failures are told apart by isNotExist or by message text.
 */
#include "platform/os/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart; a tree left under the same name is
    // removed before the new one is made.
    root_ = fs::temp_directory_path() /
            ("fs_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    // A failed test leaves its tree on disk.
    if (!HasFailure()) fs::remove_all(root_);
  }
  void write(const std::string& rel, const std::string& content) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << content;
  }
  fs::path root_;
};

TEST_F(FsTest, WalkIsSortedDepthFirstAndNeverFollowsLinks) {
  write("b/z.txt", "z");
  write("b/a.txt", "a");
  write("a.txt", "1");
  write("B.txt", "2");
  fs::create_directories(root_ / "target/inner");
  write("target/inner/deep.txt", "d");
  // Were the link followed, "/c-link/inner" and the file below it would show up in the list as
  // well.
  fs::create_directory_symlink(root_ / "target", root_ / "c-link");

  std::vector<std::string> seen;
  ASSERT_TRUE(walk(root_.string(), [&](const std::string& p, const FileInfo& fi, const Error* err) {
    EXPECT_EQ(err, nullptr) << p;
    std::string rel = p.substr(root_.string().size());
    if (fi.type == FileType::Symlink) rel += "@";
    seen.push_back(rel);
    return WalkAction::Continue;
  }));
  // Siblings sort by byte value, so 'B' (0x42) precedes 'a' (0x61), and a directory's contents
  // come before its next sibling.
  std::vector<std::string> want = {"",
                                   "/B.txt",
                                   "/a.txt",
                                   "/b",
                                   "/b/a.txt",
                                   "/b/z.txt",
                                   "/c-link@",
                                   "/target",
                                   "/target/inner",
                                   "/target/inner/deep.txt"};
  EXPECT_EQ(seen, want);
}

TEST_F(FsTest, WalkSkipDirStopAndUnlistableDirectory) {
  write("a/1", "");
  write("b/1", "");
  write("c/1", "");
  std::vector<std::string> seen;
  ASSERT_TRUE(walk(root_.string(), [&](const std::string& p, const FileInfo&, const Error*) {
    std::string rel = p.substr(root_.string().size());
    seen.push_back(rel);
    // SkipDir drops only what lies below "/a", and the walk goes on with "/b". Stop at "/b/1"
    // means "/c" is never reached, yet the walk still returns success.
    if (rel == "/a") return WalkAction::SkipDir;
    if (rel == "/b/1") return WalkAction::Stop;
    return WalkAction::Continue;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"", "/a", "/b", "/b/1"}));

  if (::geteuid() == 0) GTEST_SKIP() << "root can list any directory";
  // The entry itself can still be examined through its readable parent; only listing its contents
  // fails.
  fs::permissions(root_ / "c", fs::perms::none);
  int errors = 0;
  walk(root_.string(), [&](const std::string& p, const FileInfo&, const Error* err) {
    if (err != nullptr) {
      ++errors;
      EXPECT_EQ(p, (root_ / "c").string());
    }
    return WalkAction::Continue;
  });
  // Restored before TearDown, which resets the root's permissions only and could not empty an
  // unreadable "c".
  fs::permissions(root_ / "c", fs::perms::owner_all);
  EXPECT_EQ(errors, 1);
}

TEST_F(FsTest, WalkOfMissingRootFailsWithoutCallingBack) {
  bool called = false;
  auto r = walk((root_ / "nope").string(), [&](auto&&...) {
    called = true;
    return WalkAction::Continue;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(isNotExist(r.error()));
  EXPECT_FALSE(called);
}

TEST_F(FsTest, ReadFileCases) {
  // The explicit length keeps the bytes after the embedded zero; without it the string would end
  // after "a".
  write("f.bin", std::string("a\0b\xff", 4));
  auto r = readFile((root_ / "f.bin").string());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::string("a\0b\xff", 4));

  auto missing = readFile((root_ / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  EXPECT_NE(missing.error().message().find("no such file or directory"), std::string::npos);

  auto dir = readFile(root_.string());
  ASSERT_FALSE(dir);
  // The path exists, so the error must not pass for a missing file.
  EXPECT_FALSE(isNotExist(dir.error()));

  // A FIFO must be refused at once, never block the reader.
  ASSERT_EQ(::mkfifo((root_ / "pipe").c_str(), 0600), 0);
  auto fifo = readFile((root_ / "pipe").string());
  ASSERT_FALSE(fifo);
  EXPECT_NE(fifo.error().message().find("not a regular file"), std::string::npos);
}

TEST_F(FsTest, StatReportsModeSizeAndLinks) {
  write("f", "12345");
  // Replacing the permissions makes the mode exactly 0600 whatever the umask was.
  fs::permissions(root_ / "f", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  fs::create_symlink(root_ / "f", root_ / "l");
  // statPath follows the link to the five-byte file, while lstatPath describes the link itself.
  auto st = statPath((root_ / "l").string());
  auto lst = lstatPath((root_ / "l").string());
  ASSERT_TRUE(st && lst);
  EXPECT_EQ(st->type, FileType::Regular);
  EXPECT_EQ(st->size, 5u);
  // Permission bits alone: the raw st_mode of this regular file would be 0100600.
  EXPECT_EQ(st->mode, 0600u);
  EXPECT_EQ(lst->type, FileType::Symlink);
}

}  // namespace
}  // namespace vexactl::platform

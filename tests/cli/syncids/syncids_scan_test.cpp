/*
 * Checks how collectTests walks a tree: which files it takes, in what order, how signatures are
 * formed from relative paths, and what becomes a warning or an error. Trees are built in a
 * ScratchDir, scanned, and compared as lists of signatures, so order and content are checked
 * together. A file that cannot be read costs a warning and the walk goes on; a failure of the walk
 * itself discards the whole result. The large test also covers the request body that is rendered
 * during the scan.
 */
#include "cli/syncids/syncids.h"
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vexactl {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> signatures(const std::vector<syncItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.signature());
  return out;
}

TEST(SyncScan, LangForFile) {
  struct Case {
    std::string path;
    std::string want;
  };
  // Go needs the exact ending "_test.go", while the other extensions match in either case. Only
  // the end of the last path component counts, so "dir.py/readme" and "archive.py.bak" have no
  // language, yet a file named just ".py" does.
  std::vector<Case> cases = {
      {"a/b/foo_test.go", "go"}, {"a/b/foo.go", ""}, {"foo_TEST.go", ""},    {"foo_test.GO", ""},
      {"Test.PY", "py"},         {"x.TSX", "ts"},    {"x.ts", "ts"},         {"y.mjs", "js"},
      {"y.jsx", "js"},           {"y.js", "js"},     {"A.Java", "java"},     {"C.cs", "cs"},
      {"p.php", "php"},          {"z.kt", ""},       {"Makefile", ""},       {"dir.py/readme", ""},
      {"dir\\sub\\t.py", "py"},  {".py", "py"},      {"archive.py.bak", ""}, {"x.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(langForFile(c.path), c.want);
  }
}

// A tree that exercises the walk: skipped names, exact matching, order and extensions.
class SyncScanTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string py = "def test_a(): pass\n";
    // The root is itself called "build", a name the walk skips further down, as sub/build shows.
    // The skip must therefore not apply to the root.
    dir.write("build/z_test.py", py);
    dir.write("build/a.py", py);
    dir.write("build/B.py", py);
    for (const auto& skipped : skippedDirs()) dir.write("build/" + skipped + "/test_s.py", py);
    dir.write("build/sub/build/test_s.py", py);
    dir.write("build/sub/target/test_s.py", py);
    dir.write("build/Build/test_b.py", py);
    dir.write("build/targets/test_t.py", py);
    dir.write("build/.github/test_h.py", py);
    dir.write("build/go/foo_test.go", "package go\nfunc TestGo(t *testing.T) {}\n");
    dir.write("build/go/foo.go", "package go\nfunc TestNot(t *testing.T) {}\n");
    dir.write("build/go/foo_TEST.go", "package go\nfunc TestNot(t *testing.T) {}\n");
    dir.write("build/go/foo_test.GO", "package go\nfunc TestNot(t *testing.T) {}\n");
    dir.write("build/mix/Test.PY", py);
    dir.write("build/mix/x.TSX", "it('x', () => {})\n");
    dir.write("build/mix/y.mjs", "test('y', () => {})\n");
    dir.write("build/mix/z.kt", "@Test fun test_z() {}\n");
    dir.write("build/mix/back\\slash.py", py);
    root = dir.file("build");
  }
  ScratchDir dir;
  std::string root;
};

TEST_F(SyncScanTree, WalksSortedSkipsExactNamesAndKeepsRelativeSignatures) {
  std::ostringstream warnings;
  auto got = collectTests(root, "", &warnings);
  ASSERT_TRUE(got) << got.error().message();
  // Names sort by byte: '.' before capitals before small letters, and "B.py" before "Build"
  // because '.' is below 'u'. Build, targets and .github are walked, since a skipped name must
  // match exactly.
  std::vector<std::string> want = {
      ".github/test_h.py::test_a",
      "B.py::test_a",
      "Build/test_b.py::test_a",
      "a.py::test_a",
      "go/foo_test.go::TestGo",
      "mix/Test.PY::test_a",
      "mix/back/slash.py::test_a",
      "mix/x.TSX::x",
      "mix/y.mjs::y",
      "targets/test_t.py::test_a",
      "z_test.py::test_a",
  };
  EXPECT_EQ(signatures(*got), want);
  EXPECT_EQ(warnings.str(), "");
  for (const auto& it : *got) {
    std::string rel = it.Rel.str();
    // The file back\slash.py is left out here: its relative path is sent with "/", so joining it
    // to the root would name a file that does not exist. File keeps the name on disk, which the
    // check below confirms.
    if (rel.find("back") == std::string::npos) {
      EXPECT_EQ(it.File, root + "/" + rel);
    }
    EXPECT_TRUE(fs::exists(it.File.str())) << it.File;
  }
}

TEST_F(SyncScanTree, LanguageRestrictionComparesCodesExactly) {
  struct Case {
    std::string lang;
    std::size_t want;
  };
  // The four codes add up to the 11 records of the full walk, 8 + 1 + 1 + 1. An unknown code such
  // as "python" gives an empty result, not an error.
  std::vector<Case> cases = {{"py", 8},     {"go", 1}, {"ts", 1}, {"js", 1},
                             {"python", 0}, {"PY", 0}, {"cs", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    auto got = collectTests(root, c.lang, nullptr);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->size(), c.want);
    for (const auto& it : *got) EXPECT_EQ(it.lang, c.lang);
  }
}

TEST(SyncScan, RootsGivenAsFilesOrRelativePaths) {
  ScratchDir dir;
  std::string file = dir.write("tests/test_one.py", "def test_a(): pass\n");
  auto single = collectTests(file, "", nullptr);
  ASSERT_TRUE(single) << single.error().message();
  ASSERT_EQ(single->size(), 1u);
  // A root that is a file has "." as its path relative to itself.
  EXPECT_EQ((*single)[0].signature(), ".::test_a");
  EXPECT_EQ((*single)[0].File, file);

  // A relative root is made absolute against the working directory, "." and ".." resolved.
  std::string cwd = fs::current_path().string();
  ASSERT_EQ(::chdir(dir.file("tests").c_str()), 0);
  auto relative = collectTests("../tests/./", "", nullptr);
  // Goes back before the result is checked, since the working directory belongs to the whole
  // process and a failed ASSERT would leave later tests in the wrong place.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(relative) << relative.error().message();
  ASSERT_EQ(relative->size(), 1u);
  EXPECT_EQ((*relative)[0].signature(), "test_one.py::test_a");
  EXPECT_EQ((*relative)[0].File, fs::canonical(file).string());
}

// Signatures are compared with the service's, so a backslash in a relative path (a Windows
// separator, or a character of a name elsewhere) is sent as "/".
TEST(SyncScan, SignaturesUseForwardSlashesForBackslashes) {
  ScratchDir dir;
  dir.write("root/sub/unit\\test_a.py", "def test_a(): pass\n");
  dir.write("root/x\\y\\test_b.py", "def test_b(): pass\n");
  auto got = collectTests(dir.file("root"), "", nullptr);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(signatures(*got),
            (std::vector<std::string>{"sub/unit/test_a.py::test_a", "x/y/test_b.py::test_b"}));
}

TEST(SyncScan, UnreadableFilesWarnAndTheWalkGoesOn) {
  ScratchDir dir;
  dir.write("a_first.py", "def test_first(): pass\n");
  fs::create_symlink(dir.file("missing.py"), dir.file("b_dangling.py"));
  // Opening a FIFO to read blocks until a writer comes, so a scan that simply opened it would hang
  // here.
  ASSERT_EQ(::mkfifo(dir.file("c_fifo.py").c_str(), 0644), 0);
  fs::create_directory(dir.file("real_dir"));
  // The walk does not descend into a linked directory. The link is treated as a file because of
  // its .py name, and reading it fails.
  fs::create_symlink(dir.file("real_dir"), dir.file("d_dirlink.py"));
  dir.write("e_target.txt", "def test_via_link(): pass\n");
  // The link's own name gives the language and its target the content, so the .txt file is read
  // through the link alone.
  fs::create_symlink(dir.file("e_target.txt"), dir.file("e_link.py"));
  dir.write("f_last.py", "def test_last(): pass\n");

  std::ostringstream warnings;
  auto got = collectTests(dir.path(), "", &warnings);
  ASSERT_TRUE(got) << got.error().message();
  std::vector<std::string> want = {"a_first.py::test_first", "e_link.py::test_via_link",
                                   "f_last.py::test_last"};
  EXPECT_EQ(signatures(*got), want);
  std::string w = warnings.str();
  EXPECT_EQ(w, "sync-ids: warning: b_dangling.py: open " + dir.file("b_dangling.py") +
                   ": no such file or directory\n"
                   "sync-ids: warning: c_fifo.py: read " +
                   dir.file("c_fifo.py") +
                   ": not a regular file\n"
                   "sync-ids: warning: d_dirlink.py: read " +
                   dir.file("d_dirlink.py") + ": is a directory\n");
}

TEST(SyncScan, ManyFilesGatherInWalkOrderAsAFileByFileScanDoes) {
  // Enough files, spread over nested directories and mixed with unreadable ones, that the scan
  // hands them to the workers in several batches; the result must not depend on batching.
  ScratchDir dir;
  for (int i = 0; i < 260; ++i) {
    std::string sub = "m" + std::to_string(i % 7) + "/p" + std::to_string(i % 3) + "/";
    // i * 37 % 101 scatters the names so that they are not created in sorted order, and the
    // trailing i keeps them unique: i = 1 gives m1/p1/t37_1, i = 3 gives m3/p0/t10_3.
    std::string name = sub + "t" + std::to_string(i * 37 % 101) + "_" + std::to_string(i);
    if (i % 29 == 0) {
      fs::create_directories(dir.file(sub));
      ASSERT_EQ(::mkfifo(dir.file(name + ".py").c_str(), 0644), 0) << name;
    } else if (i % 13 == 0) {
      dir.write(name + ".py", "def helper(): pass\n");
    } else if (i % 11 == 0) {
      // Titles the JSON writer must escape.
      dir.write(name + ".ts", "it('say \"" + std::to_string(i) + "\" <b>&\\ \u00e9', () => {})\n");
    } else if (i % 2 == 0) {
      dir.write(name + ".py", "def test_" + std::to_string(i) + "(): pass\n");
    } else {
      dir.write(name + "_test.go",
                "package p\nfunc Test" + std::to_string(i) + "(t *testing.T) {}\n");
    }
  }
  std::ostringstream warnings;
  syncBodyItems body;
  auto got = collectTests(dir.path(), "", &warnings, &body);
  ASSERT_TRUE(got) << got.error().message();
  // The body rendered batch by batch on the workers is the one made from the records whole.
  connection conn;
  conn.token = "tok";
  conn.spaceID = "7";
  // More than one piece shows that the scan really was split into batches. It is checked before
  // body is moved from below.
  EXPECT_GT(body.pieces.size(), 1u);
  EXPECT_EQ(platform::readAll(*syncRequestBody(
                conn, true, std::make_shared<const syncBodyItems>(std::move(body)))),
            encodeSyncRequest(conn, true, *got));

  std::vector<std::string> want;
  std::string wantWarnings;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (!e.is_regular_file() && !e.is_fifo()) continue;
    want.push_back(e.path().string());
  }
  // Sorting whole paths equals the walk's order here because the directory names on a level have
  // the same length. With "m1" beside "m1.x" the two could differ, as '.' sorts before '/'.
  std::sort(want.begin(), want.end());
  std::vector<std::string> wantSignatures;
  for (const auto& path : want) {
    std::string rel = path.substr(dir.path().size() + 1);
    auto found = collectFromFile(path, rel, langForFile(path));
    if (!found) {
      wantWarnings += "sync-ids: warning: " + rel + ": " + found.error().message() + "\n";
      continue;
    }
    for (const auto& it : *found) wantSignatures.push_back(it.signature());
  }
  EXPECT_EQ(signatures(*got), wantSignatures);
  EXPECT_EQ(warnings.str(), wantWarnings);
  // Of the 260 files 9 are FIFOs (multiples of 29) and 19 hold no test (multiples of 13 other than
  // 0); the remaining 232 have one test each.
  EXPECT_EQ(got->size(), 232u);
}

// Creates a chain of directories whose full path exceeds PATH_MAX, which no process, root
// included, can examine by path; returns false when the file system refuses.
bool makeDeepChain(const std::string& base, int levels, const std::string& name) {
  // Each step works from the open parent directory and passes a single name, so the length of the
  // full path does not matter to the calls.
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels && fd >= 0; ++i) {
    if (::mkdirat(fd, name.c_str(), 0755) != 0) {
      ::close(fd);
      return false;
    }
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void removeDeepChain(const std::string& base, int levels, const std::string& name) {
  std::vector<int> fds = {::open(base.c_str(), O_RDONLY | O_DIRECTORY)};
  // fds[i] is the directory that holds level i, so the innermost one need not be opened. Removal
  // below runs from the deepest level up, because a directory must be empty to be removed.
  for (int i = 0; i < levels - 1; ++i) fds.push_back(::openat(fds.back(), name.c_str(), O_RDONLY));
  for (int i = levels - 1; i >= 0; --i) {
    ::unlinkat(fds[static_cast<std::size_t>(i)], name.c_str(), AT_REMOVEDIR);
    ::close(fds[static_cast<std::size_t>(i)]);
  }
}

TEST(SyncScan, WalkErrorsEndTheCollectionWithNothingGathered) {
  ScratchDir dir;
  auto missing = collectTests(dir.file("nope"), "", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "lstat " + dir.file("nope") + ": no such file or directory");

  // Sorts before the chain, so a test has been met by the time the walk fails, and it must not
  // come back as a partial result.
  dir.write("a.py", "def test_a(): pass\n");
  const std::string name(200, 'd');
  // 24 names of 200 characters, each with a slash, make 4824 characters, above the 4096 of
  // PATH_MAX on Linux, while a single name stays under the usual limit of 255.
  const int levels = 24;
  ASSERT_TRUE(makeDeepChain(dir.path(), levels, name));
  std::ostringstream warnings;
  auto deep = collectTests(dir.path(), "", &warnings);
  // Done before the assertions, so that a failing one does not leave the chain behind.
  removeDeepChain(dir.path(), levels, name);
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message().find("file name too long"), std::string::npos)
      << deep.error().message();
  EXPECT_EQ(warnings.str(), "");
}

}  // namespace
}  // namespace vexactl

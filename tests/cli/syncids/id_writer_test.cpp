/*
 * Checks that test ids are written into source files as annotations and are read back as the same
 * ids. The first test covers one annotation line per language, the next two cover
 * applyVexaIDWrites on single files, and the last two run the full path over a directory. On that
 * path collectTests finds the tests, a map assigns them ids, pinAssignedIDs writes these, and a
 * further scan or a read of the files shows the result. The tests that touch files work in a
 * ScratchDir of their own, so they share no state on disk.
 */
#include "cli/syncids/id_writer.h"

#include "platform/os/fs.h"
#include "tests/support/child_process.h"
#include "tests/support/dir_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vexactl {
namespace {

namespace fs = std::filesystem;

TEST(Writer, AnnotationStyles) {
  struct Case {
    std::string lang;
    std::string id;
    std::string want;
  };
  // VEXA- followed by digits alone is shortened to the number, except in Python, which takes the
  // full id as a string. "VEXA-" and "VEXA-12a" do not qualify and stay quoted. Go writes any id
  // bare in a comment, and ts, js and kt put the annotation inside a line comment.
  std::vector<Case> cases = {
      {"py", "VEXA-123", "  @vexa.id(\"VEXA-123\")"},
      {"py", "ab-7", "  @vexa.id(\"ab-7\")"},
      {"java", "VEXA-123", "  @VexaId(123)"},
      {"java", "ab-7", "  @VexaId(\"ab-7\")"},
      {"cs", "VEXA-123", "  [VexaId(123)]"},
      {"cs", "ab-7", "  [VexaId(\"ab-7\")]"},
      {"php", "VEXA-123", "  #[VexaId(123)]"},
      {"php", "ab-7", "  #[VexaId(\"ab-7\")]"},
      {"go", "VEXA-123", "  //vexa:123"},
      {"go", "ab-7", "  //vexa:ab-7"},
      {"ts", "VEXA-123", "  // @VexaId(123)"},
      {"js", "ab-7", "  // @VexaId(\"ab-7\")"},
      {"kt", "VEXA-1", "  // @VexaId(1)"},
      {"java", "VEXA-", "  @VexaId(\"VEXA-\")"},
      {"java", "VEXA-12a", "  @VexaId(\"VEXA-12a\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang + " " + c.id);
    std::string line = vexaAnnotation(c.lang, c.id, "  ");
    EXPECT_EQ(line, c.want);
    // Every annotation is a decoration line the recognisers read the same id back from.
    EXPECT_TRUE(isDecoration(line));
    // Both sides are normalised, because the short form 123 has to name the same test as VEXA-123.
    EXPECT_EQ(extractVexaID(line), normalizeID(c.id));
  }
}

// Each write names a line counted from 1, and the annotation goes directly above it with that
// line's indentation. An id already on the line, or on the decoration lines directly above it,
// blocks the write; a code line ends that search, so an id belonging to the previous function does
// not count.
TEST(Writer, ApplyKeepsLineEndsIndentationAndFinalNewline) {
  struct Case {
    std::string name;
    std::string content;
    std::vector<idWrite> writes;
    std::string want;
    int count;
  };
  const std::string java =
      "package demo;\n\nimport org.junit.jupiter.api.Test;\n\nclass LoginTest {\n"
      "    private int x;\n\n    // the first test\n    @Test\n    void logsIn() {\n    }\n}\n";
  std::string javaWant = java;
  javaWant.insert(javaWant.find("    void logsIn"), "    @VexaId(31)\n");
  std::vector<Case> cases = {
      {"java method at line 10 below @Test", java, {{10, "VEXA-31", "java"}}, javaWant, 1},
      {"python method indented four spaces",
       "class T:\n    def test_x(self):\n        pass\n",
       {{2, "VEXA-31", "py"}},
       "class T:\n    @vexa.id(\"VEXA-31\")\n    def test_x(self):\n        pass\n",
       1},
      {"CRLF stays CRLF",
       "def test_a():\r\n    pass\r\n",
       {{1, "VEXA-1", "py"}},
       "@vexa.id(\"VEXA-1\")\r\ndef test_a():\r\n    pass\r\n",
       1},
      {"no final line ending stays without one",
       "it('a', () => {})",
       {{1, "VEXA-2", "ts"}},
       "// @VexaId(2)\nit('a', () => {})",
       1},
      {"CRLF without final line ending",
       "x\r\nfunc TestA(t *testing.T) {}",
       {{2, "ab-7", "go"}},
       "x\r\n//vexa:ab-7\r\nfunc TestA(t *testing.T) {}",
       1},
      {"mixed line ends become CRLF", "a\r\nb\nc\n", {}, "a\r\nb\r\nc\r\n", 0},
      {"lone carriage returns stay",
       "a\rb\n",
       {{1, "VEXA-3", "py"}},
       "@vexa.id(\"VEXA-3\")\na\rb\n",
       1},
      {"two writes in ascending order",
       "\tdef test_a(): pass\n\tdef test_b(): pass\n",
       {{1, "VEXA-1", "py"}, {2, "VEXA-2", "py"}},
       "\t@vexa.id(\"VEXA-1\")\n\tdef test_a(): pass\n\t@vexa.id(\"VEXA-2\")\n\tdef test_b(): "
       "pass\n",
       2},
      {"two writes in descending order",
       "\tdef test_a(): pass\n\tdef test_b(): pass\n",
       {{2, "VEXA-2", "py"}, {1, "VEXA-1", "py"}},
       "\t@vexa.id(\"VEXA-1\")\n\tdef test_a(): pass\n\t@vexa.id(\"VEXA-2\")\n\tdef test_b(): "
       "pass\n",
       2},
      {"two writes for one line give one annotation",
       "def test_a(): pass\n",
       {{1, "VEXA-1", "py"}, {1, "VEXA-9", "py"}},
       "@vexa.id(\"VEXA-1\")\ndef test_a(): pass\n",
       1},
      {"lines outside the file are skipped",
       "def test_a(): pass\n",
       {{0, "VEXA-1", "py"}, {2, "VEXA-2", "py"}, {-5, "VEXA-3", "py"}},
       "def test_a(): pass\n",
       0},
      {"a declaration that already shows an id is left alone",
       "    [Fact]\n    [VexaId(4)]\n    [Trait(\"a\", \"b\")]\n    public void A() {}\n"
       "    public void B() {} // vexa: 5\n",
       {{4, "VEXA-8", "cs"}, {5, "VEXA-9", "cs"}},
       "    [Fact]\n    [VexaId(4)]\n    [Trait(\"a\", \"b\")]\n    public void A() {}\n"
       "    public void B() {} // vexa: 5\n",
       0},
      {"an id further up, past a code line, does not count",
       "#[VexaId(1)]\nfunction a() {}\nfunction testB() {}\n",
       {{3, "VEXA-2", "php"}},
       "#[VexaId(1)]\nfunction a() {}\n#[VexaId(2)]\nfunction testB() {}\n",
       1},
      {"ids that could break out of the annotation are not written",
       "def test_a(): pass\n",
       {{1, "x\") or __import__(\"os\").system(\"true\") or (\"", "py"},
        {1, "VEXA-1\nimport os", "py"},
        {1, "", "py"},
        {1, "a b", "py"}},
       "def test_a(): pass\n",
       0},
      {"empty file", "", {{1, "VEXA-1", "java"}}, "@VexaId(1)\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir.write("src/file", c.content);
    auto n = applyVexaIDWrites(path, c.writes);
    ASSERT_TRUE(n) << n.error().message();
    // Counts the annotations inserted, not the writes asked for: two writes for the same line give
    // 1.
    EXPECT_EQ(*n, c.count);
    EXPECT_EQ(dir.read("src/file"), c.want);
    // Nothing but the file itself may remain, so a temporary file left beside it would show here.
    EXPECT_EQ(dirEntries(dir.file("src")), std::vector<std::string>{"file"});
  }
}

// The new content reaches the file by a rename, so the mode has to be carried over by hand, and a
// failed rename must leave the old file as it was.
TEST(Writer, ApplyKeepsPermissionsAndLeavesTheFileWhenTheMoveFails) {
  ScratchDir dir;
  std::string path = dir.write("run_test.py", "def test_a(): pass\n");
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  auto ok = applyVexaIDWrites(path, {{1, "VEXA-1", "py"}});
  ASSERT_TRUE(ok) << ok.error().message();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  std::string before = dir.read("run_test.py");
  // Makes each rename in the process fail until the hook is put back; the returned value is the
  // hook that was there before.
  auto prev =
      platform::setRenameForTesting([](const std::string&, const std::string&) -> Result<void> {
        return platform::fail(Error("rename failed"));
      });
  std::string other = dir.write("other_test.py", "def test_b(): pass\n");
  auto failed = applyVexaIDWrites(other, {{1, "VEXA-2", "py"}});
  // Restored before the checks, because a failing ASSERT returns at once and would leave later
  // tests with a rename that fails.
  platform::setRenameForTesting(prev);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "rename failed");
  EXPECT_EQ(dir.read("other_test.py"), "def test_b(): pass\n");
  EXPECT_EQ(dir.read("run_test.py"), before);
  // Also shows that the failed write cleaned up its temporary file.
  EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"other_test.py", "run_test.py"}));
}

// Sources in every language with two tests each and no ids.
const std::map<std::string, std::string>& sevenLanguages() {
  // Built once and returned by reference. The sources vary what a scan and a write have to cope
  // with: decorators above a test, async and skipped tests, tabs, attributes, and CRLF in the C#
  // file.
  static const std::map<std::string, std::string> files = {
      {"py/test_login.py",
       "import pytest\n\nclass TestLogin:\n    def test_ok(self):\n        pass\n\n"
       "    @pytest.mark.slow\n    async def test_slow(self):\n        pass\n"},
      {"go/login_test.go",
       "package login\n\nimport \"testing\"\n\n// TestOK checks the happy path.\n"
       "func TestOK(t *testing.T) {}\n\nfunc TestSlow(t *testing.T) {\n}\n"},
      {"java/LoginTest.java",
       "class LoginTest {\n    @Test\n    void ok() {\n    }\n\n    @Test\n"
       "    @DisplayName(\"slow\")\n    public void slow() throws Exception {\n    }\n}\n"},
      {"ts/login.test.ts",
       "describe('login', () => {\n  it('is ok', () => {});\n  test.skip(\"is slow\", () => "
       "{});\n});\n"},
      {"js/login.test.js", "it('is ok', () => {})\n\n\ttest(`is slow`, () => {})\n"},
      {"php/LoginTest.php",
       "<?php\nclass LoginTest {\n    public function testOk() {}\n    #[Test]\n"
       "    public function slow() {}\n}\n"},
      {"cs/LoginTests.cs",
       "class LoginTests {\r\n    [Fact]\r\n    public void Ok() { }\r\n\r\n    [Theory]\r\n"
       "    [InlineData(1)]\r\n    public async Task Slow(int n) { }\r\n}\r\n"},
  };
  return files;
}

TEST(Writer, PinnedIDsAreReadBackAndASecondRunWritesNothing) {
  ScratchDir dir;
  for (const auto& [rel, content] : sevenLanguages()) dir.write(rel, content);
  auto first = collectTests(dir.path(), "", nullptr);
  ASSERT_TRUE(first) << first.error().message();
  // Seven files with two tests each.
  ASSERT_EQ(first->size(), 14u);

  // Numeric ids for the first test of each file, other ids for the second.
  std::map<std::string, syncMapEntry> map;
  std::map<std::string, std::string> wantBySignature;
  std::map<std::string, int> seen;
  int n = 100;
  for (const auto& it : *first) {
    // seen counts the tests met so far in a file, so its first test gets an id such as VEXA-101
    // and its second one such as K:py-102. This takes both the numeric and the quoted form through
    // each language.
    std::string id = seen[it.File]++ == 0 ? "VEXA-" + std::to_string(++n)
                                          : "K:" + std::string(it.lang) + "-" + std::to_string(++n);
    map[it.key()] = syncMapEntry{n, id, {}, true};
    // The second scan is looked up by signature, since the items carry ids by then, and the map in
    // the last test shows a test with an id keyed by that id and not by its path.
    wantBySignature[it.signature()] = id;
  }
  // An entry for a test that the scan did not find must be ignored, and the count below stays 14.
  map["not/a/test.py::test_gone"] = syncMapEntry{1, "VEXA-1", {}, false};

  auto pinned = pinAssignedIDs(*first, map, {});
  ASSERT_TRUE(pinned) << pinned.error().message();
  EXPECT_EQ(*pinned, 14);

  auto second = collectTests(dir.path(), "", nullptr);
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_EQ(second->size(), 14u);
  for (std::size_t i = 0; i < second->size(); ++i) {
    const syncItem& it = (*second)[i];
    SCOPED_TRACE(it.signature());
    EXPECT_EQ(it.ExternalID, wantBySignature[it.signature()]);
    // Compares by position, so both scans also have to return the tests in the same order.
    EXPECT_EQ(it.Name, (*first)[i].Name);
  }
  EXPECT_NE(dir.read("cs/LoginTests.cs").find("    [VexaId(\"K:cs-"), std::string::npos);
  EXPECT_EQ(dir.read("cs/LoginTests.cs").find("\n\n"), std::string::npos);  // still CRLF

  std::map<std::string, std::string> after;
  for (const auto& [rel, content] : sevenLanguages()) after[rel] = dir.read(rel);
  // The items of the second scan already carry their ids, so nothing is left to write, and the
  // files must stay the same byte for byte.
  auto again = pinAssignedIDs(*second, map, {});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, 0);
  for (const auto& [rel, content] : after) EXPECT_EQ(dir.read(rel), content) << rel;
}

// Files are written one after another, and a failure ends the run without undoing the files
// already done.
TEST(Writer, PinSkipsTestsWithIdsAndStopsAtTheFirstFailingFile) {
  ScratchDir dir;
  std::string a =
      dir.write("a_test.py", "@vexa.id('VEXA-5')\ndef test_has(): pass\ndef test_new(): pass\n");
  std::string b = dir.write("b_test.py", "def test_b(): pass\n");
  std::string c = dir.write("c_test.py", "def test_c(): pass\n");
  auto items = collectTests(dir.path(), "", nullptr);
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_EQ(items->size(), 4u);
  // The first entry offers VEXA-77 for a test whose source says VEXA-5. The other three tests have
  // no id and are keyed by path and name.
  std::map<std::string, syncMapEntry> map = {
      {"VEXA-5", {5, "VEXA-77", {}, false}},  // the source id is never replaced
      {"a_test.py::test_new", {6, "VEXA-6", {}, true}},
      {"b_test.py::test_b", {7, "VEXA-7", {}, true}},
      {"c_test.py::test_c", {8, "VEXA-8", {}, true}},
  };
  fs::remove(b);  // changed between scan and write
  auto r = pinAssignedIDs(*items, map, {});
  ASSERT_FALSE(r);
  // The path appears twice because the file's name is put in front of the open error, which names
  // it too.
  EXPECT_EQ(r.error().message(), b + ": open " + b + ": no such file or directory");
  EXPECT_TRUE(platform::isNotExist(r.error()));  // the cause stays findable
  EXPECT_EQ(
      dir.read("a_test.py"),
      "@vexa.id('VEXA-5')\ndef test_has(): pass\n@vexa.id(\"VEXA-6\")\ndef test_new(): pass\n");
  // c_test.py comes after the failing file and has an id waiting in the map, so finding it
  // unchanged shows that the run stopped.
  EXPECT_EQ(dir.read("c_test.py"), "def test_c(): pass\n");
}

}  // namespace
}  // namespace vexactl

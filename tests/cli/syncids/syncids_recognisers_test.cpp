/*
 * Checks how tests and their ids are recognised in source text. The first half writes whole files
 * and reads them back: a table of LangCase goes through runLangCases to expectCollected, which
 * compares the records of collectFromFile field by field. The second half takes the parts one at a
 * time: the language patterns against the quick checks placed before them, then id extraction, id
 * normalising, decoration lines and test markers. A change to one of these parts can therefore
 * show up twice, in its own table and in the file cases built on it.
 */
#include "cli/syncids/syncids.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vexactl {
namespace {

// What a test expects of one collected record.
struct Want {
  std::string name;
  // Counted from 1. In Go a //line directive moves it, so it can exceed the length of the file.
  int line;
  std::string id;
};

// Adds a carriage return before each line feed without looking at what precedes it, so \r\n
// becomes \r\r\n. The case with mixed line ends depends on the scanner accepting that as well.
std::string toCRLF(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Collects `content` as the file `name` in language `lang` and compares every field.
void expectCollected(const std::string& lang, const std::string& name, const std::string& content,
                     const std::vector<Want>& want) {
  ScratchDir dir;
  std::string path = dir.write("src/" + name, content);
  // The two paths serve different ends: the first is opened and kept in File, the second becomes
  // the front of the signature.
  auto got = collectFromFile(path, "src/" + name, lang);
  ASSERT_TRUE(got) << got.error().message();
  // Guards the indexing below. A failed ASSERT returns from this function alone, so runLangCases
  // goes on with its next pass.
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const syncItem& it = (*got)[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(it.Name, want[i].name);
    EXPECT_EQ(it.Line, want[i].line);
    EXPECT_EQ(it.ExternalID, want[i].id);
    EXPECT_EQ(it.signature(), "src/" + name + "::" + want[i].name);
    EXPECT_EQ(it.File, path);
    EXPECT_EQ(it.lang, lang);
  }
}

struct LangCase {
  std::string what;
  std::string lang;
  std::string file;
  std::string content;
  std::vector<Want> want;
};

// Each case runs as written and again with CRLF line ends, which must change nothing.
void runLangCases(const std::vector<LangCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectCollected(c.lang, c.file, c.content, c.want);
    // Adds to the trace of the case, so a failure in the second pass shows both. The line numbers
    // in want still hold, since no line is added.
    SCOPED_TRACE("CRLF");
    expectCollected(c.lang, c.file, toCRLF(c.content), c.want);
  }
}

// An id is taken from the declaration line first and then from the decoration lines directly
// above, the nearest first. In the Java case nearestWins has @VexaId(1) above @VexaId(2) and gets
// VEXA-2; in the TypeScript case [VEXA-6] in the title beats the comment with 5. Comment lines
// belong to the block, so test_method still gets VEXA-17 from two lines up.
TEST(SyncRecognisers, LineScannerPerLanguage) {
  // A blank line or one of code ends the block, which is why blankBetween, whose @Test stands
  // above a blank line, is not collected. Java and C# need a marker in the block, while Python
  // goes by the name and PHP accepts either. A TypeScript title ends at the first quote of
  // whichever kind, so "it's cut" is recorded as "it".
  runLangCases({
      {"python: async, any indentation, lower-case test prefix, decorators and markers",
       "py",
       "test_a.py",
       "import pytest\n"
       "\n"
       "@vexa.id(\"VEXA-3\")\n"
       "def test_login():\n"
       "    pass\n"
       "async def test_async(): ...\n"
       "def testable(): pass\n"
       "def Test_a(): pass\n"
       "def helper_test(): pass\n"
       "class TestX:\n"
       "    @pytest.mark.vexa_id(17)\n"
       "    # a comment inside the decoration block\n"
       "    def test_method(self):\n"
       "        pass\n"
       "    @vexa.id(18)\n"
       "    def test_unquoted_decorator(self): pass\n",
       {{"test_login", 4, "VEXA-3"},
        {"test_async", 6, ""},
        {"testable", 7, ""},
        {"test_method", 13, "VEXA-17"},
        {"test_unquoted_decorator", 16, ""}}},
      {"java: marker required directly above, header on one line",
       "java",
       "T.java",
       "class T {\n"
       "  @Test\n"
       "  @DisplayName(\"logs in\")\n"
       "  public void collected() {\n"
       "  }\n"
       "  public void noMarker() {\n"
       "  }\n"
       "  @Test\n"
       "\n"
       "  void blankBetween() {\n"
       "  }\n"
       "  @Test\n"
       "  void multiLine(int a,\n"
       "      int b) {\n"
       "  }\n"
       "  @VexaId(\"ABC-9\")\n"
       "  @Test\n"
       "  void quotedId() throws IOException, java.sql.SQLException {\n"
       "  }\n"
       "  // @VexaId(77)\n"
       "  @ParameterizedTest(name = \"x\")\n"
       "  protected List<Map<String, int[]>> generic(int x)\n"
       "  @VexaId(1)\n"
       "  @VexaId(2)\n"
       "  @RepeatedTest(3)\n"
       "  void nearestWins() {\n"
       "  @Testing\n"
       "  void notAMarker() {\n"
       "}\n",
       {{"collected", 4, ""},
        {"quotedId", 18, "ABC-9"},
        {"generic", 22, "VEXA-77"},
        {"nearestWins", 26, "VEXA-2"}}},
      {"c#: attributes with and without arguments",
       "cs",
       "CalcTests.cs",
       "public class CalcTests {\n"
       "    [Fact]\n"
       "    public async Task Adds()\n"
       "    { }\n"
       "    [TestMethod]\n"
       "    [VexaId(5)]\n"
       "    public void Subtracts() { Assert.Equal(1, 1); }\n"
       "    [Theory(DisplayName = \"x\")]\n"
       "    internal static void Theorised(int a, int b) => Check(a);\n"
       "    public void Helper() { }\n"
       "    [Factory]\n"
       "    public void NotMarked() { }\n"
       "}\n",
       {{"Adds", 3, ""}, {"Subtracts", 7, "VEXA-5"}, {"Theorised", 9, ""}}},
      {"php: test prefix, #[Test] and one-line doc comments",
       "php",
       "LoginTest.php",
       "<?php\n"
       "class LoginTest extends TestCase {\n"
       "    #[VexaId(123)]\n"
       "    public function testLogin(): void {}\n"
       "    #[Test]\n"
       "    public function login(): void {}\n"
       "    /** @test */\n"
       "    public function logout(): void {}\n"
       "    /**\n"
       "     * @test\n"
       "     */\n"
       "    public function multiLineDoc(): void {}\n"
       "    private function helper() {}\n"
       "    function TESTupper() {}\n"
       "}\n",
       {{"testLogin", 4, "VEXA-123"}, {"login", 6, ""}, {"logout", 8, ""}, {"TESTupper", 14, ""}}},
      {"typescript: it, test.only, backticks; titles stop at the first quote",
       "ts",
       "cart.test.tsx",
       "describe(\"cart\", () => {\n"
       "  it(\"adds [VEXA-42]\", () => {});\n"
       "  test.only('single quoted', () => {});\n"
       "  test(`backticks`, async () => {});\n"
       "  it.each([1, 2])(\"row %d\", (n) => {});\n"
       "  it(\"it's cut\", () => {});\n"
       "  // @VexaId(5)\n"
       "  it(\"declaration line wins [VEXA-6]\", () => {});\n"
       "  // vexa: 7\n"
       "  test (\"spaced call\", () => {});\n"
       "  item(\"not a test\");\n"
       "  expect(it(\"nested\")).toBe(1);\n"
       "});\n",
       {{"adds [VEXA-42]", 2, "VEXA-42"},
        {"single quoted", 3, ""},
        {"backticks", 4, ""},
        {"it", 6, ""},
        {"declaration line wins [VEXA-6]", 8, "VEXA-6"},
        {"spaced call", 10, "VEXA-7"}}},
      {"javascript shares the typescript pattern",
       "js",
       "fmt.test.mjs",
       "it('formats', () => {})\n"
       "// @VexaId(\"ab-7\")\n"
       "test.skip(\"skipped\", () => {})\n",
       {{"formats", 1, ""}, {"skipped", 3, "ab-7"}}},
  });
}

TEST(SyncRecognisers, GoThroughTheSourceReader) {
  // The fallback reads [VEXA-3] on the declaration line of TestB, which the parsed form would
  // ignore, and needs a character after "Test". Both leave out methods with a receiver, and both
  // lose an id that a blank line separates from the function.
  runLangCases({
      {"top-level test functions with doc comment ids",
       "go",
       "calc_test.go",
       "package calc\n"
       "\n"
       "import \"testing\"\n"
       "\n"
       "// TestMain runs first.\n"
       "//vexa:12\n"
       "func TestMain(m *testing.M) {}\n"
       "\n"
       "//vexa:13\n"
       "\n"
       "func TestSeparated(t *testing.T) {}\n"
       "\n"
       "func (s *Suite) TestMethod(t *testing.T) {}\n"
       "\n"
       "// @vexaId ab-7\n"
       "func Test(t *testing.T) {}\n"
       "func helper() {}\n"
       "/* vexa: 14 */\n"
       "func TestBlockComment(t *testing.T) { // [VEXA-99]\n"
       "}\n"
       "//line generated.go:500\n"
       "func TestGenerated(t *testing.T) {}\n",
       {{"TestMain", 7, "VEXA-12"},
        {"TestSeparated", 11, ""},
        {"Test", 16, "ab-7"},
        {"TestBlockComment", 19, ""},
        {"TestGenerated", 500, ""}}},
      {"a file that does not parse falls back to the line pattern",
       "go",
       "broken_test.go",
       "package calc\n"
       "// vexa: 12\n"
       "func TestA(t *testing.T) {\n"
       "func TestB(t *testing.T) { // [VEXA-3]\n"
       "//vexa:9\n"
       "\n"
       "func TestC(t *testing.T) {}\n"
       "func (s S) TestM() {}\n"
       "func Test() {}\n"
       "  func TestIndented() {}\n",
       {{"TestA", 3, "VEXA-12"},
        {"TestB", 4, "VEXA-3"},
        {"TestC", 7, ""},
        {"TestIndented", 10, ""}}},
  });
}

TEST(SyncRecognisers, BadInputIsScannedWithoutFailing) {
  std::string longLine(4 << 20, 'x');
  std::string binary;
  // 7919 is odd, so 256 consecutive values of i give each byte value once (0, 239, 222 and so on).
  // The 4096 bytes hold each value 16 times, NUL and line feed included, and are the same on every
  // run.
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
  runLangCases({
      {"invalid UTF-8 around a test",
       "py",
       "t.py",
       "# \xff\xfe broken\ndef test_\xc3\xa9t\xe9(): pass\ndef test_ok(): # \x80\n  pass\n",
       {{"test_ok", 3, ""}}},
      {"a title that is not UTF-8 is kept byte for byte",
       "ts",
       "t.ts",
       "it(\"caf\xe9 [VEXA-8]\", () => {});\n",
       {{"caf\xe9 [VEXA-8]", 1, "VEXA-8"}}},
      {"a line of megabytes before a test",
       "js",
       "big.js",
       "const blob = \"" + longLine + "\";\nit(\"after the blob\", () => {});\n",
       {{"after the blob", 2, ""}}},
      {"a megabyte title",
       "ts",
       "huge.ts",
       "it(\"" + longLine + "\", () => {});\n",
       {{longLine, 1, ""}}},
      {"binary content", "java", "Blob.java", binary, {}},
      {"binary Go content falls back and finds nothing", "go", "blob_test.go", binary, {}},
      {"mixed line ends and no final newline",
       "py",
       "mixed.py",
       "@vexa.id('VEXA-1')\r\ndef test_a(): pass\ndef test_b(): pass\r\r\ndef test_c(): pass",
       {{"test_a", 2, "VEXA-1"}, {"test_b", 3, ""}, {"test_c", 4, ""}}},
  });
}

// The cheap per-line checks only skip lines the pattern cannot match: over the example sources
// and lines made to sit on their edges, every line a pattern matches passes its check.
// The cheap ways around the patterns agree with them: no declaration fails a language's
// check, and a name read off the line before its first '(' is the pattern's group.
TEST(SyncRecognisers, CheapChecksAgreeWithThePatterns) {
  // Handmade lines near the limits of the patterns: tabs and form feeds as blanks, a space before
  // the parenthesis, nested generics, a line break inside the string. Some match no pattern, which
  // does no harm, as the loop below passes over them.
  std::vector<std::string> lines = {
      "  public static <T> List<Map<String, T>> test_1 (int a) throws A, B.C {",
      "\tprotected  int[]\tx2\t\t(String[] s)",
      "void a(b) c(d)",
      "public\tfunction  function_x  (",
      "  private function __construct() {",
      "internal async Task<int> Run_3 ( )",
      "void x()",
      "  public void a() throws IOException, X",
      " int[] b(int a) {  ",
      "\tTask C(int a) =>",
      "<T> void g(T t)",
      "x y(z) // c",
      "  testy(\"t\")",
      "\fit(\"x\")",
      " it.only ( 'a' )",
      "async def test()",
      "  def  testX (",
      "def test_default(",
      "async  def\ttest_a(",
      "function f(",
      "public function testA(): void {}",
      "a b() \v",
      "a b(\n)\n",
  };
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::string(VEXACTL_SOURCE_DIR) + "/examples/sources")) {
    if (!entry.is_regular_file()) continue;
    // Binary mode keeps a carriage return at the line's end, as the patterns must cope with it.
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  int matched = 0;
  int named = 0;
  for (const auto& spec : langSpecs()) {
    for (const auto& line : lines) {
      // The agreement is required in one direction: a check may let through a line the pattern
      // refuses, at the cost of a wasted match, but a check that stops a matching line would make
      // a test vanish without a warning.
      if (!re2::RE2::PartialMatch(line, *spec.testPattern)) continue;
      ++matched;
      EXPECT_TRUE(spec.mayDeclare(line)) << spec.lang << ": " << line;
      // Set for languages whose name can be read without the pattern's group. Blanks before the
      // parenthesis are not part of it: "func\tTest_b2 (t)" in the Go lines below gives "Test_b2".
      if (spec.nameBeforeParen) {
        std::string name;
        ASSERT_TRUE(re2::RE2::PartialMatch(line, *spec.testPattern, &name)) << line;
        EXPECT_EQ(nameBeforeParen(line), name) << spec.lang << ": " << line;
        ++named;
      }
    }
  }
  EXPECT_GT(matched, 40);  // the corpus exercises every pattern
  EXPECT_GT(named, 20);
  // The Go line scanner's pattern reads its name the same way.
  const re2::RE2 goPattern(R"(^\s*func\s+(Test\w+)\s*\()");
  for (const std::string line : {"func TestA(t *testing.T) {", "  func\tTest_b2 (t)",
                                 "func TestX(t *testing.T) (int, error) {"}) {
    std::string name;
    ASSERT_TRUE(re2::RE2::PartialMatch(line, goPattern, &name)) << line;
    EXPECT_EQ(nameBeforeParen(line), name) << line;
    auto found = collectRegexGo(line + "\n", "/t/a_test.go", "a_test.go");
    ASSERT_EQ(found.size(), 1u) << line;
    EXPECT_EQ(found[0].Name, name);
  }
}

TEST(SyncRecognisers, ExtractVexaIDInEveryForm) {
  struct Case {
    std::string text;
    std::string want;
  };
  // An id of digits alone gets the VEXA- prefix, anything else stays as written: [VEXA-42] gives
  // VEXA-42, but [VEXA-ab] gives "ab". A form that is nearly right yields an empty string, not an
  // error.
  std::vector<Case> cases = {
      {"@vexa.id('VEXA-123')", "VEXA-123"},
      {"@vexa.id(  \"42\"", "VEXA-42"},
      {"@vexa.id(42)", ""},  // the decorator needs quotes, and nothing else matches
      {"@pytest.mark.vexa_id('VEXA-9')", "VEXA-9"},
      {"@pytest.mark.vexa_id(9)", "VEXA-9"},
      {"#[VexaId(123)]", "VEXA-123"},
      {"#[ VexaId ( 'x:y-1' )]", "x:y-1"},
      {" * @vexaId 17", "VEXA-17"},
      {"@VexaId(123)", "VEXA-123"},
      {"// @VexaId(\"ABC-9\")", "ABC-9"},
      {"[VexaId(5)]", "VEXA-5"},
      {"[ VexaId( \"T_1\" )]", "T_1"},
      {"[Fact, VexaId(\"T_1\")]", ""},  // the attribute must open the brackets
      {"// vexa: 17", "VEXA-17"},
      {"//vexa:123", "VEXA-123"},
      {"it('logs in [VEXA-42]')", "VEXA-42"},
      {"title @VEXA:7 here", "VEXA-7"},
      {"[VEXA-ab]", "ab"},
      {"VEXA-5 without a tag", ""},
      {"// VexaID(5) wrong case", ""},
      {"", ""},
      // The first pattern in order decides, even when a later one matches further left.
      {"[VEXA-1] @vexaId 2", "VEXA-2"},
      {"// vexa: 5 @vexa.id(\"X-1\")", "X-1"},
      {"@VexaId(3)\r", "VEXA-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extractVexaID(c.text), c.want);
  }
}

TEST(SyncRecognisers, NormalizeIDAndDecorationLines) {
  struct IDCase {
    std::string in;
    std::string want;
  };
  // Digits are kept as text, so "007" does not lose its zeros, and one letter is enough to leave
  // "12a" alone. Trimming covers Unicode blanks too: the last input is 5 between an em space and a
  // no-break space. Blanks alone give "", not a bare prefix.
  for (const auto& c : std::vector<IDCase>{{" 123 ", "VEXA-123"},
                                           {"007", "VEXA-007"},
                                           {"VEXA-7", "VEXA-7"},
                                           {"12a", "12a"},
                                           {"\t\n", ""},
                                           {"\xe2\x80\x83"
                                            "5\xc2\xa0",
                                            "VEXA-5"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeID(c.in), c.want);
  }
  struct DecoCase {
    std::string line;
    bool want;
  };
  // The first character after the indentation decides, and a slash needs a second slash or a star.
  // Empty lines are no decoration even with a carriage return in them; otherwise CRLF files would
  // join blocks that a blank line separates.
  for (const auto& c : std::vector<DecoCase>{{"  @Test", true},
                                             {"#[Test]", true},
                                             {"# comment", true},
                                             {"\t[Fact]\r", true},
                                             {" * @test", true},
                                             {" */", true},
                                             {"// x", true},
                                             {"/* x", true},
                                             {"/ x", false},
                                             {"", false},
                                             {"  \r", false},
                                             {"def f():", false},
                                             {"}", false}}) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(isDecoration(c.line), c.want);
  }
}

TEST(SyncRecognisers, TestMarkerPatternMatchesSingleLines) {
  struct Case {
    std::string line;
    bool want;
  };
  std::vector<Case> cases = {
      {"@Test", true},
      {"@TestTemplate", true},
      {"@Testing", false},
      {"[ TestCase(1, 2)]", true},
      {"[TestFixture]", false},
      {"#[Test]", true},
      {"/** @test */", true},
      {" * @test", false},
      {"@Fact", true},
      {"@test", false},
      {"@Theory", true},
      {"[ Theory]", true},
      {"@ParameterizedTest(name = \"x\")", true},
      {"@RepeatedTest(3)", true},
      {"[TestMethod]", true},
      {"/**x@test", true},
      {"@Tes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(re2::RE2::PartialMatch(c.line, testMarkerPattern()), c.want);
    // The quick check in front of the pattern passes over no marker.
    EXPECT_EQ(isTestMarker(c.line), c.want);
  }
}

}  // namespace
}  // namespace vexactl

/*
 * Checks parseGoSource by handing it small Go sources as text and comparing what comes back: the
 * functions in source order, each with its receiver flag, name, doc comments and line, or else an
 * error message. The cases sit in tables. Those for valid sources go through one helper that
 * compares the whole function list, while those for malformed sources look for a piece of the
 * message. The last two tests aim at how function bodies are passed over, first by shifting the
 * same snippet along the text and then by ending the text inside a body.
 */
#include "platform/gosource/go_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

// One expected function. The doc list holds one string per comment, markers included, so a block
// comment over two lines is a single string with a line feed in it. The line counts from 1 and is
// the number after line directives have been applied, which may differ from the physical line.
struct Fn {
  bool receiver;
  std::string name;
  std::vector<std::string> doc;
  int line;
};

// The comparison is by position, so the expected functions must be listed in source order and none
// may be left out, helpers and methods included. A failed ASSERT returns from this helper alone,
// so the calling loop still goes on to its next case.
void expectFuncs(const std::string& src, const std::vector<Fn>& want) {
  auto got = parseGoSource(src);
  ASSERT_TRUE(got) << got.error().message();
  // The sizes must agree before the loop, which indexes both lists with the same counter.
  ASSERT_EQ(got->funcs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got->funcs[i].hasReceiver, want[i].receiver);
    EXPECT_EQ(got->funcs[i].name, want[i].name);
    EXPECT_EQ(got->funcs[i].doc, want[i].doc);
    EXPECT_EQ(got->funcs[i].line, want[i].line);
  }
}

TEST(GoSource, FunctionsReceiversAndDocGroups) {
  struct Case {
    std::string name;
    std::string src;
    std::vector<Fn> want;
  };
  std::vector<Case> cases = {
      {"doc group directly above",
       "package x\n\n// first\n// vexa:12\nfunc TestA(t *testing.T) {}\n",
       {{false, "TestA", {"// first", "// vexa:12"}, 5}}},
      {"blank line separates the comment",
       "package x\n//vexa:12\n\nfunc TestA(t *testing.T) {}\n",
       {{false, "TestA", {}, 4}}},
      {"only the last group counts",
       "package x\n// one\n\n// two\nfunc TestA() {}\n",
       {{false, "TestA", {"// two"}, 5}}},
      {"block comment doc keeps markers",
       "package x\n/* vexa: 7\n   more */\nfunc TestB() {}\n",
       {{false, "TestB", {"/* vexa: 7\n   more */"}, 4}}},
      {"line comment of the previous declaration is no doc",
       "package x\nvar v = 1 // vexa:3\nfunc TestC() {}\n",
       {{false, "TestC", {}, 3}}},
      {"methods and plain functions in order",
       "package x\n\nfunc (s *Suite) TestM(t *testing.T) {}\n\nfunc helper() int { return 1 }\n"
       "func Test() {}\n",
       {{true, "TestM", {}, 3}, {false, "helper", {}, 5}, {false, "Test", {}, 6}}},
      {"CRLF line ends are not part of comments",
       "package x\r\n\r\n// vexa:9\r\nfunc TestD(t *testing.T) {\r\n}\r\n",
       {{false, "TestD", {"// vexa:9"}, 4}}},
      {"declarations whose bodies hold brackets in literals and comments",
       "package x\n\nimport (\n\t\"fmt\"\n\t\"testing\"\n)\n\n"
       "type T struct {\n\tA map[string]func() (int, error)\n}\n\n"
       "var f = func() {\n\ts := `}{)(`\n\tr := '}'\n\t_ = \"// not a comment {\"\n}\n\n"
       "func G[K comparable, V any](m map[K]V) interface{ M() } { return nil }\n\n"
       "// doc\nfunc TestE(t *testing.T) {\n\tif x := 1; x > 0 {\n\t\tfmt.Println(x) /* ) */\n\t}"
       " else {\n\t}\n\tx++\n}\n",
       {{false, "G", {}, 18}, {false, "TestE", {"// doc"}, 21}}},
      {"numbers of every kind",
       "package x\nvar n = []any{0x1p-2, 1_000, 0o17, 0b1, 1e3i, .5, 017, 09.5}\n"
       "func TestN() {}\n",
       {{false, "TestN", {}, 3}}},
      {"escapes of every kind, each literal escaping its own quote",
       "package x\nvar s = \"\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\101\\x7F\\u00e9\\U0010FFFF\"\n"
       "var r = []rune{'\\'', '\\377', '\\uD7FF'}\nfunc TestS() { _ = \"\\\"\" + string('\\'') }\n",
       {{false, "TestS", {}, 4}}},
      {"external function without body and a byte order mark",
       "\xEF\xBB\xBFpackage x\nfunc TestExt()\nfunc TestF() {}",
       {{false, "TestExt", {}, 2}, {false, "TestF", {}, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFuncs(c.src, c.want);
  }
}

TEST(GoSource, LineDirectivesRenumberFollowingLines) {
  struct Case {
    std::string name;
    std::string src;
    std::vector<Fn> want;
  };
  std::vector<Case> cases = {
      {"line comment directive applies from the next line",
       "package x\n//line gen.go:100\nfunc TestA() {}\n\nfunc TestB() {}\n",
       {{false, "TestA", {}, 100}, {false, "TestB", {}, 102}}},
      {"column form",
       "package x\n//line gen.go:40:1\nfunc TestA() {}\n",
       {{false, "TestA", {}, 40}}},
      {"block directive applies right after it",
       "package x\n/*line gen.go:50*/ func TestA() {}\nfunc TestB() {}\n",
       {{false, "TestA", {}, 50}, {false, "TestB", {}, 51}}},
      {"not at the start of a line: an ordinary comment",
       "package x\n //line gen.go:100\nfunc TestA() {}\n",
       {{false, "TestA", {"//line gen.go:100"}, 3}}},
      {"without a colon: an ordinary comment",
       "package x\n//line gen.go\nfunc TestA() {}\n",
       {{false, "TestA", {"//line gen.go"}, 3}}},
      {"doc group after a directive",
       "package x\n//line gen.go:10\n// vexa:5\nfunc TestA() {}\n",
       {{false, "TestA", {"// vexa:5"}, 11}}},
      {"CRLF directive",
       "package x\r\n//line gen.go:7\r\nfunc TestA() {}\r\n",
       {{false, "TestA", {}, 7}}},
      {"directive inside a function body",
       "package x\nfunc A() {\n\tf(\"x\")\n//line gen.go:20\n}\nfunc TestB() {}\n",
       {{false, "A", {}, 2}, {false, "TestB", {}, 21}}},
      {"comment after a body's closing brace is that line's, not the next doc",
       "package x\nfunc A() {\n\th\xC3\xA9llo := []int{1}\n} // vexa:1\nfunc TestB() {}\n",
       {{false, "A", {}, 2}, {false, "TestB", {}, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFuncs(c.src, c.want);
  }
}

TEST(GoSource, MalformedFilesAreSyntaxErrors) {
  struct Case {
    std::string name;
    std::string src;
    std::string want;  // part of the message
  };
  std::vector<Case> cases = {
      {"no package clause", "func TestA() {}\n", "line 1: expected 'package'"},
      {"empty file", "", "expected 'package'"},
      {"unterminated string", "package x\nvar s = \"abc\nfunc TestA() {}\n",
       "line 2: string literal not terminated"},
      {"unterminated raw string", "package x\nvar s = `abc\n", "raw string literal not terminated"},
      {"unterminated rune", "package x\nvar r = 'a\n", "rune literal not terminated"},
      {"rune of two characters", "package x\nvar r = 'ab'\n", "illegal rune literal"},
      {"unterminated block comment", "package x\n/* open\nfunc TestA() {}\n",
       "line 2: comment not terminated"},
      {"unknown escape", "package x\nvar s = \"\\q\"\n", "unknown escape sequence"},
      {"escaped single quote in a string", "package x\nvar s = \"\\'\"\n",
       "line 2: unknown escape sequence"},
      {"escaped double quote in a rune", "package x\nvar r = '\\\"'\n",
       "line 2: unknown escape sequence"},
      {"short hex escape", "package x\nvar s = \"\\x4\"\n",
       "line 2: illegal character in escape sequence"},
      {"octal escape past a byte", "package x\nvar r = '\\400'\n",
       "line 2: escape sequence is invalid Unicode code point"},
      {"surrogate escape in a body", "package x\nfunc A() {\n\t_ = \"\\ud800\"\n}\n",
       "line 3: escape sequence is invalid Unicode code point"},
      {"escape cut off by the end", "package x\nvar s = \"\\u12",
       "line 2: escape sequence not terminated"},
      // The character after an escape is read before the escape's value is judged.
      {"invalid UTF-8 after an out-of-range escape", "package x\nvar s = \"\\U00110000\xff\"\n",
       "line 2: illegal UTF-8 encoding"},
      {"missing closing brace", "package x\nfunc TestA() {\n\tif true {\n}\n", "unclosed bracket"},
      {"mismatched bracket", "package x\nfunc TestA() { f(] }\n", "line 2: unbalanced brackets"},
      {"stray closer at top level", "package x\n}\nfunc TestA() {}\n",
       "line 2: expected declaration"},
      {"statement at top level", "package x\nx := 1\n", "line 2: expected declaration"},
      {"import after a declaration", "package x\nfunc A() {}\nimport \"fmt\"\n",
       "imports must appear before other declarations"},
      {"method without name", "package x\nfunc (s S) () {}\n", "expected function name"},
      {"illegal character", "package x\nfunc TestA() { @ }\n", "line 2: illegal character U+0040"},
      {"invalid UTF-8", "package x\n// \xff\xfe\n", "illegal UTF-8 encoding"},
      {"NUL byte", std::string("package x\n\0\n", 12), "illegal character NUL"},
      {"binary garbage", std::string("\x7f\x45LF\x02\x01\x01\0\0\0", 10), "line 1:"},
      {"hex literal without digits", "package x\nvar n = 0x\n",
       "hexadecimal literal has no digits"},
      {"invalid octal digit", "package x\nvar n = 08\n", "invalid digit in octal literal"},
      {"misplaced underscore", "package x\nvar n = 1__0\n", "'_' must separate successive digits"},
      {"directive with line zero", "package x\n//line a.go:0\nfunc TestA() {}\n",
       "invalid line number"},
      {"directive with a non-number", "package x\n//line a.go:x\n", "invalid line number"},
      // A token error anywhere outranks a syntax error met before it.
      {"token error after a syntax error", "package x\n}\nvar s = \"abc\n",
       "line 3: string literal not terminated"},
      {"token error after an unbalanced body", "package x\nfunc A() { f(] }\nvar r = 'ab'\n",
       "line 3: illegal rune literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parseGoSource(c.src);
    // This ASSERT stands in the test body itself, so a source that is wrongly accepted ends the
    // whole test. It also guards the next line, which needs an error to read.
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(c.want), std::string::npos) << got.error().message();
  }
}

// Function bodies are passed over in blocks of bytes where they hold only plain code, and a
// byte at a time elsewhere. Each snippet is moved through every position of the blocks by
// the blanks in front of it, and reads the same at all of them: the same declaration lines
// after it, the same error at the same line.
TEST(GoSource, BodiesReadAlikeWhereverTheBlocksFall) {
  struct Case {
    std::string name;
    std::string snippet;  // on line 10, after three lines of plain code and four blank ones
    // A snippet of one line puts the closing brace on 11, the doc on 13 and TestB on 14. Each line
    // feed in the snippet adds one, so the raw string and comment case, with two, gives 16. After
    // the directive a.go:100 the next line is 100, the brace 101, the doc 103 and TestB 104.
    int testLine;         // the line reported for the function after it, or 0
    std::string error;    // the whole error message, when there is one
  };
  std::vector<Case> cases = {
      {"numbers of every kind, digits inside words",
       "x := a1 + b_2 + 0 + 12 + 0.5 + .25 + x.y + 1e3 + 0x1F + 0o7 + 1_000 + 3i + 017", 14, ""},
      {"literals and comments holding brackets and line feeds",
       "s := \"a ( [\" + \"q\\\"}\" + ')' + '\\n' + `raw }\n(`\n\t/* ) */ f(a)[0] // x {", 16, ""},
      {"words and comments in other letters", "\xC3\xA9t\xC3\xA9 := \"\xC3\xBC\" // \xC3\xBC", 14,
       ""},
      {"a line directive", "x := 1\n//line a.go:100\n\tx := 1", 104, ""},
      {"octal digit out of range", "x := a + 08", 0, "line 10: invalid digit in octal literal"},
      {"misplaced separator", "x := 1__0", 0, "line 10: '_' must separate successive digits"},
      {"number without digits", "x := 0x + y", 0, "line 10: hexadecimal literal has no digits"},
      {"mismatched closer", "f(a]", 0, "line 10: unbalanced brackets"},
      {"unterminated string", "s := \"abc\n\tx := 1", 0, "line 10: string literal not terminated"},
      {"illegal character", "x := a @ b", 0, "line 10: illegal character U+0040"},
      {"vertical tab", "x := a\vb", 0, "line 10: illegal character U+000B"},
      {"invalid UTF-8 in a comment", "x := 1\n\t// \xff", 0, "line 11: illegal UTF-8 encoding"},
      {"NUL after a line feed", std::string("x := 1\n\t\0", 9), 0,
       "line 11: illegal character NUL"},
  };
  for (const auto& c : cases) {
    // Padding from 0 to 130 gives 131 neighbouring offsets, enough to reach every position of any
    // block up to that length. Blanks add no line feed, so the expected line stays the same for
    // all of them.
    for (int pad = 0; pad <= 130; ++pad) {
      SCOPED_TRACE(c.name + ", " + std::to_string(pad) + " blanks");
      std::string src =
          "package x\nfunc TestA(t *testing.T) {\n"
          "\tv, err := store.Load(ctx, 42) // load it\n"
          "\tif err != nil { t.Fatalf(\"load: %v\", err) }\n"
          "\tm := map[string][]int{\"a\": {1, 20, 300}}\n\n\n\n\n" +
          std::string(static_cast<std::size_t>(pad), ' ') + c.snippet +
          "\n}\n\n// doc\nfunc TestB() { return }\n";
      auto got = parseGoSource(src);
      if (c.error.empty()) {
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->funcs.size(), 2u);
        // Entry 0 is the function whose body holds the snippet. TestB comes after it, so its line
        // is right only if every line feed and directive in the skipped body was counted.
        EXPECT_EQ(got->funcs[1].line, c.testLine);
        EXPECT_EQ(got->funcs[1].doc, std::vector<std::string>{"// doc"});
      } else {
        ASSERT_FALSE(got);
        // Here the whole message must match, line number included, where the table of malformed
        // files accepts a part of it.
        EXPECT_EQ(got.error().message(), c.error);
      }
    }
  }
}

// A literal or comment that a body's blocks pass over may end the source: the reader stops
// there and reports the unclosed body, reading nothing past the end.
TEST(GoSource, ABodyCutOffInsideALiteralOrComment) {
  for (const std::string& tail :
       {"// " + std::string(60, 'c'), '"' + std::string(60, 's') + '"', std::string(60, '7')}) {
    SCOPED_TRACE(tail);
    const std::string text = "package x\nfunc TestA() {" + std::string(10, ' ') + tail;
    // Exactly as long as the text, so that a read past its end is caught.
    auto exact = std::make_unique<char[]>(text.size());
    // A std::string keeps a NUL after its last character, which could hide a read one byte too
    // far. The copy leaves that NUL out.
    std::memcpy(exact.get(), text.data(), text.size());
    // With no terminator in the buffer, the view's length is the only mark of where the source
    // ends.
    auto got = parseGoSource(std::string_view(exact.get(), text.size()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "line 2: unexpected end of file: unclosed bracket");
  }
}

}  // namespace
}  // namespace vexactl::platform

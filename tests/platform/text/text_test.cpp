// Tests of the text forms: quoting and unquoting, single escapes, trimming, UTF-8 checks, float,
// duration and query-escape texts.
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

using namespace std::chrono_literals;

TEST(TextQuote, EscapesExactlyTheNonPrintable) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      // Printable non-ASCII characters are written as they are.
      {"h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80",
       "\"h\xC3\xA9llo \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80\""},
      // A correctly encoded replacement character is printable, not an invalid byte.
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      // Invalid UTF-8: stray bytes, truncated, overlong and surrogate encodings, byte by byte.
      {"a\xFF"
       "b",
       R"("a\xffb")"},
      {"\xE4\xB8", R"("\xe4\xb8")"},
      {"\xC0\xAF", R"("\xc0\xaf")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Non-printable characters: other spaces, format characters, private use, unassigned.
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xC2\xAD", R"("\u00ad")"},
      {"\xC2\x85", R"("\u0085")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xEF\xBB\xBF"
       "x",
       R"("\ufeffx")"},
      {"\xEE\x80\x80", R"("\ue000")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"\xF4\x8F\xBF\xBF", R"("\U0010ffff")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(quote(c.in), c.want);
  }
}

TEST(TextUnquote, AcceptsEveryEscapeForm) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("a b # c")", "a b # c"},
      {R"("\a\b\f\n\r\t\v\\\"")", "\a\b\f\n\r\t\v\\\""},
      {R"("\x41\x7a\xff")", "Az\xFF"},
      {R"("\101\000\377")", std::string("A\0\xFF", 3)},
      {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
      {R"("\U0001F600")", "\xF0\x9F\x98\x80"},
      // Raw control characters other than a line feed are taken as they are.
      {"\"a\tb\rc\"", "a\tb\rc"},
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto got = unquote(c.in);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(TextUnquote, RejectsAnythingButOneWholeString) {
  const std::string cases[] = {
      "\"",               // a lone quote
      "abc",              // not quoted
      "'abc'",            // single quotes are not this form
      R"("abc)",          // unterminated
      R"("abc\")",        // the closing quote is escaped
      R"("a"b")",         // an unescaped quote inside
      R"("a" # note")",   // text after the string
      "\"a\nb\"",         // a raw line break
      R"("\'")",          // an escaped single quote
      R"("\q")",          // unknown escape
      R"("\x4")",         // short hex
      R"("\xg0")",        // not hex
      R"("\400")",        // octal beyond a byte
      R"("\18")",         // not octal
      R"("\12")",         // short octal
      R"("\ud800")",      // surrogate
      R"("\U00110000")",  // beyond Unicode
      R"("\u12")",        // short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(unquote(c).has_value());
  }
}

// One escape, read from the text after its backslash: what it stands for and how far it goes,
// or where it goes wrong. The quote character is the literal's own: \" for strings, \' for
// runes.
TEST(TextReadEscape, ValueLengthOrWhereItFails) {
  using S = EscapeSequence::Status;
  struct Case {
    std::string in;
    char quote;
    S status;
    std::uint32_t value;
    bool codePoint;
    std::size_t length;
  };
  const Case cases[] = {
      {"n rest", '"', S::Valid, '\n', false, 1},
      {"v", '"', S::Valid, '\v', false, 1},
      {"\\", '\'', S::Valid, '\\', false, 1},
      {"\"", '"', S::Valid, '"', false, 1},
      {"'", '\'', S::Valid, '\'', false, 1},
      {"'", '"', S::Unknown, 0, false, 0},  // each literal escapes only its own quote
      {"\"", '\'', S::Unknown, 0, false, 0},
      {"q", '"', S::Unknown, 0, false, 0},
      {"8", '"', S::Unknown, 0, false, 0},
      {"\xC3\xA9", '"', S::Unknown, 0, false, 0},
      {std::string(1, '\0'), '"', S::Unknown, 0, false, 0},
      {"", '"', S::Unterminated, 0, false, 0},
      {"1017", '"', S::Valid, 0101, false, 3},  // three octal digits, no more
      {"377", '"', S::Valid, 0xFF, false, 3},
      {"400", '"', S::OutOfRange, 0400, false, 3},
      {"18", '"', S::IllegalDigit, 0, false, 1},
      {"12", '"', S::Unterminated, 0, false, 2},
      {"x7aff", '"', S::Valid, 0x7A, false, 3},
      {"xg0", '"', S::IllegalDigit, 0, false, 1},
      {"x4", '"', S::Unterminated, 0, false, 2},
      {"u00E9", '"', S::Valid, 0xE9, true, 5},
      {"ud7ff", '"', S::Valid, 0xD7FF, true, 5},
      {"ud800", '"', S::OutOfRange, 0xD800, true, 5},
      {"uDFFF", '"', S::OutOfRange, 0xDFFF, true, 5},
      {"u12\"", '"', S::IllegalDigit, 0, false, 3},
      {"U0010FFFF", '"', S::Valid, 0x10FFFF, true, 9},
      {"U00110000", '"', S::OutOfRange, 0x110000, true, 9},
      {"UFFFFFFFF", '"', S::OutOfRange, 0xFFFFFFFF, true, 9},
      {"U0001F60", '"', S::Unterminated, 0, false, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in + " quote " + c.quote);
    const EscapeSequence e = readEscape(c.in, c.quote);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.length, c.length);
    if (c.status == S::Valid || c.status == S::OutOfRange) {
      EXPECT_EQ(e.value, c.value);
      EXPECT_EQ(e.codePoint, c.codePoint);
    }
  }
}

// Whatever bytes go in, the quoted form reads back to exactly them.
TEST(TextUnquote, RoundTripsQuote) {
  std::vector<std::string> inputs = {
      "",
      "https://vexa.example.com:8443/api",
      "tok\"en\\with\tstuff",
      "\xFF\xFE",
      "\xE2\x80\xA8\xC2\xA0",
      std::string("\0nul", 4),
      "\xF0\x9F\x98\x80 done",
  };
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len(0, 24);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    for (int n = len(rng); n > 0; --n) s.push_back(static_cast<char>(byte(rng)));
    inputs.push_back(s);
  }
  for (const auto& s : inputs) {
    const std::string q = quote(s);
    SCOPED_TRACE(q);
    // The quoted form is one line of valid UTF-8, so it can stand in a line-based file.
    EXPECT_EQ(q.find('\n'), std::string::npos);
    EXPECT_TRUE(validUTF8(q));
    const auto back = unquote(q);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
  }
}

TEST(TextTrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r ", ""},
      {"  a b  ", "a b"},
      {"\r\nvalue\r\n", "value"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xC2\x85x\xE2\x80\xA9", "x"},      // next line, paragraph separator
      {"\xE2\x80\x8Ax\xE2\x80\xAF", "x"},  // hair space, narrow no-break space
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero width space stays
      {" \xFFx\xFF ", "\xFFx\xFF"},                                // invalid bytes are not space
      {"x \x80", "x \x80"},  // a stray continuation byte at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

TEST(TextUTF8, ValidatesAndReplacesInvalidBytes) {
  struct Case {
    std::string in;
    bool valid;
    std::string fixed;
  };
  const std::string rep = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"ascii", true, "ascii"},
      {"\xC3\xA9\xF0\x9F\x98\x80", true, "\xC3\xA9\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + rep + "b"},
      {"\xC3", false, rep},
      {"\xE4\xB8"
       "x",
       false, rep + rep + "x"},
      {"\xED\xA0\x80", false, rep + rep + rep},
      {"\xC0\x80", false, rep + rep},
      {"\xF4\x90\x80\x80", false, rep + rep + rep + rep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(quote(c.in));
    EXPECT_EQ(validUTF8(c.in), c.valid);
    EXPECT_EQ(toValidUTF8(c.in), c.fixed);
  }
}

TEST(TextFloat, ShortestForms) {
  struct Case {
    double v;
    std::string g;
    std::string json;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {85.5, "85.5", "85.5"},
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {123456, "123456", "123456"},
      {1e6, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {-1234567.5, "-1.2345675e+06", "-1234567.5"},
      {0.0001, "0.0001", "0.0001"},
      {1e-5, "1e-05", "0.00001"},
      {0.000001, "1e-06", "0.000001"},
      {1e-7, "1e-07", "1e-7"},
      {1.5e-10, "1.5e-10", "1.5e-10"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {1e20, "1e+20", "100000000000000000000"},
      {1e21, "1e+21", "1e+21"},
      {1e100, "1e+100", "1e+100"},
      {5e-324, "5e-324", "5e-324"},
      {std::nan(""), "NaN", "null"},
      {inf, "+Inf", "null"},
      {-inf, "-Inf", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.g);
    EXPECT_EQ(formatFloatG(c.v), c.g);
    EXPECT_EQ(formatFloatJSON(c.v), c.json);
  }
}

TEST(TextDuration, LikeHoursMinutesSeconds) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  };
  const Case cases[] = {
      {0s, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1500ns, "1.5\xC2\xB5s"},
      {300ms, "300ms"},
      {1ms + 1ns, "1.000001ms"},
      {2s, "2s"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {60s, "1m0s"},
      {1h + 2min + 3s, "1h2m3s"},
      {2h, "2h0m0s"},
      {-1500ms, "-1.5s"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()),
       "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(formatDuration(c.d), c.want);
  }
}

TEST(TextQueryEscape, EscapesAllButUnreserved) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"team/app#42", "team%2Fapp%2342"},
      {"$&+,/:;=?@", "%24%26%2B%2C%2F%3A%3B%3D%3F%40"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"%", "%25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(queryEscape(c.in), c.want);
  }
}

}  // namespace
}  // namespace vexactl::platform

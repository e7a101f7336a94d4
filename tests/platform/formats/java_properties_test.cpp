// The Java properties reader: key lookup, line splitting and escape resolution.
#include "platform/formats/java_properties.h"

#include <gtest/gtest.h>

#include <string>

namespace vexactl::platform {
namespace {

// An absent key and a key with an empty value both read as "", so a case that wants "" cannot tell
// them apart by itself. With "k=" before "k=later" the result is still "", because the empty first
// value already ends the search.
TEST(JavaProperties, Lookup) {
  struct Case {
    const char* name;
    std::string text;
    std::string key;
    std::string want;
  };
  const Case cases[] = {
      {"equals", "key=value\n", "key", "value"},
      {"colon with spaces", "  key :  value  \n", "key", "value"},
      {"space alone does not separate", "key value\n", "key", ""},
      {"escaped separator in the key", "key\\:part=1\n", "key:part", "1"},
      {"escaped equals in the key", "a\\=b=c\n", "a=b", "c"},
      {"second separator stays in the value", "url=http://h:1/x=y\n", "url", "http://h:1/x=y"},
      {"first occurrence wins", "k=1\nk=2\n", "k", "1"},
      {"comments skipped", "#k=1\n!k=2\n  # k=3\nk=4\n", "k", "4"},
      {"CRLF lines", "a=1\r\nk=2\r\n", "k", "2"},
      {"keys are case sensitive", "K=1\n", "k", ""},
      {"no continuation lines", "k=a\\\nnext=b\n", "k", "a\\"},
      {"the line after a backslash stands alone", "k=a\\\nnext=b\n", "next", "b"},
      {"escapes in the value", "k=tab\\there\\u00e9\n", "k", "tab\there\xC3\xA9"},
      {"value without final line feed", "k=v", "k", "v"},
      {"empty value", "k=\nk=later\n", "k", ""},
      {"lines after an over-long line are not read",
       "a=1\nlong=" + std::string(65536, 'x') + "\nk=2\n", "k", ""},
      {"lines before an over-long line count", "k=1\nlong=" + std::string(65536, 'x') + "\n", "k",
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(javaPropertyValue(c.text, c.key), c.want);
  }
}

// Splitting happens at the first unescaped ":" or "=" and leaves escapes as they are: "a\:b:c"
// splits at the second colon and its key is still "a\:b". Resolving escapes is a separate step,
// tested below.
TEST(JavaProperties, Split) {
  struct Case {
    std::string line;
    std::string key, value;
    bool ok;
  };
  const Case cases[] = {
      {"a = b", "a", "b", true}, {"a:b=c", "a", "b=c", true}, {"a\\:b:c", "a\\:b", "c", true},
      {"=v", "", "v", true},     {"a b", "", "", false},      {"trailing\\", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto [k, v, ok] = splitJavaProperty(c.line);
    EXPECT_EQ(ok, c.ok);
    // A line without a separator is judged by `ok` alone; its key and value are not compared.
    if (c.ok) {
      EXPECT_EQ(k, c.key);
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(JavaProperties, Unescape) {
  // U+FFFD in UTF-8, which stands in for a surrogate that has no partner.
  const std::string rep = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\\t\\n\\r\\f", "\t\n\r\f"},
      {"\\\\", "\\"},
      {"\\:\\=\\ \\#\\!", ":= #!"},
      {"\\q", "q"},
      {"end\\", "end\\"},
      {"\\u00e9\\u00C9", "\xC3\xA9\xC3\x89"},
      {"\\uD83D\\uDE00", "\xF0\x9F\x98\x80"},
      {"\\ud83d\\ude00!", "\xF0\x9F\x98\x80!"},
      {"\\uD83D", rep},
      {"\\uD83Dx", rep + "x"},
      {"\\uD83D\\u0041", rep + "A"},  // the next escape is read by itself
      {"\\uD83D\\uD83D\\uDE00", rep + "\xF0\x9F\x98\x80"},
      {"\\uDE00", rep},
      {"\\u12", "u12"},
      {"\\u12g4", "u12g4"},
      {"\\u", "u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(unescapeJavaProperty(c.in), c.want);
  }
}

}  // namespace
}  // namespace vexactl::platform

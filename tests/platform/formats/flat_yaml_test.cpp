// The flat YAML reader: the lines it takes and skips, the over-long line that ends reading,
// and the forms a value may take.
#include "platform/formats/flat_yaml.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vexactl::platform {
namespace {

TEST(ConfigParse, FlatYAMLLines) {
  using KV = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string text;
    KV want;
  };
  const Case cases[] = {
      {"comments and blank lines only", "# a\n\n   \n  # b: c\n", {}},
      {"only the first colon separates", "base: http://h:8080/x\n", {{"base", "http://h:8080/x"}}},
      {"spaces around key and value", "  token  :   abc  \n", {{"token", "abc"}}},
      {"CRLF and no final line feed", "a: 1\r\nb: 2\r\nc: 3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a line without colon is skipped", "garbage\nspace: 5\n", {{"space", "5"}}},
      {"a later key replaces", "base: a\nbase: b\n", {{"base", "b"}}},
      {"empty key and empty value", ": x\nk:\n", {{"", "x"}, {"k", ""}}},
      {"keys keep their case", "Base: x\n", {{"Base", "x"}}},
      // A byte-order mark is part of the first key, so "base" is not found.
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "base: x\ntoken: t\n",
       {{"\xEF\xBB\xBF"
         "base",
         "x"},
        {"token", "t"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseFlatYAML(c.text), c.want);
  }
}

TEST(ConfigParse, OverLongLineEndsReading) {
  // The longest accepted line is 65,535 bytes before its line feed, a carriage return counted.
  const auto line = [](std::size_t total, const std::string& ending) {
    const std::string head = "pad: ";
    return head + std::string(total - head.size(), 'x') + ending;
  };
  struct Case {
    const char* name;
    std::string text;
    bool padRead;
    bool tailRead;
  };
  const Case cases[] = {
      {"65,535 bytes and LF", line(65535, "\n") + "tail: t\n", true, true},
      {"65,536 bytes and LF", line(65536, "\n") + "tail: t\n", false, false},
      {"65,534 bytes and CRLF", line(65534, "\r\n") + "tail: t\n", true, true},
      {"65,535 bytes and CRLF", line(65535, "\r\n") + "tail: t\n", false, false},
      {"last line of 65,535 bytes", "tail: t\n" + line(65535, ""), true, true},
      {"last line of 65,536 bytes", "tail: t\n" + line(65536, ""), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kv = parseFlatYAML("first: 1\n" + c.text);
    EXPECT_EQ(kv.count("first"), 1u);  // pairs before the long line stand
    EXPECT_EQ(kv.count("pad"), c.padRead ? 1u : 0u);
    EXPECT_EQ(kv.count("tail"), c.tailRead ? 1u : 0u);
  }
}

TEST(ConfigParse, ValueForms) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {R"("quoted")", "quoted"},
      {R"("a #b")", "a #b"},  // a quoted hash stays
      {"abc # note", "abc"},  // an unquoted comment goes
      {"abc   # note", "abc"},
      {"a#b", "a#b"},                   // a hash after no space stays
      {"abc\t# note", "abc\t# note"},   // only a space starts a comment
      {R"("abc" # note)", R"("abc")"},  // not one whole quoted string
      {R"("tab\there")", "tab\there"},
      {R"("bad\q")", R"("bad\q")"},  // a failed unquote keeps the quotes
      {R"("it\'s")", R"("it\'s")"},
      {R"(")", R"(")"},      // one character is no quoted string
      {"'it''s'", "it''s"},  // single quotes: no unescaping
      {R"('a\tb')", R"(a\tb)"},
      {"'a # b'", "a # b"},
      {"'open", "'open"},
      {"''", ""},
      {R"("")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(parseYAMLValue(c.in), c.want);
  }
}

}  // namespace
}  // namespace vexactl::platform

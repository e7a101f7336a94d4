// JSON reading (strictness, leniency, member lookup) and writing (escapes, order, floats).
#include "platform/formats/json.h"

#include <gtest/gtest.h>

namespace vexactl::platform {
namespace {

TEST(ParseJSON, AcceptsOneValue) {
  struct Case {
    std::string text;
    std::string compact;  // toJSON of the result
  };
  // Object keys come back sorted, whatever their order in the text. 12345678901234567890 is above
  // the signed 64-bit maximum but fits an unsigned one, so it keeps every digit. Escaped
  // characters are written back as plain UTF-8.
  std::vector<Case> cases = {
      {R"({"b":1,"a":[true,null,"x"]})", R"({"a":[true,null,"x"],"b":1})"},
      {"  \n\t42 \r\n", "42"},
      {"null", "null"},
      {R"("\u00e9\ud83d\ude00")", "\"é😀\""},
      {R"({"runId": 12345678901234567890})", R"({"runId":12345678901234567890})"},
      {"-7", "-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parseJSON(c.text);
    ASSERT_TRUE(v) << v.error().message();
    EXPECT_EQ(toJSON(*v), c.compact);
  }
}

TEST(ParseJSON, KeepsDocumentWithInvalidUTF8) {
  // A result file with one mangled byte sequence must not be lost: each bad byte becomes
  // U+FFFD.
  auto v = parseJSON(
      "{\"name\":\"a\xff\xfe"
      "b\",\"ok\":1}");
  ASSERT_TRUE(v) << v.error().message();
  // Two bad bytes give two replacement characters. The literal is split before "b" because a hex
  // escape takes in every hex digit that follows, and "b" is one.
  EXPECT_EQ((*v)["name"].get<std::string>(),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ((*v)["ok"], 1);
}

TEST(ParseJSON, Rejects) {
  struct Case {
    std::string text;
    std::string message;  // exact when set, else only the prefix "invalid JSON at offset"
  };
  // Input that stops too early, "tru" included, has one fixed message. Input with a wrong or
  // surplus character reports an offset instead, and only the wording before the number is
  // checked.
  std::vector<Case> cases = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a":1} x)", ""},
      {"[1,2]]", ""},
      {"{'a':1}", ""},
      {"[1,]", ""},
      {"tru", "unexpected end of JSON input"},
      {"{} {}", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parseJSON(c.text);
    ASSERT_FALSE(v);
    if (c.message.empty()) {
      EXPECT_TRUE(v.error().message().starts_with("invalid JSON at offset "))
          << v.error().message();
    } else {
      EXPECT_EQ(v.error().message(), c.message);
    }
  }
}

TEST(ParseJSON, BoundsNesting) {
  // 1000 levels are well inside the limit and 20000 well beyond it; the texts of the next test
  // include the edge itself, 10000 and 10001 levels.
  std::string ok = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_TRUE(parseJSON(ok));
  std::string deep = std::string(20000, '[') + std::string(20000, ']');
  auto v = parseJSON(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "exceeded max depth of 10000 nested values");
  // Brackets inside strings do not count.
  std::string quoted = "\"" + std::string(20000, '[') + "\"";
  EXPECT_TRUE(parseJSON(quoted));
}

// The expected answer for each text is whatever parseJSON says, so a new text needs no verdict of
// its own. What the reader should accept or reject is set by the tests above.
TEST(ValidJSON, AgreesWithTheReader) {
  // Texts with a NUL byte are built with an explicit length, since a string made from a plain
  // literal would end at the first NUL.
  const std::vector<std::string> texts = {
      R"({"b":1,"a":[true,null,"x",{}],"c":{"d":[]}})",
      "  \n\t42 \r\n",
      "\xEF\xBB\xBF{\"bom\":1}",
      "\xEF\xBB{}",
      "{\"name\":\"a\xff\xfe\"}",
      "\xff",
      R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\")",
      R"("\ud83d")",
      R"("\ude00")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\u00G1")",
      R"("\x")",
      "\"tab\there\"",
      std::string("\"nul\0\"", 6),
      "-0",
      "0.5e-3",
      "1E+2",
      "-",
      "01",
      "1.",
      ".5",
      "1e",
      "1e+",
      "+1",
      "0x1",
      "1a",
      "1e308",
      "1e309",
      "-1e400",
      "1e-400",
      std::string(400, '9'),
      "-" + std::string(300, '1'),
      "12345678901234567890123",
      "",
      "   ",
      R"({"a":1)",
      R"({"a":1} x)",
      "[1,2]]",
      "{'a':1}",
      "[1,]",
      "{,}",
      "[,1]",
      R"({"a" 1})",
      R"({"a":})",
      R"({1:2})",
      R"({"a":1,})",
      "tru",
      "nul",
      "falsey",
      "truex",
      "{} {}",
      "[}",
      "{]",
      "[[]",
      "null\n",
      std::string(10000, '[') + std::string(10000, ']'),
      std::string(10001, '[') + std::string(10001, ']'),
      "\"" + std::string(20000, '[') + "\"",
      // A NUL byte where a token may start ends the reader's input.
      std::string("\"x\"\0", 4),
      std::string("[1] \0 trailing", 15),
      std::string("[1,\0]", 6),
      std::string("\0", 1),
  };
  for (const auto& t : texts) {
    // Some texts run to 20000 characters and more, so the trace shows only the start.
    SCOPED_TRACE(t.substr(0, 60));
    EXPECT_EQ(validJSON(t), parseJSON(t).has_value());
  }
}

TEST(Member, ExactThenCaseInsensitive) {
  // "RUNID" has no exact match and fits both "RunId" and "runid" when case is ignored; "R" sorts
  // before "r", so it finds "mixed". "runid" is an exact name and finds "lower", although "RunId"
  // comes first.
  auto v = parseJSON(R"({"runid":"lower","RunId":"mixed","Other":3})");
  ASSERT_TRUE(v);
  struct Case {
    std::string name;
    const char* want;  // nullptr: absent
  };
  // Sorted keys put "RunId" before "runid"; the exact name wins over either.
  std::vector<Case> cases = {
      {"runid", "lower"}, {"RunId", "mixed"}, {"RUNID", "mixed"},
      {"runId", "mixed"}, {"other", nullptr}, {"missing", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json* m = member(*v, c.name);
    // This must come before the check for absence: the entry has nullptr as its `want`, yet the
    // member exists. Its value is the number 3, on which get<std::string>() would throw.
    if (c.name == "other") {
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(*m, 3);
      continue;
    }
    if (!c.want) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->get<std::string>(), c.want);
  }
  // A value that is not an object has no members: the lookup gives nullptr for an array or a
  // string and does not fail.
  EXPECT_EQ(member(Json::array({1}), "a"), nullptr);
  EXPECT_EQ(member(Json("text"), "a"), nullptr);
}

TEST(ToJSON, EscapesLikeTheServiceExpects) {
  struct Case {
    std::string in;
    std::string want;
  };
  std::vector<Case> cases = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"ok é € 😀", "\"ok é € 😀\""},
      // Each byte of a bad sequence is replaced on its own; valid text around it stays.
      {"a\xC3(b", R"("a\ufffd(b")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},            // an encoded surrogate
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                      // an overlong "/"
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(toJSON(Json(c.in)), c.want);
    // Object keys go through the same escaping.
    EXPECT_EQ(toJSON(Json::object({{c.in, 1}})), "{" + c.want + ":1}");
  }
}

TEST(ToJSON, NumbersAndOrder) {
  struct Case {
    Json v;
    std::string want;
  };
  // Whole floats lose their fraction, and exponents appear for 1e21 and 1e-7 but not yet for
  // 0.000001. NaN has no JSON form and becomes null. The smallest 64-bit integer is written as a
  // subtraction because 9223372036854775808 does not fit a long long literal.
  std::vector<Case> cases = {
      {Json(85.5), "85.5"},
      {Json(1.0), "1"},
      {Json(1e21), "1e+21"},
      {Json(1e-7), "1e-7"},
      {Json(0.000001), "0.000001"},
      {Json(-0.1), "-0.1"},
      {Json(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Json(-9223372036854775807LL - 1), "-9223372036854775808"},
      {Json(18446744073709551615ULL), "18446744073709551615"},
      {Json::parse(R"({"z":1,"a":{"y":[],"b":{}}})"), R"({"a":{"b":{},"y":[]},"z":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(toJSON(c.v), c.want);
  }
  // OrderedJson keeps the order of insertion, so "zeta" stays ahead of "alpha"; a plain Json would
  // sort them, as in the last case above.
  OrderedJson rec;
  rec["zeta"] = 1;
  rec["alpha"] = "<x>";
  EXPECT_EQ(toJSON(rec), R"({"zeta":1,"alpha":"\u003cx\u003e"})");
}

TEST(ToJSONIndent, TwoSpaceLayout) {
  OrderedJson rec;
  rec["version"] = "1.0";
  // A braced list made up only of pairs that start with a string becomes an object, so the array
  // holds one object with two members.
  rec["tests"] = OrderedJson::array({OrderedJson{{"id", 5}, {"selector", "a&b"}}});
  rec["empty"] = OrderedJson::array();
  rec["none"] = OrderedJson::object();
  // Without a second argument each level is indented by two spaces. Empty arrays and objects stay
  // on one line, and strings are escaped as in the compact form.
  EXPECT_EQ(toJSONIndent(rec), R"({
  "version": "1.0",
  "tests": [
    {
      "id": 5,
      "selector": "a\u0026b"
    }
  ],
  "empty": [],
  "none": {}
})");
  // The second argument is the indent for each level: members sit at 4 spaces and the array's
  // elements at 8.
  EXPECT_EQ(toJSONIndent(Json::parse(R"({"b":[1,2],"a":null})"), 4),
            "{\n    \"a\": null,\n    \"b\": [\n        1,\n        2\n    ]\n}");
}

}  // namespace
}  // namespace vexactl::platform

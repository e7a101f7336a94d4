// JSON kinds and their wording, and the typed member reads: what they fill, what they leave
// alone and how they word a member of the wrong kind.
#include "platform/formats/json_reader.h"

#include "platform/formats/raw_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

TEST(JsonKind, ParsedAndRawValuesAreKindedAndWordedAlike) {
  struct Case {
    std::string text;
    JsonKind kind;
    std::string phrase;
    std::string typeName;
  };
  const std::vector<Case> cases = {
      {"null", JsonKind::Null, "null", "null"},
      {" true", JsonKind::Boolean, "a boolean", "bool"},
      {"false", JsonKind::Boolean, "a boolean", "bool"},
      {"-1.5e3", JsonKind::Number, "a number", "number"},
      {"7", JsonKind::Number, "a number", "number"},
      {"18446744073709551616", JsonKind::Number, "a number", "number"},
      {R"("x")", JsonKind::String, "a string", "string"},
      {"\n[1]", JsonKind::Array, "an array", "array"},
      {"\xEF\xBB\xBF{}", JsonKind::Object, "an object", "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parseJSON(c.text);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(jsonKind(*parsed), c.kind);
    EXPECT_EQ(rawJSONKind(c.text), c.kind);
    EXPECT_EQ(jsonKindName(c.kind), c.phrase);
    EXPECT_EQ(jsonKindName(c.kind, JsonWording::TypeName), c.typeName);
  }
  // Text with no value in it has a kind of its own, which only raw text can have.
  EXPECT_EQ(rawJSONKind(" \t\r\n"), JsonKind::Nothing);
  EXPECT_EQ(jsonKindName(JsonKind::Nothing), "nothing");
  EXPECT_EQ(jsonKindError("x[2].name", JsonKind::String, JsonKind::Nothing).message(),
            "x[2].name must be a string, got nothing");
}

// Records what a mismatch was told, so that a test sees the label, value and kind it gets.
Error recordMismatch(std::string_view label, const Json& found, JsonKind want) {
  return errorf("{}|{}|{}", label, toJSON(found), jsonKindName(want, JsonWording::TypeName));
}

TEST(JsonReader, TypedReadsFillLeaveOrFail) {
  const Json doc = *parseJSON(R"({
    "s": "text", "Mixed": "exact case differs", "n": null, "i": 42, "min": -9223372036854775808,
    "big": 9223372036854775808, "f": 1.0, "b": true, "a": [1], "o": {}, "num": 3
  })");
  enum Read { String, Integer, Bool };
  struct Case {
    Read read;
    std::string name;
    std::string want;   // the value read, "kept" when `out` stays as it was
    std::string error;  // empty: the read succeeds
  };
  const std::vector<Case> cases = {
      {String, "s", "text", ""},
      {String, "mixed", "exact case differs", ""},  // names match without regard to case
      {String, "n", "kept", ""},
      {String, "absent", "kept", ""},
      {String, "num", "", "field must be a string, got a number"},
      {String, "o", "", "field must be a string, got an object"},
      {Integer, "i", "42", ""},
      {Integer, "min", "-9223372036854775808", ""},
      {Integer, "n", "kept", ""},
      {Integer, "big", "", "field must be an integer, got a number"},
      {Integer, "f", "", "field must be an integer, got a number"},
      {Integer, "s", "", "field must be an integer, got a string"},
      {Bool, "b", "true", ""},
      {Bool, "absent", "kept", ""},
      {Bool, "a", "", "field must be a boolean, got an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> r;
    std::string got = "kept";
    if (c.read == String) {
      r = readJSONString(doc, c.name, "field", got);
    } else if (c.read == Integer) {
      long long n = 0;
      r = readJSONInteger(doc, c.name, "field", n);
      if (r && n != 0) got = std::to_string(n);
    } else {
      bool b = false;
      r = readJSONBool(doc, c.name, "field", b);
      if (r && b) got = "true";
    }
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(got, "kept");
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(got, c.want);
  }
}

TEST(JsonReader, MembersAndValuesOfAKind) {
  const Json doc = *parseJSON(R"({"a": [1], "o": {"k": 1}, "n": null})");
  auto a = readJSONMember(doc, "a", "a", JsonKind::Array);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, &doc["a"]);
  for (const char* name : {"n", "absent"}) {
    auto m = readJSONMember(doc, name, name, JsonKind::Object);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, nullptr) << name;
  }
  auto wrong = readJSONMember(doc, "o", "list", JsonKind::Array);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "list must be an array, got an object");

  // A value itself: present when of the kind, absent when null.
  for (const auto& [value, present] : {std::pair{&doc, true}, std::pair{&doc["n"], false}}) {
    auto r = expectJSONKind(*value, "root", JsonKind::Object);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, present);
  }
  auto notObject = expectJSONKind(doc["a"], "items[0]", JsonKind::Object);
  ASSERT_FALSE(notObject);
  EXPECT_EQ(notObject.error().message(), "items[0] must be an object, got an array");

  // A caller's own wording is given the label, the value found and the kind wanted.
  long long n = 0;
  auto own = readJSONInteger(doc, "o", "map.id", n, recordMismatch);
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().message(), R"(map.id|{"k":1}|number)");
  auto ownMember = readJSONMember(doc, "a", "map", JsonKind::Object, recordMismatch);
  ASSERT_FALSE(ownMember);
  EXPECT_EQ(ownMember.error().message(), "map|[1]|object");
}

}  // namespace
}  // namespace vexactl::platform

// Raw JSON slices: members and elements kept as the literal text they were written as, and the
// compact form with the writer's escapes.
#include "platform/formats/raw_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

TEST(RawJSON, SlicesKeepTheLiteralText) {
  const std::string doc =
      " {\"a\" : 1.50 , \"b\":[1, {\"x\":\"]}\"} ,\"s\\\"q\"], \"c\\u0041\":null,"
      "\"RunID\":-0, \"runId\":true, \"t\":\"\\\"}\"}";
  rawMembers m = rawObjectMembers(doc);
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[0], (std::pair<std::string, std::string_view>{"a", "1.50"}));
  EXPECT_EQ(m[2].first, "cA");  // escaped names are decoded
  EXPECT_EQ(m[5].second, "\"\\\"}\"");
  EXPECT_EQ(rawArrayElements(*rawMember(m, "b")),
            (std::vector<std::string_view>{"1", R"({"x":"]}"})", R"("s\"q")"}));
  EXPECT_EQ(*rawMember(m, "runId"), "true");  // exact name first
  EXPECT_EQ(*rawMember(m, "RUNID"), "true");  // else the last that matches without case
  EXPECT_EQ(*rawMember(m, "runid"), "true");
  EXPECT_EQ(*rawMember(m, "CA"), "null");
  EXPECT_FALSE(rawMember(m, "missing"));
  EXPECT_TRUE(rawArrayElements(" [ ] ").empty());
  EXPECT_TRUE(rawObjectMembers("{}").empty());
}

TEST(RawJSON, CompactsAndEscapes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {" { \"a\" : [ 1.50 , 2e3 ] ,\n\t\"b\" : \"x y\" } ", R"({"a":[1.50,2e3],"b":"x y"})"},
      {R"("<b>&amp;</b>")", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"\"\\\" <\\\\\"", R"("\" \u003c\\")"},
      {"\"line\xE2\x80\xA8sep\xE2\x80\xA9\"", R"("line\u2028sep\u2029")"},
      {"\"bad\xFF\"", "\"bad\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(compactRawJSON(c.in), c.want);
  }
}

}  // namespace
}  // namespace vexactl::platform

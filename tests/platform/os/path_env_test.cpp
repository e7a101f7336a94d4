// Path text forms and environment lookups shared by every command.
#include "platform/formats/json.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/text/text.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

namespace vexactl::platform {
namespace {

// Compares whole return values of the path, environment, text and JSON helpers with exact
// expectations. The table tests need only their input, and trace it so that a failure names its
// row. The absolute path and environment tests depend on process state, so they read or set it
// before calling the helpers.
TEST(CleanPath, Cases) {
  struct Case {
    std::string in, want;
  };
  // A backslash is an ordinary character here: a\b/../c loses the single element a\b and gives c.
  // A leading .. stays in a relative path but is dropped at the root.
  const std::vector<Case> cases = {
      {"", "."},          {".", "."}, {"a/b/../c", "a/c"}, {"/../a", "/a"},    {"../a/..", ".."},
      {"a//b/./", "a/b"}, {"/", "/"}, {"a/../..", ".."},   {"a\\b/../c", "c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.want);
  }
}

TEST(BaseName, Cases) {
  struct Case {
    std::string in, want;
  };
  // Here a backslash does separate, unlike in the cleanPath cases.
  const std::vector<Case> cases = {
      {"a/b.zip", "b.zip"}, {"dir/", "dir"}, {"c:\\r\\x.xml", "x.xml"},
      {"plain", "plain"},   {"/", "/"},      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(baseName(c.in), c.want);
  }
}

TEST(AbsolutePath, JoinsTheWorkingDirectory) {
  auto cwd = currentDirectory();
  ASSERT_TRUE(cwd);
  EXPECT_EQ(absolutePath("x/../y").value(), cleanPath(*cwd + "/y"));
  EXPECT_EQ(absolutePath("/a/./b").value(), "/a/b");
}

TEST(Env, UnsetEmptyAndTrimmed) {
  testing::ScopedEnv env(
      {{"VEXACTL_T_SET", "  v \n"}, {"VEXACTL_T_EMPTY", ""}, {"VEXACTL_T_UNSET", std::nullopt}});
  EXPECT_EQ(lookupEnv("VEXACTL_T_SET"), "  v \n");
  EXPECT_EQ(getEnvTrimmed("VEXACTL_T_SET"), "v");
  EXPECT_EQ(lookupEnv("VEXACTL_T_EMPTY"), "");
  // Only lookupEnv tells unset from empty; getEnv gives an empty string for an unset variable.
  EXPECT_EQ(lookupEnv("VEXACTL_T_UNSET"), std::nullopt);
  EXPECT_EQ(getEnv("VEXACTL_T_UNSET"), "");
}

TEST(TextHelpers, LowerReplaceAndIntegers) {
  EXPECT_EQ(asciiLower("ABC-Result.JSON\xC3\x84"), "abc-result.json\xC3\x84");
  EXPECT_EQ(replaceAll("a/b/c", "/", "/job/"), "a/job/b/job/c");
  // Matches are taken left to right without overlap, so the last a remains.
  EXPECT_EQ(replaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(parseInt64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseInt64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseInt64("+7"), 7);
  EXPECT_EQ(parseInt64("1.0"), std::nullopt);
  EXPECT_EQ(parseInt64(""), std::nullopt);
  EXPECT_EQ(parseInt64("-"), std::nullopt);
}

TEST(JsonHelpers, EndOfFirstValue) {
  struct Case {
    std::string in;
    std::optional<std::size_t> want;
  };
  // Offsets count leading space, so the second row ends at 8. In the first, the brace at offset 6
  // is inside a string and does not close the object.
  const std::vector<Case> cases = {
      {R"({"a":"}"} x)", 9}, {R"( [1,[2]] [3])", 8},     {R"("q\"" 1)", 5},    {"12 13", 2},
      {"true,", 4},          {R"({"a":)", std::nullopt}, {"  ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(endOfFirstValue(c.in), c.want);
  }
}

}  // namespace
}  // namespace vexactl::platform

// Telling the results a test plan selected from those it did not.
#include "cli/watch/test_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vexactl {
namespace {

TEST(InTestPlan, ByIdLabelOrSelector) {
  const std::vector<testPlanEntry> plan = {
      {"101", ""}, {"", "tests/cart.spec.ts#adds an item"}, {"", "features/login.feature:12:3"}};
  struct Case {
    std::string result;
    std::optional<bool> want;
  };
  const std::vector<Case> cases = {
      {R"({"labels":[{"name":"AS_ID","value":"101"}],"fullName":"x"})", true},
      {R"({"labels":[{"name":"ALLURE_ID","value":101}]})", true},
      {R"({"labels":[{"name":"AS_ID","value":"102"}],"fullName":"x"})", false},
      {R"({"fullName":"tests/cart.spec.ts#adds an item"})", true},
      // Written relative to another root, or with Windows separators.
      {R"({"fullName":"e2e/tests/cart.spec.ts#adds an item"})", true},
      {R"({"fullName":"tests\\cart.spec.ts#adds an item"})", true},
      {R"({"fullName":"features/login.feature:12:3","name":"logs in"})", true},
      {R"({"fullName":"collection/GET users","name":"GET users"})", false},
      // A short name that the end of a selector happens to spell is no match.
      {R"({"fullName":"item","name":"3"})", false},
      {R"({"fullName":"xtests/cart.spec.ts#adds an item"})", false},
      // A result that names itself in none of these ways cannot be judged.
      {R"({"uuid":"u"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(inTestPlan(c.result, plan), c.want);
  }
}

}  // namespace
}  // namespace vexactl

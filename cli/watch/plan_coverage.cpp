// Whether a delivered result is one of the tests the written test plan selected: a framework
// that does not read the plan runs the whole suite into a selective run, which `watch` tells.
#include "cli/watch/test_plan.h"
#include "platform/formats/json.h"
#include "platform/text/text.h"

#include <algorithm>

namespace vexactl {

namespace {

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// True when `longer` ends with `shorter` at a path boundary ("e2e/a.spec.ts" and "a.spec.ts").
bool endsAtBoundary(const std::string& longer, const std::string& shorter) {
  if (shorter.empty() || !longer.ends_with(shorter)) return false;
  return longer.size() == shorter.size() || longer[longer.size() - shorter.size() - 1] == '/';
}

// True when the selector `sel` names the test `fullName` (the same path, or one relative to
// another root) or `name` (the same text).
bool selects(const std::string& sel, const std::string& fullName, const std::string& name) {
  if (sel.empty()) return false;
  if (!name.empty() && name == sel) return true;
  return endsAtBoundary(fullName, sel) || endsAtBoundary(sel, fullName);
}

std::string stringMember(const platform::Json& obj, std::string_view key) {
  const platform::Json* v = platform::member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

std::optional<bool> inTestPlan(std::string_view content, const std::vector<testPlanEntry>& plan) {
  auto doc = platform::parseJSON(content);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::string fullName = slashes(stringMember(*doc, "fullName"));
  std::string name = stringMember(*doc, "name");
  std::vector<std::string> ids;
  if (const platform::Json* labels = platform::member(*doc, "labels");
      labels != nullptr && labels->is_array()) {
    for (const auto& l : *labels) {
      if (!l.is_object()) continue;
      std::string key = platform::asciiLower(stringMember(l, "name"));
      if (key != "as_id" && key != "allure_id") continue;
      const platform::Json* v = platform::member(l, "value");
      if (v == nullptr) continue;
      ids.push_back(v->is_string() ? std::string(platform::trimSpace(v->get<std::string>()))
                                   : v->dump());
    }
  }
  if (fullName.empty() && name.empty() && ids.empty()) return std::nullopt;
  for (const auto& e : plan) {
    if (!e.ID.empty() && std::find(ids.begin(), ids.end(), e.ID) != ids.end()) return true;
    if (selects(slashes(e.Selector), fullName, name)) return true;
  }
  return false;
}

}  // namespace vexactl

// Tests, not results: a framework that retries writes one result per attempt, so the job
// summary groups the delivered results by the test they belong to (Allure's "historyId", else
// "testCaseId", else "fullName"), takes each test's latest attempt as its outcome, and calls a
// test that failed before it finally passed flaky.
#include "cli/watch/test_outcomes.h"

#include "platform/formats/json.h"
#include "platform/text/text.h"

namespace vexactl {

namespace {

std::string stringMember(const platform::Json& obj, std::string_view key) {
  const platform::Json* v = platform::member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::int64_t intMember(const platform::Json& obj, std::string_view key) {
  const platform::Json* v = platform::member(obj, key);
  return v != nullptr && v->is_number_integer() ? v->get<std::int64_t>() : 0;
}

bool failing(const std::string& status) { return status == "failed" || status == "broken"; }

}  // namespace

void testOutcomeLog::noteTestOutcome(std::string_view content) {
  auto doc = platform::parseJSON(content);
  if (!doc || !doc->is_object()) return;
  std::string key;
  for (const char* k : {"historyId", "testCaseId", "fullName"}) {
    key = stringMember(*doc, k);
    if (!key.empty()) break;
  }
  std::string name = stringMember(*doc, "name");
  if (name.empty()) name = stringMember(*doc, "fullName");
  // A result that says nothing of its test is a test of its own.
  if (key.empty()) key = "\x01" + std::to_string(testOrder.size());
  std::string status = stringMember(*doc, "status");
  std::string message;
  if (const platform::Json* d = platform::member(*doc, "statusDetails");
      d != nullptr && d->is_object()) {
    std::string m = stringMember(*d, "message");
    message = std::string(platform::trimSpace(std::string_view(m).substr(0, m.find('\n'))));
  }
  std::int64_t stop = intMember(*doc, "stop");
  if (stop == 0) stop = intMember(*doc, "start");

  auto [it, added] = tests.try_emplace(key);
  testOutcome& t = it->second;
  if (added) testOrder.push_back(key);
  ++t.attempts;
  // The latest attempt decides; results without times count in the order they arrived.
  bool latest = added || stop >= t.stop;
  if (latest) {
    if (!added && failing(t.status)) t.failedBefore = true;
    t.name = name;
    t.status = status;
    t.message = message;
    t.stop = stop;
  } else if (failing(status)) {
    t.failedBefore = true;
  }
}

std::vector<testOutcome> testOutcomeLog::testOutcomes() const {
  std::vector<testOutcome> out;
  out.reserve(testOrder.size());
  for (const auto& key : testOrder) out.push_back(tests.at(key));
  return out;
}

}  // namespace vexactl

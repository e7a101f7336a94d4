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

bool failing(std::string_view status) { return status == "failed" || status == "broken"; }

}  // namespace

void testOutcomeLog::noteTestOutcome(std::string_view content) {
  auto doc = platform::parseJSON(content);
  if (!doc || !doc->is_object()) return;
  std::string key;
  for (const char* k : {"historyId", "testCaseId", "fullName"}) {
    key = stringMember(*doc, k);
    if (!key.empty()) break;
  }
  std::string statusText = stringMember(*doc, "status");
  std::int64_t stop = intMember(*doc, "stop");
  if (stop == 0) stop = intMember(*doc, "start");

  // A result that says nothing of its test is a test of its own.
  bool added = true;
  auto index = static_cast<std::uint32_t>(records.size());
  if (!key.empty()) {
    auto [it, fresh] = byKey.try_emplace(keyOfText(key), index);
    if (!fresh) {
      added = false;
      index = it->second;
    }
  }
  if (added) records.emplace_back();
  record& t = records[index];
  ++t.attempts;
  // The latest attempt decides; results without times count in the order they arrived.
  bool latest = added || stop >= t.stop;
  if (!latest) {
    if (failing(statusText)) t.failedBefore = true;
    return;
  }
  if (!added && (t.latest == status::failed || t.latest == status::broken)) t.failedBefore = true;
  t.stop = stop;
  t.latest = statusText == "passed"    ? status::passed
             : statusText == "failed"  ? status::failed
             : statusText == "broken"  ? status::broken
             : statusText == "skipped" ? status::skipped
                                       : status::other;
  if (!failing(statusText)) {
    failingTests.erase(index);
    return;
  }
  failingText& text = failingTests[index];
  text.name = stringMember(*doc, "name");
  if (text.name.empty()) text.name = stringMember(*doc, "fullName");
  text.status = std::move(statusText);
  text.message.clear();
  if (const platform::Json* d = platform::member(*doc, "statusDetails");
      d != nullptr && d->is_object()) {
    std::string m = stringMember(*d, "message");
    text.message = std::string(platform::trimSpace(std::string_view(m).substr(0, m.find('\n'))));
  }
}

testTally testOutcomeLog::tally() const {
  static constexpr const char* kOutcomes[] = {"other", "passed", "failed", "broken", "skipped"};
  testTally out;
  out.total = static_cast<int>(records.size());
  for (std::uint32_t i = 0; i < records.size(); ++i) {
    const record& t = records[i];
    bool flaky = t.latest == status::passed && t.failedBefore;
    ++out.byOutcome[flaky ? "flaky" : kOutcomes[static_cast<int>(t.latest)]];
    auto text = failingTests.find(i);
    if (text == failingTests.end()) continue;
    if (out.failedCount++ >= static_cast<int>(kListedFailures)) continue;
    out.failed.push_back(testOutcome{text->second.name, text->second.status, text->second.message,
                                     t.stop, t.attempts, t.failedBefore});
  }
  return out;
}

}  // namespace vexactl

// Fuzzes the test-plan answer: reading it, choosing its entries and the scalar ids inside it.
// A usable selection written as a plan file reads back as the same entries; a string id
// written as JSON reads back as the same text.
#include "cli/watch/watch.h"
#include "fuzz/fuzz_check.h"
#include "platform/formats/json.h"

using namespace vexactl;

namespace {

// The entries of the plan file text `text`, as the test framework reads them.
std::vector<testPlanEntry> readPlanFile(std::string_view text) {
  auto doc = platform::parseJSON(text);
  fuzz::check(doc && doc->is_object(), "plan file is a JSON object", text);
  const platform::Json* tests = platform::member(*doc, "tests");
  fuzz::check(tests != nullptr && tests->is_array(), "plan file has a tests list", text);
  std::vector<testPlanEntry> out;
  for (const auto& t : *tests) {
    testPlanEntry e;
    if (t.contains("id")) e.ID = t["id"].get<std::string>();
    if (t.contains("selector")) e.Selector = t["selector"].get<std::string>();
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::asText(data, size);

  if (auto id = parseScalarID(body)) {
    (void)idOrEmpty(body);
  }
  const std::string asString = platform::toJSON(platform::Json(std::string(body)));
  if (auto id = parseScalarID(asString)) {
    fuzz::checkEqual(*id, platform::toValidUTF8(body), "string id read back");
  } else {
    fuzz::check(false, "a JSON string is an id", asString);
  }

  auto resp = parseTestPlanResponse(body);
  if (!resp) return 0;
  (void)resp->hasMaterializedPlan();
  (void)idOrEmpty(resp->RunID);
  for (const auto& a : resp->Autotests) (void)a.label();
  const planSelection sel = selectTestPlan(*resp);
  (void)sel.addressing();
  if (sel.unusable) return 0;

  const std::string plan = testPlanJSON(sel.entries, resp->Version);
  const auto back = readPlanFile(plan);
  fuzz::check(back == sel.entries, "plan file reads back as its entries", plan, body);
  return 0;
}

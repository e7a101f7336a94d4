// Fuzzes the JSON layer the service answers go through: a value written out parses back to
// the same value, and the raw-text compaction the result streamer uses says the same as the
// parser about the same text, as does the validator that stands in for the parser.
#include "fuzz/fuzz_check.h"
#include "platform/formats/json.h"
#include "platform/formats/raw_json.h"

#include <cmath>

using namespace vexactl;

namespace {

// Whether a float negative zero is anywhere in `v`.
bool hasNegativeZero(const nlohmann::json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d == 0 && std::signbit(d);
  }
  if (v.is_structured()) {
    for (const auto& e : v) {
      if (hasNegativeZero(e)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  (void)platform::endOfFirstValue(text);
  auto doc = platform::parseJSON(text);
  fuzz::check(platform::validJSON(text) == doc.has_value(), "the validator agrees with the reader",
              text);
  if (!doc) return 0;

  const std::string compact = platform::toJSON(*doc);
  auto reparsed = platform::parseJSON(compact);
  fuzz::check(reparsed.has_value(), "written JSON parses", compact);
  fuzz::check(*reparsed == *doc, "written JSON parses to the same value", compact,
              platform::toJSON(*reparsed));
  // A float negative zero is written "-0", as a Go encoder writes it, and "-0" reads back as
  // the integer 0 (the same number): only from then on is the text stable.
  if (hasNegativeZero(*doc)) {
    const std::string again = platform::toJSON(*reparsed);
    auto third = platform::parseJSON(again);
    fuzz::check(third && platform::toJSON(*third) == again, "written JSON is stable", again);
  } else {
    fuzz::checkEqual(platform::toJSON(*reparsed), compact, "written JSON is stable");
  }
  auto indented = platform::parseJSON(platform::toJSONIndent(*doc));
  fuzz::check(indented && *indented == *doc, "indented JSON parses to the same value");

  const std::string raw = platform::compactRawJSON(text);
  auto fromRaw = platform::parseJSON(raw);
  fuzz::check(fromRaw.has_value(), "compacted raw JSON parses", raw, text);
  fuzz::check(*fromRaw == *doc, "compacted raw JSON says the same", raw, text);
  fuzz::checkEqual(platform::compactRawJSON(raw), raw, "raw compaction is stable");

  (void)platform::rawJSONKind(text);
  if (doc->is_object()) {
    const platform::rawMembers members = platform::rawObjectMembers(text);
    fuzz::check(members.size() >= doc->size(), "every member is listed", raw);
    for (const auto& [name, value] : members) {
      (void)name;
      fuzz::check(platform::parseJSON(value).has_value(), "a member's raw value parses", value);
    }
  } else if (doc->is_array()) {
    const auto elements = platform::rawArrayElements(text);
    fuzz::check(elements.size() == doc->size(), "every element is listed", raw);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      auto e = platform::parseJSON(elements[i]);
      fuzz::check(e && *e == (*doc)[i], "an element's raw text is the element", elements[i]);
    }
  }
  return 0;
}

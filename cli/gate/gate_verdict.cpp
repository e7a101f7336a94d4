// Decoding and validating the quality-gate verdict: exactly one JSON value, members matched
// leniently (exact name, else without regard to case), "blocking" required as a boolean, the
// status checked against the known ones, and the camel-case members as fallbacks.
#include "cli/gate/gate.h"
#include "cli/service/service_client.h"
#include "platform/formats/json_reader.h"
#include "platform/text/text.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexactl {

using platform::Error;
using platform::errorf;
using platform::fail;
using platform::JsonKind;
using platform::member;
using platform::Result;
using platform::wrap;

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Result<void> readCriteria(const Json& obj, std::string_view key,
                          std::vector<violatedCriterion>& out) {
  TRY_ASSIGN(const Json* m, platform::readJSONMember(obj, key, key, JsonKind::Array));
  if (m == nullptr) return {};
  for (std::size_t i = 0; i < m->size(); ++i) {
    const Json& item = (*m)[i];
    violatedCriterion c;
    const std::string label = fmt::format("{}[{}]", key, i);
    // A null element decodes to an empty criterion, as a null struct does.
    TRY_ASSIGN(const bool present, platform::expectJSONKind(item, label, JsonKind::Object));
    if (present) {
      TRY(platform::readJSONString(item, "criterion", label + ".criterion", c.Criterion));
      if (const Json* e = member(item, "expected")) c.Expected = *e;
      if (const Json* a = member(item, "actual")) c.Actual = *a;
    }
    out.push_back(std::move(c));
  }
  return {};
}

Result<void> readMetrics(const Json& obj, std::string_view key, gateMetrics& out) {
  const Json* m = member(obj, key);
  if (m == nullptr) return {};
  return out.UnmarshalJSON(*m);
}

Result<qualityGateVerdict> decodeVerdict(const Json& doc) {
  qualityGateVerdict v;
  // A null document leaves every field empty; the "blocking" check then rejects it.
  TRY_ASSIGN(const bool present, platform::expectJSONKind(doc, "verdict", JsonKind::Object));
  if (!present) return v;
  TRY(platform::readJSONString(doc, "status", "status", v.Status));
  TRY_ASSIGN(const Json* blocking,
             platform::readJSONMember(doc, "blocking", "blocking", JsonKind::Boolean));
  if (blocking != nullptr) v.Blocking = blocking->get<bool>();
  TRY(readCriteria(doc, "violated_criteria", v.ViolatedCriteria));
  TRY(readCriteria(doc, "violatedCriteria", v.ViolatedCriteriaV2));
  TRY(readMetrics(doc, "evaluated_metrics", v.EvaluatedMetrics));
  TRY(readMetrics(doc, "evaluatedMetrics", v.EvaluatedMetricsV2));
  TRY(platform::readJSONString(doc, "version", "version", v.Version));
  return v;
}

constexpr std::array<std::string_view, 5> kKnownStatuses = {"passed", "failed", "pending",
                                                            "missing_data", "not_configured"};

}  // namespace

Result<void> gateMetrics::UnmarshalJSON(const Json& value) {
  values.reset();
  if (value.is_null()) return {};
  if (value.is_array()) {
    // An empty list is how some services write "no metrics"; anything in it is a mistake.
    // The message names the snake-case member whichever key carried the list.
    if (!value.empty()) {
      return fail(Error("evaluated_metrics must be an object, got a non-empty array"));
    }
    values.emplace();
    return {};
  }
  if (!value.is_object()) {
    return fail(platform::jsonMustBe("evaluated_metrics", value, JsonKind::Object));
  }
  values.emplace();
  for (const auto& [name, v] : value.items()) values->emplace(name, v);
  return {};
}

Result<qualityGateVerdict> parseGateVerdict(std::string_view body) {
  auto invalid = [](const Error& cause) { return fail(wrap("invalid JSON verdict", cause)); };
  auto end = platform::endOfFirstValue(body);
  // Without a recognisable end the whole body goes to the reader, which reports the fault.
  std::size_t stop = end.value_or(body.size());
  auto doc = platform::parseJSON(body.substr(0, stop));
  if (!doc) return invalid(unreadableAnswer(body, doc.error()));
  auto verdict = decodeVerdict(*doc);
  if (!verdict) return invalid(verdict.error());

  for (char c : body.substr(stop)) {
    if (!isJSONSpace(c)) return fail(Error("invalid JSON verdict: trailing data"));
  }
  qualityGateVerdict& v = *verdict;
  if (!v.Blocking) return fail(Error("verdict does not contain boolean field blocking"));
  bool known = false;
  for (auto s : kKnownStatuses) known = known || v.Status == s;
  if (!known) return fail(errorf("unknown quality gate status {}", platform::quote(v.Status)));

  if (v.ViolatedCriteria.empty()) v.ViolatedCriteria = v.ViolatedCriteriaV2;
  if (v.EvaluatedMetrics.empty()) v.EvaluatedMetrics = v.EvaluatedMetricsV2;
  return verdict;
}

}  // namespace vexactl

// Decoding and validating the quality-gate verdict: exactly one JSON value, members matched
// leniently (exact name, else without regard to case), "blocking" required as a boolean, the
// status checked against the known ones, and the camel-case members as fallbacks.
#include "cli/gate/gate.h"
#include "cli/service/service_client.h"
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
using platform::member;
using platform::Result;
using platform::wrap;

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// "a string", "an object", ... for messages about a member of the wrong type.
std::string describe(const Json& v) {
  const std::string_view kind = platform::jsonTypeName(v);
  if (kind == "null") return "null";
  if (kind == "bool") return "a boolean";
  return (kind == "object" || kind == "array" ? "an " : "a ") + std::string(kind);
}

// Reads member `key` of `obj` into `out` when it is a string; absent and null leave it empty.
Result<void> readString(const Json& obj, std::string_view key, std::string_view label,
                        std::string& out) {
  const Json* m = member(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_string()) return fail(errorf("{} must be a string, got {}", label, describe(*m)));
  out = m->get<std::string>();
  return {};
}

Result<void> readCriteria(const Json& obj, std::string_view key,
                          std::vector<violatedCriterion>& out) {
  const Json* m = member(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if (!m->is_array()) return fail(errorf("{} must be an array, got {}", key, describe(*m)));
  for (std::size_t i = 0; i < m->size(); ++i) {
    const Json& item = (*m)[i];
    violatedCriterion c;
    // A null element decodes to an empty criterion, as a null struct does.
    if (!item.is_null()) {
      if (!item.is_object()) {
        return fail(errorf("{}[{}] must be an object, got {}", key, i, describe(item)));
      }
      auto label = fmt::format("{}[{}].criterion", key, i);
      TRY(readString(item, "criterion", label, c.Criterion));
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
  if (doc.is_null()) return v;
  if (!doc.is_object()) return fail(errorf("verdict must be an object, got {}", describe(doc)));
  TRY(readString(doc, "status", "status", v.Status));
  if (const Json* b = member(doc, "blocking"); b != nullptr && !b->is_null()) {
    if (!b->is_boolean()) return fail(errorf("blocking must be a boolean, got {}", describe(*b)));
    v.Blocking = b->get<bool>();
  }
  TRY(readCriteria(doc, "violated_criteria", v.ViolatedCriteria));
  TRY(readCriteria(doc, "violatedCriteria", v.ViolatedCriteriaV2));
  TRY(readMetrics(doc, "evaluated_metrics", v.EvaluatedMetrics));
  TRY(readMetrics(doc, "evaluatedMetrics", v.EvaluatedMetricsV2));
  TRY(readString(doc, "version", "version", v.Version));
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
    return fail(errorf("evaluated_metrics must be an object, got {}", describe(value)));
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

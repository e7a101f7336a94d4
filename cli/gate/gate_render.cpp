// The plain-text form of a quality-gate verdict that the `gate` command prints: one gate line,
// the violated criteria in the order received, the metrics sorted by name, and values written
// the way CI logs have always shown them (numbers in shortest %g form, lists and maps in brackets).
#include "cli/gate/gate.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <string>

namespace vexactl {

namespace {

// `v` inside a list or map, where a null reads "<nil>" rather than the top-level "-".
void appendValue(std::string& out, const Json& v, bool nested) {
  switch (v.type()) {
    case Json::value_t::string:
      out += v.get_ref<const std::string&>();
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Every JSON number is a double here, so large integers show in exponent form.
      out += platform::formatFloatG(v.get<double>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : v) {
        if (!first) out += ' ';
        first = false;
        appendValue(out, e, true);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      // The object's keys iterate in byte order already.
      out += "map[";
      bool first = true;
      for (const auto& [name, e] : v.items()) {
        if (!first) out += ' ';
        first = false;
        out += name;
        out += ':';
        appendValue(out, e, true);
      }
      out += ']';
      return;
    }
    default:
      out += nested ? "<nil>" : "-";
      return;
  }
}

}  // namespace

std::string formatVal(const Json& v) {
  std::string out;
  appendValue(out, v, false);
  return out;
}

std::string renderGate(const qualityGateVerdict& v) {
  std::string out =
      fmt::format("Quality Gate: {} (blocking={})\n", v.Status.empty() ? "unknown" : v.Status,
                  v.Blocking.value_or(false) ? "true" : "false");
  if (v.ViolatedCriteria.empty()) {
    out += "Violated criteria: none\n";
  } else {
    out += "Violated criteria:\n";
    for (const auto& c : v.ViolatedCriteria) {
      out += fmt::format("  - {}: expected {}, actual {}\n", c.Criterion, formatVal(c.Expected),
                         formatVal(c.Actual));
    }
  }
  if (v.EvaluatedMetrics.empty()) {
    out += "Evaluated metrics: none\n";
  } else {
    out += "Evaluated metrics:\n";
    // std::map orders names by bytes, so "Defects" comes before "a_rate".
    for (const auto& [name, value] : *v.EvaluatedMetrics.values) {
      out += fmt::format("  {}: {}\n", name, formatVal(value));
    }
  }
  return out;
}

}  // namespace vexactl

// Typed reads of JSON members and the wording of JSON kinds. Every message about a value of
// the wrong kind takes its words from `jsonKindName`, so that parsed and raw readers describe
// a value alike.
#include "platform/formats/json_reader.h"

#include <climits>

namespace vexactl::platform {

// Each branch returns a string literal, so the view stays valid after the call. Null and Nothing
// read the same in both wordings; only the other kinds depend on `phrase`.
std::string_view jsonKindName(JsonKind kind, JsonWording wording) {
  const bool phrase = wording == JsonWording::Phrase;
  switch (kind) {
    case JsonKind::Nothing:
      return "nothing";
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return phrase ? "a boolean" : "bool";
    case JsonKind::Number:
      return phrase ? "a number" : "number";
    case JsonKind::String:
      return phrase ? "a string" : "string";
    case JsonKind::Array:
      return phrase ? "an array" : "array";
    case JsonKind::Object:
      return phrase ? "an object" : "object";
  }
  // Reached only if `kind` holds a value outside the enumerators, since each of them returns
  // above.
  return "nothing";
}

Error jsonKindError(std::string_view label, JsonKind want, JsonKind found) {
  return errorf("{} must be {}, got {}", label, jsonKindName(want), jsonKindName(found));
}

JsonKind jsonKind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return JsonKind::Null;
    case Json::value_t::object:
      return JsonKind::Object;
    case Json::value_t::array:
      return JsonKind::Array;
    case Json::value_t::string:
      return JsonKind::String;
    case Json::value_t::boolean:
      return JsonKind::Boolean;
    // The library uses this type for the result of a parse that failed without throwing, so it
    // counts as no value.
    case Json::value_t::discarded:
      return JsonKind::Nothing;
    // Signed, unsigned and floating-point numbers are separate types in the library but one kind
    // here.
    default:
      return JsonKind::Number;
  }
}

Error jsonMustBe(std::string_view label, const Json& found, JsonKind want) {
  return jsonKindError(label, want, jsonKind(found));
}

// The unnamed parameter keeps the signature that `JsonMismatch` requires. For the value 1.5 the
// message ends in "must be an integer, got a number".
Error jsonMustBeInteger(std::string_view label, const Json& found, JsonKind) {
  return errorf("{} must be an integer, got {}", label, jsonKindName(jsonKind(found)));
}

Result<bool> expectJSONKind(const Json& v, std::string_view label, JsonKind want,
                            JsonMismatch mismatch) {
  const JsonKind kind = jsonKind(v);
  // Null is tested before `want`, so it gives false whatever kind was asked for, and `mismatch` is
  // never called for it.
  if (kind == JsonKind::Null) return false;
  if (kind != want) return fail(mismatch(label, v, want));
  return true;
}

// The returned pointer refers into `obj`, so it is usable only while `obj` lives and that member
// is left in place.
Result<const Json*> readJSONMember(const Json& obj, std::string_view name, std::string_view label,
                                   JsonKind want, JsonMismatch mismatch) {
  const Json* m = member(obj, name);
  if (m == nullptr) return nullptr;
  TRY_ASSIGN(const bool present, expectJSONKind(*m, label, want, mismatch));
  return present ? m : nullptr;
}

Result<void> readJSONString(const Json& obj, std::string_view name, std::string_view label,
                            std::string& out, JsonMismatch mismatch) {
  TRY_ASSIGN(const Json* m, readJSONMember(obj, name, label, JsonKind::String, mismatch));
  if (m != nullptr) out = m->get<std::string>();
  return {};
}

// Does not go through `readJSONMember`, because the kind Number would also let fractions pass.
// `out` is assigned only after the checks, so a failure leaves it unchanged.
Result<void> readJSONInteger(const Json& obj, std::string_view name, std::string_view label,
                             long long& out, JsonMismatch mismatch) {
  const Json* m = member(obj, name);
  if (m == nullptr || m->is_null()) return {};
  // The parser keeps integers beyond 63 bits as unsigned; they do not fit `out`.
  if (!m->is_number_integer() ||
      (m->is_number_unsigned() && m->get<unsigned long long>() > LLONG_MAX)) {
    return fail(mismatch(label, *m, JsonKind::Number));
  }
  // The value fits by now: a signed one always does, and an unsigned one was compared with
  // LLONG_MAX above.
  out = m->get<long long>();
  return {};
}

Result<void> readJSONBool(const Json& obj, std::string_view name, std::string_view label, bool& out,
                          JsonMismatch mismatch) {
  TRY_ASSIGN(const Json* m, readJSONMember(obj, name, label, JsonKind::Boolean, mismatch));
  if (m != nullptr) out = m->get<bool>();
  return {};
}

}  // namespace vexactl::platform

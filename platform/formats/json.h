// JSON on nlohmann/json with the program's conventions: lenient member lookup (exact name,
// else case-insensitive), `<` `>` `&` written as \u0026-style escapes, invalid UTF-8
// replaced, and parse errors returned as values.
#pragma once

#include "platform/base/error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexactl::platform {

using Json = nlohmann::json;                 // objects keep keys sorted
using OrderedJson = nlohmann::ordered_json;  // objects keep insertion order (records)

// Parses `text` as exactly one JSON value (trailing data other than white space fails).
// Invalid UTF-8 inside strings becomes U+FFFD; nesting deeper than 10000 levels fails.
Result<Json> parseJSON(std::string_view text);

// True exactly when `parseJSON(text)` succeeds, found without building the value.
bool validJSON(std::string_view text);

// The member `name` of object `obj`: exact match first, else the first case-insensitive
// match; nullptr when `obj` is not an object or has no such member.
const Json* member(const Json& obj, std::string_view name);

// Compact text of `v` with <, >, &, U+2028 and U+2029 escaped (\u003c ...), each invalid UTF-8
// byte written as \ufffd, floats in their shortest form ("85.5", "1e+21").
std::string toJSON(const Json& v);
std::string toJSON(const OrderedJson& v);
// Indented text (two spaces) with the same escaping.
std::string toJSONIndent(const Json& v, int indent = 2);
std::string toJSONIndent(const OrderedJson& v, int indent = 2);

// Where the first JSON value of `s` ends (just past it), judged only by its brackets, strings
// and token boundaries; nothing when `s` holds no value or the value never closes. The value
// itself is validated by the reader, so a wrong guess only changes which failure is reported.
std::optional<std::size_t> endOfFirstValue(std::string_view s);

}  // namespace vexactl::platform

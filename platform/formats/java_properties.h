// Reading Java properties text, as CI tools write their build properties: one "key=value"
// or "key: value" per line, with backslash escapes in keys and values.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

namespace vexactl::platform {

// The unescaped value of `key` in the Java properties text `data`; "" when absent.
std::string javaPropertyValue(std::string_view data, std::string_view key);
// Key, value and whether the trimmed `line` has an unescaped ":" or "=".
std::tuple<std::string, std::string, bool> splitJavaProperty(std::string_view line);
// `s` with Java properties escapes resolved (\t \n \r \f, \uXXXX with surrogate pairs).
std::string unescapeJavaProperty(std::string_view s);

}  // namespace vexactl::platform

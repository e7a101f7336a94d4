// Reading the flat YAML subset: one "key: value" pair per line, nothing nested.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vexactl::platform {

// Key/value pairs of the flat YAML text `data`; malformed lines are skipped.
std::map<std::string, std::string> parseFlatYAML(std::string_view data);
// The value of one trimmed value text `v` (quoted forms unquoted, trailing comments cut).
std::string parseYAMLValue(std::string_view v);

}  // namespace vexactl::platform

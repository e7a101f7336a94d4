// The flat YAML subset the configuration file is written in: one "key: value" per line,
// values bare, double-quoted (with the quoted form's escapes) or single-quoted, and comments
// after "#" on a line of their own or after " #" behind a bare value.
#include "platform/formats/flat_yaml.h"

#include "platform/formats/line_scan.h"
#include "platform/text/text.h"

namespace vexactl::platform {

std::string parseYAMLValue(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"') {
    // Only a value that is one complete quoted string is unquoted; anything else (a
    // trailing comment, a stray quote) keeps its quotes and is read as bare text below.
    if (auto unquoted = unquote(v)) return *unquoted;
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  if (const auto hash = v.find(" #"); hash != std::string_view::npos) {
    return std::string(trimSpace(v.substr(0, hash)));
  }
  return std::string(v);
}

std::map<std::string, std::string> parseFlatYAML(std::string_view data) {
  std::map<std::string, std::string> out;
  forEachLine(data, [&](std::string_view raw) {
    const std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#') return true;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view key = trimSpace(line.substr(0, colon));
    out[std::string(key)] = parseYAMLValue(trimSpace(line.substr(colon + 1)));
    return true;
  });
  return out;
}

}  // namespace vexactl::platform

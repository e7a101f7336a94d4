// The configuration file ~/.vexactl.yaml: where it lives, the flat YAML subset it is read
// as (one "key: value" per line, quoted or bare values, trailing comments), and the exact
// text `vexactl login` writes into it with owner-only permissions.
#include "cli/config/config.h"
#include "cli/config/line_scan.h"
#include "platform/os/env.h"
#include "platform/os/file_write.h"
#include "platform/os/fs.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <cstdlib>

namespace vexactl {
namespace {

constexpr unsigned kConfigFileMode = 0600;

std::string valueOr(const std::map<std::string, std::string>& kv, const std::string& key) {
  const auto it = kv.find(key);
  return it == kv.end() ? std::string() : it->second;
}

}  // namespace

Result<std::string> configFilePath() {
  // Taken as given: a path the user names explicitly is neither trimmed nor expanded.
  if (std::string p = platform::getEnv("VEXACTL_CONFIG"); !p.empty()) return p;
  TRY_ASSIGN(auto home, platform::homeDir());
  std::string dir = home;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir != "/") dir.push_back('/');
  return dir + ".vexactl.yaml";
}

std::string parseYAMLValue(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"') {
    // Only a value that is one complete quoted string is unquoted; anything else (a
    // trailing comment, a stray quote) keeps its quotes and is read as bare text below.
    if (auto unquoted = platform::unquote(v)) return *unquoted;
  }
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    return std::string(v.substr(1, v.size() - 2));
  }
  if (const auto hash = v.find(" #"); hash != std::string_view::npos) {
    return std::string(platform::trimSpace(v.substr(0, hash)));
  }
  return std::string(v);
}

std::map<std::string, std::string> parseFlatYAML(std::string_view data) {
  std::map<std::string, std::string> out;
  forEachLine(data, [&](std::string_view raw) {
    const std::string_view line = platform::trimSpace(raw);
    if (line.empty() || line.front() == '#') return true;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    const std::string_view key = platform::trimSpace(line.substr(0, colon));
    out[std::string(key)] = parseYAMLValue(platform::trimSpace(line.substr(colon + 1)));
    return true;
  });
  return out;
}

Result<configValues> loadConfigFile() {
  TRY_ASSIGN(auto path, configFilePath());
  auto data = platform::readFile(path);
  if (!data) {
    if (platform::isNotExist(data.error())) return configValues{};
    return platform::fail(data.error());
  }
  const auto kv = parseFlatYAML(*data);
  configValues cfg;
  cfg.base = valueOr(kv, "base");
  if (cfg.base.empty()) cfg.base = valueOr(kv, "url");
  cfg.token = valueOr(kv, "token");
  cfg.space = valueOr(kv, "space");
  if (cfg.space.empty()) cfg.space = valueOr(kv, "spaceId");
  return cfg;
}

Result<std::string> saveConfigFile(const std::string& base, const std::string& token,
                                   const std::string& space) {
  TRY_ASSIGN(auto path, configFilePath());
  // Values are always written quoted, so any byte sequence reads back unchanged.
  std::string text = "# vexactl config (managed by `vexactl login`)\n";
  text += fmt::format("base: {}\n", platform::quote(base));
  text += fmt::format("token: {}\n", platform::quote(token));
  if (!space.empty()) text += fmt::format("space: {}\n", platform::quote(space));
  // The whole file is rewritten: keys of an earlier save that are not written now are gone.
  TRY(platform::writeFileWithMode(path, text, kConfigFileMode));
  return path;
}

}  // namespace vexactl

// The configuration file ~/.vexactl.yaml: where it lives, what it is read as (the flat YAML
// subset), and the exact text `vexactl login` writes into it with owner-only permissions.
#include "cli/config/config.h"
#include "platform/formats/flat_yaml.h"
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

Result<configValues> loadConfigFile() {
  TRY_ASSIGN(auto path, configFilePath());
  auto data = platform::readFile(path);
  if (!data) {
    if (platform::isNotExist(data.error())) return configValues{};
    return platform::fail(data.error());
  }
  const auto kv = platform::parseFlatYAML(*data);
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

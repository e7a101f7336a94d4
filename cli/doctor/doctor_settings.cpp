// Where `doctor` finds each connection setting: the same precedence as every command (flag,
// then the environment variables in order, then the configuration file), told back with the
// name of the flag, variable or file that supplied it.
#include "cli/doctor/doctor.h"
#include "platform/os/env.h"
#include "platform/os/fs.h"
#include "platform/os/path.h"
#include "platform/text/text.h"

#include <initializer_list>

namespace vexactl {
namespace {

// The first of `names` that is non-empty after trimming, with its name.
settingOrigin fromEnvironment(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    std::string v = platform::getEnvTrimmed(name);
    if (!v.empty()) return {v, std::string("environment variable ") + name};
  }
  return {};
}

}  // namespace

doctorSettings resolveDoctorSettings(const Command& cmd, const connection& flagValues) {
  doctorSettings s;
  configValues file;
  if (auto path = configFilePath(); path) {
    s.configPath = *path;
    s.configFound = platform::statPath(*path).has_value();
  } else {
    s.configProblem = path.error().message();
  }
  if (auto loaded = loadConfigFile(); loaded) {
    file = *loaded;
  } else if (s.configProblem.empty()) {
    s.configProblem = loaded.error().message();
  }
  const std::string fileSource = "configuration file " + platform::displayPath(s.configPath);

  auto pick = [&](std::initializer_list<std::string_view> flags, const std::string& flagValue,
                  std::initializer_list<const char*> vars, const std::string& fileValue) {
    for (auto flag : flags) {
      if (flagChanged(cmd, {flag})) return settingOrigin{flagValue, "flag --" + std::string(flag)};
    }
    if (settingOrigin env = fromEnvironment(vars); !env.value.empty()) return env;
    std::string v(platform::trimSpace(fileValue));
    if (!v.empty()) return settingOrigin{v, fileSource};
    return settingOrigin{"", "not set"};
  };
  s.base =
      pick({"base"}, flagValues.base, {"VEXA_API_BASE", "VEXA_URL", "VEXA_ENDPOINT"}, file.base);
  s.base.value = std::string(platform::trimSpace(s.base.value));
  while (!s.base.value.empty() && s.base.value.back() == '/') s.base.value.pop_back();
  s.token = pick({"token"}, flagValues.token, {"VEXA_CI_TOKEN", "VEXA_TOKEN"}, file.token);
  s.space =
      pick({"space", "space-id"}, flagValues.spaceID, {"VEXA_SPACE_ID", "VEXA_SPACE"}, file.space);
  s.space.value = std::string(platform::trimSpace(s.space.value));
  return s;
}

}  // namespace vexactl

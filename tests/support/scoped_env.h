// Environment variables set for one scope, old values put back afterwards.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vexactl::testing {

// Sets (a value) or unsets (nothing) each variable of `vars` until the end of the scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> vars) {
    for (auto& [k, v] : vars) {
      const char* old = ::getenv(k.c_str());
      saved_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
      put(k, v);
    }
  }
  ~ScopedEnv() {
    for (auto& [k, v] : saved_) put(k, v);
  }

 private:
  // Sets `name` to `value`, or removes it when there is none. Windows has no setenv; there an
  // empty value removes the variable as well.
  static void put(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
#endif
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Unsets every proxy variable for the scope, so loopback tests connect directly even on a
// machine whose environment names a proxy.
inline std::vector<std::pair<std::string, std::optional<std::string>>> noProxyVariables() {
  return {{"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt},
          {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
          {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt},
          {"all_proxy", std::nullopt},   {"ALL_PROXY", std::nullopt}};
}

}  // namespace vexactl::testing

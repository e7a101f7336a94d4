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
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }
  ~ScopedEnv() {
    for (auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }

 private:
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

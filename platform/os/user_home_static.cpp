// The password database of the portable build: /etc/passwd read directly. A statically linked
// getpwuid_r would load the host's NSS modules, which only match the C library they were built
// with; users known only to a directory service therefore need $HOME set, as CI runners do.
#include "platform/os/user_home.h"

#include <unistd.h>

#include <fstream>
#include <string_view>
#include <vector>

namespace vexactl::platform {

std::string passwordHome() {
  std::ifstream in("/etc/passwd");
  const std::string uid = std::to_string(::getuid());
  std::string line;
  // name:password:uid:gid:gecos:home:shell
  while (std::getline(in, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    for (;;) {
      auto colon = rest.find(':');
      fields.push_back(rest.substr(0, colon));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (fields.size() >= 7 && fields[2] == uid) return std::string(fields[5]);
  }
  return "";
}

}  // namespace vexactl::platform

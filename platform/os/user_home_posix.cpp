// The password database through the C library (getpwuid_r), which follows nsswitch.conf: local
// files, LDAP, or whatever else the host's NSS modules provide.
#include "platform/os/user_home.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace vexactl::platform {

std::string passwordHome() {
  struct passwd pw {};
  struct passwd* out = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr &&
      out->pw_dir != nullptr) {
    return std::string(out->pw_dir);
  }
  return "";
}

}  // namespace vexactl::platform

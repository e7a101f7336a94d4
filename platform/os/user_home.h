// The current user's home directory as the password database records it, for when $HOME is
// not set.
#pragma once

#include <string>

namespace vexactl::platform {

// The home directory of the user the process runs as, from the password database; "" when the
// user has no entry or the entry names none.
std::string passwordHome();

}  // namespace vexactl::platform

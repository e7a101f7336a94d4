// File security on Windows, where there are no owner, group and other permission bits: a file
// is made private to its owner by a protected access list that grants only the current user.
// Windows only.
#pragma once

#include "platform/base/error.h"

#include <string>

namespace vexactl::platform {

// Makes the open file `handle` (a HANDLE opened with WRITE_DAC) accessible to the current user
// alone: a protected access list, so nothing is inherited from the directory. `path` names the
// file in errors ("chmod PATH: ...").
Result<void> restrictToCurrentUser(void* handle, const std::string& path);

// Gives the file `to` the access list of the file `from` when that one is protected (set on
// the file itself rather than inherited); otherwise `to` keeps what it inherited.
Result<void> copyProtectedAccess(const std::string& from, const std::string& to);

}  // namespace vexactl::platform

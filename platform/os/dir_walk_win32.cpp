// Windows side of the typed walk: the general walk already takes each entry's type from the
// directory listing there, so it is the typed walk as well.
#include "platform/os/dir_walk.h"

namespace vexactl::platform {

Result<void> walkTypes(const std::string& root, const WalkFunc& fn) { return walk(root, fn); }

}  // namespace vexactl::platform

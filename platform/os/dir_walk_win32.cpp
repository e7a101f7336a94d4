// Windows side of the typed walk: the general walk already takes each entry's type from the
// directory listing there, so it is the typed walk as well.
#include "platform/os/dir_walk.h"

namespace vexactl::platform {

Result<void> walkTypes(const std::string& root, const WalkFunc& fn) { return walk(root, fn); }

Result<void> walkTypes(const std::string& root, const WalkFunc& fn, const WalkFilter& keep) {
  // The listing is the walk's own here, so a dropped entry is passed over as it is reported.
  return walk(root, [&](const std::string& path, const FileInfo& info, const Error* err) {
    if (path == root || keep(path, info.type)) return fn(path, info, err);
    return info.type == FileType::Directory ? WalkAction::SkipDir : WalkAction::Continue;
  });
}

Result<void> walkTypes(const std::string& root, const WalkFunc& fn, const WalkFilter& keep,
                       const WalkAhead&) {
  // The general walk lists as it goes here.
  return walkTypes(root, fn, keep);
}

}  // namespace vexactl::platform

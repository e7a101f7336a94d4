// A depth-first walk for scans over large trees: each entry's type comes from the directory
// listing itself, so the walk makes no status call per entry where the file system tells it.
#pragma once

#include "platform/os/fs.h"

#include <functional>
#include <string>
#include <string_view>

namespace vexactl::platform {

// Like `walk` over `root` (same order, actions and error reports, `fn` called the same way),
// except that the status given for an entry below the root holds only its type, as listed
// (links are reported, never followed): its size, mode and times are zero. An entry whose
// type the listing leaves out is examined with lstat, as `walk` does.
Result<void> walkTypes(const std::string& root, const WalkFunc& fn);

// Tells from an entry's `path` (its directory's path joined with its name, as the walk reports
// it) and its `type` whether the walk keeps the entry.
using WalkFilter = std::function<bool(std::string_view path, FileType type)>;

// `walkTypes` over the entries below `root` that `keep` keeps: an entry it drops is neither
// reported nor, when a directory, entered. `keep` is asked while each directory is listed,
// before its entries are ordered, so a dropped entry costs no more than its listing (an entry
// whose type the listing leaves out is asked about once lstat has told it).
Result<void> walkTypes(const std::string& root, const WalkFunc& fn, const WalkFilter& keep);

// Runs `job` on another thread some time soon (a worker pool's queue, say); false when it
// cannot, and the walk then does that work itself when it gets there.
using WalkAhead = std::function<bool(std::function<void()> job)>;

// `walkTypes` over what `keep` keeps, in the same order with the same reports, where the
// directories are listed ahead of the walk by jobs given to `ahead`: each listing made asks
// for the listings of its subdirectories, so idle threads list the tree while the walk (and
// whatever `fn` sets going) goes on, and the walk waits only for a listing being made. `keep`
// is asked on those threads as well. Every job has ended when the walk returns.
Result<void> walkTypes(const std::string& root, const WalkFunc& fn, const WalkFilter& keep,
                       const WalkAhead& ahead);

}  // namespace vexactl::platform

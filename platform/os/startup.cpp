// The entry point's needs that are the same on every system: what the process keeps until it
// ends.
#include "platform/os/startup.h"

#include <mutex>
#include <vector>

namespace vexactl::platform {

void keepUntilExit(std::shared_ptr<void> p) {
  static std::mutex mu;
  // Never destroyed, so that what it holds is never freed; reachable, so never a leak.
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  std::lock_guard lock(mu);
  kept->push_back(std::move(p));
}

}  // namespace vexactl::platform

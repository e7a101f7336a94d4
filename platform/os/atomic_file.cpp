// The test hook of the atomic file replacement, shared by every platform's implementation.
#include "platform/os/atomic_file.h"

#include <utility>

namespace vexactl::platform {
namespace {

AtomicStepHook& hookSlot() {
  static AtomicStepHook fn;
  return fn;
}

}  // namespace

AtomicStepHook setAtomicStepHookForTesting(AtomicStepHook fn) {
  AtomicStepHook prev = std::move(hookSlot());
  hookSlot() = std::move(fn);
  return prev;
}

const AtomicStepHook& atomicStepHook() { return hookSlot(); }

}  // namespace vexactl::platform

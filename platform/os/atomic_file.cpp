// What every platform's atomic file replacement shares: the names of its temporary files and
// the test hooks.
#include "platform/os/atomic_file.h"

#include <random>
#include <utility>

namespace vexactl::platform {
namespace {

// Being a local static, the slot is constructed on first use, whatever the initialisation order of
// other files.
AtomicStepHook& hookSlot() {
  static AtomicStepHook fn;
  return fn;
}

renameFunc& renameSlot() {
  static renameFunc fn;
  return fn;
}

}  // namespace

// For "/etc/app.conf" with separator "/", baseAt is 5 and the result looks like
// "/etc/.app.conf.vexa-123". Without a separator the whole path is the name.
std::string temporaryNameFor(const std::string& path, std::string_view separators) {
  const std::size_t sep = path.find_last_of(separators);
  const std::size_t baseAt = sep == std::string::npos ? 0 : sep + 1;
  // One generator per thread, seeded once, needs no lock.
  static thread_local std::mt19937 rng(std::random_device{}());
  return path.substr(0, baseAt) + "." + path.substr(baseAt) + ".vexa-" + std::to_string(rng());
}

renameFunc setRenameForTesting(renameFunc fn) { return std::exchange(renameSlot(), std::move(fn)); }

const renameFunc& renameForTesting() { return renameSlot(); }

AtomicStepHook setAtomicStepHookForTesting(AtomicStepHook fn) {
  return std::exchange(hookSlot(), std::move(fn));
}

// This refers to the slot itself, so a hook set later shows through it.
const AtomicStepHook& atomicStepHook() { return hookSlot(); }

}  // namespace vexactl::platform

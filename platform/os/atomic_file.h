// Atomic file replacement: the new content goes to an exclusive temporary file beside the
// target, which then takes the target's place in one rename, so a reader sees the old file
// or the new one and never a partial write.
#pragma once

#include "platform/base/error.h"

#include <functional>
#include <string>
#include <string_view>

namespace vexactl::platform {

// Replaces the file `path` with `content`, keeping its nine permission bits (0644 when it
// cannot be examined). The temporary ".NAME.vexa-DIGITS" in the same directory is removed on
// every failure.
Result<void> atomicWriteFile(const std::string& path, std::string_view content);

// The final move from `from` to `to`; rename(2) unless a test replaced it.
using renameFunc = std::function<Result<void>(const std::string& from, const std::string& to)>;
// Makes `atomicWriteFile` move with `fn` (an empty `fn` restores rename(2)); returns the
// previous one. For tests that need the move to fail.
renameFunc setRenameForTesting(renameFunc fn);
// The move set by `setRenameForTesting`, for the platform implementations; empty when none is
// set.
const renameFunc& renameForTesting();

// The steps of `atomicWriteFile` in the order they run: create the temporary file, write the
// content, flush it to the disk, close it, set its permission bits, move it into place.
enum class AtomicStep { open, write, sync, close, chmod, rename };
// Called just before each step with the step and the temporary file's path (empty before
// `open`); an error fails that step as the operating system would.
using AtomicStepHook = std::function<Result<void>(AtomicStep step, const std::string& tmpPath)>;
// Makes `atomicWriteFile` call `fn` before each step (an empty `fn` removes the hook); returns
// the previous hook. For tests that fail or interrupt the write at a chosen step.
AtomicStepHook setAtomicStepHookForTesting(AtomicStepHook fn);
// The hook set by `setAtomicStepHookForTesting`, for the platform implementations; empty when
// none is set.
const AtomicStepHook& atomicStepHook();

// For the platform implementations: a fresh name ".NAME.vexa-DIGITS" for the temporary file
// beside `path`, whose directory part ends at the last of the `separators` in it.
std::string temporaryNameFor(const std::string& path, std::string_view separators);

}  // namespace vexactl::platform

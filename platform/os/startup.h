// What the entry point needs from the system before anything else: its arguments as UTF-8 and
// a console that shows UTF-8 output as such.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexactl::platform {

// The arguments after the program name, in UTF-8. On POSIX systems these are `argv[1]` to
// `argv[argc - 1]`; on Windows, where `argv` is in the ANSI code page and may have lost
// characters, the wide command line is split by the system's rules instead.
std::vector<std::string> programArguments(int argc, char** argv);

// Makes a console the output goes to show the program's UTF-8 text as such (Windows switches
// the console's output code page for the life of the process); nothing elsewhere.
void useUTF8Console();

// Makes standard output and standard error take the program's bytes unchanged: on Windows
// the C runtime would otherwise write every line feed as CR LF. Nothing elsewhere.
void useBinaryOutput();

// Ends the process with `status` once the entry point is done: the standard streams are
// flushed, and on POSIX systems nothing else runs (the memory the command built is the
// system's to take back at once, which costs less than freeing it piece by piece and running
// every destructor). On Windows the exit handlers run, since one restores the console.
[[noreturn]] void endProcess(int status);

// Keeps the object at `p` until the process ends, never destroying it: for the large
// structures a command builds once and is done with just before it ends (tens of thousands of
// records, say), which `endProcess` hands back to the system at once rather than piece by
// piece. Held in a list that stays reachable, so leak checkers do not count it.
void keepUntilExit(std::shared_ptr<void> p);
template <class T>
void keepUntilExit(T&& value) {
  keepUntilExit(
      std::static_pointer_cast<void>(std::make_shared<std::decay_t<T>>(std::forward<T>(value))));
}

}  // namespace vexactl::platform

// What the entry point needs from the system before anything else: its arguments as UTF-8 and
// a console that shows UTF-8 output as such.
#pragma once

#include <string>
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

}  // namespace vexactl::platform

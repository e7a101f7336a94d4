// What standard input is connected to, and reading one line from it without reading ahead.
#pragma once

#include <string>

namespace vexactl::platform {

// True when standard input can be read without waiting for a person: its kind could be
// determined and it is neither a terminal nor another character device (a pipe or a file).
bool stdinIsPipeOrFile();

// Standard input up to and including the first line feed, or to its end when none comes; a
// read error ends the input early. Nothing after the line feed is consumed.
std::string readStdinLine();

}  // namespace vexactl::platform

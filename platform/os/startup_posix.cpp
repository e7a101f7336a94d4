// POSIX side of the entry point's needs: the arguments are bytes already, and the terminal
// decides how to show them.
#include "platform/os/startup.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vexactl::platform {

std::vector<std::string> programArguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

void useUTF8Console() {}

void useBinaryOutput() {}

void endProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace vexactl::platform

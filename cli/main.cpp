// Program entry: one HTTP client for the whole process, then the command shell.
#include "cli/main.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  auto client = vexactl::platform::newHttpClient();
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = vexactl::execute(args, *client, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

// Program entry: one HTTP client for the whole process, then the command shell.
#include "cli/main.h"

#include "platform/os/startup.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  vexactl::platform::useUTF8Console();
  vexactl::platform::useBinaryOutput();
  auto client = vexactl::platform::newHttpClient();
  std::vector<std::string> args = vexactl::platform::programArguments(argc, argv);
  int status = vexactl::execute(args, *client, std::cout, std::cerr);
  // The client goes first, so that its connections close as the protocol has them closed.
  client.reset();
  vexactl::platform::endProcess(status);
}

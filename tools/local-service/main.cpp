// vexa-local: runs the stand-in service until SIGINT or SIGTERM.
//   vexa-local [--port N] [--port-file PATH]
// --port 0 (the default) takes a free port; --port-file writes the bound port for scripts.
#include "tools/local-service/service.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kUsage =
    "usage: vexa-local [--port N] [--port-file PATH]\n"
    "  --port N          port on 127.0.0.1 to listen on (0 = any free port, the default)\n"
    "  --port-file PATH  write the bound port to PATH once listening\n";

int usageError(const std::string& msg) {
  std::cerr << "vexa-local: " << msg << "\n" << kUsage;
  return 2;
}

// Writes `port` to `path` through a temporary file and a rename, so a script polling for the
// file never reads it half-written.
bool writePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string value;
    std::string_view missing;
    auto takeValue = [&](std::string_view name) -> bool {
      if (arg == name) {
        if (i + 1 >= argc) {
          missing = name;
          return false;
        }
        value = argv[++i];
        return true;
      }
      if (arg.starts_with(std::string(name) + "=")) {
        value = std::string(arg.substr(name.size() + 1));
        return true;
      }
      return false;
    };
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (takeValue("--port")) {
      char* end = nullptr;
      long v = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || v < 0 || v > 65535) {
        return usageError("invalid port \"" + value + "\"");
      }
      port = static_cast<int>(v);
    } else if (takeValue("--port-file")) {
      portFile = value;
    } else if (!missing.empty()) {
      return usageError("flag " + std::string(missing) + " needs a value");
    } else {
      return usageError("unknown argument \"" + std::string(arg) + "\"");
    }
  }

  // Block the stop signals before any thread starts, so every server thread inherits the mask
  // and only the sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  vexalocal::Service service;
  int bound = service.start(port);
  if (bound < 0) {
    std::cerr << "vexa-local: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  if (!portFile.empty() && !writePortFile(portFile, bound)) {
    std::cerr << "vexa-local: cannot write port file " << portFile << "\n";
    service.stop();
    return 1;
  }
  std::cout << "vexa-local listening on " << service.baseURL() << std::endl;

  int sig = 0;
  sigwait(&stopSignals, &sig);
  service.stop();
  return 0;
}

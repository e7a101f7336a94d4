// POSIX side of the stand-in's socket control. httplib does not hand the socket to handlers,
// so it is found through the kernel's connection tables: /proc/net/tcp and tcp6 name the
// socket (by inode) whose local port is the service's and whose peer port is the client's,
// and /proc/self/fd says which descriptor is that socket. Only the links are read, so the
// descriptors of other threads (the tests run clients in the same process) are never touched.
#include "tools/local-service/socket_control.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vexalocal {
namespace {

// The port of an address as the connection tables write it ("0100007F:1F90").
int portOf(const std::string& address) {
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  try {
    return std::stoi(address.substr(colon + 1), nullptr, 16);
  } catch (const std::exception&) {
    return -1;
  }
}

// The inode of the socket with these two ports, or "" when there is none.
std::string socketInode(int localPort, int peerPort) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::array<std::string, 10> f;
      for (auto& field : f) fields >> field;
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode; an earlier connection
      // between the same ports may linger without a socket (inode 0).
      if (!fields.fail() && portOf(f[1]) == localPort && portOf(f[2]) == peerPort &&
          f[9] != "0") {
        return f[9];
      }
    }
  }
  return "";
}

}  // namespace

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void shutdownClientConnection(int localPort, int peerPort) {
  const std::string inode = socketInode(localPort, peerPort);
  if (inode.empty()) return;
  const std::string wanted = "socket:[" + inode + "]";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    const auto target = std::filesystem::read_symlink(entry.path(), linkError);
    if (linkError || target.string() != wanted) continue;
    try {
      ::shutdown(std::stoi(entry.path().filename().string()), SHUT_RDWR);
    } catch (const std::exception&) {
    }
    return;
  }
}

}  // namespace vexalocal

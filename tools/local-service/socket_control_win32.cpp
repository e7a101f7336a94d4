// Windows side of the stand-in's socket control. Sockets there raise no signal when the peer
// has gone, and the process's sockets cannot be listed to find one by its ports, so the
// dropped-connection fault is not available: the stand-in is built on Windows only so that
// the unit tests link, and the tests that drop connections run on POSIX systems.
#include "tools/local-service/socket_control.h"

namespace vexalocal {

void ignoreBrokenPipes() {}

void shutdownClientConnection(int localPort, int peerPort) {
  (void)localPort;
  (void)peerPort;
}

}  // namespace vexalocal

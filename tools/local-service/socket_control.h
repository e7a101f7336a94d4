// The little the stand-in needs from the system's sockets beyond what httplib offers.
#pragma once

namespace vexalocal {

// Keeps a write to a connection the client has dropped from ending the process.
void ignoreBrokenPipes();

// Shuts down, in both directions, the connection accepted on local port `localPort` whose
// client uses port `peerPort`, so the client reads end-of-stream before any byte of an answer;
// does nothing when there is no such connection or the system offers no way to find it.
void shutdownClientConnection(int localPort, int peerPort);

}  // namespace vexalocal

// Step-by-step connection probes for diagnostics: name resolution, a TCP connect and a TLS
// handshake, each timed, so that a failure can be pinned to the step where it happens.
#pragma once

#include "platform/base/error.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl::platform {

struct ResolvedHost {
  std::vector<std::string> addresses;  // numeric, in the resolver's order
  std::chrono::milliseconds took{0};
};

// The addresses of `host` (a name or an IP literal, IPv6 with or without brackets) for TCP
// port `port`; fails with the resolver's reason.
Result<ResolvedHost> resolveHost(std::string_view host, std::string_view port);

struct TcpConnection {
  std::string address;  // the address that accepted
  std::chrono::milliseconds took{0};
};

// Connects to each of `addresses` on `port` in turn until one accepts within `timeout`; the
// connection is closed again. Fails with the last address's reason.
Result<TcpConnection> connectTCP(const std::vector<std::string>& addresses, std::string_view port,
                                 std::chrono::milliseconds timeout);

// Where the TLS probe goes and whom it trusts.
struct TlsProbeOptions {
  std::string url;     // an https URL; its host and port are probed
  std::string proxy;   // "" = direct; else tunnelled through this proxy with CONNECT
  std::string caFile;  // "" = the library's default bundle
  std::string caDir;   // "" = the library's default directory
  bool verify = true;  // false: handshake without checking the peer (to show what it sent)
  std::chrono::milliseconds timeout{10000};
};

struct TlsSession {
  std::string protocol;  // "TLSv1.3"
  std::string subject;   // of the server's own certificate
  std::string issuer;
  std::string expires;  // as the TLS library prints it
  std::chrono::milliseconds took{0};
};

// Performs a TLS handshake with the host of `options.url` and reports what was agreed and
// the server certificate; fails with the library's reason (verification failures included).
Result<TlsSession> probeTLS(const TlsProbeOptions& options);

// The trust store the TLS library uses when nothing else is set.
struct DefaultTrustStore {
  std::string caFile;                 // the CA bundle file, "" when none exists
  std::string caDir;                  // the hashed certificate directory, "" when none exists
  bool systemStore = false;           // the operating system's own store serves (Windows)
  std::vector<std::string> searched;  // the files and directories a store was looked for at
};
// Where the TLS library finds the CAs it trusts when nothing else is set; paths it was built
// with count only where they exist, so a host without CA certificates shows as one.
DefaultTrustStore defaultTrustStore();

}  // namespace vexactl::platform

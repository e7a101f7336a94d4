// The steps of the connection probes (net_probe.h) that each system's side provides to the
// code every build shares, and the small pieces that shared code lends back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl::platform {

// "" when sockets can be used, else why not (on Windows, Winsock could not be started).
std::string socketsReady();

// One connect attempt to the numeric `address` on `port`, given up after `timeout`; "" when it
// was accepted (the connection is closed again), else the reason.
std::string connectOnce(const std::string& address, const std::string& port,
                        std::chrono::milliseconds timeout);

// True when the TLS library verifies against the operating system's own certificate store
// unless a bundle is named (Schannel on Windows).
bool systemCertificateStore();

// `host` without the brackets around an IPv6 literal.
std::string unbracketed(std::string_view host);

// Appends `address` to `*addresses` unless it is there already: a resolver lists an address
// once for every socket type and protocol it offers.
void addAddress(std::vector<std::string>* addresses, std::string address);

}  // namespace vexactl::platform

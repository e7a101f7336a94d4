// The TLS and proxy options of a libcurl handle, set in one place for the HTTP client and the
// TLS handshake probe, so that both trust and route a connection alike.
#pragma once

#include "platform/net/curl_lib.h"

#include <string>

namespace vexactl::platform {

// Whom a connection trusts and whether it checks the peer at all.
struct CurlTrust {
  std::string caFile;  // "" = the TLS library's default bundle
  std::string caDir;   // "" = the TLS library's default directory
  bool verify = true;  // false: neither the certificate chain nor the host name is checked
};

// The trust store requests through `lib` use: `libraryTrustStore`, with SSL_CERT_FILE /
// SSL_CERT_DIR taking the place of the bundle file / directory when set and non-empty, so that
// a private CA is trusted on top of whichever system half is left; verification on.
CurlTrust environmentTrust(const CurlLib& lib);

// Sets on `easy` the peer verification of `trust`, its bundle file and directory where named,
// and `proxy` as the proxy ("" = connect directly; set also then, so that libcurl never picks
// a proxy from the environment on its own).
void applyTrustAndProxy(const CurlLib& lib, CURL* easy, const CurlTrust& trust,
                        const std::string& proxy);

}  // namespace vexactl::platform

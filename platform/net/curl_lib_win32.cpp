// Windows side of the HTTP library: its trust store. The binding of the linked library is
// shared with the portable build (curl_lib_linked.cpp).
#include "platform/net/curl_lib.h"

namespace vexactl::platform {

// The library verifies through Schannel against the Windows certificate store unless a bundle
// is named; it was built without a default bundle, which asking it confirms.
std::pair<std::string, std::string> libraryTrustStore(const CurlLib& lib) {
  return builtInTrustStore(lib);
}

}  // namespace vexactl::platform

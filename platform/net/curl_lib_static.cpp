// The portable build's HTTP library trust store. Built from source, the library knows no
// distribution's trust store, so the host's is looked for where the common distributions keep
// it. The binding of the linked library is shared with Windows (curl_lib_linked.cpp).
#include "platform/net/curl_lib.h"
#include "platform/net/trust_store.h"

namespace vexactl::platform {

std::pair<std::string, std::string> libraryTrustStore(const CurlLib&) { return findTrustStore(""); }

}  // namespace vexactl::platform

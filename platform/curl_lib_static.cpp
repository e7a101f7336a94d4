// The portable build's HTTP library table: the library is linked in statically, so the table
// points at its functions directly and binding cannot fail. Built from source, it knows no
// distribution's trust store, so the host's is looked for where the common distributions keep it.
#include "platform/curl_lib_linked.h"
#include "platform/trust_store.h"

#include <mutex>

namespace vexactl::platform {
namespace {

const CurlLib gLinked = linkedCurlLib();

}  // namespace

Result<CurlLib> bindCurlLib(const std::string&) { return linkedCurlLib(); }

Result<const CurlLib*> curlLib() {
  static std::once_flag once;
  std::call_once(once, [] { gLinked.global_init(CURL_GLOBAL_DEFAULT); });
  return &gLinked;
}

const CurlLib& boundCurlLib() { return gLinked; }

std::pair<std::string, std::string> libraryTrustStore(const CurlLib&) { return findTrustStore(""); }

}  // namespace vexactl::platform

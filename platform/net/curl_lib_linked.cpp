// The binding of the HTTP library where it is linked in statically (Windows, the portable Linux
// build): the table points at its functions directly, so binding cannot fail.
#include "platform/net/curl_lib_linked.h"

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

}  // namespace vexactl::platform

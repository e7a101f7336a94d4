// Windows side of the HTTP library table: the library is linked in statically, so the table
// points at its functions directly and binding cannot fail.
#include "platform/curl_lib_linked.h"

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

// The library verifies through Schannel against the Windows certificate store unless a bundle
// is named; it was built without a default bundle, which asking it confirms.
std::pair<std::string, std::string> libraryTrustStore(const CurlLib& lib) {
  std::pair<std::string, std::string> out;
  CURL* probe = lib.easy_init();
  if (probe == nullptr) return out;
  char* info = nullptr;
  if (lib.easy_getinfo(probe, CURLINFO_CAINFO, &info) == CURLE_OK && info) out.first = info;
  info = nullptr;
  if (lib.easy_getinfo(probe, CURLINFO_CAPATH, &info) == CURLE_OK && info) out.second = info;
  lib.easy_cleanup(probe);
  return out;
}

}  // namespace vexactl::platform

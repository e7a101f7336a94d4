// What every binding of the HTTP library shares: asking the library for the trust store it was
// built with.
#include "platform/net/curl_lib.h"

namespace vexactl::platform {

std::pair<std::string, std::string> builtInTrustStore(const CurlLib& lib) {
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

// The TLS and proxy options every libcurl handle of the program gets.
#include "platform/net/curl_options.h"

#include "platform/os/env.h"

#include <tuple>

namespace vexactl::platform {

CurlTrust environmentTrust(const CurlLib& lib) {
  CurlTrust trust;
  std::tie(trust.caFile, trust.caDir) = libraryTrustStore(lib);
  if (std::string f = getEnv("SSL_CERT_FILE"); !f.empty()) trust.caFile = f;
  if (std::string d = getEnv("SSL_CERT_DIR"); !d.empty()) trust.caDir = d;
  return trust;
}

void applyTrustAndProxy(const CurlLib& lib, CURL* easy, const CurlTrust& trust,
                        const std::string& proxy) {
  lib.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, trust.verify ? 1L : 0L);
  lib.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, trust.verify ? 2L : 0L);
  // libcurl copies option strings, so the caller's may go once this returns.
  if (!trust.caFile.empty()) lib.easy_setopt(easy, CURLOPT_CAINFO, trust.caFile.c_str());
  if (!trust.caDir.empty()) lib.easy_setopt(easy, CURLOPT_CAPATH, trust.caDir.c_str());
  lib.easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
}

}  // namespace vexactl::platform

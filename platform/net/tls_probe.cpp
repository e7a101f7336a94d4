// The TLS handshake probe on libcurl: connect only (through a CONNECT tunnel when a proxy is
// given), with the same trust settings the HTTP client uses, and read back the agreed protocol
// and the server certificate's subject, issuer and expiry.
#include "platform/net/curl_lib.h"
#include "platform/net/curl_options.h"
#include "platform/net/net_probe.h"
#include "platform/net/net_probe_steps.h"
#include "platform/net/trust_store.h"

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace vexactl::platform {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { boundCurlLib().easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Picks the protocol out of libcurl's informational text ("SSL connection using TLSv1.3 / ...").
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_TEXT) return 0;
  std::string_view text(data, size);
  constexpr std::string_view kMarker = "SSL connection using ";
  if (auto at = text.find(kMarker); at != std::string_view::npos) {
    text.remove_prefix(at + kMarker.size());
    auto end = text.find_first_of(" \r\n");
    *static_cast<std::string*>(user) = std::string(text.substr(0, end));
  }
  return 0;
}

// The value after `key` in one certificate's "Key:value" lines.
std::string certField(const curl_slist* fields, std::string_view key) {
  for (const curl_slist* f = fields; f != nullptr; f = f->next) {
    std::string_view line(f->data);
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::string(line.substr(key.size() + 1));
    }
  }
  return "";
}

}  // namespace

DefaultTrustStore defaultTrustStore() {
  DefaultTrustStore out;
  out.systemStore = systemCertificateStore();
  std::pair<std::string, std::string> named;
  if (auto lib = curlLib(); lib) named = libraryTrustStore(**lib);
  std::error_code ec;
  if (!named.first.empty() && std::filesystem::is_regular_file(named.first, ec)) {
    out.caFile = named.first;
  }
  if (!named.second.empty() && std::filesystem::is_directory(named.second, ec)) {
    out.caDir = named.second;
  }
  // A library built with its distribution's paths looks only there; one built without them
  // (the portable build) had every known layout searched.
  for (const std::string& p : {named.first, named.second}) {
    if (!p.empty()) out.searched.push_back(p);
  }
  if (out.searched.empty() && !out.systemStore) out.searched = trustStoreCandidates();
  return out;
}

Result<TlsSession> probeTLS(const TlsProbeOptions& o) {
  TRY_ASSIGN(auto lib, curlLib());
  const CurlLib& c = *lib;
  Easy easy(c.easy_init());
  if (!easy) return fail(Error("cannot start the TLS library"));
  CURL* h = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string protocol;
  c.easy_setopt(h, CURLOPT_URL, o.url.c_str());
  c.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  c.easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  c.easy_setopt(h, CURLOPT_CERTINFO, 1L);
  c.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  c.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  c.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // The caller has chosen the trust store and the proxy already.
  applyTrustAndProxy(c, h, CurlTrust{o.caFile, o.caDir, o.verify}, o.proxy);
  c.easy_setopt(h, CURLOPT_VERBOSE, 1L);
  c.easy_setopt(h, CURLOPT_DEBUGFUNCTION, &onDebug);
  c.easy_setopt(h, CURLOPT_DEBUGDATA, &protocol);

  const auto start = std::chrono::steady_clock::now();
  CURLcode rc = c.easy_perform(h);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (rc != CURLE_OK) {
    return fail(Error(errbuf[0] != '\0' ? std::string(errbuf) : c.easy_strerror(rc)));
  }
  TlsSession out;
  out.protocol = protocol;
  out.took = took;
  curl_certinfo* certs = nullptr;
  if (c.easy_getinfo(h, CURLINFO_CERTINFO, &certs) == CURLE_OK && certs != nullptr &&
      certs->num_of_certs > 0) {
    out.subject = certField(certs->certinfo[0], "Subject");
    out.issuer = certField(certs->certinfo[0], "Issuer");
    out.expires = certField(certs->certinfo[0], "Expire date");
  }
  return out;
}

}  // namespace vexactl::platform

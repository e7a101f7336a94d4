// The search for the host's CA bundle over the layouts of the common distributions; the first
// bundle found wins, in the order below.
#include "platform/net/trust_store.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace vexactl::platform {
namespace {

// Debian's own layout comes first, so the portable program trusts what the packaged one does
// there. RHEL's extracted bundle is what its ca-bundle.crt links to; naming both covers a host
// where only one of them was kept.
constexpr std::array<std::string_view, 5> kBundleFiles = {
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL, CentOS
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // RHEL 7 and later
    "/etc/ssl/ca-bundle.pem",                             // openSUSE, SLES
    "/etc/ssl/cert.pem",                                  // Alpine, and others following it
};
// The hashed directory the distributions' update tools keep beside the bundle.
constexpr std::string_view kCertificateDir = "/etc/ssl/certs";

}  // namespace

std::vector<std::string> trustStoreCandidates() {
  std::vector<std::string> out(kBundleFiles.begin(), kBundleFiles.end());
  out.emplace_back(kCertificateDir);
  return out;
}

std::pair<std::string, std::string> findTrustStore(std::string_view root) {
  std::pair<std::string, std::string> out;
  std::error_code ec;
  for (std::string_view file : kBundleFiles) {
    // A bundle that is a link (RHEL, Alpine) counts when its target is a file.
    if (std::filesystem::is_regular_file(std::string(root) + std::string(file), ec)) {
      out.first = file;
      break;
    }
  }
  if (std::filesystem::is_directory(std::string(root) + std::string(kCertificateDir), ec)) {
    out.second = kCertificateDir;
  }
  return out;
}

}  // namespace vexactl::platform

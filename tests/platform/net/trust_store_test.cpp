// The search for the host's CA bundle over the distributions' layouts, in scratch trees.
#include "platform/net/trust_store.h"

#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace vexactl::platform {
namespace {

// Each case builds a small file tree and runs the search with that tree as root. The wanted paths
// begin at /etc, so the scratch root must not show up in the results.
TEST(TrustStore, FindsEachDistributionsBundleAndPrefersDebians) {
  struct Case {
    const char* name;
    std::vector<std::string> files;                          // written under the scratch root
    std::vector<std::pair<std::string, std::string>> links;  // {link, target}
    std::string wantFile;
    std::string wantDir;
  };
  // The file and the directory are found separately: SUSE's bundle lies outside etc/ssl/certs, yet
  // that directory is still reported. For Fedora the link's own path is wanted, not the path it
  // resolves to. An empty string means nothing was found.
  const std::vector<Case> cases = {
      {"Debian",
       {"etc/ssl/certs/ca-certificates.crt", "etc/ssl/certs/0a1b2c3d.0"},
       {},
       "/etc/ssl/certs/ca-certificates.crt",
       "/etc/ssl/certs"},
      {"Fedora and RHEL: the bundle links to the extracted one",
       {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       {{"etc/pki/tls/certs/ca-bundle.crt", "../../ca-trust/extracted/pem/tls-ca-bundle.pem"}},
       "/etc/pki/tls/certs/ca-bundle.crt",
       ""},
      {"RHEL with only the extracted bundle",
       {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       {},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
       ""},
      {"SUSE",
       {"etc/ssl/ca-bundle.pem", "etc/ssl/certs/0a1b2c3d.0"},
       {},
       "/etc/ssl/ca-bundle.pem",
       "/etc/ssl/certs"},
      {"Alpine without ca-certificates' bundle", {"etc/ssl/cert.pem"}, {}, "/etc/ssl/cert.pem", ""},
      {"Debian's bundle wins over a second layout",
       {"etc/ssl/cert.pem", "etc/ssl/certs/ca-certificates.crt"},
       {},
       "/etc/ssl/certs/ca-certificates.crt",
       "/etc/ssl/certs"},
      {"a dangling link is no bundle",
       {"etc/ssl/cert.pem"},
       {{"etc/pki/tls/certs/ca-bundle.crt", "missing.pem"}},
       "/etc/ssl/cert.pem",
       ""},
      {"a directory named like a bundle is none", {"etc/ssl/cert.pem/inside"}, {}, "", ""},
      {"no trust store at all", {"etc/hosts"}, {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir root;
    // Only the opening PEM line is written, so these cases need no complete certificate to count
    // as a bundle.
    for (const auto& f : c.files) root.write(f, "-----BEGIN CERTIFICATE-----\n");
    for (const auto& [link, target] : c.links) {
      // Creating a symlink does not create its parent directories, and in the dangling case no
      // file has been written under etc/pki.
      std::filesystem::create_directories(std::filesystem::path(root.file(link)).parent_path());
      // The target is stored as given, without a check that it exists, and a relative one is
      // resolved from the link's own directory. From etc/pki/tls/certs, ../../ca-trust leads to
      // etc/pki/ca-trust, while missing.pem leads nowhere.
      std::filesystem::create_symlink(target, root.file(link));
    }
    auto [file, dir] = findTrustStore(root.path());
    EXPECT_EQ(file, c.wantFile);
    EXPECT_EQ(dir, c.wantDir);
  }
}

}  // namespace
}  // namespace vexactl::platform

// How doctor names the trust store the TLS step uses: the bundle or directory found, the
// operating system's own store, or none at all with the places that were looked at.
#include "cli/doctor/doctor.h"

#include <gtest/gtest.h>

namespace vexactl {
namespace {

TEST(DoctorTrustStore, NamesWhatWasFoundOrWhereItLooked) {
  struct Case {
    std::string name;
    platform::DefaultTrustStore store;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"bundle and directory",
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs", false, {}},
       "the system trust store (/etc/ssl/certs/ca-certificates.crt)"},
      {"directory only",
       {"", "/etc/ssl/certs", false, {}},
       "the system trust store (/etc/ssl/certs)"},
      {"the operating system's store", {"", "", true, {}}, "the system trust store"},
      {"nothing anywhere",
       {"",
        "",
        false,
        {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/cert.pem", "/etc/ssl/certs"}},
       "none found (looked for /etc/ssl/certs/ca-certificates.crt, /etc/ssl/cert.pem, "
       "/etc/ssl/certs)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trustStoreText(c.store), c.want);
  }
}

}  // namespace
}  // namespace vexactl

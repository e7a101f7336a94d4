// The trust store every handle gets: the library's, each half replaced by SSL_CERT_FILE or
// SSL_CERT_DIR when that one is set.
#include "platform/net/curl_options.h"

#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <optional>

namespace vexactl::platform {
namespace {

TEST(CurlOptions, EnvironmentTrustReplacesEachHalfOnItsOwn) {
  auto lib = curlLib();
  ASSERT_TRUE(lib) << lib.error().message();
  const auto [libFile, libDir] = libraryTrustStore(**lib);
  struct Case {
    const char* name;
    std::optional<std::string> file;  // SSL_CERT_FILE; nothing = unset
    std::optional<std::string> dir;   // SSL_CERT_DIR
    std::string wantFile;
    std::string wantDir;
  };
  const std::vector<Case> cases = {
      {"neither", std::nullopt, std::nullopt, libFile, libDir},
      {"file only", "/ca/private.pem", std::nullopt, "/ca/private.pem", libDir},
      {"directory only", std::nullopt, "/ca/hashed", libFile, "/ca/hashed"},
      {"both", "/ca/private.pem", "/ca/hashed", "/ca/private.pem", "/ca/hashed"},
      {"empty values count as unset", "", "", libFile, libDir},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedEnv env({{"SSL_CERT_FILE", c.file}, {"SSL_CERT_DIR", c.dir}});
    CurlTrust trust = environmentTrust(**lib);
    EXPECT_EQ(trust.caFile, c.wantFile);
    EXPECT_EQ(trust.caDir, c.wantDir);
    EXPECT_TRUE(trust.verify);
  }
}

}  // namespace
}  // namespace vexactl::platform

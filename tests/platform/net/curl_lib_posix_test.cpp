// Binding the HTTP library at run time: a missing library is an error value, the real one binds.
#include "platform/net/curl_lib.h"

#include <gtest/gtest.h>

namespace vexactl::platform {
namespace {

TEST(CurlLib, MissingLibraryIsAClearErrorAndTheRealOneBinds) {
  auto missing = bindCurlLib("libvexactl-no-such-library.so.0");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with(
      "cannot load the HTTP library libvexactl-no-such-library.so.0: "))
      << missing.error().message();

  auto lib = curlLib();
  ASSERT_TRUE(lib) << lib.error().message();
  EXPECT_EQ(*lib, &boundCurlLib());
  CURL* easy = (*lib)->easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ((*lib)->easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);
  (*lib)->easy_cleanup(easy);
}

}  // namespace
}  // namespace vexactl::platform

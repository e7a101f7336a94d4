// Test support: the HTTP client for tests whose code must send no request at all, such as
// building the command tree or a streamer that is never started.
#pragma once

#include "platform/net/http.h"

#include <gtest/gtest.h>

namespace vexactl {

// A client that fails the test on any request and answers it with an error.
class NoNetwork : public platform::httpDoer {
 public:
  platform::Result<platform::HttpResponse> Do(const platform::HttpRequest& req) override {
    ADD_FAILURE() << "unexpected request to " << req.url;
    return platform::fail(platform::Error("no network in this test"));
  }
};

// One `NoNetwork` for the whole test binary: commands may keep their client for the life of
// their tree, so it outlives every test.
inline NoNetwork& noNetwork() {
  static NoNetwork client;
  return client;
}

}  // namespace vexactl

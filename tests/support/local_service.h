// Test support: the in-process stand-in service on a free loopback port, as an RAII holder
// and as a GoogleTest fixture, plus the environment that points vexactl at it.
#pragma once

#include "tools/local-service/service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace vexactl {

// The token the stand-in accepts in tests; long enough to be redacted in error texts.
inline constexpr const char* kTestToken = "test-token-0123456789";

// Starts a `vexalocal::Service` on a free port for its lifetime (a start failure fails the
// test); stops it on destruction.
class LocalService {
 public:
  LocalService() { start(); }
  // A stand-in that keeps idle kept-alive connections open for `keepAlive`.
  explicit LocalService(std::chrono::seconds keepAlive) {
    service_.setKeepAliveTimeout(keepAlive);
    start();
  }
  ~LocalService() { service_.stop(); }
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  vexalocal::Service& operator*() { return service_; }
  vexalocal::Service* operator->() { return &service_; }

  // Environment for `runVexactl` that points vexactl at this service with `kTestToken`,
  // `extra` on top.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> e = {{"VEXA_API_BASE", service_.baseURL()},
                                            {"VEXA_TOKEN", kTestToken}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // `env(extra)` in space 12 unless `extra` names another: a job of one project's space.
  std::map<std::string, std::string> spaceEnv(
      const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> e = {{"VEXA_SPACE_ID", "12"}};
    for (const auto& [k, v] : extra) e[k] = v;
    return env(e);
  }

 private:
  void start() {
    int port = service_.start(0);
    EXPECT_GT(port, 0) << "the stand-in service could not bind a port";
  }
  vexalocal::Service service_;
};

// Fixture: `service` runs on a free port during each test.
class LocalServiceTest : public ::testing::Test {
 protected:
  LocalService service;
};

}  // namespace vexactl

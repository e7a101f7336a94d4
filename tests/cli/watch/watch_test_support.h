// Shared by the watch tests: a results directory in a scratch folder, the in-process stand-in
// service, and a streamer made the way `watch` makes it, with its progress lines captured.
#pragma once

#include "cli/watch/result_streamer.h"
#include "cli/watch/watch_options.h"
#include "cli/watch/watch_run.h"
#include "platform/net/http.h"
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>

namespace vexactl::testing_watch {

inline constexpr const char* kItemPath = "/api/autotests/allure-report-item";

// A result file's content with `uuid` and the given extra members (a JSON object's inside).
inline std::string resultJSON(const std::string& uuid, const std::string& extra = "") {
  std::string body = R"({"uuid":")" + uuid + R"(","name":"test )" + uuid + R"(","status":"passed")";
  if (!extra.empty()) body += "," + extra;
  return body + "}";
}

// The stand-in, an HTTP client that no proxy variable of the environment reaches, and the
// options of a watch against the stand-in for pipeline p-1 in space 7.
class WatchServiceTest : public LocalServiceTest {
 protected:
  watchOptions options() {
    watchOptions o;
    o.conn.base = service->baseURL();
    o.conn.token = kTestToken;
    o.conn.spaceID = "7";
    o.conn.pipelineID = "p-1";
    return o;
  }

  testing::ScopedEnv env_{testing::noProxyVariables()};
  std::unique_ptr<platform::httpDoer> client = platform::newHttpClient();
  ScratchDir dir;
  std::ostringstream diag;  // the lines the code under test prints
};

class StreamerTest : public LocalServiceTest {
 protected:
  void SetUp() override { remake(); }

  // A fresh streamer over `dir` ("results" in the scratch folder) with `fixtureWait` seconds.
  void remake(int fixtureWaitSeconds = 0, bool isNewRun = true) {
    opts = watchOptions{};
    opts.conn.base = service->baseURL();
    opts.conn.token = kTestToken;
    opts.conn.pipelineID = "pipe-7";
    opts.conn.system = "ci.example";
    opts.resultsPath = scratch.file("results");
    opts.fixtureWait = fixtureWaitSeconds;
    out.str("");
    auto made = newResultStreamer(*client, watchRun{"run-1", isNewRun, "", {}, {}}, out, opts);
    ASSERT_TRUE(made) << made.error().message();
    // The same streamer on the test's clock.
    streamerSetup setup = (*made)->setup();
    setup.time = time;
    streamer = std::make_unique<resultStreamer>(std::move(setup));
  }

  // Writes `content` to results/`name`; returns the full path.
  std::string put(const std::string& name, const std::string& content) {
    return scratch.write("results/" + name, content);
  }

  // Every delivery the stand-in accepted for run-1, in order.
  nlohmann::json delivered() {
    std::lock_guard lock(service->mutex());
    return service->state("streaming")["runs"]
        .value("run-1", nlohmann::json::object())
        .value("results", nlohmann::json::array());
  }

  std::vector<vexalocal::RecordedRequest> itemRequests() { return service->requestsFor(kItemPath); }

  ScratchDir scratch;
  // The streamers' clock: the steady one unless a test sets its own before `SetUp`.
  platform::TimeSource* time = &platform::steadyTime();
  std::unique_ptr<platform::httpDoer> client = platform::newHttpClient();
  watchOptions opts;
  std::ostringstream out;
  std::unique_ptr<resultStreamer> streamer;
};

}  // namespace vexactl::testing_watch

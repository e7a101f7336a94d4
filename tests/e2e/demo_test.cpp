// The demo's live-streaming step as scripts/demo runs it, with the program's defaults: the
// replayed suite lasts long enough that results reach the service, with their fixtures, while
// it still runs. A
// result is reported as streamed only once the service took it, and the suite's output shares
// the pipe with vexactl's, so the order of the lines shows what arrived before the suite ended.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"

#include <gtest/gtest.h>

#include <string>

namespace vexactl {
namespace {

TEST(DemoE2E, ResultsReachTheServiceWhileTheTestsStillRun) {
  LocalService service;
  ScratchDir project;
  const std::string replay = std::string(VEXACTL_SOURCE_DIR) + "/examples/watch/replay-allure.sh";
  auto r = runVexactl({"watch", "--pipeline-id", "watch-demo", "--", "sh", replay},
                      service.env({{"VEXA_SPACE_ID", "1"}}), std::nullopt, project.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto suiteEnd = r.out.find("all tests passed\n");
  ASSERT_NE(suiteEnd, std::string::npos) << r.out;
  const auto firstStreamed = r.out.find("vexactl: streamed ");
  ASSERT_NE(firstStreamed, std::string::npos) << r.out;
  EXPECT_LT(firstStreamed, suiteEnd) << "no result arrived before the tests ended:\n" << r.out;
  EXPECT_EQ(service->requestsFor("/api/autotests/allure-report-item").size(), 5u);
  // The replay's containers come soon enough that the early results carry their fixtures.
  EXPECT_EQ(r.err.find("appeared after their results were streamed"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vexactl

// The JUnit fallback against the in-process stand-in: which reports go, in which order and in
// which form, the runs that never get them, and the first failure ending the fallback.
#include "cli/watch/junit_fallback.h"

#include "platform/concurrency/context.h"
#include "tests/cli/watch/watch_test_support.h"

#include <gtest/gtest.h>

namespace vexactl {
namespace {

using platform::Context;

// Drives `streamJUnitFallback` against an in-process service and checks both what it prints and
// what the service received. The fixture points the options at that service and at a scratch
// directory; each test writes report files, adjusts `opts` and calls `fallback`. The service keeps
// its recorded requests across calls within a test, while the two output streams are cleared each
// time.
const char* kReport = "<testsuite><testcase name=\"a\"/></testsuite>";
constexpr const char* kJUnitPath = "/api/autotests/junit-report-item";

class JUnitFallback : public LocalServiceTest {
 protected:
  // Reads `service` during construction, so the base fixture must have it running by the end of
  // its own constructor, not in `SetUp`.
  JUnitFallback() {
    opts.conn.base = service->baseURL();
    opts.conn.token = kTestToken;
    opts.conn.pipelineID = "p-1";
    opts.conn.system = "sys";
    opts.resultsDir = scratch.path();
  }
  // Clears the text of both streams so that a test can call this several times and see just the
  // last call's output. Changes to `opts` carry over from one call to the next.
  Result<void> fallback(const watchRun& run) {
    out.str("");
    err.str("");
    return streamJUnitFallback(Context::background(), *client, run, opts, out, err);
  }
  ScratchDir scratch;
  std::unique_ptr<platform::httpDoer> client = platform::newHttpClient();
  watchOptions opts;
  std::ostringstream out, err;
};

// File b is written before a, yet a is sent first, so the order comes from the names. Leading
// whitespace before the XML is accepted, while a blank file and plain text are skipped with a
// message and do not fail the run. The valid report in the second directory is not sent, which
// keeps the count at 2.
TEST_F(JUnitFallback, SendsEachAcceptableReportOfTheFirstDirectory) {
  scratch.write("target/surefire-reports/TEST-b.xml", kReport);
  scratch.write("target/surefire-reports/TEST-a.xml", std::string("  \n") + kReport);
  scratch.write("target/surefire-reports/empty.xml", " \n");
  scratch.write("target/surefire-reports/text.xml", "not xml");
  scratch.write("surefire-reports/TEST-other.xml", kReport);

  ASSERT_TRUE(fallback({"run-9", true, "", {}, {}}));
  EXPECT_EQ(out.str(), "vexactl: sent 2 JUnit report(s) to run run-9\n");
  EXPECT_EQ(err.str(), "vexactl: skipping empty or invalid XML: " +
                           scratch.file("target/surefire-reports/empty.xml") +
                           "\nvexactl: skipping empty or invalid XML: " +
                           scratch.file("target/surefire-reports/text.xml") + "\n");
  auto reqs = service->requestsFor(kJUnitPath);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].form[0].name, "file");
  EXPECT_EQ(reqs[0].form[0].filename, "TEST-a.xml");
  EXPECT_EQ(reqs[0].form[0].contentType, "application/octet-stream");
  EXPECT_EQ(reqs[1].part("file")->filename, "TEST-b.xml");
  const std::map<std::string, std::string> fields = {{"token", kTestToken},
                                                     {"runId", "run-9"},
                                                     {"pipelineId", "p-1"},
                                                     {"system", "sys"},
                                                     {"isNewRun", "true"}};
  for (const auto& [name, value] : fields) {
    ASSERT_NE(reqs[0].part(name), nullptr) << name;
    EXPECT_EQ(reqs[0].part(name)->content, value);
  }
  // The file plus the five fields above, so nothing further is sent.
  EXPECT_EQ(reqs[0].form.size(), 6u);
}

TEST_F(JUnitFallback, NothingForAllureOnlyOrARunThatIsNotNew) {
  // A valid report is in place, so the first two refusals can come only from the report type and
  // from the run's new flag.
  scratch.write("target/surefire-reports/TEST-a.xml", kReport);
  opts.reportType = "allure";
  auto allureOnly = fallback({"run-1", true, "", {}, {}});
  ASSERT_FALSE(allureOnly);
  EXPECT_TRUE(allureOnly.error().is(errNoResultsFound()));
  opts.reportType = "junit";
  auto shared = fallback({"run-1", false, "", {}, {}});
  ASSERT_FALSE(shared);
  EXPECT_TRUE(shared.error().is(errNoResultsFound()));
  EXPECT_TRUE(service->requestsFor(kJUnitPath).empty());

  // A results directory that does not exist gives the same "no results" error, not a file system
  // one.
  opts.resultsDir = scratch.file("nothing-here");
  auto none = fallback({"run-1", true, "", {}, {}});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(errNoResultsFound()));
}

TEST_F(JUnitFallback, FirstRefusedReportEndsIt) {
  for (const char* n : {"TEST-1.xml", "TEST-2.xml", "TEST-3.xml"}) {
    scratch.write(std::string("surefire-reports/") + n, kReport);
  }
  opts.resultsPath = scratch.file("surefire-reports");
  // The first request passes untouched, the second is refused.
  service->addFault({.path = kJUnitPath, .count = 1});
  // Faults are used up in the order added, one request each. A third request would meet no fault
  // and succeed, so the count of 2 below proves that it was never made.
  service->addFault({.path = kJUnitPath, .count = 1, .status = 400, .body = "bad report"});
  auto r = fallback({"run-2", true, "", {}, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "junit-report-item TEST-2.xml: HTTP 400: bad report");
  EXPECT_EQ(service->requestsFor(kJUnitPath).size(), 2u);
  // The summary line is printed only on full success, even though one report did get through.
  EXPECT_EQ(out.str(), "");
  // The service's state is shared with the side that handles requests, so it is read under the
  // service's own mutex.
  std::lock_guard lock(service->mutex());
  // The first report stays recorded with the run: a later refusal does not undo what was already
  // accepted.
  EXPECT_EQ(service->state("streaming")["runs"]["run-2"]["junit"].size(), 1u);
}

}  // namespace
}  // namespace vexactl

// The stand-in's report endpoints: forms it accepts and refuses, the counts it files per
// pipeline, and the legacy endpoint's echo of what it received.
#include "platform/formats/zip.h"
#include "tests/support/local_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace vexactl {
namespace {

// `out` and `zw` both work on `buf`, so the archive grows in memory. `close` must come before the
// return, because a zip ends with the directory that lists its entries. The checks are EXPECT
// because ASSERT returns void and does not compile in a function that returns a value.
std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string buf;
  platform::StringWriter out(&buf);
  platform::ZipWriter zw(&buf, &out);
  for (const auto& [name, content] : files) {
    EXPECT_TRUE(zw.addDeflated({name, 0644, 0}, platform::deflateRaw(content)));
  }
  EXPECT_TRUE(zw.close());
  return buf;
}

TEST_F(LocalServiceTest, ReportEndpointChecksCountsAndFiles) {
  // Gives one of each result: "a" passes, "b" counts as failed through its <error/>, and "c" is
  // skipped. The test case in other.txt must not be counted, or passed would be 2.
  const std::string junit =
      archiveOf({{"TEST-a.xml",
                  "<testsuite><testcase name=\"a\"/><testcase name=\"b\"><error/></testcase>"
                  "<testcase name=\"c\"><skipped/></testcase></testsuite>"},
                 {"other.txt", "<testcase name=\"not counted\"/>"}});
  // Only the "-result.json" files count. The container also says "failed" and would raise that
  // number to 2 if it were read.
  const std::string allure = archiveOf({{"x-result.json", R"({"status":"passed"})"},
                                        {"y-result.json", R"({"status":"failed"})"},
                                        {"z-container.json", R"({"status":"failed"})"}});
  struct Case {
    std::string label;
    std::string archive;
    std::map<std::string, std::string> fields;
    int status;
    std::string answer;  // members checked in the JSON answer
  };
  const std::map<std::string, std::string> base = {
      {"schemaVersion", "2"}, {"token", kTestToken}, {"spaceId", "3"}, {"pipelineId", "p1"}};
  // Works on a copy of `base`, adding new fields and overwriting those already there, so each
  // refused case differs from a good form in a single field.
  auto with = [&](std::map<std::string, std::string> extra) {
    auto f = base;
    for (auto& [k, v] : extra) f[k] = v;
    return f;
  };
  // The order matters: run ids go up with each accepted upload, so the junit case must come before
  // the allure one.
  const std::vector<Case> cases = {
      {"junit", junit, with({{"type", "junit"}}), 200,
       R"({"failed":1,"passed":1,"runId":1001,"skipped":1})"},
      {"allure", allure, with({{"type", "allure"}}), 200,
       R"({"failed":1,"passed":1,"runId":1002,"skipped":0})"},
      {"not a zip", "plain text", with({{"type", "junit"}}), 400, ""},
      {"no token", junit, with({{"type", "junit"}, {"token", ""}}), 401, ""},
      {"unknown type", junit, with({{"type", "zip"}}), 400, ""},
      {"bad space", junit, with({{"type", "junit"}, {"spaceId", "0"}}), 400, ""},
  };
  httplib::Client c("127.0.0.1", service->port());
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.label);
    httplib::MultipartFormDataItems items = {
        {"file", cs.archive, "report.zip", "application/octet-stream"}};
    for (const auto& [k, v] : cs.fields) items.push_back({k, v, "", ""});
    auto r = c.Post("/api/autotests/report", items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, cs.status) << r->body;
    // Both sides are parsed, so key order and the trailing newline play no part.
    if (!cs.answer.empty()) {
      EXPECT_EQ(nlohmann::json::parse(r->body), nlohmann::json::parse(cs.answer));
    }
  }
  // The quality gate's tally of p1 holds each result by its status.
  auto gate = c.Get("/_local/gate");
  ASSERT_TRUE(gate);
  // The two accepted uploads add up: each brought one passed and one failed, and only the junit
  // one had a skipped test.
  EXPECT_EQ(nlohmann::json::parse(gate->body)["pipelines"]["p1"],
            (nlohmann::json{{"passed", 2}, {"failed", 2}, {"skipped", 1}}));
  // Direct access to the state needs the service's mutex. It is taken after the last request,
  // because a handler that locks the same mutex, as those from `addStateControl` do, would wait
  // for this thread while this thread waited for its answer.
  std::lock_guard lock(service->mutex());
  // Both accepted uploads went to pipeline p1; refused ones left no trace.
  EXPECT_EQ(service->state("results")["p1"], (nlohmann::json{{"passed", 2}, {"failed", 2}}));
  EXPECT_EQ(service->state("reports").size(), 2u);
}

TEST_F(LocalServiceTest, LegacyReportEndpointEchoesTheUpload) {
  httplib::Client c("127.0.0.1", service->port());
  // The content is no archive, yet it is accepted: this endpoint reports the size, five bytes
  // here, and does not count results.
  httplib::MultipartFormDataItems ok = {{"file", "12345", "r.json", "application/octet-stream"},
                                        {"type", "allure", "", ""},
                                        {"token", kTestToken, "", ""},
                                        {"spaceId", "4", "", ""}};
  auto r = c.Post("/legacy/report", ok);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(
      nlohmann::json::parse(r->body),
      (nlohmann::json{{"status", "ok"}, {"file", "r.json"}, {"size", 5}, {"type", "allure"}}));
  // This relies on spaceId being the last item, so a new field must go before it.
  ok.pop_back();  // no spaceId
  auto refused = c.Post("/legacy/report", ok);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(service->requestsFor("/legacy/report").size(), 2u);
}

}  // namespace
}  // namespace vexactl

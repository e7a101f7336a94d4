// What the stand-in's endpoints share: the JSON answer, the id check, and the control form of
// a scripted answer that the gate and the test plan both read.
#include "tools/local-service/endpoints.h"

#include <gtest/gtest.h>

namespace vexalocal {
namespace {

using nlohmann::json;

// The lone byte 0xff is not valid UTF-8, so it comes out as U+FFFD, the bytes EF BF BD, where
// nlohmann's default dump would throw. Members come out sorted by key, because nlohmann::json
// keeps objects in an ordered map.
TEST(StandInAnswer, CompactJSONWithItsEndAndBadBytesReplaced) {
  httplib::Response res;
  answerJSON(res, 422, {{"error", "bad \xff byte"}, {"n", 1}});
  EXPECT_EQ(res.status, 422);
  EXPECT_EQ(res.body, "{\"error\":\"bad \xef\xbf\xbd byte\",\"n\":1}\n");
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/json");
  // An empty `end` leaves out the newline, and the new body replaces the earlier one instead of
  // being added to it.
  answerJSON(res, 200, json::array(), "");
  EXPECT_EQ(res.body, "[]");
}

TEST(StandInAnswer, PositiveInteger) {
  struct Case {
    std::string text;
    bool want;
  };
  // The limit is on length, not value: eighteen nines pass, while the 19-character power of ten is
  // refused before it is converted. "000" has only digits but is refused as zero.
  const std::vector<Case> cases = {
      {"1", true},
      {"007", true},
      {"999999999999999999", true},
      {"", false},
      {"0", false},
      {"000", false},
      {"1000000000000000000", false},
      {"-1", false},
      {"+1", false},
      {"1a", false},
      {" 1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(positiveInteger(c.text), c.want);
  }
}

TEST(StandInAnswer, ScriptedAnswerFromItsControlForm) {
  struct Case {
    const char* name;
    json form;
    std::string wantError;  // "" = accepted
    ScriptedAnswer want;
  };
  const std::vector<Case> cases = {
      {"defaults", json::object(), "", {200, "", "application/json"}},
      {"text body as it stands",
       {{"status", 502}, {"body", "<html>"}, {"contentType", "text/html"}},
       "",
       {502, "<html>", "text/html"}},
      {"JSON body as JSON", {{"body", {{"a", 1}}}}, "", {200, R"({"a":1})", "application/json"}},
      {"not an object", json::array(), "each answer must be an object", {}},
      {"status below 100", {{"status", 99}}, "answer status must be an HTTP status code", {}},
      {"status above 599", {{"status", 600}}, "answer status must be an HTTP status code", {}},
      {"status as text", {{"status", "200"}}, "answer status must be an HTTP status code", {}},
      {"content type not text", {{"contentType", 1}}, "answer contentType must be a string", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto got = scriptedAnswerFromJSON(c.form, error);
    // `error` is written only on refusal, so this one comparison covers accepted forms too.
    // Refused rows stop below, since `got` is then empty and must not be dereferenced.
    EXPECT_EQ(error, c.wantError);
    ASSERT_EQ(got.has_value(), c.wantError.empty());
    if (!got) continue;
    EXPECT_EQ(got->status, c.want.status);
    EXPECT_EQ(got->body, c.want.body);
    EXPECT_EQ(got->contentType, c.want.contentType);
  }
}

}  // namespace
}  // namespace vexalocal

// Unit tests of the quality gate: verdict decoding and validation, value and verdict text,
// the query URL, and the query loop against the in-process stand-in service.
#include "cli/gate/gate.h"

#include "platform/net/http.h"
#include "tests/support/local_service.h"
#include "tools/local-service/gate_endpoints.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using platform::Json;

// Each row feeds one body through parseGateVerdict. The rows also pin the order of the checks:
// member types come first, then trailing data, then the presence of blocking, and last whether the
// status is known. So {"status":"weird"} is reported for its missing blocking and not for its
// status.
TEST(GateVerdict, ParseAndValidate) {
  struct Case {
    std::string name;
    std::string body;
    std::string wantErr;  // exact message; empty: success
    // Compared when wantErr is empty, for messages whose tail is not pinned here. The default
    // values let an exact-error row stop after three members, while a prefix row has to pass ""
    // for wantErr first.
    std::string wantErrPrefix = "";
    std::string wantStatus = "";
    bool wantBlocking = false;
  };
  // Member names match in any case, but status values do not: "STATUS" is accepted as a name while
  // "PASSED" is rejected as a value. A null document acts like an object without members, so it
  // fails on blocking, whereas an array or a string fails on its type.
  const std::vector<Case> cases = {
      {"minimal passed", R"({"status":"passed","blocking":false})", "", "", "passed", false},
      {"trailing white space", "{\"status\":\"failed\",\"blocking\":true} \n\r\t\n", "", "",
       "failed", true},
      {"all known statuses: missing_data", R"({"status":"missing_data","blocking":true})", "", "",
       "missing_data", true},
      {"not_configured", R"({"status":"not_configured","blocking":false})", "", "",
       "not_configured", false},
      {"pending", R"({"status":"pending","blocking":false})", "", "", "pending", false},
      {"members matched without regard to case", R"({"STATUS":"failed","Blocking":true})", "", "",
       "failed", true},
      {"exact member name beats a case-insensitive one",
       R"({"Status":"bogus","status":"passed","blocking":false})", "", "", "passed", false},
      {"unknown members ignored", R"({"status":"passed","blocking":false,"extra":[1,{}]})", "", "",
       "passed", false},
      {"second object is trailing data",
       R"({"status":"passed","blocking":false} {"status":"failed","blocking":true})",
       "invalid JSON verdict: trailing data"},
      {"trailing garbage", R"({"status":"passed","blocking":false}x)",
       "invalid JSON verdict: trailing data"},
      {"a type error in the first value comes before trailing data",
       R"({"status":5,"blocking":false} {})",
       "invalid JSON verdict: status must be a string, got a number"},
      {"blocking null", R"({"status":"passed","blocking":null})",
       "verdict does not contain boolean field blocking"},
      {"blocking absent", R"({"status":"passed"})",
       "verdict does not contain boolean field blocking"},
      {"neither blocking nor a known status fails on blocking", R"({"status":"weird"})",
       "verdict does not contain boolean field blocking"},
      {"null document", "null", "verdict does not contain boolean field blocking"},
      {"known status in capitals", R"({"status":"PASSED","blocking":false})",
       R"(unknown quality gate status "PASSED")"},
      {"status quoted with escapes", R"({"status":"pa\"ss\ned","blocking":false})",
       R"(unknown quality gate status "pa\"ss\ned")"},
      {"status absent", R"({"blocking":false})", R"(unknown quality gate status "")"},
      {"blocking as a string", R"({"status":"passed","blocking":"false"})",
       "invalid JSON verdict: blocking must be a boolean, got a string"},
      {"criteria as an object", R"({"status":"failed","blocking":true,"violated_criteria":{}})",
       "invalid JSON verdict: violated_criteria must be an array, got an object"},
      {"criterion element as a number",
       R"({"status":"failed","blocking":true,"violatedCriteria":[{},3]})",
       "invalid JSON verdict: violatedCriteria[1] must be an object, got a number"},
      {"criterion name as a number",
       R"({"status":"failed","blocking":true,"violated_criteria":[{"criterion":7}]})",
       "invalid JSON verdict: violated_criteria[0].criterion must be a string, got a number"},
      {"version as a number", R"({"status":"passed","blocking":false,"version":2})",
       "invalid JSON verdict: version must be a string, got a number"},
      {"document is an array", R"([{"status":"passed","blocking":false}])",
       "invalid JSON verdict: verdict must be an object, got an array"},
      {"document is a string", R"("passed")",
       "invalid JSON verdict: verdict must be an object, got a string"},
      {"metrics as a non-empty list",
       R"({"status":"passed","blocking":false,"evaluated_metrics":[1]})",
       "invalid JSON verdict: evaluated_metrics must be an object, got a non-empty array"},
      {"camel-case metrics as a non-empty list name the snake-case key",
       R"({"status":"passed","blocking":false,"evaluatedMetrics":[{}]})",
       "invalid JSON verdict: evaluated_metrics must be an object, got a non-empty array"},
      {"metrics as a string", R"({"status":"passed","blocking":false,"evaluated_metrics":"x"})",
       "invalid JSON verdict: evaluated_metrics must be an object, got a string"},
      {"empty body", "", "", "invalid JSON verdict: the service's answer was empty where JSON was expected; check the base URL"},
      {"white space only", " \n ", "", "invalid JSON verdict: the service's answer was empty where JSON was expected; check the base URL"},
      {"unterminated object", R"({"status":"passed","blocking":false)", "",
       "invalid JSON verdict: "},
      {"unterminated string", R"({"status":"pass)", "", "invalid JSON verdict: "},
      {"malformed member", R"({"status":,"blocking":false})", "", "invalid JSON verdict: "},
      {"proxy error page", "<html><body><h1>502 Bad Gateway</h1></body></html>\n", "",
       "invalid JSON verdict: the answer begins with \"<\" and looks like an HTML page, not JSON"},
      {"number out of range",
       R"({"status":"passed","blocking":false,"evaluated_metrics":{"x":1e400}})", "",
       "invalid JSON verdict: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parseGateVerdict(c.body);
    // A row without either error text is a success row, so an error row must fill in one of the
    // two or it will be checked as a success.
    if (c.wantErr.empty() && c.wantErrPrefix.empty()) {
      ASSERT_TRUE(v.has_value()) << v.error().message();
      EXPECT_EQ(v->Status, c.wantStatus);
      // Blocking is an optional, and reading an empty one is undefined, so this has to be an
      // ASSERT. It leaves the whole test function, which means later rows do not run after a
      // failure here.
      ASSERT_TRUE(v->Blocking.has_value());
      EXPECT_EQ(*v->Blocking, c.wantBlocking);
      continue;
    }
    ASSERT_FALSE(v.has_value());
    if (!c.wantErr.empty()) {
      EXPECT_EQ(v.error().message(), c.wantErr);
    } else {
      EXPECT_TRUE(v.error().message().starts_with(c.wantErrPrefix)) << v.error().message();
      // The bare prefix "invalid JSON verdict: " would satisfy starts_with by itself, so the
      // message must also be longer than the prefix to show that a reason follows.
      EXPECT_GT(v.error().message().size(), c.wantErrPrefix.size()) << "no reason given";
    }
  }
}

// Both lists may arrive under a snake-case or a camel-case name. A snake-case member with content
// wins; an empty one gives way to its camel-case twin. The two are not merged: with "a" under
// violated_criteria and "b" under violatedCriteria, the result is just "a".
TEST(GateVerdict, CamelCaseFallbacks) {
  struct Case {
    std::string name;
    std::string members;
    std::vector<std::string> wantCriteria;
    std::vector<std::string> wantMetrics;  // names in order
    // Kept apart from wantMetrics because an empty name list alone could not tell an absent map
    // from a present but empty one.
    bool wantMetricsMap;                   // a map (possibly empty) is present
  };
  // The camel-case map is sent as y, x and expected as x, y: metric names come out sorted, not in
  // the order received. Criteria keep their order, as "b", "c" shows.
  const std::vector<Case> cases = {
      {"snake-case only",
       R"("violated_criteria":[{"criterion":"a"}],"evaluated_metrics":{"m":1})",
       {"a"},
       {"m"},
       true},
      {"empty snake-case list falls back to camel case",
       R"("violated_criteria":[],"violatedCriteria":[{"criterion":"b"},{"criterion":"c"}])",
       {"b", "c"},
       {},
       false},
      {"non-empty snake-case list wins",
       R"("violated_criteria":[{"criterion":"a"}],"violatedCriteria":[{"criterion":"b"}])",
       {"a"},
       {},
       false},
      {"empty metrics list falls back to the camel-case map",
       R"("evaluated_metrics":[],"evaluatedMetrics":{"y":2,"x":1})",
       {},
       {"x", "y"},
       true},
      {"empty metrics object falls back too",
       R"("evaluated_metrics":{},"evaluatedMetrics":{"z":true})",
       {},
       {"z"},
       true},
      {"non-empty snake-case metrics win",
       R"("evaluated_metrics":{"a":1},"evaluatedMetrics":{"b":2})",
       {},
       {"a"},
       true},
      {"null members leave nothing",
       R"("violated_criteria":null,"evaluated_metrics":null)",
       {},
       {},
       false},
      {"empty metrics without a fallback leave nothing",
       R"("evaluated_metrics":[])",
       {},
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The members text is spliced into an object that already holds a valid status and blocking,
    // so a row can fail on nothing but its own members. It must be non-empty, since a comma
    // precedes it.
    auto v = parseGateVerdict(R"({"status":"failed","blocking":true,)" + c.members + "}");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    std::vector<std::string> criteria;
    for (const auto& cr : v->ViolatedCriteria) criteria.push_back(cr.Criterion);
    EXPECT_EQ(criteria, c.wantCriteria);
    EXPECT_EQ(v->EvaluatedMetrics.values.has_value(), c.wantMetricsMap);
    std::vector<std::string> metrics;
    // Without a map the name list stays empty, which is what the rows with wantMetricsMap false
    // expect.
    if (v->EvaluatedMetrics.values) {
      for (const auto& [name, value] : *v->EvaluatedMetrics.values) metrics.push_back(name);
    }
    EXPECT_EQ(metrics, c.wantMetrics);
  }
}

// Calls the metrics decoder directly, below parseGateVerdict. Its messages therefore lack the
// "invalid JSON verdict: " lead that the same errors carry in the whole-verdict test.
TEST(GateVerdict, MetricsDecoding) {
  struct Case {
    std::string json;
    bool wantMap;
    size_t wantEntries;
    std::string wantErr;
  };
  // An empty array counts as an empty map here, while an array with elements is an error. The
  // decoder by itself leaves a map present for "[]", yet a whole verdict with an empty list and no
  // fallback ends up without one, as the fallback test shows.
  const std::vector<Case> cases = {
      {"null", false, 0, ""},
      {"[]", true, 0, ""},
      {"{}", true, 0, ""},
      {R"({"a":1,"b":[2],"c":null})", true, 3, ""},
      {"[{}]", false, 0, "evaluated_metrics must be an object, got a non-empty array"},
      {"5", false, 0, "evaluated_metrics must be an object, got a number"},
      {R"("x")", false, 0, "evaluated_metrics must be an object, got a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The map is filled in before decoding so that the null row proves something: a decoder that
    // merely skipped null would leave the empty map in place, and the row wants none.
    gateMetrics m;
    m.values.emplace();  // decoding replaces what was there
    auto r = m.UnmarshalJSON(Json::parse(c.json));
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.wantErr);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(m.values.has_value(), c.wantMap);
    // The null row has no map to measure, so its wantEntries of 0 is not compared.
    if (m.values) {
      EXPECT_EQ(m.values->size(), c.wantEntries);
    }
  }
}

// Expected and Actual hold JSON values of any kind instead of text, so a number, a fraction and a
// mixed array all survive decoding. Turning them into text is left to formatVal.
TEST(GateVerdict, CriterionValuesKeptAsJSON) {
  auto v = parseGateVerdict(R"({"status":"failed","blocking":true,"violated_criteria":[
      {"criterion":"pass_rate","expected":80,"actual":72.5},
      {"criterion":"flaky","actual":[1,"x"]},
      null]})");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  // Stops the test before the indexing below, because reading past the end of a vector is
  // undefined.
  ASSERT_EQ(v->ViolatedCriteria.size(), 3u);
  EXPECT_EQ(v->ViolatedCriteria[0].Expected, Json(80));
  EXPECT_EQ(v->ViolatedCriteria[0].Actual, Json(72.5));
  // A member that was not sent reads as null, the same as an explicit null; formatVal prints both
  // as "-".
  EXPECT_TRUE(v->ViolatedCriteria[1].Expected.is_null());
  EXPECT_EQ(v->ViolatedCriteria[1].Actual, Json::parse(R"([1,"x"])"));
  // A null element is an empty criterion, not an error.
  EXPECT_EQ(v->ViolatedCriteria[2].Criterion, "");
}

// Null has two spellings: "-" when it is the whole value and "<nil>" inside an array or object.
// Strings are printed without quotes at every depth, so the text is for reading and cannot be
// parsed back: ["x y"] and ["x","y"] would look alike.
TEST(GateFormat, FormatVal) {
  struct Case {
    std::string json;  // empty: a default (null) value, as for an absent member
    std::string want;
  };
  // Numbers switch to exponent form by size: 123456 stays plain and 1000000 becomes 1e+06; 0.0001
  // stays plain and 0.00001 becomes 1e-05. Integers go through a double, so 18446744073709551615
  // rounds to 1.8446744073709552e+19. Object keys are sorted by byte, which puts "B" before "a".
  const std::vector<Case> cases = {
      {"", "-"},
      {"null", "-"},
      {R"("abc def")", "abc def"},
      {R"("")", ""},
      {"85.5", "85.5"},
      {"123456", "123456"},
      {"1000000", "1e+06"},
      {"1234567", "1.234567e+06"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"-2.5", "-2.5"},
      {"0", "0"},
      {"1e21", "1e+21"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {"true", "true"},
      {"false", "false"},
      {"[1,2.5]", "[1 2.5]"},
      {"[]", "[]"},
      {R"({"b":true,"a":null})", "map[a:<nil> b:true]"},
      {"{}", "map[]"},
      {R"([null,"x y",[1000000],{"k":"v"}])", "[<nil> x y [1e+06] map[k:v]]"},
      {R"({"b":[false],"B":{"c":0.5},"a":"s"})", "map[B:map[c:0.5] a:s b:[false]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Empty text is not valid JSON, so that row builds a default value instead of parsing.
    Json v = c.json.empty() ? Json() : Json::parse(c.json);
    EXPECT_EQ(formatVal(v), c.want);
  }
}

// Each body is decoded first and then rendered, so the expected text depends on the fallback rules
// too: the last row supplies its criteria under the camel-case name.
TEST(GateFormat, RenderGate) {
  struct Case {
    std::string name;
    std::string body;
    std::string want;
  };
  // Byte order places capitals before small letters, hence Defects, a_rate, coverage. A criterion
  // without an expected value still prints both halves, as "expected -, actual 3".
  const std::vector<Case> cases = {
      {"passed without criteria or metrics", R"({"status":"passed","blocking":false})",
       "Quality Gate: passed (blocking=false)\n"
       "Violated criteria: none\n"
       "Evaluated metrics: none\n"},
      {"criteria in order received, metrics in byte order",
       R"({"status":"failed","blocking":true,
           "violated_criteria":[{"criterion":"pass_rate","expected":80,"actual":72.5},
                                {"criterion":"new_failures","actual":3}],
           "evaluated_metrics":{"coverage":0.91,"Defects":2,"a_rate":"n/a"}})",
       "Quality Gate: failed (blocking=true)\n"
       "Violated criteria:\n"
       "  - pass_rate: expected 80, actual 72.5\n"
       "  - new_failures: expected -, actual 3\n"
       "Evaluated metrics:\n"
       "  Defects: 2\n"
       "  a_rate: n/a\n"
       "  coverage: 0.91\n"},
      {"empty metrics map is none", R"({"status":"missing_data","blocking":false,
           "evaluated_metrics":{},"violatedCriteria":[{"criterion":"c","expected":[1,2],
           "actual":{"k":null}}]})",
       "Quality Gate: missing_data (blocking=false)\n"
       "Violated criteria:\n"
       "  - c: expected [1 2], actual map[k:<nil>]\n"
       "Evaluated metrics: none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parseGateVerdict(c.body);
    ASSERT_TRUE(v.has_value()) << v.error().message();
    EXPECT_EQ(renderGate(*v), c.want);
  }

  // A verdict built in code may lack a status; the gate line still says something.
  qualityGateVerdict empty;
  // parseGateVerdict refuses an empty status, so the "unknown" wording can't be reached from a
  // decoded body and needs a verdict assembled by hand.
  empty.Blocking = true;
  EXPECT_EQ(renderGate(empty),
            "Quality Gate: unknown (blocking=true)\n"
            "Violated criteria: none\n"
            "Evaluated metrics: none\n");
}

TEST(GateQueryURL, BuildGateURL) {
  struct Case {
    std::string name;
    // Five strings in a row follow the argument order of buildGateURL. The compiler cannot notice
    // two swapped values, so keep the order when adding rows.
    std::string base, pipeline, token, space, project;
    std::string want;          // whole URL; empty when an error is expected
    std::string wantErr = "";  // exact message
  };
  // Values are escaped byte by byte, with a space written as a plus sign: " 4 2 " becomes +4+2+, a
  // real plus becomes %2B, and the two bytes of an accented letter become %C3%A9. The tilde is
  // left as it is. The pipeline id keeps its outer spaces, whereas a base of spaces counts as
  // missing.
  const std::vector<Case> cases = {
      {"parameters sorted by name", "http://svc:8080", "42", "tok", "7", "proj",
       "http://svc:8080/api/integrations/ci/quality-gate-check"
       "?ci_project_id=proj&pipeline_id=42&space_id=7&token=tok"},
      {"no ci_project_id when empty", "https://svc/api/", "42", "tok", "7", "",
       "https://svc/api/integrations/ci/quality-gate-check?pipeline_id=42&space_id=7&token=tok"},
      {"values query-escaped, pipeline id not trimmed", "http://svc/prefix//", " 4 2 ",
       "a&b=c/d+e~f", "7", "x y",
       "http://svc/prefix/api/integrations/ci/quality-gate-check"
       "?ci_project_id=x+y&pipeline_id=+4+2+&space_id=7&token=a%26b%3Dc%2Fd%2Be~f"},
      {"non-ASCII bytes escaped", "http://svc", "p\xc3\xa9", "t", "1", "",
       "http://svc/api/integrations/ci/quality-gate-check?pipeline_id=p%C3%A9&space_id=1&token=t"},
      {"base query and fragment dropped", "http://svc/?x=1#frag", "1", "t", "2", "",
       "http://svc/api/integrations/ci/quality-gate-check?pipeline_id=1&space_id=2&token=t"},
      {"missing base", "  ", "1", "t", "2", "", "", "base URL is required"},
      {"wrong scheme", "ftp://svc", "1", "t", "2", "", "", "base URL must use http or https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto url = buildGateURL(c.base, c.pipeline, c.token, c.space, c.project);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(url.has_value()) << url.error().message();
      EXPECT_EQ(*url, c.want);
    } else {
      // The streamed value is evaluated only if the assertion fails, that is when a URL is
      // present, so reading it here is valid.
      ASSERT_FALSE(url.has_value()) << *url;
      EXPECT_EQ(url.error().message(), c.wantErr);
    }
  }
}

// The query loop against the in-process stand-in through the real client, with short
// deadlines and poll intervals.
class GateQuery : public LocalServiceTest {
 protected:
  // Returns a connection that passes every check, as a new copy per call, so a test can spoil one
  // member without affecting the next. The project id is left unset.
  connection conn() {
    connection c;
    c.base = service->baseURL();
    c.token = kTestToken;
    c.spaceID = "7";
    c.pipelineID = "42";
    return c;
  }
  // Counts what reached the service, not what the client meant to send, so retries and polls each
  // add one. The exact counts in the tests rely on the record being empty when a test starts.
  size_t gateRequests() { return service->requestsFor(kGateCheckPath).size(); }

  // GoogleTest builds a new fixture object for each test, so no client is shared between tests.
  std::unique_ptr<platform::httpDoer> client = platform::newHttpClient();
};

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Of these three bodies, pending makes the loop ask again; passed and failed both end it. A failed
// gate is still a successful query and comes back as a verdict, not as an error.
const std::string kPending = R"({"status":"pending","blocking":false})";
const std::string kPassed = R"({"status":"passed","blocking":false})";
const std::string kFailed = R"({"status":"failed","blocking":true})";

TEST_F(GateQuery, CheckedBeforeAnyRequest) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas in the rows capture nothing.
    void (*edit)(connection&);
    std::string wantErr;
  };
  const std::vector<Case> cases = {
      {"blank token", [](connection& c) { c.token = " \t"; }, "token is required"},
      {"no space", [](connection& c) { c.spaceID = ""; }, "space is required"},
      {"space not positive", [](connection& c) { c.spaceID = "0"; },
       "space must be a positive integer"},
      {"blank pipeline id", [](connection& c) { c.pipelineID = "  "; }, "pipeline id is required"},
      {"no base URL", [](connection& c) { c.base = ""; }, "base URL is required"},
  };
  // Each row spoils one member of a valid connection, so the message can be traced to that member.
  // Values of white space count as missing, and "0" is present but refused as a space.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connection cn = conn();
    c.edit(cn);
    auto v = queryQualityGate(*client, cn);
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), c.wantErr);
  }
  // Checked once after the loop, so it covers all rows together: had any of them reached the
  // network, the count would not be zero.
  EXPECT_EQ(gateRequests(), 0u);
}

// The limit of 1500 ms lies below the 2000 ms poll interval, so even a single pause before
// returning would fail the test.
TEST_F(GateQuery, FinalAnswerReturnsAtOnce) {
  vexalocal::setGateAnswers(*service, {{200, kFailed}});
  auto start = steady_clock::now();
  auto v = queryQualityGate(*client, conn(),
                            {.deadline = milliseconds(5000), .pollInterval = milliseconds(2000)});
  auto elapsed = steady_clock::now() - start;
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->Status, "failed");
  EXPECT_TRUE(*v->Blocking);
  EXPECT_LT(elapsed, milliseconds(1500)) << "no pause after a final answer";
  EXPECT_EQ(gateRequests(), 1u);
}

// The 422 status is set apart from 400, 404 and 409, whose bodies are reported as errors. Three
// answers are prepared and three requests expected, so the loop stops at the first answer that is
// not pending.
TEST_F(GateQuery, PendingIsPolledUntilFinal) {
  // A 422 pending answer counts as a verdict like any other.
  vexalocal::setGateAnswers(*service, {{200, kPending}, {422, kPending}, {422, kFailed}});
  auto start = steady_clock::now();
  auto v = queryQualityGate(*client, conn(),
                            {.deadline = milliseconds(5000), .pollInterval = milliseconds(150)});
  auto elapsed = steady_clock::now() - start;
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->Status, "failed");
  EXPECT_EQ(gateRequests(), 3u);
  EXPECT_GE(elapsed, milliseconds(300)) << "two polls, one interval each";
}

TEST_F(GateQuery, PendingPastTheDeadlineTimesOut) {
  // At one poll per 100 ms, a 400 ms deadline uses up only a handful of these, so the list of
  // pending answers does not run out before the deadline.
  std::vector<vexalocal::GateAnswer> pending(100, {200, kPending});
  vexalocal::setGateAnswers(*service, pending);
  auto start = steady_clock::now();
  auto v = queryQualityGate(*client, conn(),
                            {.deadline = milliseconds(400), .pollInterval = milliseconds(100)});
  auto elapsed = steady_clock::now() - start;
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(),
            "timed out waiting for quality gate result: context deadline exceeded");
  // The message has text in front of the cause, so callers should test for the deadline with is()
  // and not by comparing strings.
  EXPECT_TRUE(v.error().is(platform::errDeadlineExceeded())) << "deadline stays findable";
  // The lower bound shows that the loop uses its full time; the upper one is generous so that a
  // slow machine does not fail the test.
  EXPECT_GE(elapsed, milliseconds(400));
  EXPECT_LT(elapsed, milliseconds(3000));
  EXPECT_GE(gateRequests(), 2u);
}

TEST_F(GateQuery, DeadlineCutsOffARequestInFlight) {
  // The prepared answer is a passing verdict, so a client that waited out the delay would return
  // success and fail the test.
  vexalocal::setGateAnswers(*service, {{200, kPassed}});
  vexalocal::Fault slow;
  slow.path = kGateCheckPath;
  // Must stay above the 3000 ms bound checked below. With a 300 ms deadline and a 4000 ms delay, a
  // quick return can only come from cutting the request off.
  slow.delay = milliseconds(4000);
  service->addFault(slow);
  auto start = steady_clock::now();
  auto v = queryQualityGate(*client, conn(),
                            {.deadline = milliseconds(300), .pollInterval = milliseconds(100)});
  auto elapsed = steady_clock::now() - start;
  ASSERT_FALSE(v.has_value());
  const std::string& msg = v.error().message();
  EXPECT_TRUE(msg.starts_with("request failed: ")) << msg;
  // The token travels in the query string, so an error text that quoted the URL would reveal it.
  EXPECT_EQ(msg.find(kTestToken), std::string::npos) << msg;
  EXPECT_LT(elapsed, milliseconds(3000)) << "the request was not bound to the deadline";
}

TEST_F(GateQuery, AnswersOtherThanAVerdict) {
  struct Case {
    std::string name;
    std::vector<vexalocal::GateAnswer> answers;
    std::string wantErr;
  };
  // Same token that conn() sends, so the 404 row below plays a service that echoes it back. Being
  // a std::string, it can be joined to a literal with a plus sign.
  const std::string tok = kTestToken;
  // Client errors show the trimmed body after the status. Server errors are tried three times, and
  // the last answer gives the message: 503, 503, 500 ends as HTTP 500, without the body. In the
  // last row the padding alone is 2097152 bytes, so the body exceeds the limit by the length of
  // kPassed; the newlines are valid JSON white space, leaving size as the sole reason to refuse
  // it.
  const std::vector<Case> cases = {
      {"client error body trimmed",
       {{400, "\n  bad request\n", "text/plain"}},
       "HTTP 400: bad request"},
      {"token hidden in the body",
       {{404, "no pipeline for token " + tok, "text/plain"}},
       "HTTP 404: no pipeline for token ***"},
      {"empty body", {{409, "", "text/plain"}}, "HTTP 409: "},
      {"server errors retried, then given up",
       {{503, "busy", "text/plain"}, {503, "busy", "text/plain"}, {500, "down", "text/plain"}},
       "request failed: HTTP 500"},
      {"body over the limit",
       {{200, kPassed + std::string(2097152, '\n')}},
       "response body exceeds 2097152 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexalocal::setGateAnswers(*service, c.answers);
    // The long deadline leaves room for the retries, so the server-error row ends with its HTTP
    // status and not with a timeout.
    auto v = queryQualityGate(*client, conn(),
                              {.deadline = milliseconds(10000), .pollInterval = milliseconds(50)});
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), c.wantErr);
  }

  // A server error that clears up on the next attempt is no error; a body of exactly the
  // limit is accepted.
  std::string padded = kPassed + std::string(2097152 - kPassed.size(), ' ');
  // The first answer is consumed by the failed attempt and the second by the retry; the HTML body
  // is not parsed as a verdict. The padding brings the second body to 2097152 bytes in total, one
  // byte short of being refused.
  vexalocal::setGateAnswers(*service, {{502, "<html></html>", "text/html"}, {200, padded}});
  // No options are passed, so this query runs with the default deadline and poll interval.
  auto v = queryQualityGate(*client, conn());
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->Status, "passed");
}

TEST_F(GateQuery, TransportFailuresRetriedWithTheTokenHidden) {
  vexalocal::Fault drop;
  drop.path = kGateCheckPath;
  // Matches the number of attempts the client makes, one try and two retries, so each of them
  // meets a dropped connection. If the number of attempts changes, this and the count expected
  // below must change with it.
  drop.count = 3;
  drop.drop = true;
  service->addFault(drop);
  auto v = queryQualityGate(*client, conn());
  ASSERT_FALSE(v.has_value());
  const std::string& msg = v.error().message();
  EXPECT_TRUE(msg.starts_with("request failed: ")) << msg;
  // The text comes from the transport layer here, not from a response body, so this covers a
  // different path to the token than the 404 row above.
  EXPECT_EQ(msg.find(kTestToken), std::string::npos) << msg;
  EXPECT_EQ(gateRequests(), 3u) << "transport failures are retried";
}

}  // namespace
}  // namespace vexactl

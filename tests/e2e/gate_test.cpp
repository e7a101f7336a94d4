// End-to-end tests of `vexactl gate`: the built program against the in-process stand-in, for
// each exit status, the error line, a short pending poll and the query string it sends.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tools/local-service/gate_endpoints.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexactl {
namespace {

// Tests use this path only to look up the requests the service recorded; answers are set through
// the vexalocal helpers, which take no path.
constexpr const char* kGatePath = "/api/integrations/ci/quality-gate-check";

// Fixture for running `vexactl gate` as a child process against the local service. Tests give the
// program its settings through the environment from ciEnv and through arguments, then check exit
// status, standard output and standard error apart from each other.
class GateE2E : public LocalServiceTest {
 protected:
  // The environment of a CI job that has everything the gate needs.
  std::map<std::string, std::string> ciEnv(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {{"VEXA_SPACE_ID", "7"}, {"CI_PIPELINE_ID", "42"}};
    // Assignment, not insert, so that `extra` wins over the defaults: a row passing
    // {"VEXA_SPACE_ID", ""} replaces the 7 with an empty value, which is how the missing-setting
    // rows are made. The token and base URL are not set here; they come from service.env, and rows
    // blank them the same way.
    for (const auto& [k, v] : extra) e[k] = v;
    return service.env(e);
  }
};

// The exit status depends on `blocking` alone, not on `status`: failed with blocking=false exits
// 0, while missing_data with blocking=true exits 1. An HTTP 422 whose body is a verdict is handled
// like a 200.
TEST_F(GateE2E, ExitStatusFollowsBlocking) {
  struct Case {
    std::string name;
    int httpStatus;
    std::string body;
    int wantExit;
    std::string wantOut;
  };
  // The rows also fix the printed layout. Metrics come out sorted by name, so Defects precedes
  // pass_rate although the JSON has them the other way round. A criterion without `expected` shows
  // "-". Both spellings, violated_criteria and violatedCriteria, must be read, and an absent list
  // prints as "none".
  const std::vector<Case> cases = {
      {"passed", 200, R"({"status":"passed","blocking":false})", 0,
       "Quality Gate: passed (blocking=false)\nViolated criteria: none\n"
       "Evaluated metrics: none\n"},
      {"failed and blocking", 200,
       R"({"status":"failed","blocking":true,"violated_criteria":[{"criterion":"pass_rate",
           "expected":80,"actual":72.5}],"evaluated_metrics":{"pass_rate":72.5,"Defects":3}})",
       1,
       "Quality Gate: failed (blocking=true)\nViolated criteria:\n"
       "  - pass_rate: expected 80, actual 72.5\nEvaluated metrics:\n  Defects: 3\n"
       "  pass_rate: 72.5\n"},
      {"failed but not blocking", 200, R"({"status":"failed","blocking":false})", 0,
       "Quality Gate: failed (blocking=false)\nViolated criteria: none\n"
       "Evaluated metrics: none\n"},
      {"missing data, not blocking", 200, R"({"status":"missing_data","blocking":false})", 0,
       "Quality Gate: missing_data (blocking=false)\nViolated criteria: none\n"
       "Evaluated metrics: none\n"},
      {"missing data, blocking", 200, R"({"status":"missing_data","blocking":true})", 1,
       "Quality Gate: missing_data (blocking=true)\nViolated criteria: none\n"
       "Evaluated metrics: none\n"},
      {"not configured", 200, R"({"status":"not_configured","blocking":false})", 0,
       "Quality Gate: not_configured (blocking=false)\nViolated criteria: none\n"
       "Evaluated metrics: none\n"},
      {"422 carries a verdict", 422,
       R"({"status":"failed","blocking":true,"violatedCriteria":[{"criterion":"new_failures",
           "actual":2}]})",
       1,
       "Quality Gate: failed (blocking=true)\nViolated criteria:\n"
       "  - new_failures: expected -, actual 2\nEvaluated metrics: none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before runVexactl, which returns only once the program has ended.
    vexalocal::setGateAnswers(*service, {{c.httpStatus, c.body}});
    ProcResult r = runVexactl({"gate"}, ciEnv());
    EXPECT_EQ(r.status, c.wantExit);
    EXPECT_EQ(r.out, c.wantOut);
    // A blocking gate is silent: the verdict is the whole output.
    EXPECT_EQ(r.err, "");
  }
}

// Status 2 means no verdict was obtained, which keeps it distinct from status 1, a verdict that
// blocks. Standard output stays empty so that a caller never takes a failure for a verdict.
TEST_F(GateE2E, FailuresExitTwoWithOneLineAndNoOutput) {
  const std::string line = "vexactl: quality gate check failed: ";
  struct Case {
    std::string name;
    std::vector<vexalocal::GateAnswer> answers;
    std::string wantErr;  // whole standard error; with `prefixOnly` only its start
    // For a message whose tail is the JSON parser's own wording, which the test does not pin down.
    bool prefixOnly = false;
  };
  // 2 MiB + 1 byte of spaces (2 * 1024 * 1024 + 1 = 2097153). Put after a valid verdict they are
  // only JSON whitespace, so the size limit, not the parser, has to be what refuses the answer.
  const std::string big(2097153, ' ');
  // A null `blocking` counts as missing, while the number 1 is a type error with its own message.
  // Status names are case-sensitive, so "Passed" is unknown. Text bodies of 4xx answers are quoted
  // with surrounding newlines trimmed. The 502 row lists three answers because the gate makes
  // three attempts, and its error line carries the status but not the page.
  const std::vector<Case> cases = {
      {"blocking null",
       {{200, R"({"status":"passed","blocking":null})"}},
       line + "verdict does not contain boolean field blocking\n"},
      {"second JSON value",
       {{200, R"({"status":"passed","blocking":false}{"status":"passed","blocking":false})"}},
       line + "invalid JSON verdict: trailing data\n"},
      {"unknown status",
       {{200, R"({"status":"Passed","blocking":false})"}},
       line + "unknown quality gate status \"Passed\"\n"},
      {"wrong member type",
       {{200, R"({"status":"passed","blocking":1})"}},
       line + "invalid JSON verdict: blocking must be a boolean, got a number\n"},
      {"malformed JSON", {{200, R"({"status":"passed",)"}}, line + "invalid JSON verdict: ", true},
      // A proxy's sign-in page, or a web server at a wrong base path: said so, with what to check.
      {"HTML page with a success status",
       {{200, "<html><head><title>Sign in</title></head><body>Sign in</body></html>", "text/html"}},
       line +
           "invalid JSON verdict: the answer begins with \"<\" and looks like an HTML page titled "
           "\"Sign in\", not JSON: a wrong base URL or a proxy's page is the likely cause; check "
           "the base URL (the service's root, with or without /api) and any proxy on the way; "
           "vexactl doctor checks both\n"},
      {"client error with a text body",
       {{400, "\nbad pipeline\n", "text/plain"}},
       line + "HTTP 400: bad pipeline\n"},
      {"the token in an error body is hidden",
       {{403, std::string("token test-token-0123456789 is not allowed"), "text/plain"}},
       line + "HTTP 403: token *** is not allowed\n"},
      {"oversized body",
       {{200, R"({"status":"passed","blocking":false})" + big}},
       line + "response body exceeds 2097152 bytes\n"},
      {"proxy error pages on every attempt",
       {{502, "<html>bad gateway</html>", "text/html"},
        {502, "<html>bad gateway</html>", "text/html"},
        {502, "<html>bad gateway</html>", "text/html"}},
       line + "request failed: HTTP 502\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexalocal::setGateAnswers(*service, c.answers);
    ProcResult r = runVexactl({"gate"}, ciEnv());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (c.prefixOnly) {
      EXPECT_TRUE(r.err.starts_with(c.wantErr)) << r.err;
      // The first newline must also be the last character, which proves there is exactly one line.
      // With empty output both sides equal npos, so it is the starts_with check above that catches
      // that case.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line expected: " << r.err;
    } else {
      EXPECT_EQ(r.err, c.wantErr);
    }
  }
}

// No answers are set here, because each row must fail before the program contacts the service.
TEST_F(GateE2E, UsageAndCredentialErrorsSendNothing) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string wantErr;
  };
  // A flag that is given wins even when empty: `--token=` is an error although the environment
  // holds a token. The surplus argument and the unknown flag are reported without the "quality
  // gate check failed" prefix, unlike bad or missing settings.
  const std::vector<Case> cases = {
      {"surplus argument",
       {"gate", "extra"},
       ciEnv(),
       "vexactl: unknown command \"extra\" for \"vexactl gate\"\n"},
      {"no token",
       {"gate"},
       ciEnv({{"VEXA_TOKEN", ""}}),
       "vexactl: quality gate check failed: token is required\n"},
      {"empty token on the command line beats the environment",
       {"gate", "--token="},
       ciEnv(),
       "vexactl: quality gate check failed: token is required\n"},
      {"no space",
       {"gate"},
       ciEnv({{"VEXA_SPACE_ID", ""}}),
       "vexactl: quality gate check failed: space is required\n"},
      {"bad space",
       {"gate", "--space-id", "1.5"},
       ciEnv(),
       "vexactl: quality gate check failed: space must be a positive integer\n"},
      {"blank pipeline id",
       {"gate", "--pipeline-id", "   "},
       ciEnv(),
       "vexactl: quality gate check failed: pipeline id is required\n"},
      {"no base URL",
       {"gate"},
       ciEnv({{"VEXA_API_BASE", ""}}),
       "vexactl: quality gate check failed: base URL is required\n"},
      {"unknown flag", {"gate", "--branch", "main"}, ciEnv(), "vexactl: unknown flag: --branch\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcResult r = runVexactl(c.args, c.env);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.wantErr);
  }
  // Checked once after the loop, so a request sent by any of the rows fails the test.
  EXPECT_TRUE(service->requestsFor(kGatePath).empty());
}

// The pending answer also has blocking=false, so stopping at it would exit 0 as well. Only the
// printed verdict and the request count show that the program asked again, and the pending state
// must leave no trace in the output.
TEST_F(GateE2E, PendingIsPolledUntilFinal) {
  vexalocal::setGateAnswers(*service, {{200, R"({"status":"pending","blocking":false})"},
                                       {200, R"({"status":"passed","blocking":false})"}});
  ProcResult r = runVexactl({"gate"}, ciEnv());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Quality Gate: passed (blocking=false)\nViolated criteria: none\n"
            "Evaluated metrics: none\n");
  EXPECT_EQ(service->requestsFor(kGatePath).size(), 2u);
}

// Compares the raw query string, so parameter order and escaping matter as well as the values.
TEST_F(GateE2E, QueryStringSent) {
  const std::string tok = kTestToken;
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string wantQuery;
  };
  // Parameters are sorted by name, and ci_project_id is left out when nothing supplies it. A space
  // becomes "+", and a literal "+" becomes %2B: " 9 1" is sent as "+9+1" and "t o+k" as "t+o%2Bk".
  // The pipeline id keeps its leading space; only an entirely blank one is refused.
  const std::vector<Case> cases = {
      {"from the CI environment", {"gate"}, ciEnv(), "pipeline_id=42&space_id=7&token=" + tok},
      {"flags beat the environment, sorted, escaped, pipeline id kept as given",
       {"gate", "--pipeline-id", " 9 1", "--space-id", "12", "--ci-project-id", "grp/app&x"},
       ciEnv({{"CI_PROJECT_ID", "ignored"}}),
       "ci_project_id=grp%2Fapp%26x&pipeline_id=+9+1&space_id=12&token=" + tok},
      {"hidden space alias",
       {"gate", "--space", "5"},
       ciEnv(),
       "pipeline_id=42&space_id=5&token=" + tok},
      {"CI project id from the environment",
       {"gate", "--token", "t o+k"},
       ciEnv({{"VEXA_CI_PROJECT_ID", "77"}}),
       "ci_project_id=77&pipeline_id=42&space_id=7&token=t+o%2Bk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vexalocal::setGateAnswers(*service, {{200, R"({"status":"passed","blocking":false})"}});
    // Queries add up over the rows, so each row is measured against the count before its own run.
    size_t before = vexalocal::gateQueries(*service).size();
    ProcResult r = runVexactl(c.args, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    auto queries = vexalocal::gateQueries(*service);
    // An ASSERT, since back() on an empty vector is undefined and after a wrong count could belong
    // to an earlier row.
    ASSERT_EQ(queries.size(), before + 1);
    EXPECT_EQ(queries.back(), c.wantQuery);
  }
  // Covers the requests of all rows. The token travels in the query string, so the Authorization
  // header must be empty.
  for (const auto& req : service->requestsFor(kGatePath)) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("User-Agent"), "vexactl");
    EXPECT_EQ(req.header("Authorization"), "");
    EXPECT_EQ(req.body, "");
  }
}

// With no answers set, the service works out the verdict from the recorded results. Pipeline 42
// has one passed and one failed: total 2, pass_rate 1/2 = 50, and 1 failed where 0 is expected, so
// the gate blocks.
TEST_F(GateE2E, DefaultVerdictFromPipelineResults) {
  vexalocal::recordPipelineResult(*service, "42", "passed");
  vexalocal::recordPipelineResult(*service, "42", "failed");
  vexalocal::recordPipelineResult(*service, "43", "passed");

  ProcResult failing = runVexactl({"gate"}, ciEnv());
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.out,
            "Quality Gate: failed (blocking=true)\nViolated criteria:\n"
            "  - failed_tests: expected 0, actual 1\nEvaluated metrics:\n  failed: 1\n"
            "  pass_rate: 50\n  passed: 1\n  total: 2\n");

  // The flag replaces the 42 that ciEnv puts in CI_PIPELINE_ID; the failure recorded for 42 must
  // not count against 43.
  ProcResult passing = runVexactl({"gate", "--pipeline-id", "43"}, ciEnv());
  EXPECT_EQ(passing.status, 0);
  EXPECT_TRUE(passing.out.starts_with("Quality Gate: passed (blocking=false)\n")) << passing.out;

  // Nothing was recorded for 44, and a pipeline without results is reported as missing data but
  // does not block.
  ProcResult none = runVexactl({"gate", "--pipeline-id", "44"}, ciEnv());
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.out.starts_with("Quality Gate: missing_data (blocking=false)\n")) << none.out;
}

}  // namespace
}  // namespace vexactl

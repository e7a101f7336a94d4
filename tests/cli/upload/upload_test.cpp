// The upload request: the service's answer, the form and its limit, which CI-context values
// count as explicit, and `uploadReport` end to end against a scripted client (retries,
// failures, the context applied, the warning, nothing sent when preparation fails).
#include "cli/upload/upload.h"

#include "tests/cli/upload/upload_test_support.h"
#include "tests/support/child_process.h"
#include "tools/local-service/service.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexactl {
namespace {

using testing_upload::ScriptedDoer;
using testing_upload::UploadEnv;

// Runs the upload path from both ends: the answer parser, form builder and option resolver are
// called directly, then `uploadReport` is driven as a whole. In the whole-path tests a
// `ScriptedDoer` stands in for the network, and what it recorded is parsed back with `partsOf` and
// `fieldsOf` to see what would have been sent. Settings come from flags and from the process
// environment, so an `UploadEnv` must be alive before options are resolved or a report is
// uploaded. Most tests are tables whose loop builds fresh state for each case, with the label or
// input traced on failure.
constexpr const char* kToken = "secret-token-123";

TEST(ParseUploadResponse, ReadsTheRunID) {
  const std::string positive = "upload response runId must be a positive integer";
  const std::string missing = "upload response does not contain runId";
  const std::string trailing = "invalid JSON upload response: trailing data";
  const std::string invalid = "invalid JSON upload response: ";  // prefix of a wrapped error
  struct Case {
    std::string body;
    std::string runID;  // empty: fails
    // Chooses the check in the loop: a text equal to `invalid` means the detail after the prefix
    // is left open, while a longer one must match to the last character.
    std::string error;  // exact, or a prefix when it equals `invalid`
  };
  // Accepted ids come back as normalised decimal text: "0042" and "+42" both give "42". The
  // largest signed 64-bit value passes and the next one up fails. 1e2 is refused although it
  // equals 100, so the number's spelling counts too. A null id is reported as missing, not as
  // non-positive, and "[1] x" gets the array error, so a wrong top-level type is reported ahead of
  // trailing data.
  const std::vector<Case> cases = {
      {R"({"runId":17})", "17", ""},
      {R"({"runId":"17"})", "17", ""},
      {R"({"RUNID":5,"other":[1,2]})", "5", ""},
      {R"({"runId":" 42 "})", "42", ""},
      {R"({"runId":"+42"})", "42", ""},
      {R"({"runId":"0042"})", "42", ""},
      {"{\"runId\":9223372036854775807}\n", "9223372036854775807", ""},
      {R"({"runId":0})", "", positive},
      {R"({"runId":-3})", "", positive},
      {R"({"runId":1.5})", "", positive},
      {R"({"runId":1e2})", "", positive},
      {R"({"runId":"abc"})", "", positive},
      {R"({"runId":"4 2"})", "", positive},
      {R"({"runId":9223372036854775808})", "", positive},
      {R"({"runId":true})", "", positive},
      {R"({"runId":null})", "", missing},
      {"{}", "", missing},
      {"null", "", missing},
      {R"({"runId":1}{"runId":2})", "", trailing},
      {R"({"runId":1} x)", "", trailing},
      {"", "", invalid},
      {R"({"runId":)", "", invalid},
      {"[1]", "", invalid + "cannot unmarshal array into an object"},
      {R"("17")", "", invalid + "cannot unmarshal string into an object"},
      {"[1] x", "", invalid + "cannot unmarshal array into an object"},
      // A page where JSON was expected is told as such, through the readers' shared wording.
      {"<html><title>Login</title></html>", "",
       invalid + "the answer begins with \"<\" and looks like an HTML page titled \"Login\", "
                 "not JSON: a wrong base URL or a proxy's page is the likely cause; check the "
                 "base URL (the service's root, with or without /api) and any proxy on the way; "
                 "vexactl doctor checks both"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = parseUploadResponse(c.body);
    if (!c.runID.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.runID);
    } else if (c.error == invalid) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message().starts_with(invalid)) << r.error().message();
      // The trailing-data message itself starts with `invalid`, so the prefix check alone would
      // accept it. This line makes sure that an empty or cut-off body is not reported as trailing
      // data.
      EXPECT_NE(r.error().message(), trailing);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// The parts of a form body, by the stand-in's own parser.
std::vector<vexalocal::FormPart> partsOf(const std::string& body, const std::string& contentType) {
  // Skips the 9 characters of "boundary=" and takes the rest of the header, so the boundary has to
  // be present, unquoted and the last parameter.
  std::string boundary = contentType.substr(contentType.find("boundary=") + 9);
  std::vector<vexalocal::FormPart> parts;
  // A parse failure is recorded without stopping the caller, which goes on with whatever parts
  // were filled in. Callers that index the result need their own check.
  EXPECT_TRUE(vexalocal::parseMultipart(body, boundary, parts));
  return parts;
}

// Starts at index 1 because the archive is expected as part 0; a field placed ahead of it would be
// lost here. If a name occurs twice the later content wins, so duplicates do not show in the map.
std::map<std::string, std::string> fieldsOf(const std::vector<vexalocal::FormPart>& parts) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 1; i < parts.size(); ++i) out[parts[i].name] = parts[i].content;
  return out;
}

TEST(BuildUploadForm, FilePartThenTheFieldsThatHaveValues) {
  uploadOptions all;
  // Positional values: base, token, space, pipeline id, branch, commit, CI project id, system.
  // Reordering the members of `connection` would shift them silently, since they are all text. The
  // commit and project id are filled in so that the exact comparison below can prove they stay out
  // of the form.
  all.conn = connection{"http://x", kToken, "12", "p-1", "main", "c0ffee", "proj", "sys"};
  all.title = "Nightly";
  all.externalID = "ext";
  all.workItems = "1, 2,3";
  all.sourceKey = "sk";
  all.correlationID = "corr";
  // Only the token and the space are expected to show up as form fields from this set; everything
  // else is either empty or must not be sent.
  uploadOptions bare;
  bare.conn.token = kToken;
  bare.conn.spaceID = "12";
  bare.conn.commit = "c0ffee";
  bare.conn.ciProjectID = "proj";

  struct Case {
    std::string label;
    uploadOptions opts;
    std::map<std::string, std::string> fields;
  };
  const std::vector<Case> cases = {
      {"every field",
       all,
       {{"schemaVersion", "2"},
        {"type", "junit"},
        {"token", kToken},
        {"spaceId", "12"},
        {"pipelineId", "p-1"},
        {"branch", "main"},
        {"title", "Nightly"},
        {"system", "sys"},
        {"externalId", "ext"},
        {"workItemIds", "1, 2,3"},
        {"sourceKey", "sk"},
        {"correlationId", "corr"}}},
      // Empty values are left out; the commit and the CI project id never travel here.
      {"required only",
       bare,
       {{"schemaVersion", "2"}, {"type", "junit"}, {"token", kToken}, {"spaceId", "12"}}},
  };
  // The 22-byte end record that makes up an empty ZIP. Its NUL bytes also show that the content is
  // carried by length and not cut at the first zero.
  const std::string archive = "PK\x05\x06" + std::string(18, '\0');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto form = buildUploadForm(archive, "junit", c.opts);
    ASSERT_TRUE(form) << form.error().message();
    ASSERT_TRUE(form->contentType.starts_with("multipart/form-data; boundary="));
    auto parts = partsOf(form->body, form->contentType);
    // Guards the `parts[0]` accesses that follow, since `partsOf` can return an empty list after a
    // failed parse.
    ASSERT_FALSE(parts.empty());
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, "report.zip");
    EXPECT_EQ(parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(parts[0].content, archive);
    // Compares whole maps, so an unexpected extra field fails the test just as a missing one does.
    EXPECT_EQ(fieldsOf(parts), c.fields);
  }
}

// Three sizes around the limit show that part headers, boundaries and fields are counted along
// with the archive. With 100 bytes to spare they do not fit; with 1000 they do; adding a 2000-byte
// title to that second case puts the body at least 1000 bytes over.
TEST(BuildUploadForm, WholeBodyCountsAgainstTheLimit) {
  uploadOptions o;
  o.conn.token = kToken;
  o.conn.spaceID = "1";
  const auto limit = static_cast<std::size_t>(uploadPayloadLimit);
  // An archive the preparation accepted can still make the body too large.
  auto near = buildUploadForm(std::string(limit - 100, 'z'), "allure", o);
  ASSERT_FALSE(near);
  // Matches the error by identity instead of by its text, so the wording can change without
  // breaking this check.
  EXPECT_TRUE(near.error().is(errUploadPayloadTooLarge()));

  auto fits = buildUploadForm(std::string(limit - 1000, 'z'), "allure", o);
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_LE(fits->body.size(), limit);
  // A long title is a field after the archive: it crosses the limit there.
  o.title = std::string(2000, 't');
  auto titled = buildUploadForm(std::string(limit - 1000, 'z'), "allure", o);
  ASSERT_FALSE(titled);
  EXPECT_TRUE(titled.error().is(errUploadPayloadTooLarge()));
}

// A report directory holding one JUnit file and, when `properties` is not empty, a CI
// context member.
std::string reportDir(const ScratchDir& dir, const std::string& properties) {
  dir.write("results/TEST-a.xml", "<testsuite><testcase name=\"a\"/></testsuite>");
  // Without this member the archive offers no CI context, which is how other tests get an upload
  // with no pipeline id.
  if (!properties.empty()) dir.write("results/meta/vexa-reporting.properties", properties);
  return dir.file("results");
}

// Pins the precedence for context values: a flag or VEXA_ variable first, then the archive's
// properties, then a CI provider's variable. Pipeline id 9 from the archive therefore loses to
// `--pipeline-id 7` but beats CI_PIPELINE_ID=5. A VEXA_PIPELINE_ID of three spaces counts as
// unset, so 9 is used again. An empty `--branch` flag does count as given: it suppresses the
// archive's branch, and the field is left out.
TEST(UploadReport, ExplicitValuesBeatTheArchiveContext) {
  const std::string props =
      "pipelineId=9\nbranch=archive-branch\nsourceKey=archive-key\ncorrelationId=archive-corr\n";
  struct Case {
    std::string label;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> expect;  // form fields checked; "" = absent
  };
  const std::vector<Case> cases = {
      {"flag wins",
       {"--pipeline-id", "7"},
       {},
       {{"pipelineId", "7"}, {"branch", "archive-branch"}}},
      {"archive beats a CI provider's variable",
       {},
       {{"CI_PIPELINE_ID", "5"}, {"CI_COMMIT_REF_NAME", "ci-branch"}},
       {{"pipelineId", "9"}, {"branch", "archive-branch"}}},
      {"blank VEXA_PIPELINE_ID is not explicit",
       {},
       {{"VEXA_PIPELINE_ID", "   "}},
       {{"pipelineId", "9"}}},
      {"VEXA_PIPELINE_ID is explicit", {}, {{"VEXA_PIPELINE_ID", "8"}}, {{"pipelineId", "8"}}},
      {"explicitly empty branch flag", {"--branch", ""}, {}, {{"branch", ""}}},
      {"VEXA_BRANCH and correlation flag",
       {"--correlation-id", "flag-corr"},
       {{"VEXA_BRANCH", "env-branch"}},
       {{"branch", "env-branch"}, {"correlationId", "flag-corr"}, {"sourceKey", "archive-key"}}},
      {"VEXA_SOURCE_KEY",
       {},
       {{"VEXA_SOURCE_KEY", " env-key "}},
       {{"sourceKey", "env-key"}, {"correlationId", "archive-corr"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    UploadEnv env(c.env);
    platform::Command cmd;
    cmd.use = "upload";
    uploadOptions flags;
    // Ties the command's flags to `flags`, which must outlive the parse. The order is bind, parse,
    // then resolve, with the environment already in place, because resolving looks at both
    // sources.
    bindUploadFlags(cmd, &flags, nullptr);
    std::vector<std::string> args = {
        "--base", "http://service.invalid", "--token", kToken, "--space", "3"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ASSERT_TRUE(cmd.flags().parse(args));
    auto opts = resolveUploadOptions(flags);
    ASSERT_TRUE(opts) << opts.error().message();

    ScriptedDoer doer;
    doer.script.push_back({200, R"({"runId":1})", std::nullopt});
    std::ostringstream out, err;
    auto r = uploadReport(doer, reportDir(dir, props), out, &err, *opts);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(doer.requests.size(), 1u);
    // Relies on the content type being the first header of the request, as its value carries the
    // boundary needed to split the body.
    auto fields = fieldsOf(partsOf(*doer.requests[0].body, doer.requests[0].headers[0].second));
    for (const auto& [name, value] : c.expect) {
      SCOPED_TRACE(name);
      if (value.empty()) {
        // Uses `count` because indexing would insert an empty entry, and a field that was never
        // sent would look the same as one sent empty.
        EXPECT_EQ(fields.count(name), 0u);
      } else {
        EXPECT_EQ(fields[name], value);
      }
    }
  }
}

TEST(ResolveUploadOptions, RequiresTokenAndSpace) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error;
  };
  // An empty `--token` is an explicit choice and is not replaced by VEXA_TOKEN, so the second case
  // still fails. `--space-id` sets the same value as `--space`. The last case shows that "+7" is a
  // valid space and that VEXA_CI_TOKEN can supply the token.
  const std::vector<Case> cases = {
      {{"--space", "1"}, {}, "token is required"},
      {{"--token", "", "--space", "1"}, {{"VEXA_TOKEN", kToken}}, "token is required"},
      {{"--token", kToken}, {}, "space is required"},
      {{"--token", kToken, "--space", "0"}, {}, "space must be a positive integer"},
      {{"--token", kToken, "--space-id", "abc"}, {}, "space must be a positive integer"},
      {{"--space", "+7"}, {{"VEXA_CI_TOKEN", kToken}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    UploadEnv env(c.env);
    // A new command and options object for each case, so a flag given in one case cannot count as
    // given in the next.
    platform::Command cmd;
    cmd.use = "upload";
    uploadOptions flags;
    bindUploadFlags(cmd, &flags, nullptr);
    ASSERT_TRUE(cmd.flags().parse(c.args));
    auto r = resolveUploadOptions(flags);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

// Skips flag and environment resolution and fills in just the connection values, so nothing is
// marked as explicit. An empty `base` is allowed, for the test that expects it to be refused.
uploadOptions resolvedOptions(const std::string& base) {
  uploadOptions o;
  o.conn.base = base;
  o.conn.token = kToken;
  o.conn.spaceID = "3";
  return o;
}

TEST(UploadReport, AnswersRetriesAndFailures) {
  using Reply = ScriptedDoer::Reply;
  struct Case {
    std::string label;
    std::vector<Reply> replies;
    std::size_t attempts;
    std::string out;    // on success
    std::string error;  // on failure
  };
  // Statuses 429 and 503 are retried, with three attempts in total before giving up. A 400, a
  // transport error and a 2xx answer without a run id each end after one request. The service's
  // text is trimmed before it is quoted, and the token is masked in both kinds of error. In the
  // transport case the status of 0 is a filler, as `ScriptedDoer` fails before looking at it.
  const std::vector<Case> cases = {
      {"accepted", {{201, R"({"runId":"0017"})", {}}}, 1, "Report accepted: runId=17\n", ""},
      {"429 then accepted",
       {{429, "slow down", {}}, {200, R"({"runId":5})", {}}},
       2,
       "Report accepted: runId=5\n",
       ""},
      {"503 three times",
       {{503, "down", {}}, {503, "down", {}}, {503, "down", {}}},
       3,
       "",
       "request failed: HTTP 503"},
      {"400 with the token in the body",
       {{400, std::string("  bad token ") + kToken + "\n", {}}},
       1,
       "",
       "HTTP 400: bad token ***"},
      {"transport failure is not retried",
       {{0, "", std::string("Post \"http://h/api/autotests/report?t=") + kToken + "\": refused"}},
       1,
       "",
       "request failed: Post \"http://h/api/autotests/report?t=***\": refused"},
      {"accepted but no run id",
       {{200, "{}", {}}},
       1,
       "",
       "upload response does not contain runId"},
  };
  // One report directory serves all the cases, as they differ only in the replies.
  ScratchDir dir;
  std::string path = reportDir(dir, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    UploadEnv env;
    ScriptedDoer doer;
    for (const auto& r : c.replies) doer.script.push_back(r);
    std::ostringstream out, err;
    // The base already ends in "/api/", yet the URL checked below contains "/api" once and no
    // doubled slash.
    auto r = uploadReport(doer, path, out, &err, resolvedOptions("http://h/api/"));
    // Catches surplus attempts too: once the script runs out, the doer answers 200 with "{}" and
    // the count no longer matches.
    EXPECT_EQ(doer.requests.size(), c.attempts);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(out.str(), c.out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(out.str(), "");
    }
    // No pipeline id is set here either, but with the environment cleared there is no run to miss,
    // so no warning is due.
    EXPECT_EQ(err.str(), "");
    for (const auto& req : doer.requests) {
      EXPECT_EQ(req.method, "POST");
      EXPECT_EQ(req.url, "http://h/api/autotests/report");
      EXPECT_EQ(req.headers.size(), 2u);
      EXPECT_EQ(req.headers[1], (std::pair<std::string, std::string>{"User-Agent", "vexactl"}));
      // Every attempt sends the very same body, built once.
      EXPECT_EQ(req.body.get(), doer.requests[0].body.get());
    }
  }
}

TEST(UploadReport, NothingIsSentWhenPreparationFails) {
  ScratchDir dir;
  dir.write("mixed/a-result.json", "{}");
  dir.write("mixed/b.xml", "<x/>");
  struct Case {
    std::string base;
    std::string path;
    std::string type;
    std::string error;
  };
  // Also fixes the order of the checks. The directory is ambiguous in the first and third cases as
  // well, yet the missing base URL and the unknown type are reported in place of the mixed
  // content.
  const std::vector<Case> cases = {
      {"", dir.file("mixed"), "auto", "base URL is required"},
      {"http://h", dir.file("mixed"), "auto",
       "report contains both Allure results and XML files; set --type explicitly"},
      {"http://h", dir.file("mixed"), "zip", "type must be auto, allure, or junit"},
      {"http://h", dir.file("nothing-here"), "auto",
       "stat " + dir.file("nothing-here") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    UploadEnv env;
    ScriptedDoer doer;
    std::ostringstream out, err;
    uploadOptions o = resolvedOptions(c.base);
    o.reportType = c.type;
    auto r = uploadReport(doer, c.path, out, &err, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    // The empty script would have answered 200, so a request sent by mistake is caught here as
    // well as by the error text.
    EXPECT_TRUE(doer.requests.empty());
  }
}

TEST(UploadReport, WarnsAboutARunItWouldMiss) {
  // Expected in full, including the newline and the UTF-8 dash. The run number is the trimmed
  // variable: " 55 " becomes "run 55".
  const std::string warning =
      "vexactl: warning: no pipeline id resolved; the report will go to a separate run instead "
      "of run 55 started by Vexa \xE2\x80\x94 set --pipeline-id (or VEXA_PIPELINE_ID) to the "
      "pipeline id your CI provider reports to Vexa\n";
  struct Case {
    std::string label;
    std::string testRun;
    std::string properties;
    std::string err;
  };
  // The warning needs both a run id in the environment and no pipeline id from any source. A
  // pipeline id in the archive silences it, and so does a blank run id.
  const std::vector<Case> cases = {
      {"no pipeline id", " 55 ", "", warning},
      {"pipeline id from the archive", "55", "pipelineId=4\n", ""},
      {"no run started by the service", "  ", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    UploadEnv env(std::map<std::string, std::string>{{"VEXA_TEST_RUN_ID", c.testRun}});
    ScriptedDoer doer;
    doer.script.push_back({200, R"({"runId":2})", std::nullopt});
    std::ostringstream out, err;
    auto r =
        uploadReport(doer, reportDir(dir, c.properties), out, &err, resolvedOptions("http://h"));
    ASSERT_TRUE(r) << r.error().message();
    // The warning goes to the error stream and does not stop the upload: the normal success line
    // is still expected on `out`.
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), "Report accepted: runId=2\n");
    auto fields = fieldsOf(partsOf(*doer.requests[0].body, doer.requests[0].headers[0].second));
    // The field appears exactly when the archive supplied a value, so the warning is tied to what
    // was really sent.
    EXPECT_EQ(fields.count("pipelineId"), c.properties.empty() ? 0u : 1u);
  }
}

}  // namespace
}  // namespace vexactl

// The test plan: ids read as written, the answer's decoding, the choice of entries and the
// reasons for refusing a plan, the exact bytes of the plan file and its replacement, the Maven
// arguments, the request's query, and the whole fetch against the in-process stand-in.
#include "cli/watch/test_plan.h"

#include "platform/os/atomic_file.h"
#include "platform/os/fs.h"
#include "tests/cli/watch/watch_test_support.h"
#include "tools/local-service/watch_run_endpoints.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace vexactl {
namespace {

using testing::ScopedEnv;

// An id arrives as raw JSON text and is never turned into a number. That is why 1.50, 1e3 and a
// thirty-digit id, too long for a 64-bit integer, come out digit for digit.
TEST(WatchScalarID, KeepsTheTextAsWritten) {
  struct Case {
    // want and wantErr belong to parseScalarID, wantTrimmed to idOrEmpty for the same input.
    std::string raw, want, wantErr, wantTrimmed;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"null", "", "", ""},
      {R"("abc")", "abc", "", "abc"},
      {R"(" 42 ")", " 42 ", "", "42"},
      {R"("   ")", "   ", "", ""},
      {"42", "42", "", "42"},
      {"1.50", "1.50", "", "1.50"},
      {"-7", "-7", "", "-7"},
      {"1e3", "1e3", "", "1e3"},
      {"123456789012345678901234567890", "123456789012345678901234567890", "",
       "123456789012345678901234567890"},
      {"true", "", "unsupported id format: true", ""},
      {R"({"id": 1})", "", R"(unsupported id format: {"id": 1})", ""},
      {"[1]", "", "unsupported id format: [1]", ""},
      {"abc", "", "unsupported id format: abc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto id = parseScalarID(c.raw);
    // An empty want with an empty wantErr is a success: missing text, null and "" all give an
    // empty id without an error.
    if (c.wantErr.empty()) {
      ASSERT_TRUE(id) << id.error().message();
      EXPECT_EQ(*id, c.want);
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().message(), c.wantErr);
    }
    // This runs for the failing inputs too: idOrEmpty turns what parseScalarID refuses, such as
    // true, into an empty string. It also trims, so " 42 " gives 42 where parseScalarID keeps the
    // spaces.
    EXPECT_EQ(idOrEmpty(c.raw), c.wantTrimmed);
  }
}

TEST(WatchTestPlanResponse, DecodesLenientlyAndKeepsRawIds) {
  // Keys match whatever their case, unknown keys are ignored, and a null member counts as absent.
  auto r = parseTestPlanResponse(R"({
    "Tests": [{"ID": 7}, null],
    "autotests": [{"autotestId": 9, "externalId": " E-1 ", "name": null, "allureId": 1.50,
                   "selector": "a.B#c", "extra": [1]}],
    "incomplete": null, "IS_NEW_RUN": true, "selective": null,
    "runId": "  r-1 ", "version": "2.0", "unknown": {"x": 1}})");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Tests.size(), 2u);
  EXPECT_EQ(r->Tests[0].ID, "7");
  // A null element is kept as an entry without an id, so the list still has two entries and the
  // gap stays visible to whoever reads it.
  EXPECT_EQ(r->Tests[1].ID, "");
  ASSERT_EQ(r->Autotests.size(), 1u);
  EXPECT_EQ(r->Autotests[0].AutotestID, "9");
  EXPECT_EQ(r->Autotests[0].ExternalID, " E-1 ");
  EXPECT_EQ(r->Autotests[0].AllureID, "1.50");
  EXPECT_EQ(r->Autotests[0].Selector, "a.B#c");
  EXPECT_FALSE(r->Incomplete);
  EXPECT_TRUE(r->IsNewRun);
  // is_new_run and isNewRun fill separate fields. Matching ignores case but not the underscore, so
  // IS_NEW_RUN sets only the first.
  EXPECT_FALSE(r->IsNewRunCamel);
  // Null leaves the optional empty, which hasMaterializedPlan treats differently from an explicit
  // false.
  EXPECT_FALSE(r->Selective.has_value());
  // The run id is still raw JSON here, quotes and spaces included. Decoding it is a later step of
  // the fetch, which reports a bad one as a "parse runId" error.
  EXPECT_EQ(r->RunID, R"("  r-1 ")");
  EXPECT_EQ(r->Version, "2.0");

  struct Case {
    std::string body, wantErrPrefix;
  };
  // Errors give the path to the bad value, down to the index and member of a list entry. The
  // version has to be a string, so 1.0 is refused although ids may be numbers.
  const std::vector<Case> bad = {
      {"<html>busy</html>", "the answer begins with \"<\" and looks like an HTML page, not JSON"},
      {"", "the service's answer was empty where JSON was expected; check the base URL"},
      {"[]", "test plan must be an object, got an array"},
      {R"({"selective":"yes"})", "selective must be a boolean, got a string"},
      {R"({"isNewRun":1})", "isNewRun must be a boolean, got a number"},
      {R"({"tests":{}})", "tests must be an array, got an object"},
      {R"({"autotests":[1]})", "autotests[0] must be an object, got a number"},
      {R"({"autotests":[{"selector":["x"]}]})",
       "autotests[0].selector must be a string, got an array"},
      {R"({"version":1.0})", "version must be a string, got a number"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    auto e = parseTestPlanResponse(c.body);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.error().message().starts_with(c.wantErrPrefix)) << e.error().message();
  }
  // A body of null is an empty plan, whereas an empty body is an error.
  auto null = parseTestPlanResponse("null");
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->Tests.empty() && null->RunID.empty());
}

TEST(WatchTestPlanResponse, MaterializedPlan) {
  struct Case {
    std::optional<bool> selective;
    bool isNewRun, isNewRunCamel, want;
  };
  // A selective value that is set decides alone, even with both new-run flags true. Without one,
  // either new-run flag means there is no materialized plan.
  const std::vector<Case> cases = {
      {std::nullopt, false, false, true}, {std::nullopt, true, false, false},
      {std::nullopt, false, true, false}, {false, false, false, false},
      {true, true, true, true},
  };
  for (const auto& c : cases) {
    testPlanResponse r;
    r.Selective = c.selective;
    r.IsNewRun = c.isNewRun;
    r.IsNewRunCamel = c.isNewRunCamel;
    EXPECT_EQ(r.hasMaterializedPlan(), c.want)
        << c.selective.value_or(false) << c.isNewRun << c.isNewRunCamel;
  }
}

// allureID is raw JSON text, as the decoder leaves it: 1 stands for a number, and a string id
// carries its own quotes, as in "4".
planAutotest autotest(std::string allureID, std::string selector, std::string name = "") {
  planAutotest a;
  a.AllureID = std::move(allureID);
  a.Selector = std::move(selector);
  a.Name = std::move(name);
  return a;
}

TEST(WatchSelectTestPlan, ChoosesEntriesOrRefuses) {
  struct Case {
    std::string name;
    testPlanResponse resp;
    std::vector<testPlanEntry> want;
    std::string source, addressing, reason;  // reason set: unusable
  };
  // The ids are raw JSON here as well, so the number 1024 has no quotes and the string "A-1" does.
  auto tests = [](std::vector<std::string> ids, bool incomplete = false) {
    testPlanResponse r;
    for (auto& id : ids) r.Tests.push_back({std::move(id)});
    r.Incomplete = incomplete;
    return r;
  };
  auto autotests = [](std::vector<planAutotest> list) {
    testPlanResponse r;
    r.Autotests = std::move(list);
    return r;
  };
  // The blank id and the incomplete flag would each rule out the legacy list. The plan is still
  // usable because a filled autotests[] is chosen first and neither is then looked at.
  testPlanResponse both = autotests({autotest("", "sel")});
  both.Tests = {{""}};
  both.Incomplete = true;
  // Duplicates are found after trimming, and both id and selector have to agree: 1 with " s1 "
  // equals 1 with "s1". Six autotests thus become four entries. An entry with both counts on both
  // sides, so selectors are s1 and s3 (2), and ids are 1, 2 and 4 (3).
  const std::vector<Case> cases = {
      {"no lists", {}, {}, "", "", "the plan carries no tests"},
      {"legacy ids, duplicates once, numbers as text",
       tests({"1024", R"("A-1")", "1024", R"(" A-1 ")"}),
       {{"1024", ""}, {"A-1", ""}},
       "tests[]",
       "allureId",
       ""},
      {"legacy incomplete",
       tests({"1"}, true),
       {},
       "",
       "",
       "legacy tests[] does not cover the whole pipeline set (incomplete=true)"},
      {"legacy entry without id",
       tests({"1", R"("  ")", "2"}),
       {},
       "",
       "",
       "legacy tests[] contains an entry without an id"},
      {"legacy null id",
       tests({"1", "null"}),
       {},
       "",
       "",
       "legacy tests[] contains an entry without an id"},
      {"legacy boolean id",
       tests({"true"}),
       {},
       "",
       "",
       "legacy tests[] contains an entry without an id"},
      {"autotests win over tests and incomplete",
       both,
       {{"", "sel"}},
       "autotests[]",
       "selector",
       ""},
      {"selectors and ids counted per entry",
       autotests({autotest("1", " s1 "), autotest("2", ""), autotest("", "s3"),
                  autotest(R"("4")", ""), autotest("1", "s1"), autotest("", "s3")}),
       {{"1", "s1"}, {"2", ""}, {"", "s3"}, {"4", ""}},
       "autotests[]",
       "selector (2) and allureId (3)",
       ""},
      {"two of five unaddressable",
       autotests({autotest("1", ""), autotest("", " ", "x"), autotest("2", ""),
                  autotest(R"(" ")", "", "y"), autotest("", "s")}),
       {},
       "",
       "",
       "2 of 5 autotests have neither selector nor Allure ID (x, y)"},
      {"five unaddressable",
       autotests({autotest("", "", "a"), autotest("", "", "b"), autotest("", "", "c"),
                  autotest("", "", "d"), autotest("", "", "e")}),
       {},
       "",
       "",
       "5 of 5 autotests have neither selector nor Allure ID (a, b, c, \u2026 +2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    planSelection s = selectTestPlan(c.resp);
    // One entry that cannot be addressed makes the whole plan unusable. Dropping just that entry
    // would leave its test out of the run unnoticed.
    EXPECT_EQ(s.unusable, !c.reason.empty());
    EXPECT_EQ(s.reason, c.reason);
    if (!c.reason.empty()) continue;
    EXPECT_EQ(s.entries, c.want);
    EXPECT_EQ(s.source, c.source);
    EXPECT_EQ(s.addressing(), c.addressing);
  }
}

// A label is the first of name, external id and autotest id that is not blank, trimmed. The fields
// are filled here from the last choice to the first, so each step shows one overriding the one
// before.
TEST(WatchSelectTestPlan, LabelsAndSamples) {
  planAutotest a;
  EXPECT_EQ(a.label(), "<unnamed>");
  a.AutotestID = "9";
  EXPECT_EQ(a.label(), "9");
  a.ExternalID = " E-9 ";
  EXPECT_EQ(a.label(), "E-9");
  // A name of nothing but whitespace does not hide the external id.
  a.Name = " \t";
  EXPECT_EQ(a.label(), "E-9");
  a.Name = " login ";
  EXPECT_EQ(a.label(), "login");

  EXPECT_EQ(joinSample({}, 3), "");
  EXPECT_EQ(joinSample({"a", "b", "c"}, 3), "a, b, c");
  // Only the items beyond the limit are counted after the ellipsis: four items with a limit of
  // three give +1. Exactly three items get no ellipsis.
  EXPECT_EQ(joinSample({"a", "b", "c", "d"}, 3), "a, b, c, \u2026 +1");
}

TEST(WatchTestPlanFile, ExactBytes) {
  // Empty members are left out of an entry, the indent is two spaces, and no newline follows the
  // last brace.
  const std::string want =
      "{\n"
      "  \"tests\": [\n"
      "    {\n"
      "      \"id\": \"1024\",\n"
      "      \"selector\": \"a.B#<c>&d\"\n"
      "    },\n"
      "    {\n"
      "      \"id\": \"x\\\"y\\u2028\"\n"
      "    },\n"
      "    {\n"
      "      \"selector\": \"only\"\n"
      "    }\n"
      "  ],\n"
      "  \"version\": \"1.0\"\n"
      "}";
  // The expected text is kept readable above, and its five characters <c>&d are swapped here for
  // the escaped form the writer produces.
  std::string escaped = want;
  escaped.replace(escaped.find("<c>&d"), 5, "\\u003cc\\u003e\\u0026d");
  const std::vector<testPlanEntry> entries = {
      {"1024", "a.B#<c>&d"}, {"x\"y\xE2\x80\xA8", ""}, {"", "only"}};
  EXPECT_EQ(testPlanJSON(entries, ""), escaped);
  // A blank version counts as none and gives 1.0. One with any text in it is written untrimmed, as
  // the next check shows.
  EXPECT_EQ(testPlanJSON(entries, " \n"), escaped);
  EXPECT_EQ(
      testPlanJSON({{"1", ""}}, " 2.0 "),
      "{\n  \"tests\": [\n    {\n      \"id\": \"1\"\n    }\n  ],\n  \"version\": \" 2.0 \"\n}");
}

TEST(WatchTestPlanFile, ReplacedWholeOrNotAtAll) {
  ScratchDir dir;
  const std::string path = dir.file("testplan.json");
  ASSERT_TRUE(writeTestPlan({{"1", ""}}, path, ""));
  EXPECT_EQ(dir.read("testplan.json"), testPlanJSON({{"1", ""}}, ""));
  auto info = platform::statPath(path);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, 0644u);

  // A failed move leaves the earlier plan as it was and no temporary behind.
  auto prev = platform::setRenameForTesting([](const std::string&, const std::string&) {
    // The rename is the last step of the replacement, so failing it shows the state after the new
    // content was written but before it took the plan's place.
    return Result<void>(platform::fail(Error("rename refused")));
  });
  auto r = writeTestPlan({{"2", ""}, {"3", ""}}, path, "");
  // The hook outlives this test unless it is put back. That happens before the first assertion,
  // since a failing ASSERT returns from the test at once.
  platform::setRenameForTesting(prev);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "write " + path + ": rename refused");
  EXPECT_EQ(dir.read("testplan.json"), testPlanJSON({{"1", ""}}, ""));
  // A leftover temporary would show up as a second file beside the plan.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);

  // Writing a plan does not create its directory; the caller has to do that first.
  const std::string missing = dir.file("no-such-dir/testplan.json");
  auto w = writeTestPlan({{"1", ""}}, missing, "");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("write " + missing + ": open "))
      << w.error().message();
  EXPECT_FALSE(dir.exists("no-such-dir"));
}

TEST(WatchTestPlanFile, MavenArguments) {
  using Args = std::vector<std::string>;
  const std::string plan = "/w/testplan.json";
  const Args props = {"-Dallure.testplan.path=/w/testplan.json", "-Dallure.filter.testplan=true"};
  struct Case {
    Args args;
    std::string plan;
    bool injected;
  };
  // The program is recognised by the last part of its path, after a slash, a backslash or a drive
  // colon, with a trailing slash ignored. It has to be exactly mvn or mvnw, in lower case and
  // without an extension. A Maven call inside a shell's argument is not found, and an empty plan
  // path adds nothing.
  const std::vector<Case> cases = {
      {{"mvn", "test", "-q"}, plan, true},
      {{"./mvnw", "verify"}, plan, true},
      {{"/opt/maven/bin/mvn"}, plan, true},
      {{"C:\\tools\\maven\\bin\\mvn", "test"}, plan, true},
      {{"C:mvnw"}, plan, true},
      {{"tools/mvn/"}, plan, true},
      {{"mvn.cmd", "test"}, plan, false},
      {{"mvnw.cmd"}, plan, false},
      {{"MVN", "test"}, plan, false},
      {{"gradle", "test"}, plan, false},
      {{"sh", "-c", "mvn test"}, plan, false},
      {{"mvn", "test"}, "", false},
      {{}, plan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Args want = c.args;
    // The properties go right after the program and before its own arguments: "mvn test -q"
    // becomes mvn, the two -D properties, test, -q.
    if (c.injected) want.insert(want.begin() + 1, props.begin(), props.end());
    EXPECT_EQ(injectMavenTestPlanArgs(c.args, c.plan), want);
  }
}

TEST(WatchTestPlanQuery, OrderAndEscaping) {
  watchOptions o;
  o.conn.pipelineID = "team/app#42";
  o.conn.spaceID = "";
  o.conn.token = "t&k=n v";
  // Unset options are left out of the query, except the space id, which is sent with an empty
  // value. A space in a value becomes a plus sign, and a real &, = or # is percent-encoded so that
  // it cannot split the query.
  EXPECT_EQ(testPlanQuery(o), "pipelineId=team%2Fapp%2342&spaceId=&token=t%26k%3Dn+v");
  o.conn.ciProjectID = "proj 1";
  o.conn.commit = "abc~1.0_x-y";
  o.conn.spaceID = "7";
  o.correlation = "c/1";
  o.sourceKey = "gitlab:main";
  // Parameters are sorted by name, not by the order in which the options were set: source_key
  // comes before spaceId because o sorts before p. The characters ~ . _ and - stay unescaped.
  EXPECT_EQ(testPlanQuery(o),
            "ciProjectId=proj+1&commit=abc~1.0_x-y&correlation_id=c%2F1&impact=1&"
            "pipelineId=team%2Fapp%2342&source_key=gitlab%3Amain&spaceId=7&token=t%26k%3Dn+v");
}

class WatchFetchTestPlan : public testing_watch::WatchServiceTest {
 protected:
  void answer(int status, std::string body) { setTestPlanAnswers(*service, {{status, body}}); }
};

TEST_F(WatchFetchTestPlan, WritesACompleteSelection) {
  const std::string path = dir.file("plan/testplan.json");
  // The fetch does not make the plan's directory, so it has to exist beforehand.
  std::filesystem::create_directories(dir.file("plan"));
  ScopedEnv planPath({{"ALLURE_TESTPLAN_PATH", path}});
  // The answer is both selective and a new run. The explicit selective wins, so a plan is written,
  // while isNewRun is still passed on to the caller.
  answer(200, R"({"selective":true,"isNewRun":true,"runId":17,"version":" ",
                  "autotests":[{"allureId":1024,"selector":"a.B#c"},{"allureId":"7"}]})");
  auto run = fetchTestPlan(*client, diag, options());
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->runID, "17");
  EXPECT_TRUE(run->isNewRun);
  EXPECT_EQ(run->planPath, path);
  // The number 1024 and the string "7" both end up as JSON strings in the file, and the blank
  // version gives 1.0.
  EXPECT_EQ(dir.read("plan/testplan.json"), testPlanJSON({{"1024", "a.B#c"}, {"7", ""}}, "1.0"));
  // The two counts add up to three for two tests, since the first test has both a selector and an
  // id.
  EXPECT_EQ(diag.str(),
            "vexactl: test plan: 2 test(s) from autotests[], addressed by selector (1) "
            "and allureId (2) -> " +
                path + "\n");
  auto reqs = service->requestsFor("/api/integrations/ci/test-plan");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].param("pipelineId"), "p-1");
  EXPECT_EQ(reqs[0].param("token"), kTestToken);
  EXPECT_FALSE(reqs[0].param("impact"));
}

TEST_F(WatchFetchTestPlan, RelativePlanPathIsPrintedAbsolute) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The working directory belongs to the whole process. It is restored right after the fetch,
  // before any assertion on the result can end the test early.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  // With the variable unset, the plan goes to testplan.json in the working directory.
  ScopedEnv planPath({{"ALLURE_TESTPLAN_PATH", std::nullopt}});
  answer(200, R"({"tests":[{"id":"A-1"}],"runId":"  r-9 "})");
  auto run = fetchTestPlan(*client, diag, options());
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_TRUE(run) << run.error().message();
  // The run id is decoded but not trimmed, unlike the ids of plan entries.
  EXPECT_EQ(run->runID, "  r-9 ");
  EXPECT_FALSE(run->isNewRun);
  EXPECT_EQ(run->planPath, dir.file("testplan.json"));
  EXPECT_TRUE(dir.exists("testplan.json"));
  EXPECT_EQ(diag.str(), "vexactl: test plan: 1 test(s) from tests[], addressed by allureId -> " +
                            dir.file("testplan.json") + "\n");
}

TEST_F(WatchFetchTestPlan, NoFileWithoutAFaithfulPlan) {
  ScopedEnv planPath({{"ALLURE_TESTPLAN_PATH", dir.file("testplan.json")}});
  struct Case {
    std::string name, body, wantDiag;
    bool wantNew;
  };
  const std::string note = "vexactl: test plan not written: ";
  const std::string tail = "; running the whole suite instead of a silently truncated set\n";
  // The first two answers carry no materialized plan, so nothing is printed. The other two were
  // meant to be used and could not be, which earns a note. In the last one a single autotest is
  // addressable, yet the whole plan is refused; the blank selector counts as none, and that entry
  // is listed by its autotest id, 9.
  const std::vector<Case> cases = {
      {"not selective", R"({"selective":false,"autotests":[{"allureId":1}],"runId":3})", "", false},
      {"new run without selective", R"({"is_new_run":true,"tests":[{"id":1}],"runId":3})", "",
       true},
      {"no tests", R"({"runId":3})", note + "the plan carries no tests" + tail, false},
      {"unaddressable autotests",
       R"({"runId":3,"autotests":[{"allureId":1},{"name":"x"},{"selector":" ","autotestId":9}]})",
       note + "2 of 3 autotests have neither selector nor Allure ID (x, 9)" + tail, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream gathers the output of every case, so it is emptied before each.
    diag.str("");
    answer(200, c.body);
    auto run = fetchTestPlan(*client, diag, options());
    // Going without a plan is no failure: the run id and the new-run flag are still returned.
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_EQ(run->runID, "3");
    EXPECT_EQ(run->isNewRun, c.wantNew);
    // An empty plan path makes injectMavenTestPlanArgs leave the command as it is, so the whole
    // suite runs.
    EXPECT_EQ(run->planPath, "");
    EXPECT_EQ(diag.str(), c.wantDiag);
    EXPECT_FALSE(dir.exists("testplan.json"));
  }
}

TEST_F(WatchFetchTestPlan, Failures) {
  struct Case {
    std::string name;
    int status;
    std::string body, wantErr;
  };
  // Each message starts with the step that failed: the request, the decoding of the answer or the
  // reading of the run id.
  const std::vector<Case> cases = {
      {"not found", 404, "no plan", "fetch test plan: HTTP 404: no plan"},
      {"not JSON", 200, "<html>",
       "parse test plan response: the answer begins with \"<\" and looks like an HTML page, not "
       "JSON"},
      {"runId boolean", 200, R"({"runId":true})", "parse runId: unsupported id format: true"},
      {"runId object", 200, R"({"runId":{"id":1}})",
       R"(parse runId: unsupported id format: {"id":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.status, c.body);
    auto run = fetchTestPlan(*client, diag, options());
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().message().starts_with(c.wantErr)) << run.error().message();
  }
  // The last two answers carry no tests either, yet no "plan not written" note appears: a bad run
  // id ends the fetch before that.
  EXPECT_EQ(diag.str(), "");

  // An unwritable plan path is an error of the fetch; nothing is left at the path.
  ScopedEnv planPath({{"ALLURE_TESTPLAN_PATH", dir.file("missing/testplan.json")}});
  answer(200, R"({"tests":[{"id":1}]})");
  auto run = fetchTestPlan(*client, diag, options());
  ASSERT_FALSE(run);
  EXPECT_TRUE(
      run.error().message().starts_with("write " + dir.file("missing/testplan.json") + ": "))
      << run.error().message();
  // The line announcing the plan is printed only once the file is in place, so a failed write
  // prints nothing.
  EXPECT_EQ(diag.str(), "");
}

}  // namespace
}  // namespace vexactl

// The legacy `report` command: its two argument forms, the payload chosen by type and name,
// one unretried request, and the answer printed with the token hidden.
#include "cli/upload/report.h"

#include "cli/exit_error.h"
#include "cli/main.h"
#include "platform/formats/zip.h"
#include "tests/cli/upload/upload_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/exit_error_check.h"
#include "tools/local-service/service.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexactl {
namespace {

using testing_upload::ScriptedDoer;
using testing_upload::UploadEnv;

// Follows the legacy `report` command from its arguments to its exit status. parseReportArguments
// is tested first on bare arguments, then on what a real flag parser leaves over. sendLegacyReport
// runs against a ScriptedDoer that records the request and hands back the scripted reply, and
// finally execute runs the whole command. formOf turns a recorded request back into form parts for
// these last two tests. The command, connection and doer are built anew in the loops, so no case
// sees what another one parsed or recorded.
TEST(ReportArguments, BothForms) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool carriesSpace;
    legacyReportArgs want;  // ignored when `error` is set
    std::string error;
  };
  const std::string noSpace =
      "space id is required by the report endpoint: pass it as the second argument (report "
      "<url> <spaceId> <token> <file>), via --space, or set VEXA_SPACE_ID";
  // In these cases the second argument is a space id if it is a number and the fourth is not a
  // report type. So 12345 before a-dir and junit is a token, and the space comes from the
  // environment. 4x is no number, which makes it the token, tok the file and f the type. " JUnit "
  // is recognised despite its blanks and capitals, yet is returned as typed.
  const std::vector<Case> cases = {
      {{"u", "42", "tok", "report.zip"}, {}, true, {"u", "42", "tok", "report.zip", "zip", ""}, ""},
      {{"u", "12345", "a-dir", "junit"},
       {{"VEXA_SPACE_ID", "8"}},
       false,
       {"u", "8", "12345", "a-dir", "junit", ""},
       ""},
      {{"u", "12345", "a-dir", " JUnit "},
       {{"VEXA_SPACE", "9"}},
       false,
       {"u", "9", "12345", "a-dir", " JUnit ", ""},
       ""},
      {{"u", "tok", "file", "zip", "extra1", "extra2"},
       {{"VEXA_SPACE_ID", "8"}},
       false,
       {"u", "8", "tok", "file", "zip", ""},
       ""},
      {{"u", "42", "tok", "f", "allure"}, {}, true, {"u", "42", "tok", "f", "allure", ""}, ""},
      {{"u", "42", "tok", "f", "Allure", "Run 1"},
       {},
       true,
       {"u", "42", "tok", "f", "Allure", "Run 1"},
       ""},
      {{"u", "4x", "tok", "f", "zip"},
       {{"VEXA_SPACE_ID", "8"}},
       false,
       {"u", "8", "4x", "tok", "f", ""},
       ""},
      {{"u", "tok", "f"}, {{"VEXA_SPACE_ID", "8"}}, false, {"u", "8", "tok", "f", "zip", ""}, ""},
      {{"u", "tok", "f"}, {}, false, {}, noSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(reportArgumentsCarrySpace(c.args), c.carriesSpace);
    UploadEnv env(c.env);
    platform::Command cmd;
    cmd.use = "report";
    connection conn;
    // conn.spaceID is bound to the flag but no flags are parsed here, so it keeps its empty
    // default and the space has to come from the arguments or the environment.
    cmd.flags().stringVar(&conn.spaceID, "space", "", "", "space");
    auto r = parseReportArguments(c.args, "", conn);
    if (!c.error.empty()) {
      EXPECT_TRUE(failedWithExitError(r, 2, c.error));
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->url, c.want.url);
    EXPECT_EQ(r->spaceID, c.want.spaceID);
    EXPECT_EQ(r->token, c.want.token);
    EXPECT_EQ(r->file, c.want.file);
    EXPECT_EQ(r->reportType, c.want.reportType);
    EXPECT_EQ(r->title, c.want.title);
  }
}

TEST(ReportArguments, TitleFlagAndSpaceFlag) {
  UploadEnv env(std::map<std::string, std::string>{{"VEXA_SPACE_ID", "8"}});
  // The sixth argument replaces the flag; with five it does not.
  struct Case {
    std::vector<std::string> args;
    std::string title;
    std::string space;
  };
  // The environment's 8 loses in all three cases: to the positional 42 in the first two and to
  // --space 77 in the third, whose three remaining arguments are the short form without a space.
  const std::vector<Case> cases = {
      {{"--title", "flag", "u", "42", "t", "f", "zip", "arg"}, "arg", "42"},
      {{"--title", "flag", "u", "42", "t", "f", "zip"}, "flag", "42"},
      {{"--space", "77", "u", "t", "f"}, "", "77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform::Command command;
    command.use = "report";
    connection conn;
    std::string title;
    command.flags().stringVar(&conn.spaceID, "space", "", "", "space");
    command.flags().stringVar(&title, "title", "", "", "title");
    // Parsing fills conn and title through the bound pointers and returns the arguments left over,
    // so it has to come before parseReportArguments, which is given all three.
    auto positional = command.flags().parse(c.args);
    ASSERT_TRUE(positional);
    auto r = parseReportArguments(*positional, title, conn);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->title, c.title);
    EXPECT_EQ(r->spaceID, c.space);
  }
}

std::vector<vexalocal::FormPart> formOf(const platform::HttpRequest& req) {
  // Content-Type is expected as the first header; at(0) throws if the request has none.
  std::string ct = req.headers.at(0).second;
  std::vector<vexalocal::FormPart> parts;
  // The 9 is the length of "boundary=": the rest of the header value is taken as the boundary, so
  // no parameter may follow it. A failed parse is recorded but parts is still returned, which is
  // why callers assert its size before indexing.
  EXPECT_TRUE(vexalocal::parseMultipart(*req.body, ct.substr(ct.find("boundary=") + 9), parts));
  return parts;
}

TEST(SendLegacyReport, PayloadRequestAndAnswer) {
  ScratchDir dir;
  dir.write("results/a.xml", "<a/>");
  dir.write("r.json", "{\"allure\":true}");
  dir.write("given.ZIP", "zip bytes sent as they are");
  // Some replies contain this token, so a body that echoes it or a transport error that quotes it
  // shows whether the resulting text has *** in its place.
  const std::string token = "legacy-token-1";
  using Reply = ScriptedDoer::Reply;
  struct Case {
    std::string label;
    std::string file;
    std::string type;
    Reply reply;
    std::string fileName;  // of the file part
    std::string payload;   // "" = an archive, checked by its names
    std::string out;
    std::string error;
  };
  // The type "allure" is matched exactly: in lower case r.json goes out untouched under its own
  // name, while "Allure" gets the directory archived as report.zip. given.ZIP passes through
  // unchanged although its type is junit. A successful body is printed as received, blanks
  // included, plus a newline; the error body loses its outer blanks.
  const std::vector<Case> cases = {
      {"directory archived",
       dir.file("results"),
       "zip",
       {200, "ok " + token, {}},
       "report.zip",
       "",
       "Response: ok ***\n",
       ""},
      {"allure sent as it is",
       dir.file("r.json"),
       "allure",
       {204, "", {}},
       "r.json",
       "{\"allure\":true}",
       "Response: \n",
       ""},
      {"Allure is not allure",
       dir.file("results"),
       "Allure",
       {200, " spaced \n", {}},
       "report.zip",
       "",
       "Response:  spaced \n\n",
       ""},
      {"zip by name",
       dir.file("given.ZIP"),
       "junit",
       {200, "{}", {}},
       "given.ZIP",
       "zip bytes sent as they are",
       "Response: {}\n",
       ""},
      {"500 is not retried",
       dir.file("results"),
       "zip",
       {500, "  broken " + token + " ", {}},
       "report.zip",
       "",
       "",
       "send failed: broken ***"},
      {"transport failure",
       dir.file("results"),
       "zip",
       {0, "", std::string("Post \"http://h/r\": token ") + token + " refused"},
       "report.zip",
       "",
       "",
       "request failed: Post \"http://h/r\": token *** refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedDoer doer;
    doer.script.push_back(c.reply);
    std::ostringstream out;
    auto r = sendLegacyReport(doer, out, "http://h/r?x=1", "42", token, c.file, c.type, "");
    // One reply is scripted and one request expected, which is how the 500 case shows that there
    // is no retry. The assertion is fatal because requests[0] is read next.
    ASSERT_EQ(doer.requests.size(), 1u);
    const auto& req = doer.requests[0];
    EXPECT_EQ(req.url, "http://h/r?x=1");
    EXPECT_EQ(req.method, "POST");
    ASSERT_EQ(req.headers.size(), 1u);  // no User-Agent of its own
    EXPECT_EQ(req.headers[0].first, "Content-Type");
    auto parts = formOf(req);
    // The empty title adds no part, so there are four; ReportCommand passes a title and gets a
    // fifth.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].filename, c.fileName);
    // Entries keep the directory's own name as a prefix, unlike those of prepareReportArchive,
    // which start below it.
    if (c.payload.empty()) {
      EXPECT_EQ(testing_upload::entryNames(parts[0].content),
                (std::vector<std::string>{"results/a.xml"}));
    } else {
      EXPECT_EQ(parts[0].content, c.payload);
    }
    EXPECT_EQ(parts[1].name, "type");
    // The type is sent as the caller wrote it: "Allure" stays "Allure".
    EXPECT_EQ(parts[1].content, c.type);
    EXPECT_EQ(parts[2].content, token);
    EXPECT_EQ(parts[3].name, "spaceId");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(out.str(), c.out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(ReportCommand, ExitStatuses) {
  ScratchDir dir;
  dir.write("results/a.xml", "<a/>");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Wrong usage exits with 2, a path that does not exist with 1. The argument count leaves out the
  // command name, so "report u t" counts as two.
  const std::vector<Case> cases = {
      {{"report", "u", "t"}, 2, "vexactl: accepts between 3 and 6 arg(s), received 2\n"},
      {{"report", "http://h/r", "t", dir.file("results")},
       2,
       "vexactl: space id is required by the report endpoint: pass it as the second argument "
       "(report <url> <spaceId> <token> <file>), via --space, or set VEXA_SPACE_ID\n"},
      {{"report", "http://h/r", "1", "t", dir.file("missing")},
       1,
       "vexactl: stat " + dir.file("missing") + ": no such file or directory\n"},
      {{"report", "http://h/r", "1", "t", dir.file("results"), "zip", "Title"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    UploadEnv env;
    // No reply is scripted here; the doer then answers with {}, the body printed in the successful
    // case.
    ScriptedDoer doer;
    std::ostringstream out, err;
    EXPECT_EQ(execute(c.args, doer, out, err), c.status);
    EXPECT_EQ(err.str(), c.err);
    if (c.status == 0) {
      ASSERT_EQ(doer.requests.size(), 1u);
      auto parts = formOf(doer.requests[0]);
      ASSERT_EQ(parts.size(), 5u);
      EXPECT_EQ(parts[4].name, "title");
      EXPECT_EQ(parts[4].content, "Title");
      EXPECT_EQ(out.str(), "Response: {}\n");
    } else {
      // The failures in this table are found before anything is sent, the missing file included.
      EXPECT_TRUE(doer.requests.empty());
    }
  }
}

}  // namespace
}  // namespace vexactl

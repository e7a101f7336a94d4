// The `run` command with real child processes: how the test command's outcome and the
// upload's combine into output and exit status, the checks made before anything runs, and
// arguments after "--" reaching the child untouched.
#include "cli/upload/run.h"

#include "cli/exit_error.h"
#include "cli/main.h"
#include "tests/cli/upload/upload_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/exit_error_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vexactl {
namespace {

using testing_upload::ScriptedDoer;
using testing_upload::UploadEnv;

// Runs real child processes and checks how their outcome becomes an exit status, alone and
// together with an upload. execTestCommand is called directly first; the other tests go through
// execute, where the checks on flags and credentials come first, then the child, then the upload,
// with a ScriptedDoer in place of the network. Files that the child leaves in a scratch directory,
// or must not leave, show what ran.
TEST(ExecTestCommand, MapsTheOutcomeToAnExitError) {
  struct Case {
    std::vector<std::string> argv;
    int code;  // 0: success
    std::string message;
  };
  // The program is named by argv itself, with no shell around it, so a missing one is a failure to
  // start with code 2 and not the 127 a shell would give. A command that ran to its end keeps its
  // own code: exit 3 stays 3.
  const std::vector<Case> cases = {
      {{"true"}, 0, ""},
      {{"sh", "-c", "exit 3"}, 3, "tests failed: exit status 3"},
      {{"sh", "-c", "exit 1"}, 1, "tests failed: exit status 1"},
      // Ended by a signal: the status a shell gives it (128 + 9), never -1 (255 on exit).
      {{"sh", "-c", "kill -KILL $$"}, 137, "tests failed: signal: killed"},
      {{"vexactl-test-no-such-program"},
       2,
       R"(cannot run tests: exec: "vexactl-test-no-such-program": executable file not found in $PATH)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    auto r = execTestCommand(c.argv);
    if (c.code == 0) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    EXPECT_TRUE(failedWithExitError(r, c.code, c.message));
  }
}

TEST(RunCommand, CombinesTestAndUploadOutcomes) {
  using Reply = ScriptedDoer::Reply;
  const Reply accepted{200, R"({"runId":11})", std::nullopt};
  const Reply refused{400, "nope", std::nullopt};
  const std::string acceptedLine = "Report accepted: runId=11\n";
  const std::string notFound =
      R"(vexactl: cannot run tests: exec: "vexactl-test-no-such-program": executable file not found in $PATH)"
      "\n";
  struct Case {
    std::string label;
    std::vector<std::string> command;  // after "--"
    Reply reply;
    int status;
    std::string out;
    std::string err;
  };
  // A failed test command decides the status even when the upload fails too: exit 3 with HTTP 400
  // gives 3. A failed upload gives 2 when the tests passed. When both fail, the upload's line is
  // printed first and the tests' line last.
  const std::vector<Case> cases = {
      {"tests pass, upload succeeds", {"true"}, accepted, 0, acceptedLine, ""},
      {"tests fail, upload succeeds",
       {"sh", "-c", "exit 3"},
       accepted,
       3,
       acceptedLine,
       "vexactl: tests failed: exit status 3\n"},
      {"tests cannot start, upload succeeds",
       {"vexactl-test-no-such-program"},
       accepted,
       2,
       acceptedLine,
       notFound},
      {"tests fail, upload fails",
       {"sh", "-c", "exit 3"},
       refused,
       3,
       "",
       "vexactl: upload failed: HTTP 400: nope\nvexactl: tests failed: exit status 3\n"},
      {"tests cannot start, upload fails",
       {"vexactl-test-no-such-program"},
       refused,
       2,
       "",
       "vexactl: upload failed: HTTP 400: nope\n" + notFound},
      {"tests pass, upload fails",
       {"true"},
       refused,
       2,
       "",
       "vexactl: upload failed: HTTP 400: nope\n"},
      // The report is read after the tests ended: they may create it.
      {"tests write the report",
       {"sh", "-c", "echo '<testsuite/>' > \"$0/TEST-late.xml\"", "RESULTS"},
       accepted,
       0,
       acceptedLine,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("results"));
    // The late-report case starts with an empty results directory, so its upload can succeed only
    // if the directory is read after the child has ended.
    if (c.label != "tests write the report") dir.write("results/TEST-a.xml", "<testsuite/>");
    // The .invalid domain is reserved and never resolves, so the address cannot name a real host.
    UploadEnv env({{"VEXA_API_BASE", "http://service.invalid"},
                   {"VEXA_TOKEN", "tok-12345"},
                   {"VEXA_SPACE_ID", "4"}});
    ScriptedDoer doer;
    doer.script.push_back(c.reply);
    std::vector<std::string> args = {"run", "--result", dir.file("results"), "--"};
    // RESULTS stands for a path that is not known when the table is built. `sh -c` assigns the
    // argument after its script to $0, so the script writes TEST-late.xml into that directory.
    for (const auto& a : c.command) args.push_back(a == "RESULTS" ? dir.file("results") : a);
    std::ostringstream out, err;
    int status = execute(args, doer, out, err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(out.str(), c.out);
    EXPECT_EQ(err.str(), c.err);
    // The upload is attempted whatever the tests did.
    EXPECT_EQ(doer.requests.size(), 1u);
  }
}

TEST(RunCommand, ChecksBeforeRunningAnything) {
  struct Case {
    std::string label;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string err;
  };
  const std::map<std::string, std::string> creds = {{"VEXA_API_BASE", "http://service.invalid"},
                                                    {"VEXA_TOKEN", "tok-12345"},
                                                    {"VEXA_SPACE_ID", "4"}};
  // In the last case the environment holds a valid space, so the error shows that --space x takes
  // precedence and is rejected, with no fallback to the 4. The path r is not created by the test,
  // yet the errors are about the flags and the token.
  const std::vector<Case> cases = {
      {"no result flag",
       {},
       creds,
       "vexactl: run failed: --result is required to upload the report\n"},
      {"no token",
       {"--result", "r"},
       {{"VEXA_SPACE_ID", "4"}},
       "vexactl: run failed: token is required\n"},
      {"bad space",
       {"--result", "r", "--space", "x"},
       creds,
       "vexactl: run failed: space must be a positive integer\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDir dir;
    UploadEnv env(c.env);
    ScriptedDoer doer;
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // touch creates the marker if the child runs, so its absence, together with no recorded
    // request, shows that the check came before both.
    std::string marker = dir.file("ran");
    args.insert(args.end(), {"--", "touch", marker});
    std::ostringstream out, err;
    EXPECT_EQ(execute(args, doer, out, err), 2);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the test command ran";
    EXPECT_TRUE(doer.requests.empty());
  }
  // Without any command the count check fails first.
  UploadEnv env(creds);
  // This command line has neither a separator nor a command. The message about the count lacks the
  // "run failed:" prefix that the errors in the table carry.
  ScriptedDoer doer;
  std::ostringstream out, err;
  EXPECT_EQ(execute({"run", "--result", "r"}, doer, out, err), 2);
  EXPECT_EQ(err.str(), "vexactl: requires at least 1 arg(s), only received 0\n");
}

TEST(RunCommand, ArgumentsAfterTheSeparatorReachTheChild) {
  ScratchDir dir;
  // A report has to exist so that the upload succeeds and a status of 0 can be expected from the
  // whole run.
  dir.write("results/TEST-a.xml", "<testsuite/>");
  UploadEnv env({{"VEXA_API_BASE", "http://service.invalid"},
                 {"VEXA_TOKEN", "tok-12345"},
                 {"VEXA_SPACE_ID", "4"}});
  // The child writes its arguments, one per line; flags after "--" are its own.
  std::string seen = dir.file("args.txt");
  ScriptedDoer doer;
  doer.script.push_back({200, R"({"runId":3})", std::nullopt});
  std::ostringstream out, err;
  // The words on both sides of the separator form one command: sh, -c, the script, the path and
  // the rest. --result is taken out as a flag of run, while -v and --type after the separator are
  // left alone. The shell puts the path into $0 and the last three arguments into "$@", and printf
  // repeats its format for each of them.
  int status = execute({"run", "sh", "--result", dir.file("results"), "--", "-c",
                        "printf '%s\\n' \"$@\" > \"$0\"", seen, "-v", "--type", "x y"},
                       doer, out, err);
  EXPECT_EQ(status, 0) << err.str();
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  // "x y" on one line shows that the argument was not split on its way. The path is absent from
  // the list because it was $0.
  EXPECT_EQ(text.str(), "-v\n--type\nx y\n");
}

}  // namespace
}  // namespace vexactl

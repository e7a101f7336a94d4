// The command shell as CI sees it: the built program's exit statuses, standard output and the
// single error line on standard error.
#include "cli/main.h"
#include "tests/support/child_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using Args = std::vector<std::string>;

// Labels a failing case in the trace. Arguments are not quoted, so an empty one shows only as an
// extra space.
std::string show(const Args& args) { return fmt::format("vexactl {}", fmt::join(args, " ")); }

TEST(ShellE2E, HelpGoesToStandardOutputWithStatusZero) {
  std::string rootHelp;
  // Four ways to ask for the root help, the first being no arguments at all.
  for (const Args& args : {Args{}, Args{"--help"}, Args{"-h"}, Args{"help"}}) {
    SCOPED_TRACE(show(args));
    const ProcResult r = runVexactl(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The first output becomes the reference for the others. If every output were empty they would
    // still agree, which is why the text itself is checked after the loop.
    if (rootHelp.empty()) rootHelp = r.out;
    EXPECT_EQ(r.out, rootHelp);
  }
  EXPECT_EQ(rootHelp.rfind("Run tests, upload reports and query Vexa Quality Gates\n", 0), 0u)
      << rootHelp;
  for (const char* name :
       {"watch", "run", "report", "upload", "gate", "sync-ids", "login", "version"}) {
    // The line break and indent tie the name to the start of a list line, and the space after it
    // stops a longer name from matching.
    EXPECT_NE(rootHelp.find(fmt::format("\n  {} ", name)), std::string::npos) << name;
  }

  // "help <command>" and "<command> --help" print the same text.
  for (const char* name : {"gate", "upload", "watch"}) {
    SCOPED_TRACE(name);
    const ProcResult viaCommand = runVexactl({"help", name});
    const ProcResult viaFlag = runVexactl({name, "--help"});
    EXPECT_EQ(viaCommand.status, 0);
    EXPECT_EQ(viaFlag.status, 0);
    EXPECT_EQ(viaCommand.out, viaFlag.out);
    // Both outputs could be equal and still be the root help; this line proves that the text
    // belongs to the command.
    EXPECT_NE(viaFlag.out.find(fmt::format("help for {}", name)), std::string::npos);
  }
}

TEST(ShellE2E, VersionFlagAndVersionCommand) {
  for (const Args& args : {Args{"--version"}, Args{"-v"}}) {
    SCOPED_TRACE(show(args));
    const ProcResult r = runVexactl(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fmt::format("vexactl {}\n", VEXACTL_VERSION));
    EXPECT_EQ(r.err, "");
  }
  // The stamp is the checkout's commit at build time, not a value from this test binary.
  const ProcResult head =
      runProcess({"git", "-C", VEXACTL_SOURCE_DIR, "rev-parse", "HEAD"}, cleanEnvironment("/"));
  // Takes the first line of git's answer. Where git fails, for example in a source tree without a
  // repository, the stamp is expected to read "unknown".
  std::string commit = head.status == 0 ? head.out.substr(0, head.out.find('\n')) : "unknown";
  const ProcResult r = runVexactl({"version"});
  EXPECT_EQ(r.status, 0);
  // The doubled braces are for fmt, which turns \d{{4}} into \d{4}. QuoteMeta keeps the dots of
  // the version from matching any character. FullMatch covers the whole output with its line end,
  // and the build time is checked only for its shape.
  EXPECT_TRUE(RE2::FullMatch(
      r.out, fmt::format(R"(vexactl {} \(commit {}, built \d{{4}}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)\n)",
                         RE2::QuoteMeta(VEXACTL_VERSION), commit)))
      << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(ShellE2E, UsageErrorsLeaveOneLineAndStatusTwo) {
  struct Case {
    Args args;
    std::string err;
  };
  // Messages are compared in full, with their line ends. "gat" is close enough to "gate" to get a
  // suggestion, while "frobnicate" gets none.
  const std::vector<Case> cases = {
      {{"frobnicate"}, "vexactl: unknown command \"frobnicate\" for \"vexactl\"\n"},
      {{"gat"},
       "vexactl: unknown command \"gat\" for \"vexactl\"\n\nDid you mean this?\n\tgate\n\n"},
      {{"gate", "extra"}, "vexactl: unknown command \"extra\" for \"vexactl gate\"\n"},
      {{"sync-ids", "a", "b"}, "vexactl: unknown command \"a\" for \"vexactl sync-ids\"\n"},
      {{"version", "x"}, "vexactl: unknown command \"x\" for \"vexactl version\"\n"},
      {{"login", "x"}, "vexactl: unknown command \"x\" for \"vexactl login\"\n"},
      {{"upload"}, "vexactl: accepts 1 arg(s), received 0\n"},
      // Several paths make one upload, which fails as any upload does: here for want of a token.
      {{"upload", "a", "b"}, "vexactl: upload failed: token is required\n"},
      {{"report", "a", "b"}, "vexactl: accepts between 3 and 6 arg(s), received 2\n"},
      {{"run", "--result", "r"}, "vexactl: requires at least 1 arg(s), only received 0\n"},
      {{"--frob"}, "vexactl: unknown flag: --frob\n"},
      {{"gate", "--space-id"}, "vexactl: flag needs an argument: --space-id\n"},
      {{"watch", "--interval", "x"},
       "vexactl: invalid argument \"x\" for \"--interval\" flag: expected an integer\n"},
      {{"sync-ids", "--create=maybe"},
       "vexactl: invalid argument \"maybe\" for \"--create\" flag: expected a boolean: true or "
       "false\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(show(c.args));
    const ProcResult r = runVexactl(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    // Nothing goes to standard output, so a pipeline that captures it never takes an error for a
    // result.
    EXPECT_EQ(r.out, "");
  }

  // An undefined flag is a usage error on every command, before the command does anything.
  for (const char* name :
       {"watch", "stream", "run", "report", "upload", "gate", "sync-ids", "login", "version"}) {
    SCOPED_TRACE(name);
    // No other arguments are given, although "run" and "report" require some, so this also shows
    // that flags are checked before arguments are counted.
    const ProcResult r = runVexactl({name, "--no-such-flag"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vexactl: unknown flag: --no-such-flag\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(ShellE2E, StreamRunsExactlyWhatWatchRuns) {
  // Inputs that end before any request, so both runs are deterministic.
  const std::vector<Args> cases = {
      {"--help"},
      {"--interval", "x"},
      {"--report-type", "Allure", "--", "true"},
      {"--idle=1", "--base", "", "--token", ""},
  };
  // An empty home directory keeps the settings of whoever runs the tests from affecting the
  // result.
  ScratchDir home;
  const std::map<std::string, std::string> env = {{"HOME", home.path()}};
  for (const auto& args : cases) {
    SCOPED_TRACE(show(args));
    // The two argument lists differ only in the command name.
    Args watch = {"watch"}, stream = {"stream"};
    watch.insert(watch.end(), args.begin(), args.end());
    stream.insert(stream.end(), args.begin(), args.end());
    const ProcResult w = runVexactl(watch, env);
    const ProcResult s = runVexactl(stream, env);
    // "stream" is compared with "watch" and not with fixed text, so rewording a message of "watch"
    // does not break this test as long as both commands still share it.
    EXPECT_EQ(s.status, w.status);
    EXPECT_EQ(s.out, w.out);
    EXPECT_EQ(s.err, w.err);
  }
}

}  // namespace
}  // namespace vexactl

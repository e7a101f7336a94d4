/*
 * Runs command lines through the program's shell in-process and checks the exit status and the
 * exact text on standard error. Most cases use the real root with one extra command whose result
 * the test chooses, so each kind of failure can be produced without network access. The other
 * tests look at the argument validator wrapper on its own, the order of the registered commands,
 * and a standard output that cannot be written.
 */
#include "cli/exit_error.h"
#include "cli/main.h"
#include "tests/support/exit_error_check.h"
#include "tests/support/no_network.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using platform::Command;
using Args = std::vector<std::string>;

// A root set up like the real one, with one command whose action returns `outcome`.
std::unique_ptr<Command> rootReturning(Result<void> outcome) {
  auto root = newRootCommand(noNetwork());  // keeps its hook, silence switches and version
  auto cmd = std::make_unique<Command>();
  cmd->use = "probe";
  // Exactly one argument is accepted, and protocolArgs turns a wrong count into a usage error, so
  // a bare "probe" ends with status 2 instead of 1.
  cmd->args = protocolArgs(platform::exactArgs(1));
  // The outcome is captured by value because the action runs after this function has returned.
  cmd->run = [outcome](Command& c, const Args&) -> Result<void> {
    // Written before the outcome is returned, so the expected text also shows whether the action
    // ran: it is absent in the three usage error cases.
    c.err() << "probe diagnostics\n";
    return outcome;
  };
  root->addCommand(std::move(cmd));
  return root;
}

TEST(Shell, MapsEveryOutcomeToOneLineAndAStatus) {
  const Error boom("boom");
  struct Case {
    std::string name;
    Result<void> outcome;
    Args args;
    int status;
    std::string err;
  };
  // The wrapped and flattened cases differ in one point: wrap keeps the inner error reachable, so
  // its code 4 becomes the status, while errorf leaves only its text, so the status falls back to
  // 1. A silent exit error drops the "vexactl:" line but keeps its code.
  const std::vector<Case> cases = {
      {"success", {}, {"probe", "x"}, 0, "probe diagnostics\n"},
      {"plain error",
       platform::fail(boom),
       {"probe", "x"},
       1,
       "probe diagnostics\nvexactl: boom\n"},
      {"silent exit error",
       platform::fail(newExitError(1, boom, true)),
       {"probe", "x"},
       1,
       "probe diagnostics\n"},
      {"silent exit error 3",
       platform::fail(newExitError(3, boom, true)),
       {"probe", "x"},
       3,
       "probe diagnostics\n"},
      {"wrapped exit error keeps its code and the whole message",
       platform::fail(platform::wrap("upload failed", commandError(4, "bad {}", "thing"))),
       {"probe", "x"},
       4,
       "probe diagnostics\nvexactl: upload failed: bad thing\n"},
      {"flattened exit error is no longer found",
       platform::fail(platform::errorf("upload failed: {}", commandError(4, "bad"))),
       {"probe", "x"},
       1,
       "probe diagnostics\nvexactl: upload failed: bad\n"},
      {"validator error is a usage error",
       {},
       {"probe"},
       2,
       "vexactl: accepts 1 arg(s), received 0\n"},
      {"flag error is a usage error", {}, {"probe", "--x"}, 2, "vexactl: unknown flag: --x\n"},
      {"unknown command is a usage error",
       {},
       {"prob"},
       2,
       "vexactl: unknown command \"prob\" for \"vexactl\"\n\nDid you mean this?\n\tprobe\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case, because the outcome is fixed when the command is built.
    auto root = rootReturning(c.outcome);
    std::ostringstream out, err;
    EXPECT_EQ(executeRoot(*root, c.args, out, err), c.status);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(Shell, ProtocolArgsKeepsTheMessageAndMakesItAUsageError) {
  Command cmd;
  cmd.use = "gate";
  const auto wrapped = protocolArgs(platform::noArgs());
  EXPECT_TRUE(wrapped(cmd, {}).has_value());
  EXPECT_TRUE(
      failedWithExitError(wrapped(cmd, {"extra"}), 2, R"(unknown command "extra" for "gate")"));
}

TEST(Shell, RegistersTheSubcommandsInOrder) {
  auto root = newRootCommand(noNetwork());
  std::vector<std::string> names;
  for (const auto& c : root->commands()) names.push_back(c->name());
  // The documented eight first, in their order; the additions after them.
  const std::vector<std::string> want = {"watch",    "run",   "report",  "upload", "gate",
                                         "sync-ids", "login", "version", "doctor", "completion"};
  EXPECT_EQ(names, want);
  EXPECT_EQ(root->commands()[0]->aliases, std::vector<std::string>{"stream"});
}

TEST(Shell, VersionCommandReportsAFailedWrite) {
  std::ostringstream out, err;
  // With badbit set beforehand, whatever the command writes fails. The expected status is 1, since
  // this is a runtime failure and not a usage error.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(execute({"version"}, noNetwork(), out, err), 1);
  EXPECT_EQ(err.str(), "vexactl: write version: output error\n");
}

}  // namespace
}  // namespace vexactl

// The completion scripts loaded into the real shells: bash completes commands, aliases,
// flags (hidden ones left out) and the fixed values of --type, and skips flag values when it
// looks for the command word; fish offers the same; zsh loads the script and registers it.
#include "tests/platform/network_fixtures.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexactl {
namespace {

using testing::findProgram;

// Writes the script for `shell` as the program prints it into `dir`; returns its path.
std::string scriptFor(const ScratchDir& dir, const std::string& shell) {
  auto r = runVexactl({"completion", shell});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return dir.write("completion." + shell, r.out);
}

TEST(CompletionE2E, BashCompletesFromTheCommandTree) {
  ScratchDir dir;
  const std::string script = scriptFor(dir, "bash");
  // A real bash sources the script and calls its function as the line editor would.
  const std::string driver = dir.write("drive.sh", R"(source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMPREPLY=()
_vexactl
((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}"
complete -p vexactl
)");
  struct Case {
    std::vector<std::string> words;
    std::string want;  // one reply per line, in order
  };
  const std::vector<Case> cases = {
      {{"vexactl", "up"}, "upload\n"},
      {{"vexactl", "st"}, "stream\n"},
      {{"vexactl", "gate", "--pip"}, "--pipeline-id\n"},
      // gate's space flag is --space-id; its hidden alias --space is not offered.
      {{"vexactl", "gate", "--spa"}, "--space-id\n"},
      {{"vexactl", "upload", "--space-"}, ""},
      {{"vexactl", "upload", "--type", ""}, "auto\nallure\njunit\n"},
      {{"vexactl", "run", "--type", "al"}, "allure\n"},
      {{"vexactl", "watch", "--report-type", ""}, "allure\njunit\n"},
      {{"vexactl", "sync-ids", "--lang", "j"}, "java\njs\n"},
      // A flag's value is not the command word.
      {{"vexactl", "--base", "gate", "up"}, "upload\n"},
      {{"vexactl", "do"}, "doctor\n"},
      {{"vexactl", "--ver"}, "--version\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    std::vector<std::string> argv = {findProgram("bash"), "--norc", "--noprofile", driver, script};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    auto r = runProcess(argv, cleanEnvironment(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.want + "complete -o default -F _vexactl vexactl\n");
  }
}

TEST(CompletionE2E, FishCompletesFromTheCommandTree) {
  if (findProgram("fish").empty()) GTEST_SKIP() << "fish is not installed (scripts/bootstrap)";
  ScratchDir dir;
  const std::string script = scriptFor(dir, "fish");
  struct Case {
    std::string line;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"vexactl up", "upload\tUpload a JUnit or Allure report to Vexa\n"},
      {"vexactl gate --pip", "--pipeline-id\tCI provider pipeline id (CI_PIPELINE_ID)\n"},
      {"vexactl upload --type j", "junit\tReport type: auto, allure, or junit\n"},
      {"vexactl upload --space-", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = runProcess({findProgram("fish"), "--no-config", "-c",
                         "source " + script + "; complete -C '" + c.line + "'"},
                        cleanEnvironment(dir.path()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(CompletionE2E, ZshLoadsAndRegistersTheScript) {
  if (findProgram("zsh").empty()) GTEST_SKIP() << "zsh is not installed (scripts/bootstrap)";
  ScratchDir dir;
  const std::string script = scriptFor(dir, "zsh");
  auto r = runProcess({findProgram("zsh"), "-f", "-c",
                       "autoload -U compinit && compinit -u -D && source " + script +
                           " && print -r -- ${_comps[vexactl]} && whence -w _vexactl"},
                      cleanEnvironment(dir.path()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "_vexactl\n_vexactl: function\n") << r.err;
}

TEST(CompletionE2E, UnknownShellIsAUsageError) {
  auto r = runVexactl({"completion", "tcsh"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vexactl: unsupported shell \"tcsh\": use bash, zsh or fish\n");
}

}  // namespace
}  // namespace vexactl

// The completion scripts loaded into the real shells: bash completes commands, aliases,
// flags (hidden ones left out) and the fixed values of --type, and skips flag values when it
// looks for the command word; fish and zsh offer the same.
#include "tests/support/child_process.h"
#include "tests/support/network_fixtures.h"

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

TEST(CompletionE2E, ZshCompletesFromTheCommandTree) {
  if (findProgram("zsh").empty()) GTEST_SKIP() << "zsh is not installed (scripts/bootstrap)";
  ScratchDir dir;
  const std::string script = scriptFor(dir, "zsh");
  // An interactive zsh on a pseudo-terminal loads the completion system and the script, then
  // gets the line and a TAB. Every match offered is printed by a wrapper around compadd, and
  // the shell leaves once completion is over. The terminal echoes what is typed, so the markers
  // the driver waits for and the "hit:" prefix are split by quotes in the typed text: only the
  // shell's own output holds them whole.
  const std::string driver = dir.write("drive.zsh", R"zsh(zmodload zsh/zpty || exit 3
zpty z zsh -f -i || exit 3
zpty -w z "PROMPT=''; PS2=''; autoload -U compinit; compinit -u -D"
zpty -w z "source ${(q)1}"
zpty -w z 'compadd() { if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi; local -a __hits; builtin compadd -O __hits "$@"; (( $#__hits )) && print -rl -- "hi""t:"${^__hits}; builtin compadd "$@"; }'
zpty -w z '__drive_done() { print -r -- "::do""ne::"; exit; }; comppostfuncs=( __drive_done )'
zpty -w z "bindkey '^I' complete-word; print ::rea''dy::"
zpty -r z out '*::ready::*'
zpty -n -w z "$2"$'\t'
zpty -r z out '*::done::*'
print -rl -- ${${(M)${(f)${out//$'\r'/}}:#*hit:*}##*hit:}
zpty -d z
)zsh");
  struct Case {
    std::string line;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"vexactl up", "upload\n"},
      {"vexactl gate --pip", "--pipeline-id\n"},
      {"vexactl upload --type ", "auto\nallure\njunit\n"},
      {"vexactl upload --space-", "\n"},  // the hidden alias is not offered
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = runProcess({findProgram("zsh"), "-f", driver, script, c.line},
                        cleanEnvironment(dir.path()), std::nullopt, "", std::chrono::seconds(30));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.want) << r.err;
  }
}

TEST(CompletionE2E, UnknownShellIsAUsageError) {
  auto r = runVexactl({"completion", "tcsh"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vexactl: unsupported shell \"tcsh\": use bash, zsh or fish\n");
}

}  // namespace
}  // namespace vexactl

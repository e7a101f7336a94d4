// The login command run as a user runs it: what lands in the configuration file, the single
// confirmation line, where the token may come from, and that the token is never printed.
#include "tests/support/child_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using Args = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// One message covers a missing base, a missing token, or both, and the tests compare it with the
// whole of standard error, so the final line feed counts.
constexpr const char* kMissing =
    "vexactl: base URL (--base/--url) and token (--token, $VEXA_TOKEN, or stdin) are required\n";

// Builds the exact text expected in the saved file. Values go between the quotes unescaped, so a
// case whose value holds a quote or a backslash would need more than this helper. An empty `space`
// yields no space line at all, while "abc" adds `space: "abc"` as the last line.
std::string managedText(const std::string& base, const std::string& token,
                        const std::string& space = "") {
  std::string text = "# vexactl config (managed by `vexactl login`)\n";
  text += "base: \"" + base + "\"\ntoken: \"" + token + "\"\n";
  if (!space.empty()) text += "space: \"" + space + "\"\n";
  return text;
}

// Permission bits only: the mask drops the file type, so a regular file's 0100600 comes back as
// 0600. If stat fails, the expectation is recorded and the zeroed struct gives 0, which cannot
// pass for 0600.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

void expectTokenHidden(const ProcResult& r, const std::string& token) {
  // An empty string is found at position 0 of any text, so without this return the checks below
  // would fail for a case that has no token.
  if (token.empty()) return;
  EXPECT_EQ(r.out.find(token), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find(token), std::string::npos) << r.err;
}

TEST(LoginE2E, SavesWhatEachSourceGives) {
  struct Case {
    const char* name;
    Args args;
    Env env;
    // No value and an empty string are different inputs: the first leaves the program without a
    // pipe, the second gives it a pipe that ends at once.
    std::optional<std::string> stdinData;
    std::string shownBase;  // as the confirmation line shows it
    std::string wantFile;
    std::string secret;  // must appear in neither output stream
  };
  // `secret` is often just a fragment, so that it matches more than the winning token. In the case
  // with both variables set, "token-2" is part of "plain-token-2" and of "ci-token-2", so printing
  // the losing token fails too.
  const Case cases[] = {
      {"only --url",
       {"--url", "https://vexa.example.com", "--token", "tok-url-only"},
       {},
       std::nullopt,
       "https://vexa.example.com",
       managedText("https://vexa.example.com", "tok-url-only"),
       "tok-url-only"},
      {"--base beats --url",
       {"--url", "https://u.example", "--base", "https://b.example", "--token", "tok-both"},
       {},
       std::nullopt,
       "https://b.example",
       managedText("https://b.example", "tok-both"),
       "tok-both"},
      {"an empty --base falls back to --url",
       {"--base=", "--url", "https://u.example", "--token", "tok-empty-base"},
       {},
       std::nullopt,
       "https://u.example",
       managedText("https://u.example", "tok-empty-base"),
       "tok-empty-base"},
      {"trailing slashes removed in the file only",
       {"--base", "https://vexa.example.com/api//", "--token", "tok-slash"},
       {},
       std::nullopt,
       "https://vexa.example.com/api//",
       managedText("https://vexa.example.com/api", "tok-slash"),
       "tok-slash"},
      {"surrounding spaces kept on base and token flag",
       {"--base", " https://h.example ", "--token", " spaced-token "},
       {},
       std::nullopt,
       " https://h.example ",
       managedText(" https://h.example ", " spaced-token "),
       "spaced-token"},
      {"VEXA_TOKEN trimmed",
       {"--base", "https://h.example"},
       {{"VEXA_TOKEN", "  env-token-1 \t"}},
       std::nullopt,
       "https://h.example",
       managedText("https://h.example", "env-token-1"),
       "env-token-1"},
      {"VEXA_TOKEN before VEXA_CI_TOKEN",
       {"--base", "https://h.example"},
       {{"VEXA_TOKEN", "plain-token-2"}, {"VEXA_CI_TOKEN", "ci-token-2"}},
       std::nullopt,
       "https://h.example",
       managedText("https://h.example", "plain-token-2"),
       "token-2"},
      {"VEXA_CI_TOKEN alone",
       {"--base", "https://h.example"},
       {{"VEXA_TOKEN", " "}, {"VEXA_CI_TOKEN", "ci-token-3"}},
       std::nullopt,
       "https://h.example",
       managedText("https://h.example", "ci-token-3"),
       "ci-token-3"},
      {"flag before environment and stdin",
       {"--base", "https://h.example", "--token", "flag-tok-4"},
       {{"VEXA_TOKEN", "env-4"}},
       "stdin-4\n",
       "https://h.example",
       managedText("https://h.example", "flag-tok-4"),
       "tok-4"},
      {"piped token: CRLF and a second line",
       {"--base", "https://h.example"},
       {},
       "  piped-token-5\r\nsecond-line\n",
       "https://h.example",
       managedText("https://h.example", "piped-token-5"),
       "token-5"},
      {"piped token without a line feed",
       {"--base", "https://h.example"},
       {},
       "piped-token-6",
       "https://h.example",
       managedText("https://h.example", "piped-token-6"),
       "piped-token-6"},
      {"a space of letters is saved as given",
       {"--base", "https://h.example", "--token", "tok-7", "--space", "abc"},
       {},
       std::nullopt,
       "https://h.example",
       managedText("https://h.example", "tok-7", "abc"),
       "tok-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home for each case, so a file saved by an earlier one cannot satisfy the checks on
    // this one.
    ScratchDir home;
    Env env = c.env;
    env["HOME"] = home.path();
    Args args = {"login"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcResult r = runVexactl(args, env, c.stdinData);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string path = home.file(".vexactl.yaml");
    EXPECT_EQ(r.out, fmt::format("Saved credentials for {} to {}\n", c.shownBase, path));
    EXPECT_EQ(home.read(".vexactl.yaml"), c.wantFile);
    EXPECT_EQ(modeOf(path), 0600u);
    expectTokenHidden(r, c.secret);
  }
}

// Status 2 goes with input that is missing or surplus, status 1 with a configuration file that
// cannot be opened. In every case standard output stays empty and no file appears in the home
// directory.
TEST(LoginE2E, FailuresAndTheirStatuses) {
  struct Case {
    const char* name;
    Args args;
    Env env;
    std::optional<std::string> stdinData;
    int status;
    std::string wantErr;  // "{path}" stands for the configuration path
  };
  const Case cases[] = {
      // Without stdinData standard input is /dev/null: a character device, never read.
      {"no token anywhere", {"--base", "https://h.example"}, {}, std::nullopt, 2, kMissing},
      {"no base", {"--token", "secret-token-8"}, {}, std::nullopt, 2, kMissing},
      {"no base, piped token", {}, {}, "secret-token-9\n", 2, kMissing},
      {"empty pipe", {"--base", "https://h.example"}, {}, "", 2, kMissing},
      {"blank variables and blank pipe",
       {"--base", "https://h.example"},
       {{"VEXA_TOKEN", "  "}, {"VEXA_CI_TOKEN", "\t"}},
       " \r\n",
       2,
       kMissing},
      {"surplus argument",
       {"extra", "--base", "https://h.example", "--token", "secret-token-10"},
       {},
       std::nullopt,
       2,
       "vexactl: unknown command \"extra\" for \"vexactl login\"\n"},
      {"unwritable path",
       {"--base", "https://h.example", "--token", "secret-token-11"},
       {{"VEXACTL_CONFIG", "{dir}/missing/config.yaml"}},
       std::nullopt,
       1,
       "vexactl: open {dir}/missing/config.yaml: no such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir home;
    Env env = c.env;
    env["HOME"] = home.path();
    // Puts the scratch directory, known only at run time, in place of each "{dir}"; 5 is the
    // length of that marker. The search restarts from the beginning after each replacement, so the
    // loop ends only because the directory's own path does not contain the marker.
    const auto expand = [&](std::string s) {
      for (std::size_t at; (at = s.find("{dir}")) != std::string::npos;) {
        s.replace(at, 5, home.path());
      }
      return s;
    };
    // The same expansion is applied to the expected error below, so the path given in
    // VEXACTL_CONFIG and the path in the message agree.
    for (auto& [k, v] : env) v = expand(v);
    Args args = {"login"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcResult r = runVexactl(args, env, c.stdinData);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expand(c.wantErr));
    // This also covers the unwritable VEXACTL_CONFIG path: the login must not fall back to the
    // file in the home directory.
    EXPECT_FALSE(home.exists(".vexactl.yaml"));
    // The common prefix of the numbered tokens in the table, so one string serves all the cases
    // that supply one.
    expectTokenHidden(r, "secret-token");
  }
}

// Standard input is examined by its kind, not by trying to read it: a character device that
// never ends a line (/dev/zero) must not be read, while a redirected regular file is.
TEST(LoginE2E, StdinKindDecidesWhetherItIsRead) {
  ScratchDir home;
  const std::string tokenFile = home.write("token.txt", "file-token-12\nrest\n");
  const Env env = cleanEnvironment(home.path());
  // The program path is passed as `$0`, which spares quoting it inside the script, and `exec` puts
  // the program in the shell's place. `redirect` is pasted into the script as it is, so a caller
  // must quote a path itself.
  const auto viaShell = [&](const std::string& redirect) {
    return runProcess(
        {"/bin/sh", "-c", "exec \"$0\" login --base https://h.example < " + redirect, VEXACTL_BIN},
        env, std::nullopt, "", std::chrono::seconds(20));
  };

  const auto started = std::chrono::steady_clock::now();
  const ProcResult device = viaShell("/dev/zero");
  // Reading a line from /dev/zero would never finish. The bound is shorter than the 20 seconds
  // given to the process, so a run that lasts until that limit fails here as well.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(device.status, 2);
  EXPECT_EQ(device.err, kMissing);
  // Checked before the second run, which saves to this same path.
  EXPECT_FALSE(home.exists(".vexactl.yaml"));

  const ProcResult file = viaShell("'" + tokenFile + "'");
  EXPECT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(home.read(".vexactl.yaml"), managedText("https://h.example", "file-token-12"));
  expectTokenHidden(file, "file-token-12");
}

TEST(LoginE2E, SaveNarrowsPermissionsAndReplacesTheWholeFile) {
  ScratchDir home;
  const std::string path = home.write(".vexactl.yaml", "base: old\ntoken: old\nextra: kept?\n");
  // Sets the wide mode explicitly, whatever the umask made of the new file. A mode passed when
  // opening a file applies only if the file is created, so narrowing this existing one takes a
  // deliberate step.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  const Env env = {{"HOME", home.path()}};

  ProcResult r = runVexactl(
      {"login", "--base", "https://h.example", "--token", "first-13", "--space", "42"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(modeOf(path), 0600u);
  // The comparison is exact, so the old `extra` line must be gone as well.
  EXPECT_EQ(home.read(".vexactl.yaml"), managedText("https://h.example", "first-13", "42"));

  // A second login without --space leaves no space line behind.
  r = runVexactl({"login", "--base", "https://h.example", "--token", "second-13"}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  // The new text is shorter than the one it replaces, so bytes left over from the first login
  // would also show up here.
  EXPECT_EQ(home.read(".vexactl.yaml"), managedText("https://h.example", "second-13"));
  EXPECT_EQ(modeOf(path), 0600u);
}

}  // namespace
}  // namespace vexactl

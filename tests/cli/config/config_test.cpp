// Tests of the configuration file, connection resolution and the CI environment readers.
#include "cli/config/config.h"

#include "platform/text/text.h"
#include "tests/support/child_process.h"
#include "tests/support/program_env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vexactl {
namespace {

// Scoped environment for one test. HOME goes through `home_`, the program's variables through
// `cleared_`, and other names given to `set` through `extra_`, so each variable has one place that
// remembers its old state. The members are destroyed after the destructor's body, so `cleared_`
// does its part last.
class EnvGuard {
 public:
  // Clears the program's variables and HOME; restores all of them, and anything `set`
  // touched, on destruction.
  explicit EnvGuard(const std::map<std::string, std::string>& set = {}) {
    // The value is copied into a string before the unset, since the pointer from getenv may not
    // outlive a change to the environment. When HOME was absent, `home_` stays empty and the
    // destructor unsets it again.
    if (const char* h = std::getenv("HOME")) home_ = h;
    ::unsetenv("HOME");
    // `this->` is needed because the parameter `set` hides the method of the same name. Going
    // through the method also records old values of names outside the watched ones.
    for (const auto& [k, v] : set) this->set(k, v);
  }
  ~EnvGuard() {
    if (home_) {
      ::setenv("HOME", home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    // An empty optional means the variable did not exist before, which differs from one that
    // existed with an empty value: the first is unset, the second set to "" again.
    for (const auto& [k, v] : extra_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }
  // A copy would restore the same variables a second time, perhaps after another test had changed
  // them.
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::string& name, const std::string& value) {
    const bool watched = name == "HOME" || testing::isProgramVariable(name);
    // Only the first `set` of a name records its old state. If X was unset, then `set("X", "1")`
    // and `set("X", "2")` leave one empty entry, and X is unset at the end; recording again would
    // bring back "1".
    if (!watched && !extra_.count(name)) {
      const char* v = std::getenv(name.c_str());
      extra_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  testing::ClearedProgramEnv cleared_;
  std::optional<std::string> home_;
  std::map<std::string, std::optional<std::string>> extra_;
};

// The permission bits of `path`, without file type, set-id and sticky bits. A failed stat is a
// non-fatal failure, and the zeroed struct then makes the result 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// ---- configuration file ----

class ConfigFileTest : public ::testing::Test {
 protected:
  // `env_` is built from `dir_`, and members are initialised in declaration order, so `dir_` must
  // stay declared before `env_`. On the way out the environment is restored first, while the
  // directory object still exists.
  ConfigFileTest() : env_({{"VEXACTL_CONFIG", dir_.file("vexactl.yaml")}}) {}
  std::string path() const { return dir_.file("vexactl.yaml"); }

  ScratchDir dir_;
  EnvGuard env_;
};

TEST_F(ConfigFileTest, SavesTheManagedText) {
  auto p = saveConfigFile("https://vexa.example.com", "tok", "42");
  // gtest evaluates the streamed text only when the assertion fails, so `error()` is not called on
  // a result that holds a value.
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_EQ(*p, path());
  EXPECT_EQ(dir_.read("vexactl.yaml"),
            "# vexactl config (managed by `vexactl login`)\n"
            "base: \"https://vexa.example.com\"\n"
            "token: \"tok\"\n"
            "space: \"42\"\n");
  EXPECT_EQ(modeOf(path()), 0600u);

  // A second save without a space drops the earlier space line.
  ASSERT_TRUE(saveConfigFile("b", "t\"2", "").has_value());
  // An empty space writes no line at all rather than `space: ""`, and the double quote inside the
  // token t"2 is stored as \" within the quoted value.
  EXPECT_EQ(dir_.read("vexactl.yaml"),
            "# vexactl config (managed by `vexactl login`)\n"
            "base: \"b\"\n"
            "token: \"t\\\"2\"\n");
  // A key missing from the file loads as an empty string, not as an error.
  auto cfg = loadConfigFile();
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->space, "");
}

TEST_F(ConfigFileTest, SaveNarrowsAnExistingFileTo0600) {
  dir_.write("vexactl.yaml", "old: content with more bytes than the new text will have\n");
  // On POSIX the mode given to open matters only when the file is created, so a file already at
  // 0644 would keep that mode unless the save changes it or replaces the file.
  ASSERT_EQ(::chmod(path().c_str(), 0644), 0);
  ASSERT_TRUE(saveConfigFile("b", "t", "").has_value());
  EXPECT_EQ(modeOf(path()), 0600u);
  EXPECT_EQ(dir_.read("vexactl.yaml").find("old"), std::string::npos);
}

// The save does not create missing parent directories. Its error must carry the system's reason
// but not the token, since messages end up on terminals and in logs.
TEST_F(ConfigFileTest, SaveFailsWhenTheDirectoryIsMissing) {
  env_.set("VEXACTL_CONFIG", dir_.file("missing/vexactl.yaml"));
  auto p = saveConfigFile("b", "secret-token", "");
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().message().find("no such file or directory"), std::string::npos)
      << p.error().message();
  EXPECT_EQ(p.error().message().find("secret-token"), std::string::npos);
}

TEST_F(ConfigFileTest, PathComesFromHomeWithoutTheVariable) {
  // An empty variable counts as not set, so the path falls back to HOME. The slash at the end of
  // HOME must not become a double slash in the result.
  env_.set("VEXACTL_CONFIG", "");
  env_.set("HOME", dir_.path() + "/");
  auto p = configFilePath();
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, dir_.path() + "/.vexactl.yaml");
  ASSERT_TRUE(saveConfigFile("b", "t", "").has_value());
  EXPECT_TRUE(dir_.exists(".vexactl.yaml"));

  // The variable's value is used exactly as given.
  env_.set("VEXACTL_CONFIG", " odd name ");
  // Only the path is computed here and nothing is saved, so no file of that name appears in the
  // working directory.
  EXPECT_EQ(configFilePath().value(), " odd name ");
}

TEST_F(ConfigFileTest, LoadPicksKeysAndAliases) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // nothing: no file
    // The expected base, token and space, in that order.
    configValues want;
  };
  // `url` and `spaceId` stand in for `base` and `space` only when the primary key is absent or
  // empty: `base: ""` with `url: u` gives "u", while `base: b` with `url: u` gives "b", whatever
  // their order. A missing file is not an error but loads as three empty values. With a byte-order
  // mark the first key is no longer exactly `base`, so it is ignored, while `token` on the next
  // line is still found.
  const Case cases[] = {
      {"missing file", std::nullopt, {}},
      {"comments only", "# nothing\n\n", {}},
      {"aliases", "url: u\nspaceId: 7\ntoken: t\n", {"u", "t", "7"}},
      {"primary keys win", "url: u\nbase: b\nspaceId: 7\nspace: 8\n", {"b", "", "8"}},
      {"empty primary falls back", "base: \"\"\nurl: u\nspace: ''\nspaceId: 7\n", {"u", "", "7"}},
      {"keys match case exactly", "BASE: b\nToken: t\n", {}},
      {"byte-order mark hides the first key",
       "\xEF\xBB\xBF"
       "base: b\ntoken: t\n",
       {"", "t", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path().c_str());
    // The unlink just before removes what the previous case wrote, so the case without text really
    // runs with no file.
    if (c.text) dir_.write("vexactl.yaml", *c.text);
    auto cfg = loadConfigFile();
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->base, c.want.base);
    EXPECT_EQ(cfg->token, c.want.token);
    EXPECT_EQ(cfg->space, c.want.space);
  }
}

TEST_F(ConfigFileTest, LoadReportsAnUnreadableFile) {
  // Unlike a missing file, a path that exists but cannot be read as a file is an error, and the
  // message has to name it.
  env_.set("VEXACTL_CONFIG", dir_.path());  // a directory
  auto cfg = loadConfigFile();
  ASSERT_FALSE(cfg.has_value());
  EXPECT_NE(cfg.error().message().find(dir_.path()), std::string::npos) << cfg.error().message();
}

// Whatever the values hold, a save followed by a load gives them back unchanged.
TEST_F(ConfigFileTest, ValuesRoundTrip) {
  // Each entry holds something a YAML reader or a text step could alter: outer spaces, quotes, a
  // comment sign, line breaks, Unicode white space, invalid UTF-8 or a byte-order mark. The entry
  // with a NUL gives its length, 8, because construction from a plain literal would stop after
  // "nul".
  std::vector<std::string> values = {
      "https://vexa.example.com:8443/api",
      "  leading and trailing  ",
      "quote \" backslash \\ tab \t newline \n cr \r",
      "hash # inside",
      "'single'",
      "\"already quoted\"",
      "caf\xC3\xA9 \xE4\xB8\x96 \xF0\x9F\x98\x80",
      "\xC2\xA0nbsp\xE2\x80\xA8",
      "invalid \xFF\xFE bytes",
      std::string("nul\0byte", 8),
      "\xEF\xBB\xBF",
  };
  // The fixed seed gives the same engine output on every run, so a failure can be repeated. The
  // distributions may map it differently in another standard library.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len(1, 16);
  // The distribution uses int because the standard does not allow character types there; the cast
  // to char comes when the byte is appended.
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 200; ++i) {
    std::string s;
    // The length is drawn once, in the loop's initialiser, giving 1 to 16 bytes of any value, NUL
    // and line feeds included.
    for (int n = len(rng); n > 0; --n) s.push_back(static_cast<char>(byte(rng)));
    values.push_back(s);
  }
  for (const auto& v : values) {
    // The raw value may hold control or invalid bytes, so the trace shows its escaped form, such
    // as \xff.
    SCOPED_TRACE(platform::quote(v));
    // The same value goes into all three fields, so a field written or read differently from the
    // others shows up at once.
    ASSERT_TRUE(saveConfigFile(v, v, v).has_value());
    auto cfg = loadConfigFile();
    ASSERT_TRUE(cfg.has_value());
    EXPECT_EQ(cfg->base, v);
    EXPECT_EQ(cfg->token, v);
    EXPECT_EQ(cfg->space, v);
  }
}

// ---- connection ----

// A command shaped like the ones that use the shared flags: `full` has every flag ("space"
// primary, branch, commit, system); otherwise "space-id" primary, no branch, commit or system.
struct TestCommand {
  explicit TestCommand(bool full) {
    // The flags keep pointers to `conn`, `sourceKey` and `correlationID`, so the object must not
    // be moved or copied once it is built.
    bindCredentialFlags(cmd, &conn, full ? "space" : "space-id");
    bindPipelineFlags(cmd, &conn, full);
    bindReportCorrelationFlags(cmd, &sourceKey, &correlationID);
    if (full) {
      cmd.flags().stringVar(&conn.commit, "commit", "", "", "commit");
      cmd.flags().stringVar(&conn.system, "system", "", "", "system");
    }
    cmd.use = "test";
  }
  // Parses `args` and hands the command to `fn` the way an action would see it.
  void run(const std::vector<std::string>& args, std::function<void(Command&)> fn) {
    // The stored lambda refers to the parameter `fn`, which ends with this call. Execute the
    // command again only through `run`, which installs a fresh lambda.
    cmd.run = [&](Command& c, const std::vector<std::string>&) -> Result<void> {
      fn(c);
      return {};
    };
    cmd.setArgs(args);
    auto r = cmd.execute();
    // A fatal assertion returns only from the function it stands in, here `run`; one inside `fn`
    // leaves only `fn`. The test itself goes on after either.
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }

  Command cmd;
  connection conn;
  // `resolveReportCorrelation` gets these values without the command, so they must themselves show
  // whether the flag was given: `--correlation-id=` has to differ from no flag.
  platform::FlagString sourceKey, correlationID;
};

// Both spellings of the space flag exist on either kind of command; which one is shown and which
// is the hidden alias depends on the primary name passed when binding.
TEST(Connection, FlagsHideTheirHelpAlias) {
  for (const bool full : {true, false}) {
    TestCommand t(full);
    const std::string primary = full ? "space" : "space-id";
    const std::string alias = full ? "space-id" : "space";
    const platform::Flag* p = t.cmd.flags().lookup(primary);
    const platform::Flag* a = t.cmd.flags().lookup(alias);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(p->hidden);
    EXPECT_TRUE(a->hidden);
    EXPECT_EQ(a->usage, "alias for --" + primary);
    EXPECT_EQ(t.cmd.flags().lookup("branch") != nullptr, full);
  }
}

// A connection with the given fields in declaration order; the rest empty.
connection makeConn(std::string base, std::string token, std::string space,
                    std::string pipeline = "", std::string branch = "", std::string commit = "",
                    std::string ciProject = "", std::string system = "") {
  connection c;
  c.base = std::move(base);
  c.token = std::move(token);
  c.spaceID = std::move(space);
  c.pipelineID = std::move(pipeline);
  c.branch = std::move(branch);
  c.commit = std::move(commit);
  c.ciProjectID = std::move(ciProject);
  c.system = std::move(system);
  return c;
}

// Each field is settled on its own: a flag that was given, then the environment, then, for base,
// token and space, the file. A flag wins even when empty, while a blank variable is passed over.
TEST(Connection, ResolutionPrecedence) {
  struct Case {
    const char* name;
    bool full;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string file;  // configuration text; "" for no file
    // What the connection holds before parsing, to show which fields resolution leaves alone.
    connection passedIn;
    connection want;
  };
  const Case cases[] = {
      {"file as the last source",
       true,
       {},
       {},
       "base: https://file.example/\ntoken: ftok\nspace: 3\n",
       {},
       makeConn("https://file.example", "ftok", "3")},
      {"environment beats the file",
       true,
       {},
       {{"VEXA_URL", "https://env.example"}, {"VEXA_TOKEN", "etok"}, {"VEXA_SPACE", "4"}},
       "base: https://file.example\ntoken: ftok\nspace: 3\n",
       {},
       makeConn("https://env.example", "etok", "4")},
      {"flags beat the environment",
       true,
       {"--base", "https://flag.example", "--token", "ftok", "--space", "5"},
       {{"VEXA_API_BASE", "https://env.example"},
        {"VEXA_CI_TOKEN", "etok"},
        {"VEXA_SPACE_ID", "4"}},
       "",
       {},
       makeConn("https://flag.example", "ftok", "5")},
      {"an empty token flag stays empty",
       true,
       {"--token="},
       {{"VEXA_TOKEN", "etok"}},
       "token: ftok\n",
       {},
       makeConn("", "", "")},
      {"VEXA_CI_TOKEN before VEXA_TOKEN",
       true,
       {},
       {{"VEXA_CI_TOKEN", "ci"}, {"VEXA_TOKEN", "plain"}},
       "",
       {},
       makeConn("", "ci", "")},
      {"blank variables count as unset",
       true,
       {},
       {{"VEXA_API_BASE", "   "},
        {"VEXA_URL", "https://url.example"},
        {"VEXA_CI_TOKEN", " \t"},
        {"VEXA_TOKEN", " "},
        {"VEXA_SPACE_ID", " "}},
       "token: ftok\nspaceId: 9\n",
       {},
       makeConn("https://url.example", "ftok", "9")},
      {"base trimmed and slashes removed (flag)",
       true,
       {"--base", "  https://h.example/api/// "},
       {},
       "",
       {},
       makeConn("https://h.example/api", "", "")},
      {"base trimmed and slashes removed (environment)",
       true,
       {},
       {{"VEXA_ENDPOINT", " https://h.example// "}},
       "",
       {},
       makeConn("https://h.example", "", "")},
      {"base trimmed and slashes removed (file)",
       true,
       {},
       {},
       "url: \" https://h.example/// \"\n",
       {},
       makeConn("https://h.example", "", "")},
      {"token flag keeps its spaces, environment is trimmed",
       true,
       {"--token", " t "},
       {{"VEXA_TOKEN", " e "}},
       "",
       {},
       makeConn("", " t ", "")},
      {"environment token trimmed",
       true,
       {},
       {{"VEXA_TOKEN", " e "}},
       "",
       {},
       makeConn("", "e", "")},
      {"later space flag wins",
       true,
       {"--space", "1", "--space-id", "2"},
       {},
       "",
       {},
       makeConn("", "", "2")},
      {"later space flag wins (other order)",
       false,
       {"--space-id", "2", "--space", "1"},
       {},
       "",
       {},
       makeConn("", "", "1")},
      {"space from a flag is trimmed",
       false,
       {"--space-id", " 8 "},
       {{"VEXA_SPACE_ID", "4"}},
       "",
       {},
       makeConn("", "", "8")},
      {"pipeline data from the environment",
       true,
       {},
       {{"CI_PIPELINE_ID", " 77 "},
        {"CI_PROJECT_ID", "p"},
        {"VEXA_CI_PROJECT_ID", "vp"},
        {"CI_COMMIT_REF_NAME", "main"},
        {"GITHUB_REF_NAME", "gh"},
        {"CI_COMMIT_SHA", "abc"},
        {"VEXA_SYSTEM", " sys "}},
       "",
       {},
       makeConn("", "", "", "77", "main", "abc", "vp", " sys ")},
      {"pipeline flags set, even empty",
       true,
       {"--pipeline-id=", "--ci-project-id", "cp", "--branch", "", "--commit", "c1", "--system",
        "s1"},
       {{"CI_PIPELINE_ID", "77"},
        {"CI_PROJECT_ID", "p"},
        {"CI_COMMIT_REF_NAME", "main"},
        {"CI_COMMIT_SHA", "abc"},
        {"VEXA_SYSTEM", "sys"}},
       "",
       {},
       makeConn("", "", "", "", "", "c1", "cp", "s1")},
      {"no branch or commit flag: branch from the environment, commit kept",
       false,
       {},
       {{"CI_COMMIT_REF_NAME", "main"}, {"VEXA_COMMIT_SHA", "env-sha"}},
       "",
       makeConn("", "", "", "", "", "passed-in", "", ""),
       makeConn("", "", "", "", "main", "passed-in", "", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    EnvGuard env(c.env);
    // Set in every case, even those without a file, so that resolution looks only in this case's
    // scratch directory.
    env.set("VEXACTL_CONFIG", dir.file("vexactl.yaml"));
    if (!c.file.empty()) dir.write("vexactl.yaml", c.file);
    TestCommand t(c.full);
    // The assignment overwrites the object in place, so the pointers held by the flags stay valid.
    // It must come before `run`, or it would wipe out the parsed values.
    t.conn = c.passedIn;
    t.run(c.args, [&](Command&) {
      auto got = resolveConnection(t.conn);
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(got->base, c.want.base);
      EXPECT_EQ(got->token, c.want.token);
      EXPECT_EQ(got->spaceID, c.want.spaceID);
      EXPECT_EQ(got->pipelineID, c.want.pipelineID);
      EXPECT_EQ(got->branch, c.want.branch);
      EXPECT_EQ(got->commit, c.want.commit);
      EXPECT_EQ(got->ciProjectID, c.want.ciProjectID);
      EXPECT_EQ(got->system, c.want.system);
    });
  }
}

TEST(Connection, BrokenConfigFileFailsEvenWithEveryFlagSet) {
  ScratchDir dir;
  // The file is read even when the flags already supply base, token and space, so a broken one is
  // reported rather than silently skipped.
  EnvGuard env({{"VEXACTL_CONFIG", dir.path()}});  // a directory cannot be read as a file
  TestCommand t(true);
  t.run({"--base", "https://h", "--token", "t", "--space", "1"}, [&](Command&) {
    auto got = resolveConnection(t.conn);
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message().find(dir.path()), std::string::npos);
  });
}

TEST(Connection, FlagChangedOnlyForDefinedFlagsSetOnTheCommandLine) {
  EnvGuard env;
  TestCommand t(false);
  t.run({"--token", "", "--pipeline-id", "p"}, [&](Command& cmd) {
    EXPECT_TRUE(flagChanged(cmd, {"token"}));  // set to the empty default still counts
    // One given flag among the names is enough: `base` was not given, `pipeline-id` was.
    EXPECT_TRUE(flagChanged(cmd, {"base", "pipeline-id"}));
    EXPECT_FALSE(flagChanged(cmd, {"base"}));
    EXPECT_FALSE(flagChanged(cmd, {"branch"}));  // not defined on this command
    // An unknown name counts as not changed instead of failing, so callers can ask about flags
    // that only some commands define.
    EXPECT_FALSE(flagChanged(cmd, {"nonexistent", "space-id"}));
  });
}

TEST(Connection, RequireCredentials) {
  struct Case {
    std::string token;
    std::string space;
    bool requireSpace;
    std::string wantErr;  // "" for success
  };
  // The token is required in every case and blanks do not count as one; the space is looked at
  // only when required, so "abc" passes otherwise. It must be a decimal from 1 to
  // 9223372036854775807: "+7" and "007" pass, while one past the maximum gets the same message as
  // malformed text. " 7" fails because no trimming happens here; `resolveConnection` has already
  // trimmed a space given by flag.
  const Case cases[] = {
      {"", "1", true, "token is required"},
      {" \t ", "1", false, "token is required"},
      {"t", "", false, ""},
      {"t", "abc", false, ""},
      {"t", "", true, "space is required"},
      {"t", "1", true, ""},
      {"t", "+7", true, ""},
      {"t", "007", true, ""},
      {"t", "9223372036854775807", true, ""},
      {"t", "0", true, "space must be a positive integer"},
      {"t", "-3", true, "space must be a positive integer"},
      {"t", "1.5", true, "space must be a positive integer"},
      {"t", "abc", true, "space must be a positive integer"},
      {"t", " 7", true, "space must be a positive integer"},
      {"t", "+", true, "space must be a positive integer"},
      {"t", "+-3", true, "space must be a positive integer"},
      {"t", "-0", true, "space must be a positive integer"},
      {"t", "9223372036854775808", true, "space must be a positive integer"},
      {"t", "0x10", true, "space must be a positive integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token + "/" + c.space);
    connection conn;
    conn.token = c.token;
    conn.spaceID = c.space;
    auto r = conn.requireCredentials(c.requireSpace);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(r.has_value()) << r.error().message();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.wantErr);
    }
  }
}

TEST(Connection, ReportCorrelation) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string wantKey, wantID;
  };
  // The same rule as for the token: a flag is kept as typed, so " fk " keeps its spaces, and an
  // empty flag blocks the variable, whereas a value from the environment is trimmed.
  const Case cases[] = {
      {{}, {}, "", ""},
      {{}, {{"VEXA_SOURCE_KEY", " k "}, {"VEXA_CORRELATION_ID", " c "}}, "k", "c"},
      {{"--source-key", " fk ", "--correlation-id="},
       {{"VEXA_SOURCE_KEY", "k"}, {"VEXA_CORRELATION_ID", "c"}},
       " fk ",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EnvGuard env(c.env);
    TestCommand t(true);
    t.run(c.args, [&](Command&) {
      auto [key, id] = resolveReportCorrelation(t.sourceKey, t.correlationID);
      EXPECT_EQ(key, c.wantKey);
      EXPECT_EQ(id, c.wantID);
    });
  }
}

// ---- CI environment ----

TEST(CIEnvironment, Pipeline) {
  ScratchDir dir;
  // The first key holds "abc", which is not a number, so the reader must go on to `build.id`,
  // whose spaces around the equals sign are dropped.
  const std::string props = dir.write(
      "build.properties", "# TeamCity build properties\nteamcity.build.id=abc\nbuild.id = 77\n");
  const std::string goodProps = dir.write("good.properties", "teamcity.build.id=555\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;
  };
  // The order is the program's own variable, Jenkins, TeamCity, then the generic list. The own
  // variable is returned as it stands, so two spaces win over CI_PIPELINE_ID. Jenkins needs a
  // numeric build number: "4a2" drops the job name too, and TeamCity's "99" is used. Folder names
  // get "/job/" between them, turning "team/app" and 42 into "team/job/app#42", but a name that
  // already has it is not changed twice.
  const Case cases[] = {
      {"nothing set", {}, ""},
      {"own variable untrimmed", {{"VEXA_PIPELINE_ID", "  "}, {"CI_PIPELINE_ID", "1"}}, "  "},
      {"Jenkins nested job",
       {{"JOB_NAME", " team/app "}, {"BUILD_NUMBER", " 42 "}},
       "team/job/app#42"},
      {"Jenkins job already in URL form",
       {{"JOB_NAME", "team/job/app"}, {"BUILD_NUMBER", "42"}},
       "team/job/app#42"},
      {"Jenkins job without slash", {{"JOB_NAME", "app"}, {"BUILD_NUMBER", "7"}}, "app#7"},
      {"Jenkins build number with a letter",
       {{"JOB_NAME", "app"}, {"BUILD_NUMBER", "4a2"}, {"TEAMCITY_BUILD_ID", "99"}},
       "99"},
      {"Jenkins before TeamCity",
       {{"JOB_NAME", "app"}, {"BUILD_NUMBER", "1"}, {"TEAMCITY_BUILD_ID", "99"}},
       "app#1"},
      {"TeamCity id not digits: properties file",
       {{"TEAMCITY_BUILD_ID", "12x"}, {"TEAMCITY_BUILD_PROPERTIES_FILE", props}},
       "77"},
      {"TeamCity properties: first key", {{"TEAMCITY_BUILD_PROPERTIES_FILE", goodProps}}, "555"},
      {"TeamCity properties unreadable",
       {{"TEAMCITY_BUILD_PROPERTIES_FILE", dir.file("none")}, {"GITHUB_RUN_ID", "5"}},
       "5"},
      {"generic order", {{"GITHUB_RUN_ID", "5"}, {"CI_PIPELINE_ID", " 6 "}}, "6"},
      {"generic blank skipped", {{"CI_PIPELINE_ID", " "}, {"bamboo_buildResultKey", "K-1"}}, "K-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env(c.env);
    EXPECT_EQ(pipelineFromEnvironment(), c.want);
  }
}

TEST(CIEnvironment, Commit) {
  ScratchDir dir;
  const std::string pr =
      dir.write("pr.json", R"({"action":"opened","pull_request":{"head":{"sha":" prsha "}}})");
  const std::string push = dir.write("push.json", R"({"ref":"refs/heads/main","after":"x"})");
  const std::string nullPR = dir.write("null.json", R"({"pull_request":null})");
  const std::string wrongType = dir.write("wrong.json", R"({"pull_request":{"head":{"sha":5}}})");
  const std::string notObject = dir.write("arr.json", R"([{"pull_request":{}}])");
  const std::string broken = dir.write("broken.json", R"({"pull_request":)");
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;
  };
  // The fallback value for the event cases: "mergesha" in a result means that the event file gave
  // no usable commit.
  const std::map<std::string, std::string> gh = {{"GITHUB_SHA", "mergesha"}};
  // Copies `gh` before adding the event path, so the cases do not affect each other.
  const auto with = [&](std::string path) {
    auto e = gh;
    e["GITHUB_EVENT_PATH"] = std::move(path);
    return e;
  };
  // For a GitHub pull request the head commit in the event file is preferred to GITHUB_SHA. A file
  // that is missing, broken or of another shape is not an error and falls through to "mergesha".
  // The GitLab merge request variable comes before the event, and in the generic list GITHUB_SHA
  // comes before GIT_COMMIT.
  const Case cases[] = {
      {"nothing set", {}, ""},
      {"own variable untrimmed", {{"VEXA_COMMIT_SHA", "  "}, {"CI_COMMIT_SHA", "c"}}, "  "},
      {"GitLab merge request head",
       {{"CI_MERGE_REQUEST_SOURCE_BRANCH_SHA", "mr"}, {"GITHUB_EVENT_PATH", pr}},
       "mr"},
      {"GitHub pull request head", with(pr), "prsha"},
      {"GitHub push event", with(push), "mergesha"},
      {"GitHub null pull request", with(nullPR), "mergesha"},
      {"GitHub sha of wrong type", with(wrongType), "mergesha"},
      {"GitHub event not an object", with(notObject), "mergesha"},
      {"GitHub event not JSON", with(broken), "mergesha"},
      {"GitHub event missing", with(dir.file("none.json")), "mergesha"},
      {"generic order", {{"GIT_COMMIT", "jenkins"}, {"GITHUB_SHA", " gh "}}, "gh"},
      {"generic last", {{"bamboo_planRepository_revision", "bam"}}, "bam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env(c.env);
    EXPECT_EQ(commitFromEnvironment(), c.want);
  }
}

TEST(CIEnvironment, FirstEnvironment) {
  EnvGuard env({{"A_VEXA_TEST_ONE", " "}, {"A_VEXA_TEST_TWO", "\t two \n"}});
  // The unset name and the blank one are both skipped, and the value found is trimmed of its tab,
  // spaces and line feed.
  EXPECT_EQ(firstEnvironment({"A_VEXA_TEST_UNSET", "A_VEXA_TEST_ONE", "A_VEXA_TEST_TWO"}), "two");
  // With nothing but blank values the result is an empty string, not the blank itself.
  EXPECT_EQ(firstEnvironment({"A_VEXA_TEST_ONE"}), "");
}

}  // namespace
}  // namespace vexactl

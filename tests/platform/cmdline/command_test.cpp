/*
 * Checks a command-line parser from its flag parsing up to its command tree, largely by running
 * tables of argument lists and comparing results and messages as exact text. The first tests parse
 * into a bare FlagSet whose flags write straight into variables of the test. The later ones build
 * a Tree, a root with sample subcommands whose actions record that they ran, and call find or
 * execute on it. Output and errors are captured in string streams, which separates what was
 * printed from what was returned. Parsed values and captured text outlive a call, so loops that
 * need a clean start build new objects per case.
 */
#include "platform/cmdline/command.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

using Args = std::vector<std::string>;

// Flag targets of the parse tests.
struct Values {
  std::string base;
  std::string space;
  bool keep = false;
  int retries = 3;
  int interval = 2;
};

// The flags write through pointers into v, so v must stay alive and in place until parsing is
// done. The defaults given here repeat the initialisers of Values; the expected 3 and 2 in the
// tables rely on both. Registration order is visible too: the help test expects the flags listed
// in this order, without the hidden one.
void bindValues(FlagSet& fs, Values& v) {
  fs.stringVar(&v.base, "base", "", "", "Base URL");
  fs.stringVar(&v.space, "space-id", "", "", "alias for --space");
  fs.markHidden("space-id");
  fs.boolVar(&v.keep, "keep", "k", false, "Keep files");
  fs.intVar(&v.retries, "retries", "r", 3, "Retries");
  fs.intVar(&v.interval, "interval", "", 2, "Polling interval in seconds");
}

TEST(CommandFlags, ParsesTypedValuesAndPositionals) {
  struct Case {
    Args args;
    // Filled in field order: base, space, keep, retries, interval. So {"", "", false, 7, 2} means
    // that only retries moved away from its default.
    Values want;
    Args positionals;
    std::vector<std::string> changed;  // flags that must count as set; all others must not
  };
  // Integers follow the prefixes of C literals: "0x10" is 16, "010" is octal and gives 8, and a
  // single underscore between digits is skipped, so "1_000" is 1000. In "-kr 9" the bool k takes
  // no value, so parsing goes on to r, which ends the word and therefore takes the next one, 9.
  const std::vector<Case> cases = {
      {{}, {"", "", false, 3, 2}, {}, {}},
      {{"--base=http://x"}, {"http://x", "", false, 3, 2}, {}, {"base"}},
      {{"--base", "http://x"}, {"http://x", "", false, 3, 2}, {}, {"base"}},
      // Set to "" or to the default value still counts as set.
      {{"--base="}, {"", "", false, 3, 2}, {}, {"base"}},
      {{"--base", ""}, {"", "", false, 3, 2}, {}, {"base"}},
      {{"--retries", "3"}, {"", "", false, 3, 2}, {}, {"retries"}},
      {{"--keep"}, {"", "", true, 3, 2}, {}, {"keep"}},
      {{"--keep=false"}, {"", "", false, 3, 2}, {}, {"keep"}},
      {{"-k"}, {"", "", true, 3, 2}, {}, {"keep"}},
      // A bool flag never swallows the next word.
      {{"--keep", "false"}, {"", "", true, 3, 2}, {"false"}, {"keep"}},
      {{"-r", "7"}, {"", "", false, 7, 2}, {}, {"retries"}},
      {{"-r7"}, {"", "", false, 7, 2}, {}, {"retries"}},
      {{"-r=8"}, {"", "", false, 8, 2}, {}, {"retries"}},
      {{"-kr", "9"}, {"", "", true, 9, 2}, {}, {"keep", "retries"}},
      {{"--retries=-4"}, {"", "", false, -4, 2}, {}, {"retries"}},
      {{"--retries=0x10"}, {"", "", false, 16, 2}, {}, {"retries"}},
      {{"--retries=010"}, {"", "", false, 8, 2}, {}, {"retries"}},
      {{"--retries=1_000"}, {"", "", false, 1000, 2}, {}, {"retries"}},
      {{"--interval", "-2147483648"}, {"", "", false, 3, -2147483648}, {}, {"interval"}},
      // Hidden flags are accepted like any other.
      {{"--space-id", "5"}, {"", "5", false, 3, 2}, {}, {"space-id"}},
      // The later of two occurrences wins.
      {{"--base", "a", "--base", "b"}, {"b", "", false, 3, 2}, {}, {"base"}},
      // Flags may follow positionals.
      {{"a", "--base", "x", "b", "-k"}, {"x", "", true, 3, 2}, {"a", "b"}, {"base", "keep"}},
      // After "--" everything is positional, flag-like or not.
      {{"a", "--", "--base", "x", "-k", "--"},
       {"", "", false, 3, 2},
       {"a", "--base", "x", "-k", "--"},
       {}},
      {{"-", ""}, {"", "", false, 3, 2}, {"-", ""}, {}},
      // A flag that takes a value takes the next word whatever it looks like.
      {{"--base", "--keep"}, {"--keep", "", false, 3, 2}, {}, {"base"}},
  };
  // Lists the names bound by bindValues, so that flags which must not count as set are checked as
  // well. A flag added there is not covered by the check until its name is added here.
  const std::vector<std::string> all = {"base", "space-id", "keep", "retries", "interval"};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Values v;
    FlagSet fs;
    bindValues(fs, v);
    auto got = fs.parse(c.args);
    // A failed ASSERT leaves the whole test, which keeps *got below from being read when there is
    // no value; the remaining cases are then not run.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.positionals);
    EXPECT_EQ(v.base, c.want.base);
    EXPECT_EQ(v.space, c.want.space);
    EXPECT_EQ(v.keep, c.want.keep);
    EXPECT_EQ(v.retries, c.want.retries);
    EXPECT_EQ(v.interval, c.want.interval);
    for (const auto& name : all) {
      // The set mark is checked apart from the value because the value cannot show it: after
      // "--retries 3" the field holds 3, just as with no flag at all, yet the flag must count as
      // set.
      const bool want = std::find(c.changed.begin(), c.changed.end(), name) != c.changed.end();
      EXPECT_EQ(fs.lookup(name)->changed, want) << name;
    }
  }
}

TEST(CommandFlags, ReportsFlagErrorsWordForWord) {
  struct Case {
    Args args;
    std::string message;
  };
  // Bad integers fail in two ways. Text that is no number, such as "08" (a leading 0 means octal,
  // which has no digit 8) or "1__0", gets the plain message; a well-formed number outside 32 bits,
  // such as 2147483648, one above the maximum, gets the message with the range. The flag is named
  // with its shorthand if it has one: "-r, --retries" but "--interval". For a group like "-kx" the
  // message names the failing letter and quotes the whole word.
  const std::vector<Case> cases = {
      {{"--frob"}, "unknown flag: --frob"},
      {{"a", "--frob=1"}, "unknown flag: --frob"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-kx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--base"}, "flag needs an argument: --base"},
      {{"-r"}, "flag needs an argument: 'r' in -r"},
      {{"---base"}, "bad flag syntax: ---base"},
      {{"--interval", "x"}, R"(invalid argument "x" for "--interval" flag: expected an integer)"},
      {{"--retries=1.5"},
       R"(invalid argument "1.5" for "-r, --retries" flag: expected an integer)"},
      {{"--interval="}, R"(invalid argument "" for "--interval" flag: expected an integer)"},
      {{"--interval", "08"}, R"(invalid argument "08" for "--interval" flag: expected an integer)"},
      {{"--interval", "1__0"},
       R"(invalid argument "1__0" for "--interval" flag: expected an integer)"},
      {{"--interval", "2147483648"},
       R"(invalid argument "2147483648" for "--interval" flag: expected an integer from -2147483648 to 2147483647)"},
      {{"--interval", "99999999999999999999999"},
       R"(invalid argument "99999999999999999999999" for "--interval" flag: expected an integer from -2147483648 to 2147483647)"},
      {{"--keep=maybe"},
       R"(invalid argument "maybe" for "-k, --keep" flag: expected a boolean: true or false)"},
      {{"--base=\t\""}, ""},  // any text is a valid string: no error (checked below)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Values v;
    FlagSet fs;
    bindValues(fs, v);
    auto got = fs.parse(c.args);
    // An empty message marks a case that must parse. It has to skip the checks below, since a
    // successful result holds no error to read.
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value());
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
  }
}

TEST(CommandFlags, StringTargetsRecordBindingAndGivingAtParseTime) {
  // Two flags write "space"; "unbound" is no flag's target. Each target tells by itself
  // whether a flag writes it and whether the command line set one, even to "".
  struct Case {
    Args args;
    // Expected given() of each target, whichever of its flags was used: "--space-id 9" makes space
    // given although "--space" itself never appears.
    bool spaceGiven, tokenGiven;
    std::string space;
  };
  const Case cases[] = {
      {{}, false, false, ""},
      {{"--token="}, false, true, ""},
      {{"--space", ""}, true, false, ""},  // set to its default still counts
      {{"--space-id", "9"}, true, false, "9"},
      {{"--space", "1", "--space-id", "2"}, true, false, "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    FlagSet f;
    FlagString space, token, unbound;
    // Both flags share one target, so the later one on the command line decides the text: "--space
    // 1 --space-id 2" leaves "2".
    f.stringVar(&space, "space", "", "", "");
    f.stringVar(&space, "space-id", "", "", "");
    f.stringVar(&token, "token", "", "", "");
    ASSERT_TRUE(f.parse(c.args).has_value());
    // Holds for the empty command line too: being bound comes from registering a flag, being given
    // from the arguments.
    EXPECT_TRUE(space.bound());
    EXPECT_FALSE(unbound.bound());
    EXPECT_EQ(space.given(), c.spaceGiven);
    EXPECT_EQ(token.given(), c.tokenGiven);
    EXPECT_EQ(std::string(space), c.space);

    // A copy carries the record; an assignment changes only the text, so a bound target
    // overwritten with a fresh value is still bound and still given.
    const FlagString copy = space;
    EXPECT_EQ(copy.given(), c.spaceGiven);
    space = FlagString("other");
    EXPECT_TRUE(space.bound());
    EXPECT_EQ(space.given(), c.spaceGiven);
    // The opposite direction: the source is bound, and given in three of the cases, but the
    // assignment must not pass that record on to a target that no flag writes.
    unbound = copy;
    EXPECT_FALSE(unbound.bound());
    EXPECT_FALSE(unbound.given());
  }
}

// A tree shaped like the real one: a root without action and subcommands with validators.
struct Tree {
  // The tree owns its commands, while their actions hold a pointer to this Tree and the flags of
  // "watch" point into v. A Tree must therefore stay where it was built; a moved one would leave
  // those pointers aimed at the old object.
  std::unique_ptr<Command> root = std::make_unique<Command>();
  std::ostringstream out, err;
  // Empty until an action runs, which lets tests tell "nothing ran" from a run without arguments.
  std::optional<std::string> ran;  // command path of the action that ran
  Args ranWith;
  Values v;

  // The order of the add calls matters: suggestions come out in registration order, so "r" must
  // offer report before run. Both silence switches are on so that errors reach the test through
  // the returned result alone; the last test turns them off one after the other.
  Tree() {
    root->use = "app";
    root->shortHelp = "Does things";
    root->version = "1.2.3";
    root->versionTemplate = "app {{.Version}}\n";
    root->silenceErrors = true;
    root->silenceUsage = true;
    root->setOut(out);
    root->setErr(err);
    add("gate", {}, noArgs());
    add("upload [file]", {}, exactArgs(1));
    add("report [url] [space] [token]", {}, rangeArgs(3, 6));
    add("run [flags] -- <command>", {}, minimumNArgs(1));
    // The one command here with an alias and with flags of its own from bindValues. That is why
    // "--keep" is an unknown flag on "upload" but accepted on "watch" and "stream".
    Command& watch = add("watch [flags] -- <command>", {"stream"}, arbitraryArgs());
    bindValues(watch.flags(), v);
  }

  // Builds a subcommand, hands its ownership to the root and returns a reference for further
  // setup. The use text must be set before name() is called, because the name is taken from its
  // first word: "upload [file]" gives "upload" and the help line "The upload command".
  Command& add(std::string use, std::vector<std::string> aliases, PositionalArgs validator) {
    auto c = std::make_unique<Command>();
    c->use = std::move(use);
    c->shortHelp = "The " + c->name() + " command";
    c->aliases = std::move(aliases);
    c->args = std::move(validator);
    // Receives the positionals left after flag parsing: "stream x --keep y" records {"x", "y"}.
    // The recorded path carries the command's own name even when an alias was typed, here "app
    // watch".
    c->run = [this](Command& cmd, const Args& args) -> Result<void> {
      ran = cmd.commandPath();
      ranWith = args;
      cmd.out() << "ran " << cmd.name() << "\n";
      return {};
    };
    return root->addCommand(std::move(c));
  }

  // The arguments are replaced on each call, but flag values, captured output and the recorded run
  // stay from earlier calls on the same Tree.
  Result<void> execute(Args args) {
    root->setArgs(std::move(args));
    return root->execute();
  }
};

TEST(CommandFind, AddressesSubcommandsAndSuggestsNames) {
  struct Case {
    Args args;
    std::string path;  // found command, or "" when an error is expected
    // What remains for the found command to parse: the words that named the command are gone,
    // while flags are kept, even those in front of the name, so "-h upload" leaves {"-h"}.
    Args rest;
    std::string error;
  };
  // The search judges command names, not arguments: "gate extra" is found here with "extra" left
  // over, and is refused only by the validator when executed. A "--" ends the search, so "-- gate"
  // stays at the root with both words left. "help" is found although Tree never adds it.
  const std::vector<Case> cases = {
      {{}, "app", {}, ""},
      {{"gate"}, "app gate", {}, ""},
      {{"gate", "extra"}, "app gate", {"extra"}, ""},
      {{"stream", "--interval", "5", "x"}, "app watch", {"--interval", "5", "x"}, ""},
      {{"-h", "upload"}, "app upload", {"-h"}, ""},
      {{"help"}, "app help", {}, ""},
      {{"help", "gate"}, "app help", {"gate"}, ""},
      {{"--", "gate"}, "app", {"--", "gate"}, ""},
      {{"frobnicate"}, "", {}, R"(unknown command "frobnicate" for "app")"},
      {{"gat"}, "", {}, "unknown command \"gat\" for \"app\"\n\nDid you mean this?\n\tgate\n"},
      // Case is ignored for suggestions but not for matching.
      {{"GATE"}, "", {}, "unknown command \"GATE\" for \"app\"\n\nDid you mean this?\n\tgate\n"},
      // A prefix of a name suggests it; several suggestions keep registration order.
      {{"r"}, "", {}, "unknown command \"r\" for \"app\"\n\nDid you mean this?\n\treport\n\trun\n"},
      {{"-v", "gte"},
       "",
       {},
       "unknown command \"gte\" for \"app\"\n\nDid you mean this?\n\tgate\n"},
      // "help" is never suggested.
      {{"hlp"}, "", {}, R"(unknown command "hlp" for "app")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree t;
    auto got = t.root->find(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    // Compares the full path, so an alias must resolve to the registered command: "stream" gives
    // "app watch". The pointer refers to a command owned by t.
    EXPECT_EQ(got->first->commandPath(), c.path);
    EXPECT_EQ(got->second, c.rest);
  }
}

TEST(CommandExecute, ValidatesPositionalsAndRunsTheAddressedCommand) {
  struct Case {
    Args args;
    std::string ran;  // command path that must have run, or "" when none
    Args ranWith;
    std::string error;
  };
  // The range is tried at its lower limit, 3, and one past its upper limit, 7. In "run -- make -k
  // -- test" the first "--" is consumed as the end of flags and the second reaches the action as
  // an ordinary word. A command that takes no arguments reports a stray one as an unknown command
  // instead of giving a count.
  const std::vector<Case> cases = {
      {{"gate"}, "app gate", {}, ""},
      {{"gate", "extra"}, "", {}, R"(unknown command "extra" for "app gate")"},
      {{"upload"}, "", {}, "accepts 1 arg(s), received 0"},
      {{"upload", "a", "b"}, "", {}, "accepts 1 arg(s), received 2"},
      {{"upload", "a"}, "app upload", {"a"}, ""},
      {{"report", "a"}, "", {}, "accepts between 3 and 6 arg(s), received 1"},
      {{"report", "1", "2", "3", "4", "5", "6", "7"},
       "",
       {},
       "accepts between 3 and 6 arg(s), received 7"},
      {{"report", "1", "2", "3"}, "app report", {"1", "2", "3"}, ""},
      {{"run"}, "", {}, "requires at least 1 arg(s), only received 0"},
      {{"run", "--", "make", "-k", "--", "test"}, "app run", {"make", "-k", "--", "test"}, ""},
      {{"stream", "x", "--keep", "y"}, "app watch", {"x", "y"}, ""},
      {{"watch"}, "app watch", {}, ""},
      {{"gate", "--frob"}, "", {}, "unknown flag: --frob"},
      // The version flag belongs to the root only.
      {{"gate", "--version"}, "", {}, "unknown flag: --version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree t;
    auto got = t.execute(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
    // Checked for refused cases as well: an error must come before the action, so no path may have
    // been recorded.
    EXPECT_EQ(t.ran.value_or(""), c.ran);
    if (!c.ran.empty()) {
      EXPECT_EQ(t.ranWith, c.ranWith);
    }
    // Errors are the caller's to print: the silenced parser writes nothing of its own.
    EXPECT_EQ(t.err.str(), "");
  }
}

TEST(CommandExecute, AliasFillsTheSameFlags) {
  Tree t;
  ASSERT_TRUE(t.execute({"stream", "--base", "u", "-r", "4", "--space-id=9"}).has_value());
  EXPECT_EQ(t.v.base, "u");
  EXPECT_EQ(t.v.retries, 4);
  EXPECT_EQ(t.v.space, "9");
  // Looked up by its main name after running through the alias: find returns the same command
  // object, so the flags set by that run are still visible on it.
  Command* watch = t.root->find({"watch"})->first;
  EXPECT_TRUE(watch->flagChanged({"retries"}));
  // True as soon as one of the listed names was set; a name the command does not define neither
  // helps nor hurts.
  EXPECT_TRUE(watch->flagChanged({"nope", "base"}));
  EXPECT_FALSE(watch->flagChanged({"keep", "interval"}));
  // A flag the command does not define counts as not set.
  EXPECT_FALSE(watch->flagChanged({"nope"}));
}

TEST(CommandExecute, HelpAndVersionGoToTheOutputWriter) {
  // Every way of asking for the root's help prints the same text and runs nothing.
  std::string rootHelp;
  for (const Args& args : {Args{}, Args{"--help"}, Args{"-h"}, Args{"help"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Tree t;
    ASSERT_TRUE(t.execute(args).has_value());
    EXPECT_FALSE(t.ran.has_value());
    EXPECT_EQ(t.err.str(), "");
    // The first round, with no arguments at all, supplies the reference text that the later
    // spellings are compared with.
    if (rootHelp.empty()) rootHelp = t.out.str();
    EXPECT_EQ(t.out.str(), rootHelp);
  }
  EXPECT_NE(rootHelp.find("Does things\n\nUsage:\n  app [command]\n"), std::string::npos);
  EXPECT_NE(rootHelp.find("  -v, --version   version for app\n"), std::string::npos) << rootHelp;

  std::string uploadHelp;
  // The third list has one argument too many and a help flag as well, yet the unknown "--keep"
  // must be what is reported, so flags are parsed in full before help is considered.
  for (const Args& args : {Args{"upload", "--help"}, Args{"help", "upload"},
                           Args{"upload", "a", "b", "-h", "--keep=1"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Tree t;
    auto got = t.execute(args);
    if (args.back() == "--keep=1") {  // a flag error beats the help flag
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "unknown flag: --keep");
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(t.ran.has_value());
    if (uploadHelp.empty()) uploadHelp = t.out.str();
    EXPECT_EQ(t.out.str(), uploadHelp);
  }
  EXPECT_NE(uploadHelp.find("  app upload [file] [flags]\n"), std::string::npos) << uploadHelp;
  EXPECT_NE(uploadHelp.find("help for upload"), std::string::npos);

  for (const Args& args : {Args{"--version"}, Args{"-v"}, Args{"--version=true"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Tree t;
    ASSERT_TRUE(t.execute(args).has_value());
    EXPECT_EQ(t.out.str(), "app 1.2.3\n");
  }
}

TEST(CommandExecute, HelpListsVisibleFlagsInOneColumn) {
  Tree t;
  ASSERT_TRUE(t.execute({"watch", "--help"}).has_value());
  // The widest visible entry sets the column: "      --interval int" is 20 characters, and three
  // spaces follow it. The hidden "--space-id string" would take 23 and push the column out, so it
  // must be left out of the width as well as the list. Flags without a shorthand are indented to
  // line up with the others, and defaults that are empty or false are not shown.
  EXPECT_EQ(t.out.str(),
            "The watch command\n"
            "\n"
            "Usage:\n"
            "  app watch [flags] -- <command>\n"
            "\n"
            "Aliases:\n"
            "  watch, stream\n"
            "\n"
            "Flags:\n"
            "      --base string    Base URL\n"
            "  -k, --keep           Keep files\n"
            "  -r, --retries int    Retries (default 3)\n"
            "      --interval int   Polling interval in seconds (default 2)\n"
            "  -h, --help           help for watch\n");
}

TEST(CommandExecute, HelpCommandReportsUnknownTopics) {
  Tree t;
  // An unknown topic is not an error: the call succeeds, and the notice and usage go to the output
  // writer.
  ASSERT_TRUE(t.execute({"help", "frob"}).has_value());
  EXPECT_EQ(t.out.str().rfind("Unknown help topic \"frob\"\nUsage:\n", 0), 0u) << t.out.str();
}

TEST(CommandExecute, FlagErrorsPassThroughTheInheritedHook) {
  Tree t;
  std::string hookedOn;
  // Set on the root alone, yet it must also serve errors of subcommands, with cmd being the
  // command whose flags failed and not the root.
  t.root->flagErrorFunc = [&](Command& cmd, const Error& e) {
    hookedOn = cmd.commandPath();
    return Error("hooked: " + e.message(), e);
  };
  struct Case {
    Args args;
    std::string on;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--frob"}, "app", "hooked: unknown flag: --frob"},
      {{"upload", "a", "--base"}, "app upload", "hooked: unknown flag: --base"},
      {{"watch", "--retries", "x"},
       "app watch",
       R"(hooked: invalid argument "x" for "-r, --retries" flag: expected an integer)"},
      {{"watch", "--base"}, "app watch", "hooked: flag needs an argument: --base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The Tree is shared by all cases, so a name left from the previous one could hide a hook that
    // was not called.
    hookedOn.clear();
    auto got = t.execute(c.args);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_EQ(hookedOn, c.on);
  }
  // Validator errors are not flag errors and bypass the hook.
  hookedOn.clear();
  auto got = t.execute({"upload"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "accepts 1 arg(s), received 0");
  EXPECT_EQ(hookedOn, "");
}

TEST(CommandExecute, UnsilencedParserPrintsTheErrorItself) {
  Tree t;
  // The two switches are independent: with only this one off, the error line is printed and no
  // usage follows.
  t.root->silenceErrors = false;
  ASSERT_FALSE(t.execute({"upload"}).has_value());
  EXPECT_EQ(t.err.str(), "Error: accepts 1 arg(s), received 0\n");
  // Both runs write to the same stream; without emptying it, the prefix check below would meet the
  // first run's text.
  t.err.str("");
  t.root->silenceUsage = false;
  ASSERT_FALSE(t.execute({"upload"}).has_value());
  // Only the start is compared, as the rest of the usage text is not the point here. Usage printed
  // because of an error goes to the error writer, unlike help that was asked for.
  EXPECT_EQ(t.err.str().rfind("Error: accepts 1 arg(s), received 0\nUsage:\n  app upload", 0), 0u)
      << t.err.str();
}

}  // namespace
}  // namespace vexactl::platform

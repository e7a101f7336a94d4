// Every command's short and long help and every flag's help text, default, kind and
// visibility, held against the texts users and their scripts know, so that a change to any of
// them shows up here instead of drifting silently. Flags this program adds beyond the
// documented ones are listed too, marked as additions, and must come after the documented ones.
#include "cli/main.h"
#include "tests/support/no_network.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using platform::Command;
using platform::FlagKind;

// One expected flag, with the fields in the order the brace lists below fill them. The last two
// have defaults, so {"base", S, "", kBase} describes a visible, documented flag. An addition has
// to spell out false for hidden before its own true, because the values are positional: a single
// trailing true marks a hidden alias instead.
struct FlagSpec {
  std::string name;
  FlagKind kind;
  // The default as the text that is compared with the flag's defValue, whatever the kind: "false"
  // for a switch, "2" for an integer.
  std::string def;
  std::string usage;
  bool hidden = false;
  bool addition = false;  // ours, beyond the documented set
};

// One expected command. The flags vector must be complete and in the command's own order, since
// EveryDocumentedCommandAndFlag compares sizes first and then goes index by index.
struct CommandSpec {
  std::string name;
  std::vector<std::string> aliases;
  std::string use;
  std::string shortHelp;
  std::string longHelp;
  std::vector<FlagSpec> flags;
};

// One-letter kinds keep each flag row in the tables short enough to read as a row.
const FlagKind S = FlagKind::String;
const FlagKind B = FlagKind::Bool;
const FlagKind I = FlagKind::Int;

// Help texts that several commands share are written once, so rewording one here changes what is
// expected of every command whose table uses it. A flag whose text differs in just one command,
// such as --space of report or --token of login, has its text inline in that command's table.
const std::string kBase = "Vexa base URL (VEXA_API_BASE, VEXA_URL or VEXA_ENDPOINT)";
const std::string kToken = "Vexa project token (VEXA_CI_TOKEN or VEXA_TOKEN)";
const std::string kSpace = "Vexa space id (VEXA_SPACE_ID)";
const std::string kPipeline = "CI provider pipeline id (CI_PIPELINE_ID)";
const std::string kProject = "CI project id, disambiguates multi-CI setups (CI_PROJECT_ID)";
const std::string kBranch = "CI branch name (CI_COMMIT_REF_NAME)";
const std::string kSourceKey = "CI connection key, disambiguates multi-CI spaces (VEXA_SOURCE_KEY)";
const std::string kCorrelation = "Correlation id of the run started by Vexa (VEXA_CORRELATION_ID)";
const std::string kDryRun =
    "List what would be sent (entries, sizes, type, CI context, form fields) and send nothing";

// The pipeline output flags this program adds to gate, upload, run, sync-ids and watch.
std::vector<FlagSpec> outputFlagSpecs(bool softFail) {
  // The order here is a contract, because the watch, gate and sync-ids tables pick entries by
  // index. With softFail true, 0 is output, 1 is summary, 2 is soft-fail and 3 is output-file;
  // with false, output-file moves up to 2. Each entry ends in false, true: visible, and an
  // addition.
  std::vector<FlagSpec> f = {
      {"output", S, "text",
       "Output format: text, or json (one JSON document on standard output at the end)", false,
       true},
      {"summary", S, "",
       "Append a Markdown summary to this file (default: $GITHUB_STEP_SUMMARY; \"\" = none)", false,
       true},
  };
  // Inserted before output-file and not after it, to match the order in which the commands list
  // the two. The sync-ids table takes 0, 2 and 3 of this form, which leaves out summary; gate
  // passes false and has no soft-fail at all.
  if (softFail) {
    f.push_back({"soft-fail", B, "false",
                 "Exit 0 when the service cannot be reached or fails (VEXACTL_SOFT_FAIL=1); the "
                 "test command's own status still passes through",
                 false, true});
  }
  f.push_back({"output-file", S, "",
               "Write the JSON document to this file instead of standard output (the human lines "
               "stay on standard output)",
               false, true});
  return f;
}

// `a` followed by `b`.
std::vector<FlagSpec> plus(std::vector<FlagSpec> a, const std::vector<FlagSpec>& b) {
  // The first list is taken by value, so the caller's vector stays unchanged. Its entries keep the
  // leading places, which is why callers pass the list with the documented flags first and the
  // additions second.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Flags that upload and run have in common, in listed order: 15 entries for upload and 16 for run,
// which also has --result. The four output flags are appended in the command table, giving 19 and
// 20. The last entry, dry-run, is itself an addition, so just additions may be appended after it.
std::vector<FlagSpec> uploadFlags(bool withResult) {
  std::vector<FlagSpec> f = {
      {"base", S, "", kBase},
      {"token", S, "", kToken},
      {"space", S, "", kSpace},
      {"space-id", S, "", "alias for --space", true},
      {"pipeline-id", S, "", kPipeline},
      {"ci-project-id", S, "", kProject},
      {"branch", S, "", kBranch},
      {"source-key", S, "", kSourceKey},
      {"correlation-id", S, "", kCorrelation},
  };
  // The position matters: --result belongs between correlation-id and type. That is why the list
  // is built in two halves instead of having the extra flag appended at the end.
  if (withResult) {
    f.push_back(
        {"result", S, "", "Report file or results directory to upload after the run (required)"});
  }
  // The two-field tail of the documented entries is left to the defaults; dry-run alone sets it,
  // as an addition that closes the list.
  std::vector<FlagSpec> rest = {
      {"type", S, "auto", "Report type: auto, allure, or junit"},
      {"title", S, "", "Optional run title"},
      {"system", S, "", "Optional source-system identifier"},
      {"external-id", S, "", "Optional externalId (@VexaId) for a single-suite upload"},
      {"work-items", S, "", "Optional comma-separated case ids"},
      {"dry-run", B, "false", kDryRun, false, true},
  };
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}

// The expected command tree, in the order the root must hold its commands. It is built on the
// first call and then shared by the tests. Two texts in it are deliberately left empty, the long
// help of sync-ids and the usage of login's --base: they are skipped in the general comparison and
// checked in part by TextsWithAPartOfOurOwn. The empty long help of version is a real expectation.
const std::vector<CommandSpec>& documentedCommands() {
  static const std::vector<CommandSpec> commands = {
      {"watch",
       {"stream"},
       "watch [flags] -- <command>",
       "Run tests, stream their results into a Vexa run",
       "Resolves the Vexa run for this pipeline, runs the test command and streams the\n"
       "produced results into that run as soon as each result file is written.\n\n"
       "With a pipeline id the run comes from Vexa (test plan of a selective launch, or a run "
       "created\nfor this pipeline); without one an empty run shell is created, which suits "
       "local runs.\n\nCalled without a command after \"--\", watch only follows the results "
       "directory: use it to attach\nto a test run that is already in progress (--idle N "
       "stops after N seconds without new results).",
       {
           {"base", S, "", kBase},
           {"token", S, "", kToken},
           {"space", S, "", kSpace},
           {"space-id", S, "", "alias for --space", true},
           {"pipeline-id", S, "", kPipeline},
           {"ci-project-id", S, "", kProject},
           {"branch", S, "", kBranch},
           {"results-dir", S, "",
            "Base directory to search for report directories (e.g. api-tests)"},
           {"result", S, "",
            "Exact results directory to watch (default: allure-results, target/allure-results)"},
           {"report-type", S, "",
            "Force report type: \"allure\" or \"junit\" (default: allure first, junit fallback)"},
           {"run", S, "", "Stream into an existing Vexa run id instead of resolving one"},
           {"commit", S, "",
            "Head commit sha to narrow the plan by impact analysis (default: head sha of the CI "
            "environment)"},
           {"title", S, "", "Run title (when a new run is created)"},
           {"ci-type", S, "gitlab", "CI provider type used when a run has to be created"},
           {"system", S, "", "Source-system identifier (default: host of the base URL)"},
           {"interval", I, "2", "Polling interval in seconds"},
           {"idle", I, "0",
            "Stop after N seconds without new results (0 = until the command finishes / Ctrl-C)"},
           {"wait-results", I, "300",
            "How long to wait for the first result after the test command exits, and for a "
            "stalled delivery to recover, in seconds"},
           {"fixture-wait", I, "10",
            "How long a finished result waits for its setup/teardown fixtures (Allure "
            "*-container.json) while the tests run, in seconds"},
           {"keep-testplan", B, "false", "Keep the generated testplan.json (VEXA_KEEP_TESTPLAN=1)"},
           {"no-clean", B, "false", "Do not remove report directories before running the command"},
           outputFlagSpecs(true)[0],
           outputFlagSpecs(true)[1],
           outputFlagSpecs(true)[2],
           outputFlagSpecs(true)[3],
       }},
      {"run",
       {},
       "run [flags] -- <command>",
       "Run a test command, then upload the produced report",
       "Executes the given command (after --), waits for it to finish and uploads the report\n"
       "from --result via the same path as `vexactl upload`.\n\n"
       "The exit code of the wrapped command is propagated, so CI still sees failing tests. The "
       "report\nis uploaded regardless of the test outcome.",
       plus(uploadFlags(true), outputFlagSpecs(true))},
      {"report",
       {},
       "report [url] [spaceId] [token] [file] [type] [runName]",
       "Upload a single report using the legacy endpoint",
       "Send a single report archive or Allure file directly to a report URL.\n\n"
       "Two argument forms are accepted:\n"
       "  report <url> <spaceId> <token> <file> [type] [runName]   \xE2\x80\x94 spaceId as the "
       "second argument\n"
       "  report <url> <token> <file> [type]                       \xE2\x80\x94 legacy form; "
       "spaceId is then taken\n"
       "                                                             from --space, "
       "$VEXA_SPACE_ID or the\n"
       "                                                             config file\n\n"
       "[type] defaults to \"zip\" (the file or directory is archived); \"allure\" sends the "
       "file as is.\n[runName] sets the title of the test run created from this report (form "
       "field \"title\"); it can\nonly be given together with [type], because positions are "
       "fixed.",
       {
           {"space", S, "", "Vexa space id for the legacy argument form (VEXA_SPACE_ID)"},
           {"title", S, "", "Optional run title (same as the [runName] argument)"},
       }},
      {"upload",
       {},
       "upload [file-or-directory]",
       "Upload a JUnit or Allure report to Vexa",
       "Uploads a test report to POST {base}/api/autotests/report.\n\n"
       "The argument may be a single file (JUnit *.xml / Allure *-result.json), a ZIP archive "
       "or a\nresults directory (it is archived on the fly). The report type is detected from "
       "the content;\na mixed set of JUnit and Allure files requires an explicit --type.\n\n"
       "Credentials are resolved as flag > environment > ~/.vexactl.yaml (see `vexactl "
       "login`).",
       plus(uploadFlags(false), outputFlagSpecs(true))},
      {"gate",
       {},
       "gate",
       "Query the Quality Gate verdict for a CI pipeline",
       "Calls the Vexa quality-gate-check endpoint for a pipeline run and prints the verdict:\n"
       "status, violated criteria and evaluated metrics.\n\n"
       "A pending verdict is polled until it becomes final (up to 60 seconds), so the gate "
       "check does\nnot overtake result ingestion.\n\n"
       "Exit codes:\n"
       "  0  gate does not block (passed / not_configured / missing_data with blocking=false)\n"
       "  1  gate blocks the pipeline (blocking=true)\n"
       "  2  argument / network / HTTP / response-parsing error",
       {
           {"base", S, "", kBase},
           {"token", S, "", kToken},
           {"space-id", S, "", kSpace},
           {"space", S, "", "alias for --space-id", true},
           {"pipeline-id", S, "", kPipeline},
           {"ci-project-id", S, "", kProject},
           outputFlagSpecs(false)[0],
           outputFlagSpecs(false)[1],
           outputFlagSpecs(false)[2],
       }},
      {"sync-ids",
       {},
       "sync-ids",
       "Resolve Vexa ids for local tests; optionally pin @VexaId back into sources",
       "",  // checked line by line below: one line's wording is ours
       {
           {"base", S, "", kBase},
           {"token", S, "", kToken},
           {"space", S, "", kSpace},
           {"space-id", S, "", "alias for --space", true},
           {"dir", S, ".", "Directory to scan for tests"},
           {"lang", S, "", "Restrict to a language: py|go|java|ts|js|php|cs (default: all)"},
           {"update-ids", B, "false", "Write assignedId back into the sources as @VexaId"},
           {"create", B, "false", "Let the backend create missing autotests"},
           outputFlagSpecs(true)[0],
           outputFlagSpecs(true)[2],
           outputFlagSpecs(true)[3],
       }},
      {"login",
       {},
       "login",
       "Save Vexa API base URL and token to ~/.vexactl.yaml",
       "Stores the API base URL and token (project/personal) in ~/.vexactl.yaml (mode 0600)\n"
       "so that upload/sync-ids/watch/run can run without repeating them.\n\n"
       "Resolution order for those commands: flag > environment > config file.\n"
       "Environment overrides: VEXA_API_BASE (or VEXA_URL / VEXA_ENDPOINT), VEXA_TOKEN, "
       "VEXA_SPACE_ID.\n\n"
       "The token may be passed via --token, the VEXA_TOKEN environment variable, or piped on "
       "stdin\n(so it never appears in shell history or process arguments).\n\n"
       "The legacy `report` command ignores this config \xE2\x80\x94 it always takes its "
       "positional\narguments.",
       {
           {"base", S, "", ""},  // an example URL of our choosing sits inside: checked below
           {"url", S, "", "alias for --base"},
           {"token", S, "", "project/personal token (or $VEXA_TOKEN / stdin)"},
           {"space", S, "", "default space id (optional)"},
       }},
      {"version", {}, "version", "Print build version", "", {}},
  };
  // Callers keep this reference across their loops, which works because the vector is static and
  // lives until the program ends.
  return commands;
}

// Looks among the direct subcommands by primary name only; an alias such as "stream" is not
// considered. Gives nullptr when nothing matches. The returned pointer is not owned by the caller
// and is valid only while root is alive, so a test must keep its root in a variable.
Command* child(Command& root, const std::string& name) {
  for (const auto& c : root.commands()) {
    if (c->name() == name) return c.get();
  }
  return nullptr;
}

// Compares by position, so swapping two commands fails even if both are still there.
TEST(HelpTexts, RootKeepsItsTextsAndTheDocumentedCommandsComeFirstInOrder) {
  auto root = newRootCommand(noNetwork());
  EXPECT_EQ(root->use, "vexactl");
  EXPECT_EQ(root->shortHelp, "Run tests, upload reports and query Vexa Quality Gates");
  EXPECT_EQ(root->longHelp, "");
  // This holds because nothing has been looked up yet: the version flag appears on the root once
  // find() has run, as TheParsersOwnHelpAndVersionFlags shows.
  EXPECT_TRUE(root->flags().all().empty());
  const auto& documented = documentedCommands();
  // Further commands may follow the documented ones, so the root can be larger. It must not be
  // smaller, as the loop below indexes its commands by the documented positions.
  ASSERT_GE(root->commands().size(), documented.size());
  for (std::size_t i = 0; i < documented.size(); ++i) {
    EXPECT_EQ(root->commands()[i]->name(), documented[i].name) << "position " << i;
  }
}

// Walks the table and holds each command against its entry. It never calls find(), so the
// automatic help flag is not among the flags and needs no row in the tables.
TEST(HelpTexts, EveryDocumentedCommandAndFlag) {
  auto root = newRootCommand(noNetwork());
  for (const auto& spec : documentedCommands()) {
    // Adds the command name to any failure inside this iteration; without it a mismatch in a
    // shared flag would not say which command it came from.
    SCOPED_TRACE(spec.name);
    Command* cmd = child(*root, spec.name);
    // A missing command ends the whole test here, before the pointer is used; later table entries
    // are then not compared.
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->use, spec.use);
    EXPECT_EQ(cmd->aliases, spec.aliases);
    EXPECT_EQ(cmd->shortHelp, spec.shortHelp);
    // The table holds an empty placeholder for this one command, which would never equal the real
    // text.
    if (spec.name != "sync-ids") {
      EXPECT_EQ(cmd->longHelp, spec.longHelp);
    }

    const auto& flags = cmd->flags().all();
    // Equality does two jobs. A flag added to a command without a table row is reported, and the
    // shared index below stays within both lists.
    ASSERT_EQ(flags.size(), spec.flags.size());
    // Starts again for each command, since additions have to come last within one command's list,
    // not across commands.
    bool additions = false;
    for (std::size_t i = 0; i < flags.size(); ++i) {
      const platform::Flag& f = *flags[i];
      const FlagSpec& want = spec.flags[i];
      SCOPED_TRACE(want.name);
      EXPECT_EQ(f.name, want.name);
      // None of the tabled flags has a one-letter form; the ones that do, help and version, are
      // added by the parser and checked separately.
      EXPECT_EQ(f.shorthand, "");
      EXPECT_EQ(f.kind, want.kind);
      EXPECT_EQ(f.defValue, want.def);
      EXPECT_EQ(f.hidden, want.hidden);
      // The usage of this one flag contains an example address, so the table leaves it empty. Its
      // name, kind, default and visibility are still compared.
      if (!(spec.name == "login" && want.name == "base")) {
        EXPECT_EQ(f.usage, want.usage);
      }
      // Additions follow the documented flags, so the documented order stays intact.
      EXPECT_FALSE(additions && !want.addition);
      // Once true it stays true for the rest of the command. In gate, entries 0 to 5 leave it
      // false and output at 6 sets it; a documented flag at 7 would then fail the check above. The
      // check reads the table's marks, and the name comparison ties them to the real order.
      additions = additions || want.addition;
    }
  }
}

// Covers the flags that appear only after a lookup and are therefore absent from the tables.
TEST(HelpTexts, TheParsersOwnHelpAndVersionFlags) {
  auto root = newRootCommand(noNetwork());
  ASSERT_TRUE(root->find({}).has_value());  // adds the automatic flags, as any run does
  const platform::Flag* version = root->flags().lookup("version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->shorthand, "v");
  EXPECT_EQ(version->usage, "version for vexactl");
  // The root has a help flag of its own, so it is checked together with its direct subcommands.
  // The pointers are borrowed from root, which outlives the vector.
  std::vector<Command*> all = {root.get()};
  for (const auto& c : root->commands()) all.push_back(c.get());
  for (Command* cmd : all) {
    SCOPED_TRACE(cmd->name());
    const platform::Flag* help = cmd->flags().lookup("help");
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->shorthand, "h");
    // The text is built from the command's name, for example "help for gate", and "help for
    // vexactl" on the root.
    EXPECT_EQ(help->usage, "help for " + cmd->name());
    EXPECT_EQ(help->kind, B);
  }
}

// Checks the two texts that the tables leave empty, fixing the parts users know and leaving the
// rest free to be worded here.
TEST(HelpTexts, TextsWithAPartOfOurOwn) {
  auto root = newRootCommand(noNetwork());
  const platform::Flag* base = child(*root, "login")->flags().lookup("base");
  ASSERT_NE(base, nullptr);
  // Beginning and end are fixed while the example host between them may change. The actual text is
  // printed on failure, since a failed starts_with would otherwise show just false.
  EXPECT_TRUE(base->usage.starts_with("API base URL, e.g. https://")) << base->usage;
  EXPECT_TRUE(base->usage.ends_with(" (required)")) << base->usage;

  const std::string& text = child(*root, "sync-ids")->longHelp;
  std::vector<std::string> lines;
  // Splits at each newline and keeps empty pieces, so "a\n\nb" gives "a", "" and "b". A newline at
  // the very end would add one more empty line and so break the count below.
  for (std::size_t start = 0;;) {
    std::size_t nl = text.find('\n', start);
    // On the last line nl is npos, and npos - start is still larger than what remains. substr cuts
    // the length at the end of the text, so the last piece needs no special case.
    lines.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Has to be an ASSERT, as the lines are indexed up to 8 from here on. The whole text is printed
  // when the count is off.
  ASSERT_EQ(lines.size(), 9u) << text;
  EXPECT_EQ(lines[0], "Statically collects tests from --dir, resolves Vexa ids via");
  EXPECT_EQ(lines[1], "POST {base}/api/autotests/sync-ids, and prints a diff.");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Modes:");
  EXPECT_EQ(lines[4],
            "  (default)      read-only: prints which tests have or lack ids and which ids are "
            "orphaned;");
  EXPECT_EQ(lines[5], "                 exits with 3 on discrepancies (CI gate).");
  EXPECT_EQ(lines[6],
            "  --update-ids   pins assignedId back into the sources as @VexaId (idempotent "
            "writer);");
  // The one line whose wording is open. It must still be indented to the column where the mode
  // descriptions start, and must mention "Go", matched with that exact capitalisation.
  EXPECT_TRUE(lines[7].starts_with("                 ") && lines[7].find("Go") != std::string::npos)
      << lines[7];
  EXPECT_EQ(lines[8],
            "  --create       the resolver creates missing autotests and returns fresh ids.");
}

}  // namespace
}  // namespace vexactl

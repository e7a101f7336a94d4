// Options of `watch` and its report directories: interval and wait defaults, the candidate
// directories, the first-candidate-wins search with its walk order and suffix rules, and the
// clearing of the report directories with its warning.
#include "cli/watch/watch_options.h"

#include "platform/os/fs.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace vexactl {
namespace {

// Checks that `watch` turns its settings into usable values, finds report files and clears old
// ones, using real files in a scratch directory. Options name either a base directory, from which
// the usual candidate directories are derived, or an exact path that replaces them. The resulting
// ordered lists feed both the searches and the clearing, so a changed candidate order changes
// which reports are picked up. Each test builds its own options and files, and expected paths go
// through the same scratch directory, so no test depends on another having run.
TEST(WatchOptions, SubstitutesDefaultsForNonPositiveValues) {
  struct Case {
    int interval, waitResults;
    long wantPoll, wantTimeout;
  };
  // Zero and negative numbers both fall back to 2 and 300, while 1 is kept as given, so the switch
  // to the default lies exactly between 0 and 1 and small values are not raised.
  const std::vector<Case> cases = {{5, 10, 5, 10}, {0, 0, 2, 300}, {-1, -3, 2, 300}, {1, 1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interval << "/" << c.waitResults);
    watchOptions o;
    o.interval = c.interval;
    o.waitResults = c.waitResults;
    EXPECT_EQ(o.pollInterval().count(), c.wantPoll);
    EXPECT_EQ(o.resultsTimeout().count(), c.wantTimeout);
  }
}

// With only a token set, the outcome depends on the flag: `false` accepts the options, `true` also
// demands a space and fails. The error is read only after the assertion has shown that the call
// did fail.
TEST(WatchOptions, RequireCredentialsIsTheConnections) {
  watchOptions o;
  o.conn.token = "t0k3n-value";
  EXPECT_TRUE(o.requireCredentials(false));
  auto r = o.requireCredentials(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "space is required");
}

TEST(WatchOptions, CandidateDirectories) {
  struct Case {
    std::string name, resultsDir, resultsPath;
    std::vector<std::string> allure, junit;
  };
  // The vectors are compared in order, and the two kinds differ: the bare directory leads for
  // Allure, the one under `target` leads for JUnit. A base is normalised, so `./svc//a/../api/`
  // loses its `./` and doubled slash, `a/..` cancels out, and `svc/api` remains. The exact path is
  // passed through untouched, which is why `out/results/` keeps its trailing slash.
  const std::vector<Case> cases = {
      {"defaults",
       "",
       "",
       {"allure-results", "target/allure-results"},
       {"target/surefire-reports", "surefire-reports"}},
      {"base directory",
       "api-tests",
       "",
       {"api-tests/allure-results", "api-tests/target/allure-results"},
       {"api-tests/target/surefire-reports", "api-tests/surefire-reports"}},
      {"base directory cleaned",
       "./svc//a/../api/",
       "",
       {"svc/api/allure-results", "svc/api/target/allure-results"},
       {"svc/api/target/surefire-reports", "svc/api/surefire-reports"}},
      {"dot base", ".", "", {"allure-results", "target/allure-results"}, {}},
      {"exact results path wins for both kinds",
       "api-tests",
       "out/results/",
       {"out/results/"},
       {"out/results/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    watchOptions o;
    o.resultsDir = c.resultsDir;
    o.resultsPath = c.resultsPath;
    EXPECT_EQ(allureResultDirs(o), c.allure);
    // An empty `junit` list means the case does not check that kind, not that no directories are
    // expected; only the dot base uses this.
    if (!c.junit.empty()) {
      EXPECT_EQ(junitReportDirs(o), c.junit);
    }
  }
}

TEST(WatchReportFiles, FirstCandidateWithMatchingFilesWins) {
  struct Case {
    std::string name;
    std::vector<std::string> files;  // relative to the scratch directory
    std::vector<std::string> wantResults, wantContainers;
  };
  // Results and containers are chosen independently: in the second case the bare directory
  // supplies the container, yet the result comes from `target`, and `d-container.json` is ignored
  // because an earlier candidate already had one. In the suffix case `result.json` lacks the
  // leading dash and `a-result.json.txt` ends differently, so both drop out. The order there is by
  // name at each level, capitals first: `ABC-Result.JSON`, then everything inside `m` (with `m/n`
  // before `m/y-result.json`), then `n-result.json` and `z-result.json`.
  const std::vector<Case> cases = {
      {"bare directory beats target",
       {"allure-results/a-result.json", "target/allure-results/b-result.json"},
       {"allure-results/a-result.json"},
       {}},
      {"each kind from the first candidate holding that kind",
       {"allure-results/c-container.json", "target/allure-results/b-result.json",
        "target/allure-results/d-container.json"},
       {"target/allure-results/b-result.json"},
       {"allure-results/c-container.json"}},
      {"suffix on the lower-cased name; nested files; sorted depth first",
       {"allure-results/z-result.json", "allure-results/m/y-result.json",
        "allure-results/ABC-Result.JSON", "allure-results/result.json",
        "allure-results/a-result.json.txt", "allure-results/m/n/x-result.json",
        "allure-results/n-result.json"},
       {"allure-results/ABC-Result.JSON", "allure-results/m/n/x-result.json",
        "allure-results/m/y-result.json", "allure-results/n-result.json",
        "allure-results/z-result.json"},
       {}},
      {"a directory named like a result is not a result",
       {"allure-results/dir-result.json/inner.txt", "target/allure-results/b-result.json"},
       {"target/allure-results/b-result.json"},
       {}},
      {"nothing anywhere", {"allure-results/readme.txt"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory per case keeps files of an earlier case from winning the search in a later
    // one.
    ScratchDir dir;
    for (const auto& f : c.files) dir.write(f, "{}");
    watchOptions o;
    o.resultsDir = dir.path();
    // Takes its list by value, so it can rewrite the copy in place and leave the constant case
    // data alone for the second round of comparisons.
    auto prefixed = [&](std::vector<std::string> rel) {
      for (auto& r : rel) r = dir.file(r);
      return rel;
    };
    auto dirs = allureResultDirs(o);
    EXPECT_EQ(allureResultFiles(dirs), prefixed(c.wantResults));
    EXPECT_EQ(allureContainerFiles(dirs), prefixed(c.wantContainers));
    // The streamer's single walk finds exactly what the two searches find.
    allureListing both = listAllureFiles(dirs);
    EXPECT_EQ(both.results, prefixed(c.wantResults));
    EXPECT_EQ(both.containers, prefixed(c.wantContainers));
  }
}

TEST(WatchReportFiles, OneWalkKeepsOnlyWantedResultsAndFollowsNoLink) {
  ScratchDir dir;
  dir.write("elsewhere/e-result.json", "{}");
  dir.write("allure-results/a-result.json", "{}");
  dir.write("allure-results/b-result.json", "{}");
  dir.write("target/allure-results/t-result.json", "{}");
  namespace fs = std::filesystem;
  // A link to a directory is not entered; a link named like a result is listed as an entry.
  fs::create_directory_symlink(dir.file("elsewhere"), dir.file("allure-results/linked"));
  // The link's own path is what gets listed, not that of its target, so `l-result.json` appears
  // below while `e-result.json` never does, either directly or through `linked`.
  fs::create_symlink(dir.file("elsewhere/e-result.json"), dir.file("allure-results/l-result.json"));
  std::vector<std::string> dirs = {dir.file("allure-results"), dir.file("target/allure-results")};
  EXPECT_EQ(listAllureFiles(dirs).results,
            (std::vector<std::string>{dir.file("allure-results/a-result.json"),
                                      dir.file("allure-results/b-result.json"),
                                      dir.file("allure-results/l-result.json")}));
  // Results left out by the filter still make their candidate the one that wins.
  auto onlyB =
      listAllureFiles(dirs, [](std::string_view path) { return path.ends_with("/b-result.json"); });
  // The predicate receives the path with its directories, so the leading slash in its pattern
  // makes it match the whole file name.
  EXPECT_EQ(onlyB.results, std::vector<std::string>{dir.file("allure-results/b-result.json")});
  auto none = listAllureFiles(dirs, [](std::string_view) { return false; });
  EXPECT_TRUE(none.results.empty());
  EXPECT_TRUE(none.containers.empty());
}

// A missing path and a regular file are passed over without ending the search, so the third
// candidate still supplies the result.
TEST(WatchReportFiles, SkipsCandidatesThatAreNoDirectories) {
  ScratchDir dir;
  dir.write("allure-results", "a file, not a directory");
  dir.write("target/allure-results/b-result.json", "{}");
  EXPECT_EQ(allureResultFiles({dir.file("missing"), dir.file("allure-results"),
                               dir.file("target/allure-results")}),
            std::vector<std::string>{dir.file("target/allure-results/b-result.json")});
}

TEST(WatchReportFiles, JUnitReportsPreferTheMavenDirectory) {
  ScratchDir dir;
  dir.write("surefire-reports/TEST-a.xml", "<testsuite/>");
  dir.write("target/surefire-reports/TEST-b.XML", "<testsuite/>");
  dir.write("target/surefire-reports/b.txt", "");
  watchOptions o;
  o.resultsDir = dir.path();
  // The upper-case `.XML` still counts as a report, and `b.txt` beside it is left out.
  EXPECT_EQ(junitReportFiles(o),
            std::vector<std::string>{dir.file("target/surefire-reports/TEST-b.XML")});
  // The base directory is still set here; the exact path overrides it, so the file that lost a
  // moment ago is now the one found.
  o.resultsPath = dir.file("surefire-reports");
  EXPECT_EQ(junitReportFiles(o), std::vector<std::string>{dir.file("surefire-reports/TEST-a.xml")});
}

TEST(WatchCleanReportDirs, RemovesEarlierReportsAndTheDirectoriesLeftEmpty) {
  ScratchDir dir;
  // One attachment sits inside a step, and its source names a `nested` folder although the file is
  // written directly into `allure-results`. Clearing that file therefore takes a search through
  // nested steps and a match on the last path component.
  const std::string result =
      R"({"uuid":"a","attachments":[{"source":"a-shot.png"}],"steps":[{"attachments":)"
      R"([{"source":"nested/step.log"}]}]})";
  // The attachment hangs on a fixture in the container, so `c.txt` is tied to the run by this file
  // and by no result.
  const std::string container =
      R"({"uuid":"c","children":["a"],"befores":[{"attachments":[{"source":"c.txt"}]}]})";
  // The declaration and the comment put the root element on the third line, so a check of the
  // first bytes alone would not recognise this report.
  const std::string junit = "<?xml version=\"1.0\"?>\n<!-- run 1 -->\n<testsuite name=\"a\"/>\n";
  for (
      auto [f, content] : std::vector<std::pair<std::string, std::string>>{
          {"allure-results/a-result.json", result},
          {"allure-results/c-container.json", container},
          {"allure-results/a-shot.png", "png"},
          {"allure-results/step.log", "log"},
          {"allure-results/c.txt", "fixture log"},
          {"allure-results/0f8fad5b-d9cb-469f-a165-70867728950e-attachment.json", "{}"},
          {"allure-results/environment.properties", "os=linux"},
          // Errors and attachments outside any test.
          {"allure-results/9b2c-globals.json",
           R"({"errors":[{"message":"before all hook failed"}],"attachments":[{"source":"g.log"}]})"},
          {"allure-results/g.log", "hook log"},
          {"target/allure-results/x/b-result.json", R"({"uuid":"b"})"},
          {"target/surefire-reports/TEST-shop.CartTest.xml", junit},
          {"target/surefire-reports/shop.CartTest.txt", "Test set: shop.CartTest"},
          {"target/surefire-reports/shop.CartTest-output.txt", "out"},
          {"surefire-reports/TEST-b.xml", "<testsuites><testsuite/></testsuites>"},
          {"target/classes/keep.class", "x"}}) {
    dir.write(f, content);
  }
  watchOptions o;
  o.resultsDir = dir.path();
  std::ostringstream diag;
  cleanReportDirs(diag, o);
  // Silence means that nothing was kept: a single leftover file would produce a warning and also
  // hold its directory in place.
  EXPECT_EQ(diag.str(), "");
  for (const char* gone :
       {"allure-results", "target/allure-results", "target/surefire-reports", "surefire-reports"}) {
    EXPECT_FALSE(dir.exists(gone)) << gone;
  }
  // `target` itself survives because only the report directories beneath it are candidates.
  EXPECT_TRUE(dir.exists("target/classes/keep.class"));
}

// A directory named by mistake keeps everything that is not a report, and says so once.
TEST(WatchCleanReportDirs, KeepsWhatIsNotAReport) {
  ScratchDir dir;
  // Several entries look like reports by name only: one `-result.json` is not JSON, another has no
  // `uuid`, and `testsuitesX` merely begins like a report's root element. Deletion has to rest on
  // content, since the directory may hold a user's sources.
  for (auto [f, content] : std::vector<std::pair<std::string, std::string>>{
           {"src/main.py", "print(1)"},
           {"src/.env", "TOKEN=1"},
           {"src/pom.xml", "<?xml version=\"1.0\"?><project/>"},
           {"src/notes-result.json", "not json"},
           {"src/config-result.json", R"({"name":"no uuid"})"},
           {"src/node_modules/pkg/index.js", "x"},
           {"src/node_modules/pkg/suites.xml", "<testsuitesX/>"},
           {"src/shop.CartTest.txt", "no report beside it"},
           {"src/old-result.json", R"({"uuid":"old"})"},
           {"src/deep/er/old2-result.json", R"({"uuid":"old2"})"},
           {"src/TEST-old.xml", "<testsuite/>"}}) {
    dir.write(f, content);
  }
  // A directory that was empty beforehand stays, unlike `src/deep`, which goes together with `er`
  // because the clearing itself emptied them.
  std::filesystem::create_directories(dir.file("src/empty"));
  std::filesystem::create_symlink("main.py", dir.file("src/link-result.json"));
  watchOptions o;
  o.resultsPath = dir.file("src");
  std::ostringstream diag;
  cleanReportDirs(diag, o);
  // Of the eleven files written, three are reports and go, leaving eight; the symbolic link makes
  // nine. The empty directory is not counted.
  EXPECT_EQ(diag.str(), "vexactl: warning: clean " + o.resultsPath +
                            ": kept 9 file(s) that are not test reports\n");
  for (const char* gone : {"src/old-result.json", "src/deep", "src/TEST-old.xml"}) {
    EXPECT_FALSE(dir.exists(gone)) << gone;
  }
  for (const char* kept :
       {"src/main.py", "src/.env", "src/pom.xml", "src/notes-result.json", "src/config-result.json",
        "src/node_modules/pkg/index.js", "src/node_modules/pkg/suites.xml", "src/shop.CartTest.txt",
        "src/empty", "src/link-result.json"}) {
    EXPECT_TRUE(dir.exists(kept)) << kept;
  }
}

// An exact path is the candidate for both kinds of report, so one directory holding both must be
// emptied and removed without a complaint when its turn comes again.
TEST(WatchCleanReportDirs, ExactPathClearedOnceAndFailuresOnlyWarn) {
  ScratchDir dir;
  dir.write("results/a-result.json", R"({"uuid":"a"})");
  dir.write("results/TEST-a.xml", "<testsuite/>");
  watchOptions o;
  o.resultsPath = dir.file("results");
  std::ostringstream diag;
  cleanReportDirs(diag, o);
  EXPECT_EQ(diag.str(), "");
  EXPECT_FALSE(dir.exists("results"));

  // A regular file named as the directory stays, with one warning.
  dir.write("plain", "x");
  o.resultsPath = dir.file("plain");
  cleanReportDirs(diag, o);
  // The stream was still empty after the first clearing, so comparing the whole text also proves
  // that the path, though listed for both kinds, is reported only once.
  EXPECT_EQ(diag.str(), "vexactl: warning: clean " + o.resultsPath +
                            ": kept 1 file(s) that are not test reports\n");
  EXPECT_TRUE(dir.exists("plain"));
}

}  // namespace
}  // namespace vexactl

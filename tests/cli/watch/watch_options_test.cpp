// Options of `watch` and its report directories: interval and wait defaults, the candidate
// directories, the first-candidate-wins search with its walk order and suffix rules, and the
// clearing of the report directories with its warning.
#include "cli/watch/watch.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace vexactl {
namespace {

TEST(WatchOptions, SubstitutesDefaultsForNonPositiveValues) {
  struct Case {
    int interval, waitResults;
    long wantPoll, wantTimeout;
  };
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
    ScratchDir dir;
    for (const auto& f : c.files) dir.write(f, "{}");
    watchOptions o;
    o.resultsDir = dir.path();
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
  fs::create_symlink(dir.file("elsewhere/e-result.json"), dir.file("allure-results/l-result.json"));
  std::vector<std::string> dirs = {dir.file("allure-results"), dir.file("target/allure-results")};
  EXPECT_EQ(listAllureFiles(dirs).results,
            (std::vector<std::string>{dir.file("allure-results/a-result.json"),
                                      dir.file("allure-results/b-result.json"),
                                      dir.file("allure-results/l-result.json")}));
  // Results left out by the filter still make their candidate the one that wins.
  auto onlyB = listAllureFiles(
      dirs, [](const std::string& path) { return path.ends_with("/b-result.json"); });
  EXPECT_EQ(onlyB.results, std::vector<std::string>{dir.file("allure-results/b-result.json")});
  auto none = listAllureFiles(dirs, [](const std::string&) { return false; });
  EXPECT_TRUE(none.results.empty());
  EXPECT_TRUE(none.containers.empty());
}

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
  EXPECT_EQ(junitReportFiles(o),
            std::vector<std::string>{dir.file("target/surefire-reports/TEST-b.XML")});
  o.resultsPath = dir.file("surefire-reports");
  EXPECT_EQ(junitReportFiles(o), std::vector<std::string>{dir.file("surefire-reports/TEST-a.xml")});
}

TEST(WatchCleanReportDirs, RemovesEveryReportDirectory) {
  ScratchDir dir;
  for (const char* f : {"allure-results/a-result.json", "target/allure-results/x/b-result.json",
                        "target/surefire-reports/TEST-a.xml", "surefire-reports/TEST-b.xml",
                        "target/classes/keep.class"}) {
    dir.write(f, "x");
  }
  watchOptions o;
  o.resultsDir = dir.path();
  std::ostringstream diag;
  cleanReportDirs(diag, o);
  EXPECT_EQ(diag.str(), "");
  for (const char* gone :
       {"allure-results", "target/allure-results", "target/surefire-reports", "surefire-reports"}) {
    EXPECT_FALSE(dir.exists(gone)) << gone;
  }
  EXPECT_TRUE(dir.exists("target/classes/keep.class"));
}

TEST(WatchCleanReportDirs, ExactPathRemovedOnceAndFailuresOnlyWarn) {
  ScratchDir dir;
  dir.write("results/a-result.json", "x");
  watchOptions o;
  o.resultsPath = dir.file("results");
  std::ostringstream diag;
  cleanReportDirs(diag, o);
  EXPECT_EQ(diag.str(), "");  // the second removal of the same path finds nothing
  EXPECT_FALSE(dir.exists("results"));

  // A path below a regular file cannot be removed, whoever runs the test.
  dir.write("plain", "x");
  o.resultsPath = dir.file("plain/results");
  cleanReportDirs(diag, o);
  const std::string line = "vexactl: warning: clean " + o.resultsPath + ": remove " +
                           o.resultsPath + ": not a directory\n";
  EXPECT_EQ(diag.str(), line + line);
}

}  // namespace
}  // namespace vexactl

// The sync-ids command run as a CI job runs it, against the in-process stand-in: the diff and
// its exit statuses, the writer mode, the failures and their messages, and an interrupt
// while the request is in flight.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vexactl {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using nlohmann::json;

// Serves both as the filter for the recorded requests and as the address that queued faults are
// aimed at, so the two always concern the same endpoint.
constexpr const char* kSyncPath = "/api/autotests/sync-ids";

// Three tests in two languages; one carries an id already.
void writeSmallTree(const ScratchDir& dir) {
  dir.write(
      "src/tests/test_login.py",
      "@vexa.id(\"VEXA-7\")\ndef test_login():\n    pass\n\n\ndef test_logout():\n    pass\n");
  dir.write("src/web/cart.test.ts", "describe('cart', () => {\n  it('adds', () => {});\n});\n");
  // Must not add to the count: the tests below expect three collected tests while this file lies
  // in the scanned tree.
  dir.write("src/README.md", "not scanned\n");
}

// Each test gets a fresh fixture, and so a tree of its own. The usual path is to write a tree,
// seed what the service knows, start the real binary with env(), then compare its output and the
// bodies that syncBodies() parses back from the recorded requests.
class SyncIDsE2E : public LocalServiceTest {
 protected:
  // Values in extra replace defaults of the same name, because they are assigned after the
  // service's own variables. The space is 1, the same one that seed() fills; changing only one of
  // them would leave the command asking about an unseeded space.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) {
    auto e = service.env({{"VEXA_SPACE_ID", "1"}});
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }
  // Replaces the autotests the stand-in knows in space 1.
  void seed(json autotests) {
    // The state belongs to a service running in this same process, so it is changed only under the
    // service's mutex.
    std::lock_guard<std::mutex> lock(service->mutex());
    service->state("sync-ids")["spaces"]["1"]["autotests"] = std::move(autotests);
  }
  // Keeps the order in which the requests were recorded, which lets a test address the body of its
  // n-th run by index. A body that is not valid JSON throws here and so fails the test.
  std::vector<json> syncBodies() {
    std::vector<json> out;
    for (const auto& r : service->requestsFor(kSyncPath)) out.push_back(json::parse(r.body));
    return out;
  }
  ScratchDir dir;
};

TEST_F(SyncIDsE2E, DiffAndExitStatusFollowWhatTheServiceKnows) {
  writeSmallTree(dir);
  // The heading for exactly two tests without an id. The first case below has three of them and
  // spells out its own heading.
  const std::string without =
      "Tests without id (2) \u2014 run with --update-ids --create to pin them:\n";
  struct Case {
    std::string name;
    json autotests;
    int status;
    std::string wantOut;  // after the "Collected" line
  };
  // In the first case test_login has an id in its source but the service does not know it, so it
  // counts as lacking one and is shown with that id, while the others show their signature. In the
  // second, test_login is matched through its external id alone, since its seeded entry has no
  // signature, and the other two through their signatures. In the third, two seeded entries match
  // nothing local. The listings are expected in name order, so Gone precedes Login although it is
  // seeded after it.
  std::vector<Case> cases = {
      {"nothing known: every test lacks an id", json::array(), 3,
       "Tests without id (3) \u2014 run with --update-ids --create to pin them:\n"
       "  adds [web/cart.test.ts::adds]\n  test_login [VEXA-7]\n"
       "  test_logout [tests/test_login.py::test_logout]\n"},
      {"everything known: only assigned ids, success",
       json::array({{{"autotestId", 7}, {"externalId", "VEXA-7"}, {"name", "test_login"}},
                    {{"autotestId", 8},
                     {"externalId", "VEXA-8"},
                     {"name", "test_logout"},
                     {"signature", "tests/test_login.py::test_logout"}},
                    {{"autotestId", 9},
                     {"externalId", "ab-9"},
                     {"name", "adds"},
                     {"signature", "web/cart.test.ts::adds"}}}),
       0,
       "Assigned ids (3):\n  adds \u2192 ab-9\n  test_login \u2192 VEXA-7\n"
       "  test_logout \u2192 VEXA-8\n"},
      {"orphans: one without external id is shown by number",
       json::array({{{"autotestId", 7}, {"externalId", "VEXA-7"}, {"name", "test_login"}},
                    {{"autotestId", 57}, {"externalId", nullptr}, {"name", "Login"}},
                    {{"autotestId", 58}, {"externalId", "VEXA-58"}, {"name", "Gone"}}}),
       3,
       "Assigned ids (1):\n  test_login \u2192 VEXA-7\n" + without +
           "  adds [web/cart.test.ts::adds]\n  test_logout [tests/test_login.py::test_logout]\n"
           "Orphaned ids in Vexa (2) \u2014 present in Vexa, no local test:\n"
           "  Gone [VEXA-58]\n  Login (#57)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.autotests);
    // Drops the previous case's request, so that the check for exactly one body holds for each
    // case on its own.
    service->clearRequests();
    // The path is relative to the working directory given as the last argument, and needlessly
    // roundabout on purpose: the output must repeat it as typed, while the signatures sent to the
    // service stay relative to the scanned directory.
    ProcResult r =
        runVexactl({"sync-ids", "--dir", "./src/../src"}, env(), std::nullopt, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "Collected 3 test(s) from ./src/../src\n" + c.wantOut);
    EXPECT_EQ(r.err, "");  // discrepancies are reported by the diff alone
    auto bodies = syncBodies();
    // Has to be an ASSERT, since the lines after it index into the vector.
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["token"], kTestToken);
    // The space travels as a string, not as a number.
    EXPECT_EQ(bodies[0]["spaceId"], "1");
    EXPECT_EQ(bodies[0]["create"], false);
    // The items are in path order, tests/ before web/, unlike the printed lists. A test without an
    // id has no externalId key at all, which differs from sending null or an empty string.
    // Comparing parsed JSON leaves key order and white space out of it.
    EXPECT_EQ(bodies[0]["items"], json::parse(R"([{"externalId":"VEXA-7","name":"test_login",
                              "signature":"tests/test_login.py::test_login","line":2},
                             {"name":"test_logout","signature":"tests/test_login.py::test_logout",
                              "line":6},
                             {"name":"adds","signature":"web/cart.test.ts::adds","line":2}])"));
  }
}

// Four runs share one tree and one service state, and each builds on what the run before it left
// behind, so their order cannot be changed.
TEST_F(SyncIDsE2E, UpdateIDsPinsOnceAndTheTreeIsThenInSync) {
  writeSmallTree(dir);
  const std::string src = dir.file("src");

  // Without --create only the ids the service already has are pinned.
  seed(json::array({{{"autotestId", 40},
                     {"externalId", "VEXA-40"},
                     {"name", "test_logout"},
                     {"signature", "tests/test_login.py::test_logout"}}}));
  // Only test_logout gets a new line: test_login already carries an id, and the service has none
  // to offer for the TypeScript test.
  ProcResult known = runVexactl({"sync-ids", "--dir", src, "--update-ids"}, env());
  EXPECT_EQ(known.status, 0) << known.err;
  EXPECT_EQ(known.out, "Collected 3 test(s) from " + src + "\nPinned @VexaId into 1 test(s).\n");
  EXPECT_EQ(dir.read("src/tests/test_login.py"),
            "@vexa.id(\"VEXA-7\")\ndef test_login():\n    pass\n\n\n@vexa.id(\"VEXA-40\")\n"
            "def test_logout():\n    pass\n");
  // One test still has no id after this run, yet the status above is 0 and its file must be
  // unchanged to the byte.
  EXPECT_EQ(dir.read("src/web/cart.test.ts"),
            "describe('cart', () => {\n  it('adds', () => {});\n});\n");

  // With --create the rest get fresh ids; discrepancies do not fail the writer mode.
  ProcResult created = runVexactl({"sync-ids", "--dir", src, "--update-ids", "--create"}, env());
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "Collected 3 test(s) from " + src + "\nPinned @VexaId into 1 test(s).\n");
  // Kept for two later checks: that the next run leaves the file alone, and that the id in this
  // text is the one sent afterwards.
  std::string ts = dir.read("src/web/cart.test.ts");
  // The comment goes directly above the it() line and takes over its two-space indentation.
  EXPECT_TRUE(ts.starts_with("describe('cart', () => {\n  // @VexaId(")) << ts;

  // The same command again must find nothing to do: a count of 0 and an identical file show that
  // pins are not stacked on each other.
  ProcResult again = runVexactl({"sync-ids", "--dir", src, "--update-ids", "--create"}, env());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Collected 3 test(s) from " + src + "\nPinned @VexaId into 0 test(s).\n");
  EXPECT_EQ(dir.read("src/web/cart.test.ts"), ts);

  ProcResult check = runVexactl({"sync-ids", "--dir", src}, env());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // VEXA-7 was not among the seeded autotests, so three assigned ids also mean that the earlier
  // runs made the service learn the id already in the source.
  EXPECT_TRUE(check.out.find("Assigned ids (3):\n") != std::string::npos) << check.out;
  EXPECT_EQ(check.out.find("without id"), std::string::npos) << check.out;
  auto bodies = syncBodies();
  // One request per run, in the order known, created, again, check; the indexes 1 and 3 below
  // depend on this.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[1]["create"], true);
  // The last run sent the id that the writer pinned for the TypeScript test.
  std::string pinned = bodies[3]["items"][2].value("externalId", "");
  EXPECT_TRUE(pinned.starts_with("VEXA-")) << pinned;
  // The file holds only the part after the five characters of "VEXA-". For example, "VEXA-12" is
  // looked up as "// @VexaId(12)" followed by a line end.
  EXPECT_NE(ts.find("// @VexaId(" + pinned.substr(5) + ")\n"), std::string::npos) << ts;
}

// Status 4 is kept apart from 3, for discrepancies, and 2, for failures, so a CI job can tell an
// empty scan from both.
TEST_F(SyncIDsE2E, NoTestsFoundIsStatusFourWithoutARequest) {
  dir.write("empty/README.md", "nothing\n");
  dir.write("csless/test_a.py", "def test_a(): pass\n");
  struct Case {
    Args args;
    // The message must repeat the directory as it was typed, including the trailing slash of
    // "csless/".
    std::string dirShown;
  };
  // A tree with no source file, a Python file excluded by the language filter, and the same file
  // with the filter that fits it. Its def has the body on the same line, unlike those of the small
  // tree, and is expected not to be collected.
  std::vector<Case> cases = {
      {{"sync-ids", "--dir", "empty"}, "empty"},
      {{"sync-ids", "--dir", "csless/", "--lang", "cs"}, "csless/"},
      {{"sync-ids", "--dir", "csless", "--lang", "python"}, "csless"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dirShown);
    ProcResult r = runVexactl(c.args, env(), std::nullopt, dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vexactl: sync-ids: no tests found in " + c.dirShown + "\n");
  }
  // Checked once after the loop, and since nothing is cleared in between it covers all the cases.
  EXPECT_TRUE(service->requestsFor(kSyncPath).empty());
}

TEST_F(SyncIDsE2E, FailuresAreStatusTwoWithOneLine) {
  writeSmallTree(dir);
  const std::string src = dir.file("src");
  struct Case {
    std::string name;
    Args args;
    std::map<std::string, std::string> env;
    std::vector<vexalocal::Fault> faults;
    std::string wantErr;
    bool collected;  // the "Collected" line came before the failure
  };
  const std::string url = service->baseURL() + kSyncPath;
  // An empty --token counts as given and does not fall back to the token in the environment; a
  // blank --base likewise counts as missing. Three 503 answers use up the client's three attempts,
  // whereas the 400 and the unreadable 200 are queued once: a second attempt would get past the
  // fault, so the expected failure also shows that neither is retried. The body of the 400
  // contains the real test token, which has to come out as ***.
  std::vector<Case> cases = {
      {"no token",
       {"sync-ids", "--dir", src, "--token", ""},
       {},
       {},
       "vexactl: sync-ids failed: token is required\n",
       false},
      {"space not a number",
       {"sync-ids", "--dir", src, "--space", "abc"},
       {},
       {},
       "vexactl: sync-ids failed: space must be a positive integer\n",
       false},
      {"space through the hidden alias",
       {"sync-ids", "--dir", src, "--space-id", "0"},
       {},
       {},
       "vexactl: sync-ids failed: space must be a positive integer\n",
       false},
      {"missing tree",
       {"sync-ids", "--dir", dir.file("nope")},
       {},
       {},
       "vexactl: sync-ids failed: lstat " + dir.file("nope") + ": no such file or directory\n",
       false},
      {"no base URL, found after the collection",
       {"sync-ids", "--dir", src, "--base", " "},
       {},
       {},
       "vexactl: sync-ids failed: base URL is required\n",
       true},
      {"server errors on every attempt",
       {"sync-ids", "--dir", src},
       {},
       {{kSyncPath, 3, 503, "busy", std::chrono::milliseconds(0), false}},
       "vexactl: sync-ids failed: request failed: HTTP 503\n",
       true},
      {"rejected request, token hidden",
       {"sync-ids", "--dir", src},
       {},
       {{kSyncPath, 1, 400, std::string("bad token ") + kTestToken, std::chrono::milliseconds(0),
         false}},
       "vexactl: sync-ids failed: HTTP 400: bad token ***\n",
       true},
      {"answer that is no sync response",
       {"sync-ids", "--dir", src},
       {},
       {{kSyncPath, 1, 200, "{\"map\": []}", std::chrono::milliseconds(0), false}},
       "vexactl: sync-ids failed: cannot parse response: json: cannot unmarshal array into field "
       "map of type map[string]syncMapEntry (body: {\"map\": []})\n",
       true},
      {"a stray argument",
       {"sync-ids", "extra", "--dir", src},
       {},
       {},
       "vexactl: unknown command \"extra\" for \"vexactl sync-ids\"\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fault that a case did not use up would otherwise hit the first request of the next one.
    service->clearFaults();
    for (const auto& f : c.faults) service->addFault(f);
    ProcResult r = runVexactl(c.args, env(c.env));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.wantErr);
    EXPECT_EQ(r.out, c.collected ? "Collected 3 test(s) from " + src + "\n" : "");
  }
  // None of the cases asks for --update-ids, so the sources must come through all the failures
  // unchanged.
  EXPECT_EQ(dir.read("src/web/cart.test.ts"),
            "describe('cart', () => {\n  it('adds', () => {});\n});\n");
}

TEST_F(SyncIDsE2E, UnreadableFilesWarnAndTheRunGoesOn) {
  writeSmallTree(dir);
  // The link's target does not exist, so the scan meets a name ending in .py that cannot be
  // opened.
  fs::create_symlink(dir.file("src/missing.py"), dir.file("src/dangling_test.py"));
  ProcResult r = runVexactl({"sync-ids", "--dir", dir.file("src")}, env());
  // The status comes from the diff, as nothing was seeded and the three tests lack ids. The
  // warning itself does not turn the run into a failure with status 2.
  EXPECT_EQ(r.status, 3);
  // The file is named twice: relative to the scanned tree first, then by its full path in the
  // error from opening it.
  EXPECT_EQ(r.err, "sync-ids: warning: dangling_test.py: open " + dir.file("src/dangling_test.py") +
                       ": no such file or directory\n");
  EXPECT_TRUE(r.out.starts_with("Collected 3 test(s) from ")) << r.out;
}

TEST_F(SyncIDsE2E, SourceRemovedBeforeTheWriteFailsTheWriter) {
  writeSmallTree(dir);
  // The answer is held back so that the file can go away between the scan and the write.
  service->addFault({kSyncPath, 1, 0, "", std::chrono::milliseconds(3000), false});
  // Started as a child instead of through runVexactl, because the test has to act while the
  // command is still running. Its home directory lies beside src, not in it, so it cannot show up
  // in the listing at the end.
  ChildProcess p({VEXACTL_BIN, "sync-ids", "--dir", dir.file("src"), "--update-ids", "--create"},
                 cleanEnvironment(dir.file("home"), env()));
  // This line is printed after the scan and before the answer arrives, so seeing it means that the
  // file has been read and may now be removed. The removal has to happen within the three seconds
  // of delay.
  ASSERT_TRUE(p.waitForOutput("Collected 3 test(s)"));
  fs::remove(dir.file("src/web/cart.test.ts"));
  auto r = p.wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 2);
  const std::string gone = dir.file("src/web/cart.test.ts");
  EXPECT_EQ(r->err, "vexactl: sync-ids writer failed: " + gone + ": open " + gone +
                        ": no such file or directory\n");
  // The Python file comes first in path order and was written; nothing was left beside it.
  EXPECT_NE(dir.read("src/tests/test_login.py").find("@vexa.id(\"VEXA-"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.file("src"))) {
    names.push_back(e.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before comparing. The exact
  // comparison is what would reveal a temporary file left by the writer; web stays in the list as
  // an empty directory.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"README.md", "test_login.py", "tests", "web"}));
}

TEST_F(SyncIDsE2E, InterruptCancelsTheRequestInsteadOfKillingTheProcess) {
  writeSmallTree(dir);
  // The delay is longer than the eight seconds allowed for the exit below, so a process that
  // simply waited for its answer could not pass.
  service->addFault({kSyncPath, 1, 0, "", std::chrono::milliseconds(10000), false});
  ChildProcess p({VEXACTL_BIN, "sync-ids", "--dir", dir.file("src")},
                 cleanEnvironment(dir.file("home"), env()));
  ASSERT_TRUE(p.waitForOutput("Collected 3 test(s)"));
  // Give the request a moment to be in flight before the interrupt arrives.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A recorded request proves that the service has received it. The deadline keeps a request that
  // never arrives from blocking the test forever.
  while (service->requestsFor(kSyncPath).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  p.kill(SIGINT);
  // Measured from the signal, so the time spent scanning and connecting does not count against the
  // five seconds.
  auto started = std::chrono::steady_clock::now();
  auto r = p.wait(std::chrono::seconds(8));
  ASSERT_TRUE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // An ordinary exit status with an error message shows that the signal was handled; a process
  // killed by it would have had no chance to report the cancelled request.
  EXPECT_EQ(r->status, 2);
  EXPECT_TRUE(r->err.starts_with("vexactl: sync-ids failed: request failed: ")) << r->err;
  EXPECT_NE(r->err.find("context canceled"), std::string::npos) << r->err;
}

}  // namespace
}  // namespace vexactl

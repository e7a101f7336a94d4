// The result streamer against the in-process stand-in: when a result file counts as complete,
// the fixture hold, refusals and retries, the cut-off after three failures in a row, abandoned
// deliveries on cancellation, and the pacing of `follow` and `collect`. The streamer runs on a
// manual clock, so that the pacing is stepped through rather than waited for.
#include "cli/watch/watch_tally.h"
#include "platform/concurrency/context.h"
#include "platform/concurrency/task.h"
#include "tests/cli/watch/watch_test_support.h"
#include "tests/support/manual_time.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace vexactl {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using platform::Context;
using testing_watch::kItemPath;
using testing_watch::resultJSON;
using testing_watch::StreamerTest;

class Streamer : public StreamerTest {
 protected:
  Streamer() { time = &manual; }
  // Ends `ctx` through `cancel` once `after` has passed on the manual clock.
  void cancelAfter(Clock::duration after, std::function<void()> cancel) {
    manual.onPause([after, cancel = std::move(cancel)](Clock::duration elapsed) {
      if (elapsed >= after) cancel();
    });
  }
  scanOutcome scan(bool final = false) { return streamer->pass(Context::background(), final); }
  fileState stateOf(const std::string& name) {
    auto st = streamer->fileStateOf(scratch.file("results/" + name));
    EXPECT_TRUE(st) << name << " was never recorded";
    return st.value_or(fileState{});
  }

  testing::ManualTime manual;
};

TEST_F(Streamer, ResultGoesOnTheSecondScanThatFindsItUnchanged) {
  put("a-result.json", resultJSON("a"));
  auto first = scan();
  EXPECT_EQ(first.delivered, 0);
  EXPECT_FALSE(first.err);
  EXPECT_EQ(itemRequests().size(), 0u);
  EXPECT_EQ(streamer->progress().pending, 1);

  auto second = scan();
  EXPECT_EQ(second.delivered, 1);
  EXPECT_TRUE(stateOf("a-result.json").posted);
  EXPECT_EQ(out.str(), "vexactl: streamed a-result.json\n");
  EXPECT_EQ(streamer->total(), 1);

  // Delivered files are never sent again.
  EXPECT_EQ(scan().delivered, 0);
  EXPECT_EQ(itemRequests().size(), 1u);
  auto p = streamer->progress();
  EXPECT_EQ(p.delivered, 1);
  EXPECT_EQ(p.pending, 0);
}

TEST_F(Streamer, ResultsGoOneAfterAnotherOverOneConnection) {
  // All twelve files carry the same content, and each is still delivered: files are told apart by
  // path and not by the uuid inside.
  for (int i = 0; i < 12; ++i) put(fmt::format("{:02}-result.json", i), resultJSON("k"));
  scan();
  EXPECT_EQ(scan().delivered, 12);
  // Each open connection has a client port of its own, so a single distinct port means that all
  // twelve requests shared one connection.
  std::set<int> connections;
  for (const auto& r : itemRequests()) connections.insert(r.clientPort);
  EXPECT_EQ(connections.size(), 1u) << "the connection is kept alive as a service keeps it";
}

TEST_F(Streamer, ChangingFileWaitsUntilTwoScansAgree) {
  std::string path = put("g-result.json", R"({"uuid":"g","name":)");
  scan();
  // The text grows by one x per round, so each scan finds a size other than the one recorded
  // before and starts waiting anew.
  for (int i = 0; i < 3; ++i) {
    // Still being written: a new size each scan, and it is never read as JSON.
    put("g-result.json", R"({"uuid":"g","name":")" + std::string(i + 1, 'x'));
    EXPECT_EQ(scan().delivered, 0);
    EXPECT_FALSE(stateOf("g-result.json").unreadable);
  }
  put("g-result.json", resultJSON("g"));
  // The complete file differs from the last partial one, so this scan only records it and the next
  // one sends it.
  EXPECT_EQ(scan().delivered, 0);
  EXPECT_EQ(scan().delivered, 1);

  // Same size, another modification time: changed too.
  std::string same = resultJSON("h");
  std::string h = put("h-result.json", same);
  scan();
  // Sets a fixed time far in the past while content and size stay the same, so the modification
  // time alone makes the file count as changed.
  struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes(h.c_str(), times), 0);
  EXPECT_EQ(scan().delivered, 0);
  EXPECT_EQ(scan().delivered, 1);
}

TEST_F(Streamer, InvalidJSONIsReadEveryScanAndCountsAsNeitherPendingNorRefused) {
  put("bad-result.json", "{not json");
  scan();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(scan().delivered, 0);
    EXPECT_TRUE(stateOf("bad-result.json").unreadable);
  }
  auto p = streamer->progress();
  EXPECT_EQ(p.pending, 0);
  EXPECT_EQ(p.refused, 0);
  EXPECT_FALSE(p.found());
  EXPECT_EQ(itemRequests().size(), 0u);
  // Repaired in place: delivered once two scans agree on the new content.
  put("bad-result.json", resultJSON("fixed"));
  scan();
  EXPECT_EQ(scan().delivered, 1);
}

TEST_F(Streamer, HeldForFixturesUntilTheWaitHasPassedOrTheScanIsFinal) {
  remake(/*fixtureWaitSeconds=*/1);
  put("f-result.json", resultJSON("f"));
  scan();
  EXPECT_EQ(scan().delivered, 0) << "held: less than the fixture wait since first sight";
  manual.advance(999ms);
  EXPECT_EQ(scan().delivered, 0) << "held until the full second has passed";
  manual.advance(1ms);
  EXPECT_EQ(scan().delivered, 1);

  put("n-result.json", resultJSON("n"));
  scan();
  EXPECT_EQ(scan(/*final=*/true).delivered, 1) << "a final scan does not wait for fixtures";
}

TEST_F(Streamer, ContainerBeingWrittenHoldsEveryResultForOneScan) {
  put("a-result.json", resultJSON("a"));
  scan();
  put("c-container.json", R"({"uuid":"c","children":["a"],"befores":[)");  // half written
  // The result itself is already stable here. The container was seen for the first time and may
  // still be growing, so sending now could lose its fixtures, and even a final scan holds back.
  EXPECT_EQ(scan(/*final=*/true).delivered, 0);
  // Unchanged since, it no longer holds anything; it carries no fixtures either.
  EXPECT_EQ(scan(/*final=*/true).delivered, 1);
  // The container is still broken JSON. It is left out of the request and does not keep the result
  // from going.
  EXPECT_FALSE(nlohmann::json::parse(itemRequests()[0].body).contains("containers"));
}

// A container read at delivery that no longer parses, having changed since the scan parsed
// it, holds the rest of that scan as one found at its start would; it is no delivery failure.
TEST_F(Streamer, ContainerChangedWhileTheScanDeliversHoldsTheRestOfTheScan) {
  put("1-result.json", resultJSON("1"));
  put("2-result.json", resultJSON("2"));
  put("3-result.json", resultJSON("3"));
  put("c-container.json", R"({"uuid":"c","children":["2"],"befores":[{"name":"setup"}]})");
  scan();
  // The first delivery is held by the stand-in until the container has been rewritten.
  service->addFault({.path = kItemPath, .count = 1, .delay = 2s});
  std::thread writer([&] {
    auto limit = Clock::now() + 30s;
    while (itemRequests().empty() && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    put("c-container.json", R"({"uuid":"c","children":["2"],"befores":[)");
  });
  auto held = scan(/*final=*/true);
  writer.join();
  EXPECT_EQ(held.delivered, 1);
  EXPECT_FALSE(held.err);
  EXPECT_FALSE(stateOf("2-result.json").failed);
  EXPECT_EQ(out.str(), "vexactl: streamed 1-result.json\n");
  // Cached as it now is, the container holds nothing more; it carries no fixtures either.
  EXPECT_EQ(scan(/*final=*/true).delivered, 2);
  auto reqs = itemRequests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_FALSE(nlohmann::json::parse(reqs[1].body).contains("containers"));
}

// Containers are looked at only by scans that have a result left to deliver: one that broke
// while every result was out holds a new result no longer than a scan that saw it break would.
TEST_F(Streamer, ContainerThatBrokeWhileEveryResultWasOutHoldsNoLonger) {
  put("a-result.json", resultJSON("a"));
  put("c-container.json", R"({"uuid":"c","children":["b"],"befores":[{"name":"setup"}]})");
  scan();
  ASSERT_EQ(scan().delivered, 1);
  put("c-container.json", R"({"uuid":"c","children":["b"],"befores":[)");
  EXPECT_EQ(scan().delivered, 0);
  put("b-result.json", resultJSON("b"));
  EXPECT_EQ(scan().delivered, 0) << "first sight";
  EXPECT_EQ(scan().delivered, 1);
  EXPECT_FALSE(nlohmann::json::parse(itemRequests().back().body).contains("containers"));
}

TEST_F(Streamer, RejectedOnceFor4xxRetriedForOthers) {
  struct Case {
    int status;
    bool permanent;
  };
  const std::vector<Case> cases = {{400, true},  {404, true},  {422, true},  {403, false},
                                   {408, false}, {425, false}, {429, false}, {503, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::filesystem::remove_all(scratch.file("results"));
    remake();
    service->clearRequests();
    std::string name = "s" + std::to_string(c.status) + "-result.json";
    put(name, resultJSON(name));
    scan();
    // 429 and 5xx are tried three times by the client itself.
    int attempts = c.status == 429 || c.status >= 500 ? 3 : 1;
    service->addFault({.path = kItemPath, .count = attempts, .status = c.status, .body = "no"});
    auto s = scan();
    EXPECT_EQ(s.delivered, 0);
    ASSERT_TRUE(s.err);
    EXPECT_EQ(isPermanentRejection(*s.err), c.permanent) << s.err->message();
    EXPECT_EQ(stateOf(name).rejected, c.permanent);
    EXPECT_EQ(stateOf(name).failed, !c.permanent);
    std::string line = c.permanent ? "rejected by Vexa: " : "not delivered, will retry: ";
    EXPECT_NE(out.str().find("vexactl: " + name + " " + line + "allure-report-item " + name),
              std::string::npos)
        << out.str();

    out.str("");
    auto again = scan();
    if (c.permanent) {
      EXPECT_EQ(again.delivered, 0);
      EXPECT_EQ(itemRequests().size(), 1u) << "never tried again";
      auto p = streamer->progress();
      EXPECT_EQ(p.refused, 1);
      auto finished = streamer->finish(p);
      ASSERT_FALSE(finished);
      EXPECT_EQ(finished.error().message().rfind("1 of 1 Allure result(s) were not delivered to "
                                                 "run run-1: allure-report-item " +
                                                     name,
                                                 0),
                0u)
          << finished.error().message();
    } else {
      EXPECT_EQ(again.delivered, 1);
      EXPECT_EQ(out.str(), "vexactl: streamed " + name + "\n");
    }
  }
}

TEST_F(Streamer, RetryNoticeOnlyOnTheFirstFailure) {
  put("r-result.json", resultJSON("r"));
  scan();
  // Dropped connections: a transport failure, tried three times per delivery.
  service->addFault({.path = kItemPath, .count = 6, .drop = true});
  EXPECT_TRUE(scan().err);
  EXPECT_TRUE(scan().err);
  std::string text = out.str();
  std::size_t first = text.find("not delivered, will retry");
  ASSERT_NE(first, std::string::npos) << text;
  // The second failure of the same file is still returned by the scan, but it prints nothing,
  // which keeps a long outage from filling the output.
  EXPECT_EQ(text.find("not delivered, will retry", first + 1), std::string::npos) << text;
  EXPECT_EQ(scan().delivered, 1);
}

TEST_F(Streamer, ThreeRetryableFailuresInARowEndTheScan) {
  for (const char* n : {"1", "2", "3", "4", "5"})
    put(std::string(n) + "-result.json", resultJSON(n));
  scan();
  // Every attempt of the first three files fails (three tries each).
  service->addFault({.path = kItemPath, .count = 9, .status = 503});
  auto s = scan();
  EXPECT_EQ(s.delivered, 0);
  EXPECT_EQ(itemRequests().size(), 9u);
  EXPECT_FALSE(stateOf("4-result.json").failed) << "the scan stopped before the fourth file";
  EXPECT_TRUE(stateOf("3-result.json").failed);
  ASSERT_TRUE(streamer->lastError());
  EXPECT_EQ(streamer->lastError()->message(),
            "allure-report-item 3-result.json: request failed: HTTP 503");
  // The service is back: everything goes out, each result once.
  EXPECT_EQ(scan().delivered, 5);
  std::map<std::string, int> perUUID;
  for (const auto& r : delivered()) ++perUUID[r["uuid"].get<std::string>()];
  EXPECT_EQ(perUUID,
            (std::map<std::string, int>{{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"5", 1}}));
  EXPECT_TRUE(streamer->finish(streamer->progress()));
}

TEST_F(Streamer, FilesNoScanRecordedCountInTheFinalTally) {
  for (const char* n : {"1", "2", "3"}) put(std::string(n) + "-result.json", resultJSON(n));
  scan();
  service->addFault({.path = kItemPath, .count = 9, .status = 503});
  // Written while the service is down, behind the three that fail: the scan is cut short
  // before it reaches them, so no scan ever records them.
  put("4-result.json", resultJSON("4"));
  put("5-result.json", resultJSON("5"));
  EXPECT_EQ(scan().delivered, 0);
  ASSERT_FALSE(streamer->fileStateOf(scratch.file("results/4-result.json")));
  auto finished = streamer->finish(streamer->progress());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message(),
            "5 of 5 Allure result(s) were not delivered to run run-1: allure-report-item "
            "3-result.json: request failed: HTTP 503");
  // The JSON document and the job summary count what the error line counts.
  watchTally tally;
  tallyStreamer(*streamer, tally);
  EXPECT_EQ(tally.notDelivered, 5);
  EXPECT_EQ(tally.delivered, 0);

  // Everything delivered, then one more file after the last scan: not delivered either.
  EXPECT_EQ(scan().delivered, 3) << "the service is back; 4 and 5 are seen for the first time";
  EXPECT_EQ(scan().delivered, 2);
  put("6-result.json", resultJSON("6"));
  finished = streamer->finish(streamer->progress());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().message(),
            "1 of 6 Allure result(s) were not delivered to run run-1: allure-report-item "
            "3-result.json: request failed: HTTP 503");
}

TEST_F(Streamer, ContainersThatCameAfterTheirResultAreCounted) {
  put("early-container.json", R"({"children":["a"],"befores":[{"name":"setup"}]})");
  put("bare-container.json", R"({"children":["a"]})");
  put("a-result.json", resultJSON("a"));
  scan();
  ASSERT_EQ(scan().delivered, 1);
  EXPECT_EQ(streamer->lateFixtureContainers(), 0);
  // The early container gains a teardown: it went along already, so it is no late one. The
  // bare one now carries fixtures that never went; a new container brings more. One for a
  // result not yet delivered, and one without fixtures, are not late.
  put("early-container.json",
      R"({"children":["a"],"befores":[{"name":"setup"}],"afters":[{"name":"x"}]})");
  put("bare-container.json", R"({"children":["a"],"afters":[{"name":"td"}]})");
  put("new-container.json", R"({"children":["b","a"],"afters":[{"name":"teardown"}]})");
  put("other-container.json", R"({"children":["c"],"afters":[{"name":"teardown"}]})");
  put("empty-container.json", R"({"children":["a"]})");
  EXPECT_EQ(streamer->lateFixtureContainers(), 2);
  scan();
  EXPECT_EQ(streamer->lateFixtureContainers(), 2) << "each container counts once";
}

TEST_F(Streamer, CancelledDeliveryLeavesTheFileUntouched) {
  put("slow-result.json", resultJSON("slow"));
  scan();
  // The stand-in holds the delivery far longer than the cancellation takes to act.
  service->addFault({.path = kItemPath, .count = 1, .delay = 60s});
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&, c = cancel] {
    // Cancels once the delivery has reached the stand-in, which records it before the delay.
    auto limit = Clock::now() + 30s;
    while (itemRequests().empty() && Clock::now() < limit) std::this_thread::sleep_for(1ms);
    c();
  });
  auto started = Clock::now();
  auto s = streamer->pass(ctx, false);
  canceller.join();
  EXPECT_EQ(itemRequests().size(), 1u);
  EXPECT_LT(Clock::now() - started, 30s) << "the delivery was abandoned, not waited out";
  EXPECT_EQ(s.delivered, 0);
  ASSERT_TRUE(s.err);
  const fileState& st = stateOf("slow-result.json");
  EXPECT_FALSE(st.failed);
  EXPECT_FALSE(st.rejected);
  EXPECT_FALSE(st.posted);
  EXPECT_FALSE(streamer->lastError());
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(streamer->pass(Context::background(), false).delivered, 1);
}

TEST_F(Streamer, FollowStopsWhenIdleOnlyAfterADelivery) {
  put("i-result.json", resultJSON("i"));
  auto r = streamer->follow(Context::background(), 100ms, 500ms, false);
  ASSERT_TRUE(r) << r.error().message();
  // Delivered by the second scan, 100 ms in; idle for 500 ms from then.
  EXPECT_EQ(manual.elapsed(), 600ms);
  EXPECT_EQ(manual.pauses(), std::vector<Clock::duration>(6, 100ms));
  EXPECT_EQ(out.str(),
            "vexactl: streamed i-result.json\n"
            "vexactl: idle for 500ms \u2014 stopping after 1 result(s)\n");

  // An empty directory never idles out: only cancellation ends the loop.
  std::filesystem::remove_all(scratch.file("results"));
  remake();
  auto [ctx, cancel] = Context::withCancel(Context::background());
  auto idleFrom = manual.elapsed();
  cancelAfter(idleFrom + 10s, cancel);
  EXPECT_TRUE(streamer->follow(ctx, 100ms, 200ms, false));
  EXPECT_EQ(manual.elapsed() - idleFrom, 10s);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Streamer, FollowWithoutKeepGoingEndsAtTheFirstDeliveryError) {
  put("e-result.json", resultJSON("e"));
  service->addFault({.path = kItemPath, .count = 1, .status = 400, .body = "no"});
  auto r = streamer->follow(Context::background(), 50ms, 0ms, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "allure-report-item e-result.json: HTTP 400: no");

  // Keep-going mode reports and carries on until cancelled.
  std::filesystem::remove_all(scratch.file("results"));
  remake();
  put("k-result.json", resultJSON("k"));
  service->addFault({.path = kItemPath, .count = 1, .status = 400, .body = "no"});
  put("l-result.json", resultJSON("l"));
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancelAfter(manual.elapsed() + 600ms, cancel);
  EXPECT_TRUE(streamer->follow(ctx, 50ms, 0ms, true));
  EXPECT_EQ(streamer->progress().delivered, 1);
  EXPECT_EQ(streamer->progress().refused, 1);
}

TEST_F(Streamer, CollectSettlesAfterTheQuietSpan) {
  put("q-result.json", resultJSON("q"));
  collectTimings t{50ms, 300ms};
  auto r = streamer->collect(Context::background(), 5s, t);
  ASSERT_TRUE(r) << r.error().message();
  // Delivered by the second scan, 50 ms in; settled once quiet for 300 ms from then.
  EXPECT_EQ(manual.elapsed(), 350ms);
  EXPECT_EQ(out.str(),
            "vexactl: streamed q-result.json\n"
            "vexactl: streamed 1 Allure result(s) to run run-1\n");
}

TEST_F(Streamer, CollectGivesUpOnNothingAndOnAStall) {
  collectTimings t{50ms, 200ms};
  std::ostringstream diag;
  auto none = streamer->collect(Context::background(), 400ms, t, &diag);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(errNoResultsFound()));
  EXPECT_EQ(manual.elapsed(), 400ms);
  // A wait longer than the quiet span is told once, at its start, with its limit and flag.
  EXPECT_EQ(diag.str(),
            "vexactl: no Allure result yet after the tests ended; waiting up to 400ms "
            "(--wait-results sets how long)\n");

  // A result that vanished after first sight stays pending until the limit passes.
  std::string gone = put("gone-result.json", resultJSON("gone"));
  streamer->pass(Context::background(), true);
  std::filesystem::remove(gone);
  auto stalledFrom = manual.elapsed();
  diag.str("");
  auto stalled = streamer->collect(Context::background(), 400ms, t, &diag);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(manual.elapsed() - stalledFrom, 400ms);
  EXPECT_EQ(diag.str(),
            "vexactl: 1 result(s) not delivered yet; waiting up to 400ms (--wait-results sets "
            "how long)\n");
  // Within the quiet span there is nothing to announce.
  diag.str("");
  EXPECT_FALSE(streamer->collect(Context::background(), 200ms, t, &diag));
  EXPECT_EQ(diag.str(), "");
  EXPECT_EQ(stalled.error().message(),
            "1 of 1 Allure result(s) were not delivered to run run-1: result files are still "
            "being written");
}

TEST_F(Streamer, CollectAccountsAtOnceWhenCancelled) {
  put("p-result.json", resultJSON("p"));
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  auto r = streamer->collect(ctx, 10s);
  EXPECT_EQ(manual.pauses(), std::vector<Clock::duration>{}) << "not one pause";
  ASSERT_FALSE(r);
  // The interruption is the cause, not files still being written.
  EXPECT_EQ(r.error().message(),
            "1 of 1 Allure result(s) were not delivered to run run-1: interrupted before they "
            "were delivered");

  std::filesystem::remove_all(scratch.file("results"));
  remake();
  auto [ctx2, cancel2] = Context::withCancel(Context::background());
  cancel2();
  auto none = streamer->collect(ctx2, 10s);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(errNoResultsFound()));
}

}  // namespace
}  // namespace vexactl

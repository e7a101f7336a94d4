// Delivery of one Allure result: the request body (key order, embedded result, containers by
// fixture start), attachment sources and their lookup in the result's own directory within
// the byte budget, and the switch to JSON when the service refuses attachment files.
#include "cli/watch/allure_files.h"
#include "platform/concurrency/context.h"
#include "tests/cli/watch/watch_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>

namespace vexactl {
namespace {

using nlohmann::ordered_json;
using testing_watch::resultJSON;
using testing_watch::StreamerTest;

// Follows one result from disk to the service: a test writes result, container and attachment
// files into the results directory, lets the streamer parse the containers, posts the result, then
// reads back the request that the in-process service recorded. Where containers are expected,
// their files must be written before refreshContainers(), and that call must come before post().
// Requests pile up on the service for the length of a test, so checks either count from the start
// or from a remembered number. The plain TEST cases skip the service and run tables through the
// functions that read start times, uuids, attachment sources and build the multipart form.
class ResultPosting : public StreamerTest {};

// Relies on ordered_json keeping members in document order, so the keys come back as they stood on
// the wire. A plain json object would sort them, and the order checks below would then pass for a
// body in the wrong order.
std::vector<std::string> keysOf(const ordered_json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST_F(ResultPosting, BodyHasSortedKeysAndContainersByFixtureStart) {
  const std::string uuid = "r-1";
  // Earliest fixture starts 200, 100, none; one lists the result but has no fixture at all.
  put("late-container.json",
      R"({"uuid":"c-late","name":"late","children":["r-1","other"],"befores":[{"name":"b","start":300}],"afters":[{"name":"a","start":200}],"start":1})");
  // The result is listed twice here, yet the delivered children must name it once.
  put("early-container.json",
      R"({"uuid":"c-early","children":["r-1","r-1"],"befores":[{"name":"setup","start":100}]})");
  put("nostart-container.json", R"({"uuid":"c-none","children":["r-1"],"afters":[{"name":"t"}]})");
  // With neither befores nor afters this container has nothing to add, so it must be missing from
  // the request.
  put("empty-container.json", R"({"uuid":"c-empty","children":["r-1"]})");
  // Each oddity serves a check below: the line breaks and spaces must be gone from the body, 1.50
  // must keep its trailing zero, and the angle brackets must be escaped.
  std::string content = "{\n  \"uuid\": \"r-1\",\n  \"name\": \"a <b> & c\",\n  \"start\": 1.50\n}";
  std::string path = put("r1-result.json", content);

  EXPECT_FALSE(streamer->refreshContainers());
  auto posted = streamer->post(platform::Context::background(), path, content);
  ASSERT_TRUE(posted) << posted.error().message();

  auto reqs = itemRequests();
  // Stops the test here if the count is wrong, since reqs[0] is indexed right after.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  ordered_json body = ordered_json::parse(reqs[0].body);
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"containers", "data", "isNewRun", "pipelineId",
                                                    "runId", "schemaVersion", "system", "token"}));
  // Comparing with 2 alone would also accept 2.0, so the integer type is checked apart.
  EXPECT_TRUE(body["schemaVersion"].is_number_integer());
  EXPECT_EQ(body["schemaVersion"], 2);
  EXPECT_EQ(body["isNewRun"], true);
  EXPECT_EQ(body["pipelineId"], "pipe-7");
  EXPECT_EQ(body["runId"], "run-1");
  EXPECT_EQ(body["system"], "ci.example");
  EXPECT_EQ(body["token"], kTestToken);
  // The result goes as the JSON value it is, its number literal untouched.
  EXPECT_TRUE(body["data"].is_object());
  EXPECT_EQ(body["data"]["name"], "a <b> & c");
  // Searched in the raw text because parsing would turn 1.50 into 1.5. The file has a space after
  // the colon and the sought text has none, so this also shows that whitespace is dropped.
  EXPECT_NE(reqs[0].body.find("\"start\":1.50"), std::string::npos) << reqs[0].body;
  EXPECT_EQ(reqs[0].body.find("<b>"), std::string::npos) << "< and > are escaped";

  const ordered_json& containers = body["containers"];
  // Four container files name r-1, but only three are sent, c-empty being left out.
  ASSERT_EQ(containers.size(), 3u) << containers.dump();
  // c-early starts at 100. c-late counts as 200, the smaller of its setup at 300 and its teardown
  // at 200, and its own top-level start of 1 is ignored, or it would come first. c-none has no
  // start and goes last.
  EXPECT_EQ(containers[0]["uuid"], "c-early");
  EXPECT_EQ(containers[1]["uuid"], "c-late");
  EXPECT_EQ(containers[2]["uuid"], "c-none");
  // Children are cut down to the result being sent: "other" is dropped from c-late, and the
  // repeated r-1 of c-early collapses to one.
  for (const auto& c : containers) EXPECT_EQ(c["children"], ordered_json::array({"r-1"}));
  // The container's own start is not passed on, though the file has one.
  EXPECT_EQ(keysOf(containers[1]),
            (std::vector<std::string>{"uuid", "name", "children", "befores", "afters"}));
  // Members the file lacks are left out, not sent as empty values: c-early has no name and no
  // afters.
  EXPECT_EQ(keysOf(containers[0]), (std::vector<std::string>{"uuid", "children", "befores"}));
  EXPECT_EQ(containers[1]["afters"][0]["start"], 200);
}

TEST_F(ResultPosting, ResultWithoutUuidGoesWithoutContainers) {
  // The empty child would match if a missing uuid were looked up as an empty string, which is what
  // allureResultUUID gives for such a result.
  put("c-container.json", R"({"uuid":"c","children":[""],"befores":[{"start":1}]})");
  std::string content = R"({"name":"no uuid"})";
  std::string path = put("x-result.json", content);
  streamer->refreshContainers();
  ASSERT_TRUE(streamer->post(platform::Context::background(), path, content));
  auto reqs = itemRequests();
  ASSERT_EQ(reqs.size(), 1u);
  // The key itself must be absent; an empty array would fail here.
  EXPECT_FALSE(ordered_json::parse(reqs[0].body).contains("containers"));
}

// The cache keeps no fixtures: a delivery reads its containers again. One that changed since
// it was parsed is a changed file (parsed anew, or waited for while it does not parse); one
// that is gone leaves its fixtures behind.
TEST_F(ResultPosting, ContainersAreReadAgainAtDeliveryAndAChangedOneIsParsedAnew) {
  // c1 starts at 5 and c2 at 10, so unchanged they go as c1, c2. The first change moves c1 to 20
  // and so behind c2.
  const std::string c1 = R"({"uuid":"c1","children":["r"],"befores":[{"name":"b","start":5}]})";
  const std::string c2 = R"({"uuid":"c2","children":["r"],"afters":[{"name":"a","start":10}]})";
  struct Case {
    std::string name;
    std::function<void()> change;   // after the containers were parsed
    std::vector<std::string> want;  // uuids of the containers sent, in order
    std::string wantBefore;         // the name of c1's setup fixture, when sent
    bool waits = false;             // the first delivery waits for a container being written
  };
  const std::vector<Case> cases = {
      {"unchanged: read again as it is", [] {}, {"c1", "c2"}, "b"},
      {"changed: the new version goes, in the order of its new start",
       [this] {
         put("c1-container.json",
             R"({"uuid":"c1","children":["r"],"befores":[{"name":"b2","start":20}]})");
       },
       {"c2", "c1"},
       "b2"},
      {"changed: it no longer wraps the result",
       [this] {
         put("c1-container.json", R"({"uuid":"c1","children":["x"],"befores":[{"name":"b"}]})");
       },
       {"c2"},
       ""},
      {"removed: its fixtures cannot go",
       [this] { std::filesystem::remove(scratch.file("results/c1-container.json")); },
       {"c2"},
       ""},
      {"changed and half written: the result waits once, then goes without it",
       [this] { put("c1-container.json", R"({"uuid":"c1","children":["r"],)"); },
       {"c2"},
       "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The directory is emptied before remake(), so that a container left by the previous case,
    // such as the half-written c1, is not found by this one.
    std::filesystem::remove_all(scratch.file("results"));
    remake();
    put("c1-container.json", c1);
    put("c2-container.json", c2);
    std::string content = resultJSON("r");
    std::string path = put("r-result.json", content);
    // Must run before c.change(): the cases are about a file that differs from what was already
    // parsed, and parsing after the change would miss that path.
    ASSERT_FALSE(streamer->refreshContainers());
    c.change();
    // The service keeps the requests of earlier cases, so this one is judged by the increase and
    // by the last request.
    std::size_t before = itemRequests().size();
    auto ctx = platform::Context::background();
    if (c.waits) {
      // The first attempt must fail with the dedicated error and send nothing. The file stays
      // broken, and the second post below still goes through, with c2 alone, so a container that
      // never parses cannot hold a result back for good.
      auto held = streamer->post(ctx, path, content);
      ASSERT_FALSE(held);
      EXPECT_TRUE(held.error().is(errContainersBeingWritten())) << held.error().message();
      EXPECT_EQ(itemRequests().size(), before);
    }
    auto posted = streamer->post(ctx, path, content);
    ASSERT_TRUE(posted) << posted.error().message();
    auto reqs = itemRequests();
    ASSERT_EQ(reqs.size(), before + 1);
    ordered_json body = ordered_json::parse(reqs.back().body);
    std::vector<std::string> sent;
    // A request without containers has no such key, so an empty array stands in and the loop runs
    // zero times.
    for (const auto& container : body.value("containers", ordered_json::array())) {
      sent.push_back(container["uuid"]);
      EXPECT_EQ(container["children"], ordered_json::array({"r"}));
      // wantBefore is compared only when c1 was sent; in the cases without c1 its empty value is
      // never looked at.
      if (container["uuid"] == "c1") {
        EXPECT_EQ(container["befores"][0]["name"], c.wantBefore);
      }
    }
    EXPECT_EQ(sent, c.want);
  }
}

TEST(FixturesStart, TakesTheEarliestWholeNumber) {
  struct Case {
    // Each string is the raw JSON text of one fixture, the form in which allureContainer holds
    // them.
    std::vector<std::string> befores, afters;
    std::int64_t want;
  };
  // The largest value stands for no start at all, which puts such containers behind the dated ones
  // when sorted in ascending order.
  constexpr auto kNone = std::numeric_limits<std::int64_t>::max();
  // Befores and afters are searched together, so 200 and 100 give 100. In the third case 1.5, the
  // string "7" and the array are passed over without an error, leaving 50.
  const std::vector<Case> cases = {
      {{R"({"start":200})"}, {R"({"start":100})"}, 100},
      {{R"({"name":"x"})"}, {}, kNone},
      {{R"({"start":1.5})", R"({"start":"7"})", "[1]", R"({"start":50})"}, {}, 50},
      {{}, {}, kNone},
  };
  for (const auto& c : cases) {
    allureContainer container;
    container.Befores = c.befores;
    container.Afters = c.afters;
    EXPECT_EQ(fixturesStart(container), c.want);
  }
}

TEST(AllureResultUUID, OnlyAStringUuidCounts) {
  struct Case {
    std::string content, want;
  };
  // Upper case sorts before lower case, so UUID is chosen over Uuid. The choice is made by name
  // before the type is looked at: with UUID as 7 and Uuid as "mixed" the answer is empty, with no
  // second try. An invalid byte becomes the replacement character instead of failing the document.
  const std::vector<Case> cases = {
      {R"({"uuid":"abc"})", "abc"},
      {R"({"UUID":"upper"})", "upper"},
      {R"({"uuid":42})", ""},
      {R"(["uuid"])", ""},
      {"not json", ""},
      // As the parsed document answers: one value per name (the last), the exact name first,
      // else the name that sorts first among those that match without case.
      {R"({"uuid":"a","uuid":"b"})", "b"},
      {R"({"uuid":"exact","UUID":"upper"})", "exact"},
      {R"({"Uuid":"mixed","UUID":"upper","Uuid":"again"})", "upper"},
      {R"({"Uuid":7,"UUID":"upper"})", "upper"},
      {R"({"UUID":7,"Uuid":"mixed"})", ""},
      {R"({"\u0075uid":"escaped \u0041"})", "escaped A"},
      {"{\"uuid\":\"bad\xff\"}", "bad\xEF\xBF\xBD"},
      // A byte order mark in front, as some Windows tools write files.
      {"\xEF\xBB\xBF{\"uuid\":\"bom\"}", "bom"},
  };
  for (const auto& c : cases) EXPECT_EQ(allureResultUUID(c.content), c.want) << c.content;
}

TEST(AttachmentSources, DepthFirstWithoutDuplicatesFixturesLast) {
  struct Case {
    std::string name, content;
    // The fixtures are raw JSON texts, read after the result in the order given.
    std::vector<std::string> fixtures, want;
  };
  // A step's own attachments come before those of its nested steps, and both before the next step:
  // c.log, d.txt, e.txt. Blank sources are dropped and the first mention of a repeated one keeps
  // its place. Decoding is all or nothing per document, so in the last case the numeric source in
  // a step also discards "f" from the same fixture.
  const std::vector<Case> cases = {
      {"nested steps, trimmed, de-duplicated",
       R"({"attachments":[{"source":"a.txt"},{"source":" b.png "}],
           "steps":[{"attachments":[{"source":"a.txt"},{"source":"c.log"}],
                     "steps":[{"attachments":[{"source":"d.txt"}]}]},
                    {"attachments":[{"source":""},{"source":"e.txt"}]}]})",
       {},
       {"a.txt", "b.png", "c.log", "d.txt", "e.txt"}},
      {"fixtures after the result",
       R"({"attachments":[{"source":"r.txt"}]})",
       {R"({"attachments":[{"source":"setup.txt"},{"source":"r.txt"}]})", "not json",
        R"({"steps":[{"attachments":[{"source":"teardown.txt"}]}]})"},
       {"r.txt", "setup.txt", "teardown.txt"}},
      {"a result that does not decode takes no fixture's either",
       R"({"attachments":"oops"})",
       {R"({"attachments":[{"source":"setup.txt"}]})"},
       {}},
      {"case-insensitive member names", R"({"Attachments":[{"Source":"x.bin"}]})", {}, {"x.bin"}},
      {"the exact name wins, else the name that sorts first",
       R"({"Attachments":[{"source":"b"}],"attachments":[{"SOURCE":"a","Source":"z"}],
           "STEPS":null,"Steps":[{"attachments":[{"source":"s"}]}]})",
       {},
       {"a"}},
      {"null members, attachments and steps are empty; a fixture that fails adds nothing",
       R"({"attachments":[null,{"source":null},{}],"steps":[null,{"steps":null}]})",
       {R"({"attachments":[{"source":"f"}],"steps":[{"attachments":[{"source":7}]}]})"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attachmentSources(c.content, c.fixtures), c.want);
  }
}

TEST(BuildResultForm, LooksUpBaseNamesInTheResultDirectoryWithinTheBudget) {
  ScratchDir dir;
  // The sizes matter for the budgets below: shot.png has 60 bytes, big.bin and exact.txt 50 each,
  // one.txt a single byte.
  dir.write("res/shot.png", std::string(60, 'a'));
  dir.write("res/big.bin", std::string(50, 'b'));
  dir.write("res/one.txt", "c");
  dir.write("res/exact.txt", std::string(50, 'e'));
  dir.write("outside.txt", "secret");
  dir.write("res/sub/inner.txt", "inner");
  // The link lies in the result's directory but leads out of it. It must be reported as not found,
  // or the outside file's content would be sent.
  ASSERT_EQ(::symlink(dir.file("outside.txt").c_str(), dir.file("res/link.txt").c_str()), 0);

  struct Case {
    std::string name;
    std::vector<std::string> sources;
    std::int64_t budget;
    // Attached files are listed by base name, the other two lists by the source as the result
    // spelled it.
    std::vector<std::string> attached, notFound, overBudget;
  };
  // With 109 bytes, shot.png leaves 49, big.bin with 50 is passed over, and one.txt still fits, so
  // one oversized file does not end the search. With 110, shot.png leaves exactly the 50 that
  // exact.txt needs. In the first case backslashes separate directories too, and a directory such
  // as sub is not a file to attach.
  const std::vector<Case> cases = {
      {"a path names only its file in the result's directory",
       {"a/b/shot.png", "C:\\x\\one.txt", "../outside.txt", "sub/inner.txt", "missing.txt", "sub",
        "link.txt"},
       1000,
       {"shot.png", "one.txt"},
       {"../outside.txt", "sub/inner.txt", "missing.txt", "sub", "link.txt"},
       {}},
      {"the budget is spent in source order",
       {"shot.png", "big.bin", "one.txt"},
       109,
       {"shot.png", "one.txt"},
       {},
       {"big.bin"}},
      {"a file as large as the budget left still fits",
       {"shot.png", "exact.txt"},
       110,
       {"shot.png", "exact.txt"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = buildResultForm(R"({"k":1})", dir.file("res"), c.sources, c.budget);
    ASSERT_TRUE(form) << form.error().message();
    EXPECT_EQ(form->notFound, c.notFound);
    EXPECT_EQ(form->overBudget, c.overBudget);
    std::vector<vexalocal::FormPart> parts;
    // The 9 is the length of "boundary="; the rest of the header value is taken as the boundary.
    std::string boundary = form->contentType.substr(form->contentType.find("boundary=") + 9);
    ASSERT_TRUE(vexalocal::parseMultipart(form->body, boundary, parts));
    // One part more than the files, since the JSON payload always leads the form.
    ASSERT_EQ(parts.size(), c.attached.size() + 1);
    EXPECT_EQ(parts[0].name, "payload");
    EXPECT_EQ(parts[0].content, R"({"k":1})");
    for (std::size_t i = 0; i < c.attached.size(); ++i) {
      EXPECT_EQ(parts[i + 1].name, "attachments");
      EXPECT_EQ(parts[i + 1].filename, c.attached[i]);
      EXPECT_EQ(parts[i + 1].contentType, "application/octet-stream");
      EXPECT_EQ(parts[i + 1].content, dir.read("res/" + c.attached[i]));
    }
  }
}

TEST_F(ResultPosting, MissingAttachmentIsNamedAndTheResultStillGoes) {
  put("log-attachment.txt", "hello");
  std::string content =
      resultJSON("r-2", R"("attachments":[{"source":"log-attachment.txt"},{"source":"gone.png"}])");
  std::string path = put("r2-result.json", content);
  // A missing file does not fail the delivery; it only leaves a line in the output.
  ASSERT_TRUE(streamer->post(platform::Context::background(), path, content));
  EXPECT_EQ(out.str(),
            "vexactl: r2-result.json: attachment gone.png not found \u2014 Vexa will mark it as "
            "not received\n");
  auto reqs = itemRequests();
  ASSERT_EQ(reqs.size(), 1u);
  // part() gives a pointer, so it is checked before it is dereferenced.
  ASSERT_NE(reqs[0].part("payload"), nullptr);
  EXPECT_EQ(ordered_json::parse(reqs[0].part("payload")->content)["data"]["uuid"], "r-2");
  ASSERT_NE(reqs[0].part("attachments"), nullptr);
  EXPECT_EQ(reqs[0].part("attachments")->content, "hello");
  EXPECT_EQ(delivered()[0]["attachments"][0]["name"], "log-attachment.txt");
}

TEST_F(ResultPosting, RefusedAttachmentsSwitchToJSONOnce) {
  {
    // The service's state is guarded by its mutex. The inner block releases the lock before the
    // posts below make the service work with that state.
    std::lock_guard lock(service->mutex());
    service->state("streaming")["refuseAttachments"] = true;
  }
  put("a.txt", "a");
  auto ctx = platform::Context::background();
  // The first result meets the refusal; the second shows that the streamer remembers it and sends
  // no form again.
  for (const char* uuid : {"r-3", "r-4"}) {
    std::string content = resultJSON(uuid, R"("attachments":[{"source":"a.txt"}])");
    std::string path = put(std::string(uuid) + "-result.json", content);
    auto posted = streamer->post(ctx, path, content);
    ASSERT_TRUE(posted) << posted.error().message();
  }
  // The whole output is compared, so the notice may appear only once for the two results.
  EXPECT_EQ(out.str(),
            "vexactl: Vexa does not accept attachment files yet \u2014 streaming results without "
            "attachments\n");
  EXPECT_TRUE(streamer->attachmentsSwitchedOff());
  auto reqs = itemRequests();
  // Form (422), the same result as JSON, then the next result straight as JSON.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[0].header("Content-Type").find("multipart/form-data"), std::string::npos);
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[2].header("Content-Type"), "application/json");
  auto got = delivered();
  // Three requests but two results: the refused form stored nothing, so r-3 is not there twice.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["uuid"], "r-3");
  EXPECT_EQ(got[1]["uuid"], "r-4");
}

TEST_F(ResultPosting, A422ToJSONIsAnOrdinaryRejection) {
  // This result has no attachments and goes as JSON from the start, so there is no simpler form
  // left to fall back to and the 422 reaches the caller.
  service->addFault({.path = testing_watch::kItemPath, .count = 1, .status = 422, .body = "bad"});
  std::string content = resultJSON("r-5");
  std::string path = put("r5-result.json", content);
  auto posted = streamer->post(platform::Context::background(), path, content);
  ASSERT_FALSE(posted);
  EXPECT_EQ(posted.error().message(), "HTTP 422: bad");
  // Only a refused form may switch attachments off; otherwise one bad result would cost the later
  // ones their files.
  EXPECT_FALSE(streamer->attachmentsSwitchedOff());
}

}  // namespace
}  // namespace vexactl

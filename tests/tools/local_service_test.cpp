// Tests of the stand-in service: what the request log keeps, each kind of fault, endpoint
// self-registration, and the vexa-local program driven through its control endpoints.
#include "tests/support/local_service.h"

#include "tests/support/child_process.h"
#include "tools/local-service/endpoints.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <thread>

namespace vexactl {
namespace {

using vexalocal::Fault;
using vexalocal::FormPart;
using vexalocal::RecordedRequest;

// A feature-style endpoint registered the way feature files do it; every Service has it.
void registerProbeEndpoints(vexalocal::Service& service) {
  service.server().Post("/_probe/form", [](const httplib::Request& req, httplib::Response& res) {
    // Feature handlers see the parsed form as httplib presents it.
    std::string names;
    // `req.files` is a multimap keyed by field name, so the parts are listed in name order, not in
    // the order the client sent them.
    for (const auto& [name, file] : req.files) names += name + "=" + file.content + ";";
    res.set_content(names, "text/plain");
  });
  // The fixed "ok" lets a test tell that the handler ran, as opposed to a fault or the 404 for
  // unknown paths.
  service.server().Get("/_probe/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
}
// Its constructor puts the function in the registry during static initialisation, before a test
// body can build a Service.
const vexalocal::EndpointRegistrar probeRegistrar(&registerProbeEndpoints);

std::unique_ptr<httplib::Client> client(int port) {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
  // Bounds the wait for an answer at ten seconds, far above the 300 ms delay used below, so a
  // server that hangs fails the test instead of blocking it.
  c->set_read_timeout(10, 0);
  return c;
}

TEST_F(LocalServiceTest, RecordsQueryHeadersBodyAndForm) {
  auto c = client(service->port());
  c->set_url_encode(false);  // send the query exactly as written here
  auto r1 = c->Get("/api/things?a=1+2&a=%41%zz&flag&empty=", {{"X-Probe", "yes"}});
  // An httplib result is false when no response arrived, and reading through it would then be
  // invalid. ASSERT ends the test first, here and after the later calls.
  ASSERT_TRUE(r1);
  EXPECT_EQ(r1->status, 404);  // unknown paths are answered and still recorded

  // The attachment holds a NUL, a byte that is not UTF-8, and a line break followed by dashes,
  // which looks like the start of a delimiter. The explicit length of 7 is needed because a plain
  // C string would end at the NUL.
  httplib::MultipartFormDataItems items = {
      {"payload", R"({"k":"v"})", "", "application/json"},
      {"attachments", std::string("\x00\xff\r\n--x", 7), "a b.bin", "application/octet-stream"},
  };
  auto r2 = c->Post("/_probe/form", items);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->status, 200);
  // "attachments" comes first although "payload" was sent first, because the probe walks a map
  // sorted by name.
  EXPECT_EQ(r2->body,
            "attachments=" + std::string("\x00\xff\r\n--x", 7) + R"(;payload={"k":"v"};)");

  auto r3 = c->Post("/api/json", R"({"x":1})", "application/json");
  ASSERT_TRUE(r3);
  // Control requests are not recorded.
  ASSERT_TRUE(c->Get("/_local/health"));

  auto log = service->requests();
  ASSERT_EQ(log.size(), 3u);
  // `log` is this test's own copy, so references into it stay valid when the service's log is
  // cleared at the end.
  const RecordedRequest& get = log[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.path, "/api/things");
  // The log holds decoded values: "+" becomes a space and "%41" becomes "A", while "%zz" is no
  // valid escape and stays as written. "flag" and "empty=" both give an empty value. The two "a"
  // entries must keep their order, because a multimap keeps equal keys in insertion order and
  // compares them that way.
  std::multimap<std::string, std::string> wantQuery = {
      {"a", "1 2"}, {"a", "A%zz"}, {"flag", ""}, {"empty", ""}};
  EXPECT_EQ(get.query, wantQuery);
  // For a repeated name, `param` gives the first value. A missing name gives nullopt, which keeps
  // it apart from one that is present but empty.
  EXPECT_EQ(get.param("a"), "1 2");
  EXPECT_EQ(get.param("missing"), std::nullopt);
  // The header was sent as "X-Probe", so this also checks that the lookup ignores case.
  EXPECT_EQ(get.header("x-probe"), "yes");
  EXPECT_EQ(get.header("REMOTE_ADDR"), "");  // the server's own bookkeeping is left out

  const RecordedRequest& form = log[1];
  // Unlike httplib's map, the recorded form keeps the parts in the order they were sent, so
  // "payload" is at index 0.
  ASSERT_EQ(form.form.size(), 2u);
  EXPECT_EQ(form.form[0].name, "payload");
  EXPECT_EQ(form.form[0].contentType, "application/json");
  EXPECT_EQ(form.form[0].content, R"({"k":"v"})");
  EXPECT_EQ(form.form[1].filename, "a b.bin");
  EXPECT_EQ(form.form[1].content, std::string("\x00\xff\r\n--x", 7));
  // httplib's client makes up the boundary for each form, so only the text before it can be
  // compared.
  EXPECT_TRUE(form.header("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_NE(form.body.find("name=\"payload\""), std::string::npos);  // raw body kept
  ASSERT_NE(form.part("attachments"), nullptr);
  EXPECT_EQ(form.part("nope"), nullptr);

  EXPECT_EQ(log[2].body, R"({"x":1})");
  EXPECT_EQ(service->requestsFor("/api/json").size(), 1u);
  service->clearRequests();
  EXPECT_TRUE(service->requests().empty());
}

TEST_F(LocalServiceTest, StatusFaultsApplyPerPathForTheNextNRequests) {
  // Both faults match "/_probe/ok", so their order in the queue decides which one answers.
  service->addFault({.path = "/_probe/ok", .count = 2, .status = 503, .body = "busy"});
  service->addFault({.path = "", .count = 1, .status = 429, .body = R"({"e":1})"});
  auto c = client(service->port());
  struct Case {
    std::string path;
    int status;
    std::string body;
  };
  // A request uses up one count of one fault only. The first takes one of the two 503s and leaves
  // the "" fault alone; the second does not match the path fault and takes the 429; the third
  // takes the last 503. From the fourth on the queue is spent and the normal answers return.
  const std::vector<Case> cases = {
      {"/_probe/ok", 503, "busy"},        // the first matching fault wins
      {"/api/other", 429, R"({"e":1})"},  // "" matches any path, once
      {"/_probe/ok", 503, "busy"},
      {"/_probe/ok", 200, "ok"},  // both used up
      {"/api/other", 404, R"({"error":"not found"})"},
  };
  for (const auto& c2 : cases) {
    SCOPED_TRACE(c2.path);
    auto r = c->Get(c2.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c2.status);
    EXPECT_EQ(r->body, c2.body);
  }
  // Faulted requests are recorded like any other.
  EXPECT_EQ(service->requests().size(), cases.size());
}

TEST_F(LocalServiceTest, DelayFaultHoldsTheAnswerThenRunsTheHandler) {
  // With no status set, the fault only postpones the answer, and the handler's own "ok" must still
  // arrive.
  service->addFault({.path = "/_probe/ok", .count = 1, .delay = std::chrono::milliseconds(300)});
  auto c = client(service->port());
  // The steady clock is never adjusted, so a change of the system time cannot distort the
  // measurement.
  auto start = std::chrono::steady_clock::now();
  auto r = c->Get("/_probe/ok");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ok");
  EXPECT_GE(took, std::chrono::milliseconds(300));
}

TEST_F(LocalServiceTest, DropFaultClosesWithoutAnAnswer) {
  service->addFault({.path = "/_probe/ok", .count = 1, .drop = true});
  auto c = client(service->port());
  auto dropped = c->Get("/_probe/ok");
  // The message is built only when the check fails, and the conditional avoids reading a status
  // from a result that holds no response.
  EXPECT_FALSE(dropped) << "got status " << (dropped ? dropped->status : 0);
  auto next = c->Get("/_probe/ok");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "ok");
  // The dropped request is logged as well, so the two calls leave two entries.
  EXPECT_EQ(service->requestsFor("/_probe/ok").size(), 2u);
}

TEST(LocalService, StopCutsShortAPendingDelay) {
  // This test stops the service itself, so it makes its own instead of using the fixture's.
  auto svc = std::make_unique<vexalocal::Service>();
  ASSERT_GT(svc->start(), 0);
  // No path is given, so the fault applies to whichever request comes first.
  svc->addFault({.count = 1, .delay = std::chrono::seconds(30)});
  // The port is read on this thread, before the new one starts, so the caller never touches `svc`.
  // Its result is ignored, since the request may end without an answer when the service stops.
  std::thread caller([port = svc->port()] { client(port)->Get("/_probe/ok"); });
  // Waits until the request is in the log, for at most 2000 rounds of 5 ms, about ten seconds.
  // Stopping earlier could find no delay pending, and the test would then prove nothing.
  for (int i = 0; i < 2000 && svc->requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // EXPECT, not ASSERT: returning here would destroy a thread that is still joinable, which ends
  // the whole process through std::terminate.
  EXPECT_EQ(svc->requests().size(), 1u);
  auto start = std::chrono::steady_clock::now();
  svc->stop();
  // The limit lies well below the 30 second delay, so a stop that sat the delay out would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  caller.join();
}

TEST(LocalService, RefusesAPortAlreadyInUse) {
  vexalocal::Service first;
  // Without an argument, `start` returns the port it bound, which is then handed to the second
  // instance to force the clash.
  const int port = first.start();
  ASSERT_GT(port, 0);
  vexalocal::Service second;
  EXPECT_EQ(second.start(port), -1);
  // The first instance still answers alone.
  auto res = client(port)->Get("/_local/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(LocalServiceTest, MalformedMultipartIsRefused) {
  auto c = client(service->port());
  // The body breaks off inside its only part, with no "--b--" to close it.
  auto r =
      c->Post("/_probe/form", "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nno end",
              "multipart/form-data; boundary=b");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  // A refused request is still logged, but with an empty form, so a test can see that it arrived.
  ASSERT_EQ(service->requests().size(), 1u);
  EXPECT_TRUE(service->requests()[0].form.empty());
}

TEST(ParseMultipart, Cases) {
  struct Case {
    std::string name, body;
    bool ok;
    std::vector<std::pair<std::string, std::string>> parts;  // name, content
  };
  // Stops right after "name=", so that each case can add the name quoted, unquoted or with an
  // escaped quote.
  const std::string h = "Content-Disposition: form-data; name=";
  // The line break before a delimiter belongs to the delimiter, not to the content, which is why
  // part "b" is empty. A delimiter counts only at the start of a line, so "x--B" stays whole as
  // content. A lone closing delimiter is a valid form with no parts, while a body that never
  // closes is refused.
  const std::vector<Case> cases = {
      {"two parts",
       "--B\r\n" + h + "\"a\"\r\n\r\n1\r\n--B\r\n" + h + "b\r\n\r\n\r\n--B--\r\n",
       true,
       {{"a", "1"}, {"b", ""}}},
      {"preamble", "junk\r\n--B\r\n" + h + "\"a\"\r\n\r\nx\r\n--B--", true, {{"a", "x"}}},
      {"escaped name", "--B\r\n" + h + "\"q\\\"n\"\r\n\r\nv\r\n--B--", true, {{"q\"n", "v"}}},
      {"boundary text inside content",
       "--B\r\n" + h + "\"a\"\r\n\r\nx--B\r\n--B--",
       true,
       {{"a", "x--B"}}},
      {"no parts at all", "--B--\r\n", true, {}},
      {"no closing delimiter", "--B\r\n" + h + "\"a\"\r\n\r\nx", false, {}},
      {"no disposition", "--B\r\nContent-Type: text/plain\r\n\r\nx\r\n--B--", false, {}},
      {"not form-data",
       "--B\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--B--",
       false,
       {}},
      {"wrong boundary", "--C\r\n" + h + "\"a\"\r\n\r\nx\r\n--C--", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FormPart> parts;
    EXPECT_EQ(vexalocal::parseMultipart(c.body, "B", parts), c.ok);
    // For refused bodies only the return value is checked; nothing is assumed about what `parts`
    // holds then.
    if (!c.ok) continue;
    ASSERT_EQ(parts.size(), c.parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].name, c.parts[i].first);
      EXPECT_EQ(parts[i].content, c.parts[i].second);
    }
  }
}

TEST(RequestJSON, RoundTripKeepsBinaryBytes) {
  // Two values are not valid UTF-8: the body, because of its 0xff, and the file content, where
  // 0xc3 opens a two-byte sequence that 0x28 cannot complete. The lengths are explicit because the
  // body also ends in a NUL.
  RecordedRequest r{.method = "POST",
                    .path = "/api/autotests/report",
                    .query = {{"a", "1"}, {"a", "2"}},
                    .headers = {{"User-Agent", "vexactl"}},
                    .body = std::string("PK\x03\x04\xff\x00", 6),
                    .form = {{"file", "report.zip", "application/zip", std::string("\xc3\x28", 2)},
                             {"runName", "", "", "plain ü"}}};
  nlohmann::json j = vexalocal::requestToJSON(r);
  // A JSON string cannot carry such bytes, so the body moves to a key of its own, and the plain
  // key must be absent so that a reader cannot take the wrong one.
  EXPECT_TRUE(j.contains("bodyBase64"));
  EXPECT_FALSE(j.contains("body"));
  // Valid UTF-8 stays readable text, even outside ASCII.
  EXPECT_EQ(j["form"][1]["content"], "plain ü");
  // Going through real text matters: `dump` throws on invalid UTF-8, so this also proves that no
  // raw bytes were left in the object.
  RecordedRequest back = vexalocal::requestFromJSON(nlohmann::json::parse(j.dump()));
  EXPECT_EQ(back.method, r.method);
  EXPECT_EQ(back.path, r.path);
  EXPECT_EQ(back.query, r.query);
  EXPECT_EQ(back.headers, r.headers);
  EXPECT_EQ(back.body, r.body);
  ASSERT_EQ(back.form.size(), 2u);
  EXPECT_EQ(back.form[0].content, r.form[0].content);
  EXPECT_EQ(back.form[0].filename, "report.zip");
  EXPECT_EQ(back.form[1].content, r.form[1].content);
}

TEST(FaultFromJSON, Cases) {
  struct Case {
    std::string json;
    bool ok;
    Fault want;
  };
  // The first row fills Fault by position, as path, count, status, body, delay and drop, so
  // reordering those members breaks it. The other rows name only what they set, and the rest must
  // equal Fault's own defaults, which checks what omitted keys mean.
  const std::vector<Case> cases = {
      {R"({"path":"/a","count":3,"status":500,"body":"x","delayMs":20,"drop":false})",
       true,
       {"/a", 3, 500, "x", std::chrono::milliseconds(20), false}},
      {R"({"drop":true})", true, {.drop = true}},
      {R"({"status":429,"headers":{"Retry-After":"3"},"multipartOnly":true})",
       true,
       {.status = 429, .headers = {{"Retry-After", "3"}}, .multipartOnly = true}},
      {R"({"dropBeforeRead":true})", true, {.dropBeforeRead = true}},
      {R"({"drop":true,"reusedOnly":true})", true, {.drop = true, .reusedOnly = true}},
      {R"({"headers":{"Retry-After":3}})", false, {}},
      {R"({"status":"500"})", false, {}},
      {R"({"count":0})", false, {}},
      {R"({"delayMs":-1})", false, {}},
      {R"([1])", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string error;
    auto f = vexalocal::faultFromJSON(nlohmann::json::parse(c.json), error);
    // ASSERT makes the reads through `f` below valid: past the `continue`, `ok` is true and so `f`
    // holds a fault.
    ASSERT_EQ(f.has_value(), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(f->path, c.want.path);
    EXPECT_EQ(f->count, c.want.count);
    EXPECT_EQ(f->status, c.want.status);
    EXPECT_EQ(f->body, c.want.body);
    EXPECT_EQ(f->delay, c.want.delay);
    EXPECT_EQ(f->drop, c.want.drop);
    EXPECT_EQ(f->headers, c.want.headers);
    EXPECT_EQ(f->dropBeforeRead, c.want.dropBeforeRead);
    EXPECT_EQ(f->multipartOnly, c.want.multipartOnly);
    EXPECT_EQ(f->reusedOnly, c.want.reusedOnly);
  }
}

TEST(VexaLocalProgram, ServesAndIsDrivenThroughControlEndpoints) {
  ScratchDir dir;
  // Port 0 leaves the choice of a free port to the system, and the file passes the chosen port
  // back to the test.
  ChildProcess proc({VEXA_LOCAL_BIN, "--port", "0", "--port-file", dir.file("port")},
                    {{"PATH", "/usr/bin:/bin"}});
  // The port file is read only after the first output line, so the program must have written it by
  // the time it prints that line.
  ASSERT_TRUE(proc.waitForOutput("\n")) << proc.err();
  int port = std::stoi(dir.read("port"));
  EXPECT_EQ(proc.out(), "vexa-local listening on http://127.0.0.1:" + std::to_string(port) + "\n");
  auto c = client(port);

  auto health = c->Get("/_local/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  // A refused fault must leave the queue untouched, or it could act on the requests that follow.
  auto bad = c->Post("/_local/faults", R"({"status":"x"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  auto queued =
      c->Post("/_local/faults", R"({"path":"/api/x","status":502,"count":1})", "application/json");
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->status, 201);

  auto faulted = c->Get("/api/x?q=1");
  ASSERT_TRUE(faulted);
  EXPECT_EQ(faulted->status, 502);
  ASSERT_TRUE(c->Get("/api/y"));

  auto log = c->Get("/_local/requests");
  ASSERT_TRUE(log);
  auto entries = nlohmann::json::parse(log->body);
  // Only "/api/x" and "/api/y" count; the health and fault calls made before them are control
  // requests.
  ASSERT_EQ(entries.size(), 2u);
  RecordedRequest first = vexalocal::requestFromJSON(entries[0]);
  EXPECT_EQ(first.path, "/api/x");
  EXPECT_EQ(first.param("q"), "1");
  // The escaped slashes are decoded before the comparison, so the filter matches the plain path
  // "/api/y".
  auto onlyY = c->Get("/_local/requests?path=%2Fapi%2Fy");
  ASSERT_TRUE(onlyY);
  EXPECT_EQ(nlohmann::json::parse(onlyY->body).size(), 1u);

  ASSERT_TRUE(c->Delete("/_local/requests"));
  auto cleared = c->Get("/_local/requests");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(nlohmann::json::parse(cleared->body).size(), 0u);

  // A script of faults is queued whole, in order, or not at all.
  auto badScript = c->Post("/_local/faults", R"([{"path":"/api/z","status":503},{"count":0}])",
                           "application/json");
  ASSERT_TRUE(badScript);
  EXPECT_EQ(badScript->status, 400);
  auto script = c->Post(
      "/_local/faults",
      R"([{"path":"/api/z","status":429,"headers":{"Retry-After":"7"}},{"path":"/api/z","status":502}])",
      "application/json");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 201);
  // Had the refused script left its valid first entry behind, this request would get 503 instead
  // of 429.
  auto limited = c->Get("/api/z");
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->get_header_value("Retry-After"), "7");
  auto gateway = c->Get("/api/z");
  ASSERT_TRUE(gateway);
  EXPECT_EQ(gateway->status, 502);
  // Neither entry gave a count, so each served one request, and the third finds the queue empty
  // and gets the usual 404.
  auto normal = c->Get("/api/z");
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->status, 404);

  proc.kill(SIGTERM);
  // `wait` gives an empty optional when the time runs out, which keeps a hang apart from a bad
  // exit status.
  auto r = proc.wait(std::chrono::seconds(20));
  ASSERT_TRUE(r.has_value()) << "vexa-local did not stop on SIGTERM";
  EXPECT_EQ(r->status, 0) << r->err;
}

TEST(VexaLocalProgram, StopsOnInterruptAndRejectsBadFlags) {
  ChildProcess proc({VEXA_LOCAL_BIN}, {{"PATH", "/usr/bin:/bin"}});
  // Without flags the port is not known here, so the text is matched only up to the colon.
  ASSERT_TRUE(proc.waitForOutput("listening on http://127.0.0.1:")) << proc.err();
  proc.kill(SIGINT);
  auto r = proc.wait(std::chrono::seconds(20));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 0);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // 70000 is above 65535, the highest TCP port. The second case ends right after the flag, so
  // there is no value to read.
  const std::vector<Case> cases = {
      {{"--port", "70000"}, "invalid port \"70000\""},
      {{"--port"}, "flag --port needs a value"},
      {{"--bogus"}, "unknown argument \"--bogus\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv = {VEXA_LOCAL_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcResult bad = runProcess(argv, {});
    // Status 2 marks a usage error, and the message only has to appear somewhere in the error
    // output.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find(c.err), std::string::npos) << bad.err;
  }
}

}  // namespace
}  // namespace vexactl

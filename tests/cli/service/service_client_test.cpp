// The service client against a real loopback server and the real libcurl client: endpoint
// URLs, retries and their pauses, status errors, the size limit, headers and redaction. The
// pauses between attempts are taken on a manual clock, which records them, except where a test
// says otherwise.
#include "cli/service/service_client.h"

#include "platform/net/curl_lib.h"
#include "platform/text/text.h"
#include "tests/support/loopback_server.h"
#include "tests/support/manual_time.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vexactl {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using testing::closedPort;
using testing::EventCount;
using testing::LoopbackServer;
using testing::ManualTime;
using Pauses = std::vector<Clock::duration>;

// Covers what is kept, dropped or rewritten when a path that starts with /api is joined to a base
// URL typed by a user.
TEST(ApiEndpoint, JoinsBaseAndPath) {
  struct Case {
    std::string base, path, want;
  };
  // Outer whitespace and trailing slashes go, and a last segment of exactly "api" is dropped so
  // that it does not appear twice; "apis" is a different segment and stays. User info and port are
  // kept, while query and fragment are dropped. The scheme is lowercased but the host keeps its
  // case, a space becomes %20, and %2F comes out as a plain slash.
  std::vector<Case> cases = {
      {"https://vexa.example", "/api/autotests/report",
       "https://vexa.example/api/autotests/report"},
      {"https://vexa.example/", "/api/autotests/report",
       "https://vexa.example/api/autotests/report"},
      {"https://vexa.example/api", "/api/autotests/report",
       "https://vexa.example/api/autotests/report"},
      {"https://vexa.example/api/", "/api/autotests/report",
       "https://vexa.example/api/autotests/report"},
      {"https://vexa.example/api///", "/api/x", "https://vexa.example/api/x"},
      {"  http://vexa.example:8080/prefix \n", "/api/x", "http://vexa.example:8080/prefix/api/x"},
      {"http://vexa.example/prefix/api", "/api/x", "http://vexa.example/prefix/api/x"},
      {"http://vexa.example/apis", "/api/x", "http://vexa.example/apis/api/x"},
      {"https://user:pw@vexa.example:8443/p?token=abc#frag", "/api/x",
       "https://user:pw@vexa.example:8443/p/api/x"},
      {"HTTPS://Vexa.Example", "/api/x", "https://Vexa.Example/api/x"},
      {"http://[::1]:9000", "/api/x", "http://[::1]:9000/api/x"},
      {"http://vexa.example/my team", "/api/x", "http://vexa.example/my%20team/api/x"},
      {"http://vexa.example/a%2Fb", "/api/x", "http://vexa.example/a/b/api/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto got = apiEndpoint(c.base, c.path);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// A base is refused before any request is made, and the message tells a missing URL, a wrong
// scheme, a missing host and an unparsable URL apart.
TEST(ApiEndpoint, RejectsBadBases) {
  struct Case {
    std::string base, want;
  };
  std::vector<Case> cases = {
      {"", "base URL is required"},
      {" \t\n", "base URL is required"},
      {"ftp://vexa.example", "base URL must use http or https"},
      {"vexa.example", "base URL must use http or https"},
      {"vexa.example:8080", "base URL must use http or https"},
      {"10.0.0.5:8080", "base URL must use http or https"},
      {"mailto:ops@vexa.example", "base URL must use http or https"},
      {"http://", "base URL must include a host"},
      {"https://", "base URL must include a host"},
      {"http:///api", "base URL must include a host"},
      {"http://vexa .example", R"(invalid base URL: parse "http://vexa .example": bad hostname)"},
      {"http://vexa.example:99999", ""},  // some "invalid base URL: ..." text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    auto got = apiEndpoint(c.base, "/api/x");
    ASSERT_FALSE(got) << *got;
    // An empty want means that the parser's wording is not pinned: only the prefix and the
    // presence of a cause are checked.
    if (c.want.empty()) {
      EXPECT_TRUE(got.error().message().starts_with("invalid base URL: ")) << got.error().message();
      EXPECT_TRUE(got.error().cause().has_value());  // the parser's error stays findable
    } else {
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

// hostFromBase returns a plain string and no error, so a base that apiEndpoint would reject still
// has to give something usable or an empty string.
TEST(HostFromBase, HostOrBestEffort) {
  struct Case {
    std::string base, want;
  };
  // The port and the brackets of an IPv6 address belong to the result, user info and path do not.
  // Without a scheme the text before the slash is taken, so "vexa.example/" gives "vexa.example".
  std::vector<Case> cases = {
      {"https://vexa.example/api", "vexa.example"},
      {" http://vexa.example:8080/ ", "vexa.example:8080"},
      {"http://user:pw@[::1]:9000/x", "[::1]:9000"},
      {"", ""},
      {"   ", ""},
      {"vexa.example/", "vexa.example"},
      {"vexa.example:8080", "vexa.example:8080"},
      {"https://", ""},
      {"http:///", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(hostFromBase(c.base), c.want);
  }
}

// A token can turn up in messages as typed or in the form it takes inside a query string, and both
// forms have to be replaced.
TEST(RedactSecret, PlainAndQueryEscaped) {
  struct Case {
    std::string text, secret, want;
  };
  // The first two rows fix the shortest secret that is hidden: four characters are left in the
  // text, five are replaced. For "s3cr/t x" the escaped form is "s3cr%2Ft+x", with the slash as
  // %2F and the space as a plus. An empty secret changes nothing.
  std::vector<Case> cases = {
      {"token abcd in text", "abcd", "token abcd in text"},  // too short to hide
      {"abcde and abcde", "abcde", "*** and ***"},
      {R"(Get "http://h/api?token=s3cr%2Ft+x&a=1": refused)", "s3cr/t x",
       R"(Get "http://h/api?token=***&a=1": refused)"},
      {"raw s3cr/t x and s3cr%2Ft+x", "s3cr/t x", "raw *** and ***"},
      {"nothing to hide", "secret-token", "nothing to hide"},
      {"", "secret-token", ""},
      {"any text", "", "any text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redactSecret(c.text, c.secret), c.want);
  }
}

// A body of exactly kMaxResponseBytes, which is 2097152 bytes or 2 MiB, is accepted, and one byte
// more is an error rather than a shortened body.
TEST(ReadResponseBody, LimitIsInclusive) {
  HttpResponse resp;
  resp.body.assign(kMaxResponseBytes, 'x');
  auto ok = readResponseBody(resp);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), kMaxResponseBytes);
  resp.body.push_back('x');
  auto tooBig = readResponseBody(resp);
  ASSERT_FALSE(tooBig);
  EXPECT_EQ(tooBig.error().message(), "response body exceeds 2097152 bytes");
}

// A loopback service whose answers a test scripts per attempt.
class ServiceClientTest : public ::testing::Test {
 protected:
  // Runs before each test: makes the client, registers the handlers, then starts the server. The
  // handlers capture this and run on the server's threads, so the fixture has to outlive the
  // server, which TearDown stops.
  void SetUp() override {
    // The program binds the HTTP library while it builds a request's URL, before the request's
    // deadline starts; binding it here too keeps the deadlines below about the requests alone.
    ASSERT_TRUE(platform::curlLib());
    client_ = platform::newHttpClient();
    // Returns as many bytes as the n parameter asks for, which lets a test place a body exactly on
    // either side of the size limit.
    server_.server().Get("/api/body", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      std::size_t n = std::stoul(req.get_param_value("n"));
      res.set_content(std::string(n, 'b'), "application/octet-stream");
    });
    auto scripted = [this](const httplib::Request& req, httplib::Response& res) {
      // The old value of hits_ is the zero-based index of this attempt in statuses_. A test that
      // sets a new script must therefore put hits_ back to 0 first, or the script is read from the
      // middle.
      int attempt = hits_++;
      {
        // The handler runs on a server thread while the test thread reads seen_, so both take mu_.
        // The lock is held for the copy only.
        std::lock_guard g(mu_);
        seen_.push_back(req);
      }
      // Attempts past the end of the script succeed: with {503} the first gets 503 and the second
      // 200, and an empty script answers 200 at once. statuses_ and body_ are read without the
      // lock, so set them only between calls.
      int status = attempt < static_cast<int>(statuses_.size()) ? statuses_[attempt] : 200;
      res.status = status;
      res.set_content(status == 200 ? R"({"ok":true})" : body_, "application/json");
    };
    server_.server().Get("/api/scripted", scripted);
    server_.server().Post("/api/scripted", scripted);
    // Answers only once the test is over: a request here ends by its context or not at all.
    server_.server().Get("/api/slow", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      // Tells the test that the request is in the handler, then parks the handler until TearDown
      // notes released_.
      arrived_.note();
      released_.waitFor(1);
      res.set_content("late", "text/plain");
    });
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    // Must come first: a handler still parked in /api/slow can return only after this, and the
    // server is stopped two steps later.
    released_.note();
    client_.reset();  // closes kept-alive connections, which the server would wait out
    server_.stop();
  }

  // Builds a request with the fixture's token and manual clock, for tests that change a field
  // before sending or need a URL outside the loopback server.
  serviceRequest request(std::string_view method, const std::string& url,
                         std::optional<std::string> body = std::nullopt,
                         std::string_view contentType = "", bool retryTransport = true,
                         std::optional<Context> ctx = std::nullopt) {
    auto req = testing::jsonCall(ctx, method, url, std::move(body), contentType, "secret-token",
                                 retryTransport);
    // The request keeps only a pointer, so time_ has to live as long as the request is in use; as
    // a fixture member it does.
    req.time = &time_;
    return req;
  }

  // Takes a path on the loopback server, turns it into a full URL and sends it through
  // doJSONRequest with the fixture's client. Here retryTransport is on unless a test turns it off.
  Result<std::string> call(std::string_view method, const std::string& path,
                           std::optional<std::string> body = std::nullopt,
                           std::string_view contentType = "", bool retryTransport = true,
                           std::optional<Context> ctx = std::nullopt) {
    return doJSONRequest(*client_, request(method, server_.url(path), std::move(body), contentType,
                                           retryTransport, ctx));
  }

  // Declared first, so the environment is already changed when SetUp makes the client, and is
  // restored only after the other members are gone.
  testing::ScopedEnv direct_{testing::noProxyVariables()};
  std::unique_ptr<httpDoer> client_;
  LoopbackServer server_;
  ManualTime time_;
  // Atomic because handlers count on server threads while the test reads and resets it.
  std::atomic<int> hits_{0};
  EventCount arrived_, released_;
  // The status for each attempt in order; body_ is sent with those that are not 200.
  std::vector<int> statuses_;
  std::string body_;
  std::mutex mu_;
  std::vector<httplib::Request> seen_;
};

// Server errors and 429 are tried again, three attempts at most, and running out of attempts is
// reported as the service being unavailable.
TEST_F(ServiceClientTest, RetriesServerErrorsWithPauses) {
  struct Case {
    std::vector<int> statuses;
    int wantAttempts;
    Pauses wantPauses;
    std::string wantError;  // empty: success
  };
  // The pause doubles from 300 to 600 ms, and there is none after the last attempt, so three
  // attempts show two pauses. When all fail, the last status is the one reported: 429, 500, 504
  // ends as HTTP 504.
  std::vector<Case> cases = {
      {{503}, 2, {300ms}, ""},
      {{429}, 2, {300ms}, ""},
      {{500, 502}, 3, {300ms, 600ms}, ""},
      {{503, 503, 503}, 3, {300ms, 600ms}, "request failed: HTTP 503"},
      {{429, 500, 504}, 3, {300ms, 600ms}, "request failed: HTTP 504"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.statuses));
    hits_ = 0;
    statuses_ = c.statuses;
    // The failure texts expected above hold the status alone, so neither this body nor the token
    // in it may reach the message.
    body_ = "overloaded secret-token";
    time_.clearPauses();
    auto got = call("GET", "/api/scripted?token=secret-token");
    EXPECT_EQ(hits_, c.wantAttempts);
    EXPECT_EQ(time_.pauses(), c.wantPauses);
    if (c.wantError.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, R"({"ok":true})");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.wantError);
      // Exhausted retries carry serviceUnavailable with the last status and not httpStatusError,
      // which the next test expects for a refused request. Callers can tell the two apart by type.
      EXPECT_EQ(got.error().find<httpStatusError>(), nullptr);
      const auto* down = got.error().find<serviceUnavailable>();
      ASSERT_NE(down, nullptr);
      EXPECT_EQ(down->lastStatus, c.statuses.back());
    }
  }

  // Without a clock of its own a request pauses on the steady clock, in real time.
  hits_ = 0;
  statuses_ = {503, 500};
  auto req = request("GET", server_.url("/api/scripted"));
  // Puts back the default that request() replaced with the manual clock.
  req.time = serviceRequest{}.time;
  auto start = Clock::now();
  auto got = doJSONRequest(*client_, req);
  // Two failures cost 300 + 600 ms. Only the lower bound is checked, because a busy machine may
  // take longer.
  EXPECT_GE(Clock::now() - start, 900ms);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(hits_, 3);
}

// A 4xx other than 429 would fail the same way again, so it ends after one attempt and keeps the
// answer's text for the user.
TEST_F(ServiceClientTest, ClientErrorsAreNotRetried) {
  struct Case {
    int status;
    std::string body, wantMessage, wantText;
  };
  // The body is trimmed and the token hidden before it enters the error. An empty body leaves the
  // message ending in a colon and a space.
  std::vector<Case> cases = {
      {404, "", "HTTP 404: ", ""},
      {400, "  \n bad request for secret-token \t\n", "HTTP 400: bad request for ***",
       "bad request for ***"},
      {422, R"({"error":"nope"})", R"(HTTP 422: {"error":"nope"})", R"({"error":"nope"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    hits_ = 0;
    statuses_ = {c.status};
    body_ = c.body;
    auto got = call("POST", "/api/scripted", "{}");
    // The recorder is not cleared between rows, so this also shows that no earlier row paused.
    EXPECT_EQ(time_.pauses(), Pauses{});
    EXPECT_EQ(hits_, 1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.wantMessage);
    const auto* se = got.error().find<httpStatusError>();
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->status, c.status);
    EXPECT_EQ(se->message, c.wantText);
  }

  // A request sent once whatever the answer takes a 503 as it comes.
  hits_ = 0;
  statuses_ = {503};
  auto req = request("GET", server_.url("/api/scripted"));
  // With retryStatus off, exchange hands back the 503 as a response and not as an error, so the
  // caller has to look at the status itself.
  req.retryStatus = false;
  auto once = exchange(*client_, req);
  ASSERT_TRUE(once) << once.error().message();
  EXPECT_EQ(once->status, 503);
  EXPECT_EQ(hits_, 1);
  EXPECT_EQ(time_.pauses(), Pauses{});
}

TEST_F(ServiceClientTest, ResponseSizeLimit) {
  struct Case {
    std::size_t size;
    bool ok;
  };
  // Takes in an empty body, the exact limit, one byte over and three times the limit. Both
  // oversized bodies must give the same error, however far over they are.
  for (auto c : {Case{0, true}, Case{kMaxResponseBytes, true}, Case{kMaxResponseBytes + 1, false},
                 Case{kMaxResponseBytes * 3, false}}) {
    SCOPED_TRACE(c.size);
    auto got = call("GET", "/api/body?n=" + std::to_string(c.size));
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->size(), c.size);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "response body exceeds 2097152 bytes");
    }
  }
}
// Checks the headers as the server received them, which also catches those that libcurl adds on
// its own.
TEST_F(ServiceClientTest, SendsOnlyTheHeadersItChooses) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string contentType, wantType;
  };
  // The content type depends on whether a body is present, not on its length: an empty string is
  // sent as application/json, while nullopt sends no Content-Type. A type given by the caller is
  // used unchanged.
  std::vector<Case> cases = {
      {"POST", R"({"a":1})", "", "application/json"},
      {"POST", std::string(), "", "application/json"},  // empty but present
      {"POST", "a=1", "text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {"POST", std::nullopt, "", ""},
      {"GET", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.contentType);
    statuses_ = {};
    {
      std::lock_guard g(mu_);
      // Without this the requests of earlier rows would remain and the size check below would
      // fail.
      seen_.clear();
    }
    auto got = call(c.method, "/api/scripted", c.body, c.contentType);
    ASSERT_TRUE(got) << got.error().message();
    std::lock_guard g(mu_);
    ASSERT_EQ(seen_.size(), 1u);
    const auto& req = seen_[0];
    EXPECT_EQ(req.method, c.method);
    EXPECT_EQ(req.get_header_value("Content-Type"), c.wantType);
    EXPECT_EQ(req.has_header("Content-Type"), !c.wantType.empty());
    EXPECT_EQ(req.get_header_value("User-Agent"), "vexactl");
    // By default libcurl sends Accept, and for larger bodies it may add Expect, so their absence
    // shows that the client suppresses them. Authorization stays off even though request() passes
    // a token along.
    EXPECT_FALSE(req.has_header("Accept"));
    EXPECT_FALSE(req.has_header("Expect"));
    EXPECT_FALSE(req.has_header("Authorization"));
    EXPECT_EQ(req.body, c.body.value_or(""));
  }
}

TEST_F(ServiceClientTest, LargeBodyIsResentWholeOnEachAttempt) {
  statuses_ = {503, 200};
  // 3 MiB is above the 2 MiB limit for responses, so this also shows that the limit does not apply
  // to what is sent.
  std::string big(3 * 1024 * 1024, 'z');
  auto got = call("POST", "/api/scripted", big, "application/octet-stream");
  ASSERT_TRUE(got) << got.error().message();
  std::lock_guard g(mu_);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].body.size(), big.size());
  // The second body is compared in full: a retry that went on from where the first upload stopped
  // would send too little.
  EXPECT_EQ(seen_[1].body, big);
}

// Nothing listens on the port, so each attempt fails before any HTTP status exists.
TEST_F(ServiceClientTest, TransportFailures) {
  std::string url =
      "http://127.0.0.1:" + std::to_string(closedPort()) + "/api/x?token=secret-token";
  struct Case {
    bool retryTransport;
    Pauses wantPauses;  // one fewer than the attempts
  };
  // With retryTransport off there is one attempt and no pause; with it on there are three attempts
  // with the same pauses as for server errors.
  for (const auto& c : {Case{false, {}}, Case{true, {300ms, 600ms}}}) {
    SCOPED_TRACE(c.retryTransport);
    time_.clearPauses();
    auto got = doJSONRequest(*client_, request("POST", url, "{}", "", c.retryTransport));
    ASSERT_FALSE(got);
    EXPECT_EQ(time_.pauses(), c.wantPauses);
    // Flattened, token hidden, and marked as the network's failure.
    const std::string& msg = got.error().message();
    EXPECT_TRUE(msg.starts_with("request failed: Post \"http://127.0.0.1:")) << msg;
    EXPECT_NE(msg.find("/api/x?token=***\": "), std::string::npos) << msg;
    EXPECT_EQ(msg.find("secret-token"), std::string::npos) << msg;
    // The text is folded into the message and no cause is left, so the unredacted URL cannot be
    // reached through the error chain.
    EXPECT_FALSE(got.error().cause().has_value());
    const auto* down = got.error().find<serviceUnavailable>();
    ASSERT_NE(down, nullptr);
    // 0 stands for no answer at all, as opposed to the last HTTP status in the retry test.
    EXPECT_EQ(down->lastStatus, 0);
  }
}

// A bad URL or method cannot get better by retrying, so it ends before any connection and is not
// counted as a service failure. The token is hidden in the parser's text as well.
TEST_F(ServiceClientTest, RequestThatCannotBeFormedEndsAtOnce) {
  struct Case {
    std::string method, url, want;
  };
  std::vector<Case> cases = {
      {"GET", "not a url?token=secret-token",
       R"(request failed: parse "not a url?token=***": missing protocol scheme)"},
      {"GE T", server_.url("/api/scripted"), R"(request failed: invalid method "GE T")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    hits_ = 0;
    auto got = doJSONRequest(*client_, request(c.method, c.url));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
    EXPECT_EQ(got.error().find<serviceUnavailable>(), nullptr) << "the input's fault";
    EXPECT_FALSE(isServiceFailure(got.error()));
    EXPECT_EQ(time_.pauses(), Pauses{}) << "not retried";
    EXPECT_EQ(hits_, 0);
  }
}

TEST_F(ServiceClientTest, CancelledContextStopsAtOnce) {
  // Cancelled before the call: nothing reaches the server.
  auto [done, cancelNow] = Context::withCancel(Context::background());
  cancelNow();
  auto got = call("GET", "/api/scripted", std::nullopt, "", true, done);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("context canceled"), std::string::npos);
  EXPECT_EQ(hits_, 0);
  EXPECT_EQ(time_.pauses(), Pauses{});

  // Cancelled once the request has reached the server, which never answers: one attempt, no
  // retries, no wait for the answer, and no blame on the service.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // The call below blocks this thread, so the cancel has to come from another one. It waits for
  // arrived_ so that the request is surely in the handler; cancelling earlier would only repeat
  // the case above.
  std::thread canceller([this, cancel = cancel] {
    EXPECT_TRUE(arrived_.waitFor(1));
    cancel();
  });
  auto slow = call("GET", "/api/slow", std::nullopt, "", true, ctx);
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message(),
            "request failed: Get \"" + server_.url("/api/slow") + "\": context canceled");
  EXPECT_FALSE(isServiceFailure(slow.error()));
  EXPECT_EQ(hits_, 1);
  EXPECT_EQ(time_.pauses(), Pauses{});
}

TEST_F(ServiceClientTest, ExpiredDeadlineIsNotRetried) {
  // The slow handler does not answer before TearDown, so only this deadline can end the call.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 100ms);
  auto got = call("GET", "/api/slow", std::nullopt, "", true, ctx);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "request failed: Get \"" + server_.url("/api/slow") + "\": context deadline exceeded");
  EXPECT_FALSE(isServiceFailure(got.error()));
  // A slow machine may reach the deadline before the request reaches the server.
  EXPECT_LE(hits_, 1);
  EXPECT_EQ(time_.pauses(), Pauses{});
  cancel();
}

}  // namespace
}  // namespace vexactl

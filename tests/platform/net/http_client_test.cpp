// The libcurl client against loopback servers: methods and bodies across redirects, the
// overall time limit, the body cap, header hygiene, connection reuse and parallel use; and
// the proxy choice from the environment.
#include "platform/net/http.h"
#include "platform/net/http_proxy.h"
#include "tests/support/loopback_server.h"
#include "tests/support/raw_http.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace vexactl::platform {
namespace {

using namespace std::chrono_literals;
using vexactl::testing::LoopbackServer;
using vexactl::testing::ScopedEnv;

struct Seen {
  std::string method, path, body, contentType;
  int remotePort = 0;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard g(mu_);
      seen_.push_back(
          {req.method, req.path, req.body, req.get_header_value("Content-Type"), req.remote_port});
      res.set_header("X-Final", "yes");
      res.set_content("target:" + req.method + ":" + req.body, "text/plain");
    };
    s.Get("/target", record);
    s.Post("/target", record);
    s.Put("/target", record);
    s.Delete("/target", record);
    // /redirect/<code> answers <code> with Location /target.
    auto redirect = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard g(mu_);
        seen_.push_back({req.method, req.path, req.body, "", req.remote_port});
      }
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", "/target");
      res.set_header("X-Hop", "1");
    };
    s.Get(R"(/redirect/(\d+))", redirect);
    s.Post(R"(/redirect/(\d+))", redirect);
    // /hops/<n> redirects n times before reaching /target; /loop redirects to itself.
    s.Get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      res.status = 302;
      res.set_header("Location", n <= 1 ? "/target" : "/hops/" + std::to_string(n - 1));
    });
    s.Get("/loop", [this](const httplib::Request&, httplib::Response& res) {
      ++loops_;
      res.status = 302;
      res.set_header("Location", "/loop");
    });
    s.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "ftp://127.0.0.1/file");
    });
    s.Get("/slow-headers", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 150 && !release_; ++i) std::this_thread::sleep_for(20ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        for (int i = 0; i < 30 && !release_; ++i) {
          sink.write("x", 1);
          std::this_thread::sleep_for(100ms);
        }
        sink.done();
        return true;
      });
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'q'), "text/plain");
    });
    ASSERT_TRUE(server_.start());
  }
  void TearDown() override {
    release_ = true;
    server_.stop();
  }

  std::vector<Seen> seen() {
    std::lock_guard g(mu_);
    return seen_;
  }

  HttpRequest request(std::string method, const std::string& path,
                      std::optional<std::string> body = std::nullopt) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = server_.url(path);
    if (body) r.body = std::make_shared<const std::string>(*body);
    r.headers = {{"Content-Type", "application/json"}};
    return r;
  }

  ScopedEnv direct_{testing::noProxyVariables()};
  LoopbackServer server_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  std::atomic<int> loops_{0};
  std::atomic<bool> release_{false};
};

TEST_F(HttpClientTest, RedirectsChangeOrKeepTheMethod) {
  struct Case {
    int code;
    std::string wantMethod, wantBody;
  };
  std::vector<Case> cases = {
      {301, "GET", ""},
      {302, "GET", ""},
      {303, "GET", ""},
      {307, "POST", R"({"n":1})"},
      {308, "POST", R"({"n":1})"},
  };
  auto client = newHttpClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    {
      std::lock_guard g(mu_);
      seen_.clear();
    }
    auto resp = client->Do(request("POST", "/redirect/" + std::to_string(c.code), R"({"n":1})"));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, "target:" + c.wantMethod + ":" + c.wantBody);
    // Only the final response's headers are reported.
    EXPECT_EQ(resp->header("x-final"), "yes");
    EXPECT_EQ(resp->header("X-Hop"), "");
    auto s = seen();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].method, "POST");
    EXPECT_EQ(s[0].body, R"({"n":1})");
    EXPECT_EQ(s[1].method, c.wantMethod);
    EXPECT_EQ(s[1].body, c.wantBody);
  }
}

// A body made while it is sent, handed over a few bytes at a time.
class trickleBody final : public HttpBodySource {
 public:
  explicit trickleBody(std::string text) : text_(std::move(text)) {}
  std::uint64_t size() const override { return text_.size(); }
  std::unique_ptr<Reader> open() const override { return std::make_unique<pass>(text_); }

 private:
  class pass final : public Reader {
   public:
    explicit pass(const std::string& text) : text_(text) {}
    std::size_t read(char* buf, std::size_t n) override {
      std::size_t k = std::min({n, text_.size() - at_, std::size_t{4093}});
      std::memcpy(buf, text_.data() + at_, k);
      at_ += k;
      return k;
    }

   private:
    const std::string& text_;
    std::size_t at_ = 0;
  };
  std::string text_;
};

TEST_F(HttpClientTest, BodiesMadeWhileSentGoWholeAndAgainAfterARedirect) {
  std::string text = "{\"items\":[";
  for (int i = 0; i < 20000; ++i) text += "{\"n\":" + std::to_string(i) + "},";
  text += "{}]}";
  auto source = std::make_shared<const trickleBody>(text);
  EXPECT_EQ(readAll(*source), text);
  auto client = newHttpClient();
  struct Case {
    std::string path;
    std::vector<std::string> wantBodies;
  };
  const std::vector<Case> cases = {
      {"/target", {text}},
      // 307 sends the same body again from its start; 303 turns the request into a GET.
      {"/redirect/307", {text, text}},
      {"/redirect/303", {text, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    {
      std::lock_guard g(mu_);
      seen_.clear();
    }
    HttpRequest req = request("POST", c.path);
    req.bodySource = source;
    auto resp = client->Do(req);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    auto s = seen();
    ASSERT_EQ(s.size(), c.wantBodies.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      EXPECT_TRUE(s[i].body == c.wantBodies[i]) << i << ": " << s[i].body.size() << " bytes";
    }
  }
  // Only a POST takes such a body.
  HttpRequest put = request("PUT", "/target");
  put.bodySource = source;
  auto refused = client->Do(put);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("goes with a POST"), std::string::npos)
      << refused.error().message();
}

TEST_F(HttpClientTest, RedirectLimitAndLoops) {
  auto client = newHttpClient();
  auto ten = client->Do(request("GET", "/hops/10"));
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(ten->status, 200);

  auto eleven = client->Do(request("GET", "/hops/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().message(),
            "Get \"" + server_.url("/hops/11") + "\": stopped after 10 redirects");

  auto loop = client->Do(request("GET", "/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().message(),
            "Get \"" + server_.url("/loop") + "\": stopped after 10 redirects");
  EXPECT_EQ(loops_, 11);  // the first request and ten followed redirects

  // Redirects lead only to http and https.
  auto ftp = client->Do(request("GET", "/elsewhere"));
  ASSERT_FALSE(ftp);
  EXPECT_TRUE(ftp.error().message().starts_with("Get \"" + server_.url("/elsewhere") + "\": "));
}

TEST_F(HttpClientTest, OverallTimeLimit) {
  HttpClientOptions opts;
  opts.timeout = 400ms;
  auto client = newHttpClient(opts);
  for (std::string path : {"/slow-headers", "/slow-body"}) {
    SCOPED_TRACE(path);
    auto start = Clock::now();
    auto resp = client->Do(request("GET", path));
    auto elapsed = Clock::now() - start;
    ASSERT_FALSE(resp);
    EXPECT_GE(elapsed, 350ms);  // libcurl starts its clock a moment after ours
    EXPECT_LT(elapsed, 2500ms);
    EXPECT_EQ(resp.error().message(),
              "Get \"" + server_.url(path) + "\": request timed out after 400ms");
    // The client's own limit is a transport failure, not an ended request context.
    EXPECT_FALSE(resp.error().is(errDeadlineExceeded()));
  }
}

TEST_F(HttpClientTest, BodyCapKeepsTheResponse) {
  auto client = newHttpClient();
  for (std::size_t cap : {std::size_t{0}, std::size_t{10}, std::size_t{99999}, std::size_t{100000},
                          std::size_t{200000}}) {
    SCOPED_TRACE(cap);
    HttpRequest r = request("GET", "/big");
    r.maxBodyBytes = cap;
    auto resp = client->Do(r);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, std::string(std::min<std::size_t>(cap, 100000), 'q'));
  }
}

TEST_F(HttpClientTest, MethodsAndBodies) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string wantBody;
  };
  std::vector<Case> cases = {
      {"PUT", "put-body", "target:PUT:put-body"},
      {"DELETE", std::nullopt, "target:DELETE:"},
      {"HEAD", std::nullopt, ""},
      {"GET", std::nullopt, "target:GET:"},
  };
  auto client = newHttpClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    auto resp = client->Do(request(c.method, "/target", c.body));
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body, c.wantBody);
  }
}

// Requests of one thread run one after another on one reused handle: nothing of a request
// (method, body, headers, body cap) carries over to the next.
TEST_F(HttpClientTest, ReusedHandleStartsAfreshForEachRequest) {
  struct Case {
    std::string method;
    std::optional<std::string> body;
    HttpHeaders headers;
    std::size_t cap;
    std::string wantBody, wantContentType;
  };
  const std::vector<Case> cases = {
      {"POST",
       "one",
       {{"Content-Type", "application/json"}},
       1000,
       "target:POST:one",
       "application/json"},
      {"DELETE",
       std::nullopt,
       {{"Content-Type", "text/plain"}},
       1000,
       "target:DELETE:",
       "text/plain"},
      {"GET", std::nullopt, {}, 1000, "target:GET:", ""},
      {"POST", "two", {}, 9, "target:PO", ""},
      {"POST",
       "three",
       {{"Content-Type", "application/json"}},
       1000,
       "target:POST:three",
       "application/json"},
      {"PUT",
       "four",
       {{"Content-Type", "application/json"}},
       1000,
       "target:PUT:four",
       "application/json"},
  };
  auto client = newHttpClient();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.method + " " + std::to_string(i));
    HttpRequest r = request(c.method, "/target", c.body);
    r.headers = c.headers;
    r.maxBodyBytes = c.cap;
    auto resp = client->Do(r);
    ASSERT_TRUE(resp) << resp.error().message();
    EXPECT_EQ(resp->body, c.wantBody);
    auto got = seen();
    ASSERT_EQ(got.size(), i + 1);
    EXPECT_EQ(got.back().method, c.method);
    EXPECT_EQ(got.back().body, c.body.value_or(""));
    EXPECT_EQ(got.back().contentType, c.wantContentType);
  }
}

TEST_F(HttpClientTest, RefusesHeaderInjection) {
  auto client = newHttpClient();
  for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"X-Test", "a\r\nX-Injected: 1"}, {"X-Test", "a\nb"}, {"Bad Name", "v"}, {"", "v"}}) {
    SCOPED_TRACE(name + "=" + value);
    HttpRequest r = request("GET", "/target");
    r.headers.emplace_back(name, value);
    auto resp = client->Do(r);
    ASSERT_FALSE(resp);
    EXPECT_TRUE(resp.error().message().starts_with("Get \"")) << resp.error().message();
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(HttpClientTest, ReusesConnections) {
  auto client = newHttpClient();
  for (int i = 0; i < 5; ++i) {
    auto resp = client->Do(request("GET", "/target"));
    ASSERT_TRUE(resp) << resp.error().message();
  }
  std::set<int> ports;
  for (const auto& s : seen()) ports.insert(s.remotePort);
  EXPECT_EQ(ports.size(), 1u) << "each request opened a connection of its own";
}

// A server that closes a kept-alive connection after reading a request, before answering it,
// gets that request once: libcurl's own resend on a fresh connection is refused, so a request
// that must not go out twice does not, and a caller that retries pauses first.
TEST(HttpClientResend, ClosedReusedConnectionIsATransportFailure) {
  ScopedEnv direct{testing::noProxyVariables()};
  struct Case {
    std::string name;
    std::string method;
    bool source;  // body made while sent
  };
  class Body : public HttpBodySource {
   public:
    class Pass : public Reader {
     public:
      std::size_t read(char* buf, std::size_t n) override {
        std::size_t k = std::min(n, std::size_t{4} - at_);
        std::memcpy(buf, "made" + at_, k);
        at_ += k;
        return k;
      }

     private:
      std::size_t at_ = 0;
    };
    std::uint64_t size() const override { return 4; }
    std::unique_ptr<Reader> open() const override { return std::make_unique<Pass>(); }
  };
  for (const Case& c : std::vector<Case>{{"POST", "POST", false},
                                         {"POST made while sent", "POST", true},
                                         {"GET", "GET", false}}) {
    SCOPED_TRACE(c.name);
    // Connection 1 answers its first request and hangs up on its second; others answer.
    auto peer = testing::RawHttpPeer::server([](const testing::RawRequest& r) {
      if (r.connection == 1 && r.onConnection == 2) return std::string();
      return testing::RawHttpPeer::okAnswer("{}");
    });
    ASSERT_TRUE(peer);
    auto client = newHttpClient();
    HttpRequest first;
    first.url = peer->baseURL() + "/first";
    ASSERT_TRUE(client->Do(first));

    HttpRequest second;
    second.method = c.method;
    second.url = peer->baseURL() + "/second";
    if (c.source) {
      second.bodySource = std::make_shared<Body>();
    } else if (c.method == "POST") {
      second.body = std::make_shared<const std::string>("whole");
    }
    auto resp = client->Do(second);
    ASSERT_FALSE(resp) << "status " << resp->status;
    std::string op = c.method == "GET" ? "Get" : "Post";
    EXPECT_EQ(resp.error().message(), op + " \"" + second.url + "\": Empty reply from server");
    auto seen = peer->requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].connection, 1);

    // The next request goes out on a fresh connection as usual.
    ASSERT_TRUE(client->Do(first));
    EXPECT_EQ(peer->requests().size(), 3u);
  }
}

TEST_F(HttpClientTest, ParallelRequestsFromSeveralThreads) {
  auto client = newHttpClient();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        std::string body = std::to_string(t) + "-" + std::to_string(i);
        auto resp = client->Do(request("POST", "/target", body));
        if (resp && resp->body == "target:POST:" + body) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 40);
}

TEST(ProxyChoice, BypassList) {
  struct Case {
    std::string host, port, noProxy;
    bool bypass;
  };
  std::vector<Case> cases = {
      {"vexa.example", "443", "", false},
      {"vexa.example", "443", "*", true},
      {"vexa.example", "443", " * ", true},
      {"vexa.example", "443", "vexa.example", true},
      {"VEXA.Example", "443", "vexa.EXAMPLE", true},
      {"api.vexa.example", "443", "vexa.example", true},  // a name covers its subdomains
      {"badvexa.example", "443", "vexa.example", false},  // but not other names ending alike
      {"api.vexa.example", "443", ".vexa.example", true},
      {"vexa.example", "443", ".vexa.example", true},
      {"api.vexa.example", "443", "*.vexa.example", true},
      {"vexa.example.", "443", "vexa.example", true},
      {"vexa.example", "443", "other.example, vexa.example", true},
      {"vexa.example", "443", "other.example,,", false},
      {"vexa.example", "8443", "vexa.example:8443", true},
      {"vexa.example", "443", "vexa.example:8443", false},
      {"10.1.2.3", "80", "10.1.2.3", true},
      {"10.1.2.3", "80", "10.1.2.4", false},
      {"10.1.2.3", "80", "10.0.0.0/8", true},
      {"11.1.2.3", "80", "10.0.0.0/8", false},
      {"10.1.2.3", "80", "10.0.0.0/x", false},
      {"[::1]", "80", "::1", true},
      {"::1", "80", "[::1]:80", true},
      {"[fd00::5]", "80", "fd00::/8", true},
      {"[fe80::5]", "80", "fd00::/8", false},
      {"vexa.example", "443", "10.0.0.0/8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + c.port + " vs " + c.noProxy);
    EXPECT_EQ(bypassesProxy(c.host, c.port, c.noProxy), c.bypass);
  }
}

TEST(ProxyChoice, ProxyForURL) {
  ProxySettings s{"http://plain-proxy:3128", "http://tls-proxy:3129", "internal.example:8080"};
  struct Case {
    std::string url, want;
  };
  std::vector<Case> cases = {
      {"http://vexa.example/api", "http://plain-proxy:3128"},
      {"https://vexa.example/api", "http://tls-proxy:3129"},
      {"HTTPS://vexa.example:8443/api", "http://tls-proxy:3129"},
      {"http://internal.example:8080/x", ""},
      {"http://internal.example/x", "http://plain-proxy:3128"},  // port 80 is not listed
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(proxyForURL(c.url, s), c.want);
  }
  // Without an https proxy, https goes direct even when an http proxy is set.
  EXPECT_EQ(proxyForURL("https://vexa.example", {"http://plain-proxy:3128", "", ""}), "");
}

TEST(ProxyChoice, EnvironmentSpellings) {
  using V = std::optional<std::string>;
  struct Case {
    V httpLower, httpUpper, httpsLower, httpsUpper, noLower, noUpper;
    ProxySettings want;
  };
  std::vector<Case> cases = {
      {"http://l:1",
       "http://u:1",
       "http://l:2",
       "http://u:2",
       "l.example",
       "u.example",
       {"http://l:1", "http://l:2", "l.example"}},
      {std::nullopt,
       "http://u:1",
       std::nullopt,
       "http://u:2",
       std::nullopt,
       "u.example",
       {"http://u:1", "http://u:2", "u.example"}},
      {"",
       "http://u:1",
       "",
       "http://u:2",
       "",
       "u.example",  // empty counts as unset
       {"http://u:1", "http://u:2", "u.example"}},
      {std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"", "", ""}},
  };
  for (const auto& c : cases) {
    ScopedEnv env({{"http_proxy", c.httpLower},
                   {"HTTP_PROXY", c.httpUpper},
                   {"https_proxy", c.httpsLower},
                   {"HTTPS_PROXY", c.httpsUpper},
                   {"no_proxy", c.noLower},
                   {"NO_PROXY", c.noUpper}});
    auto got = environmentProxySettings();
    SCOPED_TRACE(c.want.httpProxy + " " + c.want.httpsProxy + " " + c.want.noProxy);
    EXPECT_EQ(got.httpProxy, c.want.httpProxy);
    EXPECT_EQ(got.httpsProxy, c.want.httpsProxy);
    EXPECT_EQ(got.noProxy, c.want.noProxy);
  }
}

}  // namespace
}  // namespace vexactl::platform

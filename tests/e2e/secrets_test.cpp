// The token stays secret on every path: each command runs with a distinctive token, one of them
// made of characters that change under query escaping, through rejections that echo it, server
// errors, dropped connections, oversized answers, the request trace and a crash, and the token
// shows up neither in the output, nor in the URLs and headers the service received, nor in a
// forward proxy's log. The configuration file that holds it is private after every write.
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"
#include "tests/support/network_fixtures.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vexactl {
namespace {

using Env = std::map<std::string, std::string>;
using vexalocal::Fault;
using namespace std::chrono_literals;

constexpr const char* kGatePath = "/api/integrations/ci/quality-gate-check";

// `s` as a URL query writes it: letters, digits and "-_.~" stay, a space is "+", every other
// byte "%XX".
std::string queryEscaped(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The tokens every case runs with: one that query escaping changes, one that it leaves alone.
const std::vector<std::string> kTokens = {"t0k+en/=%&?", "Secret-Token-5150"};

class SecretsE2E : public LocalServiceTest {
 protected:
  // Where `text` shows `token` in clear or escaped, the failure names `where`.
  static void expectHidden(const std::string& text, const std::string& token,
                           const std::string& where) {
    EXPECT_EQ(text.find(token), std::string::npos) << where << ": " << text;
    EXPECT_EQ(text.find(queryEscaped(token)), std::string::npos) << where << ": " << text;
  }

  // The service's log of URLs and headers: the token travels only in a body, or for the gate
  // query in its "token" parameter (where it belongs, and arrives intact).
  void expectRequestsClean(const std::string& token) {
    for (const auto& r : service->requests()) {
      SCOPED_TRACE(r.method + " " + r.path);
      expectHidden(r.path, token, "path");
      for (const auto& [k, v] : r.headers) expectHidden(k + ": " + v, token, "header");
      for (const auto& [k, v] : r.query) {
        if (r.path == kGatePath && k == "token") {
          EXPECT_EQ(v, token);
          continue;
        }
        expectHidden(k + "=" + v, token, "query");
      }
    }
  }

  ScratchDir project;
};

class SecretsEveryPathE2E : public SecretsE2E, public ::testing::WithParamInterface<std::string> {};

TEST_P(SecretsEveryPathE2E, NoCommandShowsTheTokenOnAnyFailurePath) {
  const std::string token = GetParam();
  project.write("results/TEST-a.xml", "<testsuite><testcase name=\"a\"/></testsuite>\n");
  project.write("src/test_app.py", "def test_one():\n    pass\n");
  project.write("allure-results/a-result.json", R"({"uuid":"a"})");
  const std::string legacyURL = service->baseURL() + "/legacy/report";

  struct Command {
    std::string name;
    std::vector<std::string> args;  // "{token}" is replaced by the token
    std::string path;               // where faults go
  };
  const std::vector<Command> commands = {
      {"upload", {"upload", project.file("results")}, "/api/autotests/report"},
      {"run", {"run", "--result", project.file("results"), "--", "true"}, "/api/autotests/report"},
      {"gate", {"gate", "--pipeline-id", "sec-1"}, kGatePath},
      {"sync-ids", {"sync-ids", "--dir", project.file("src")}, "/api/autotests/sync-ids"},
      {"watch follow-only",
       {"watch", "--run", "5", "--interval", "1", "--idle", "1"},
       "/api/autotests/allure-report-item"},
      {"watch with a test command",
       {"watch", "--result", project.file("elsewhere"), "--wait-results", "1", "--", "true"},
       "/api/autotests/run-start"},
      {"report", {"report", legacyURL, "12", "{token}", project.file("results")}, "/legacy/report"},
      {"doctor", {"doctor"}, "/api/integrations/ci/quality-gate-check"},
  };
  {
    const std::string echo = "unknown token " + token + " (" + queryEscaped(token) + ")";
    struct Path {
      std::string name;
      std::vector<Fault> faults;
      Env env;
    };
    const std::vector<Path> paths = {
        {"accepted", {}, {}},
        {"rejected, echoing the token", {{.count = 1, .status = 400, .body = echo}}, {}},
        {"error page echoing the token, three times",
         {{.count = 3, .status = 500, .body = "<html>" + echo + "</html>"}},
         {}},
        {"dropped connections", {{.count = 3, .drop = true}}, {}},
        {"oversized answer", {{.count = 3, .status = 200, .body = std::string(2097153, 'x')}}, {}},
        {"traced", {{.count = 1, .status = 503, .body = echo}}, {{"VEXACTL_DEBUG", "1"}}},
    };
    for (const auto& c : commands) {
      for (const auto& p : paths) {
        SCOPED_TRACE(token + " / " + c.name + " / " + p.name);
        service->clearFaults();
        service->clearRequests();
        for (Fault f : p.faults) {
          f.path = c.path;
          service->addFault(f);
        }
        std::vector<std::string> args = c.args;
        for (auto& a : args) {
          if (a == "{token}") a = token;
        }
        Env e = service.env({{"VEXA_SPACE_ID", "12"}, {"VEXA_TOKEN", token}});
        for (const auto& [k, v] : p.env) e[k] = v;
        ProcResult r = runVexactl(args, e, std::nullopt, project.path());
        expectHidden(r.out, token, "stdout");
        expectHidden(r.err, token, "stderr");
        expectRequestsClean(token);
        EXPECT_FALSE(service->requests().empty()) << "the path was not exercised";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tokens, SecretsEveryPathE2E, ::testing::ValuesIn(kTokens),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                           return param.index == 0 ? std::string("EscapedChars")
                                                   : std::string("Plain");
                         });

TEST_F(SecretsE2E, ProxyLogNeverShowsTheToken) {
  if (!testing::Tinyproxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
  testing::Tinyproxy proxy;
  ASSERT_GT(proxy.port(), 0);
  project.write("results/TEST-a.xml", "<testsuite><testcase name=\"a\"/></testsuite>\n");
  project.write("src/test_app.py", "def test_one():\n    pass\n");
  // The gate query is left out: its token parameter is part of the URL by the service's
  // interface, so any proxy that logs URLs logs it.
  const std::vector<std::vector<std::string>> commands = {
      {"upload", project.file("results")},
      {"sync-ids", "--dir", project.file("src")},
      {"watch", "--run", "5", "--wait-results", "1", "--", "sh", "-c",
       "mkdir -p allure-results && echo '{\"uuid\":\"p\"}' > allure-results/p-result.json"},
  };
  for (const auto& token : kTokens) {
    for (const auto& args : commands) {
      SCOPED_TRACE(token + " / " + args[0]);
      service->clearFaults();
      // A rejection on the way, so that error texts pass through as well.
      service->addFault({.count = 1, .status = 503, .body = "token " + token});
      Env e = service.env(
          {{"VEXA_SPACE_ID", "12"}, {"VEXA_TOKEN", token}, {"http_proxy", proxy.url()}});
      ProcResult r = runVexactl(args, e, std::nullopt, project.path());
      EXPECT_EQ(r.status, args[0] == "sync-ids" ? 3 : 0) << r.out << r.err;
      expectHidden(r.out + r.err, token, "output");
    }
  }
  ASSERT_TRUE(proxy.logShows("/api/autotests/sync-ids")) << proxy.log();
  for (const auto& token : kTokens) expectHidden(proxy.log(), token, "proxy log");
}

TEST_F(SecretsE2E, CrashWhileARequestIsInFlightPrintsNoToken) {
  const std::string token = kTokens[0];
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS}) {
    SCOPED_TRACE(sig);
    service->clearRequests();
    service->addFault({.path = kGatePath, .count = 1, .delay = 30s});
    // A sanitized build would report the signal itself; the program's own handling is what
    // is under test, so the sanitizers leave these signals alone.
    Env e = cleanEnvironment(
        project.path(),
        service.env({{"VEXA_SPACE_ID", "12"},
                     {"VEXA_TOKEN", token},
                     {"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0"},
                     {"UBSAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_abort=0"}}));
    // No core file: what is left of a crash is the process's own output.
    ChildProcess p({"sh", "-c", "ulimit -c 0; exec \"$0\" gate --pipeline-id crash", VEXACTL_BIN},
                   e, project.path());
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (service->requestsFor(kGatePath).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(service->requestsFor(kGatePath).empty());
    p.kill(sig);
    auto r = p.wait(20s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 128 + sig);
    expectHidden(r->out, token, "stdout");
    expectHidden(r->err, token, "stderr");
    service->clearFaults();
  }
}

TEST_F(SecretsE2E, ConfigFileIsPrivateAfterEveryWrite) {
  struct Case {
    std::string name;
    int mode;  // of the file before the write; -1: no file
  };
  const std::vector<Case> cases = {
      {"new file", -1},     {"world-readable", 0644},  {"world-writable", 0666},
      {"executable", 0755}, {"already private", 0600},
  };
  for (const auto& c : cases) {
    for (const auto& token : kTokens) {
      SCOPED_TRACE(c.name + " / " + token);
      ScratchDir home;
      const std::string path = home.file("conf/vexactl.yaml");
      if (c.mode >= 0) {
        home.write("conf/vexactl.yaml", "token: old\n");
        ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
      } else {
        home.write("conf/.keep", "");
      }
      ProcResult r = runVexactl({"login", "--base", "https://h.example", "--token", token},
                                {{"HOME", home.path()}, {"VEXACTL_CONFIG", path}});
      ASSERT_EQ(r.status, 0) << r.err;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      expectHidden(r.out + r.err, token, "login output");
      EXPECT_NE(home.read("conf/vexactl.yaml").find(token), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vexactl

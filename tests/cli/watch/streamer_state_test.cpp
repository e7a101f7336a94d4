// The streamer's state: Allure container files read into their five kept
// members and written back, and the streamer's constructor.
#include "cli/watch/allure_files.h"
#include "cli/watch/result_streamer.h"
#include "platform/net/http.h"
#include "tests/support/no_network.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexactl {
namespace {

// Member names match whatever their case, so "NAME" fills Name. "start", "links" and "stop" are
// read past without an error and are gone from the JSON written back below.
TEST(WatchAllureContainer, ReadsOnlyItsFiveMembers) {
  const std::string data = R"({
    "uuid": "c-1", "NAME": "suite", "start": 5, "links": [],
    "children": ["r-1", null, "r-2"],
    "befores": [ {"name": "setUp", "start": 1.50, "attachments": [{"source": "a.txt"}]} ],
    "afters": [null, 3],
    "stop": 9
  })";
  auto c = parseAllureContainer(data);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->UUID, "c-1");
  EXPECT_EQ(c->Name, "suite");
  // A null child stays in the list as an empty string, so the other children keep their positions.
  EXPECT_EQ(c->Children, (std::vector<std::string>{"r-1", "", "r-2"}));
  ASSERT_EQ(c->Befores.size(), 1u);
  // Each fixture is held as its source text, spaces included. Decoding it to a number and back
  // would turn 1.50 into 1.5.
  EXPECT_EQ(c->Befores[0],
            R"({"name": "setUp", "start": 1.50, "attachments": [{"source": "a.txt"}]})");
  EXPECT_EQ(c->Afters, (std::vector<std::string>{"null", "3"}));
  // Writing drops the whitespace between tokens but copies each token as it stands, so 1.50
  // survives and the null fixture is still null.
  EXPECT_EQ(allureContainerJSON(*c),
            R"({"uuid":"c-1","name":"suite","children":["r-1","","r-2"],)"
            R"("befores":[{"name":"setUp","start":1.50,"attachments":[{"source":"a.txt"}]}],)"
            R"("afters":[null,3]})");
}

TEST(WatchAllureContainer, RejectsWhatIsNoContainer) {
  struct Case {
    std::string data, wantErr;  // wantErr empty: an empty container
  };
  // A null document and null members count as absent. A value of another type is refused with the
  // member's name, and for a list element also its index, as in children[1].
  const std::vector<Case> cases = {
      {"null", ""},
      {R"({"uuid":null,"children":null,"befores":null})", ""},
      {"[]", "container must be an object, got an array"},
      {R"({"uuid":7})", "uuid must be a string, got a number"},
      {R"({"children":"r-1"})", "children must be an array, got a string"},
      {R"({"children":["r-1",{}]})", "children[1] must be a string, got an object"},
      {R"({"befores":{"name":"x"}})", "befores must be an array, got an object"},
      {R"({"afters":true})", "afters must be an array, got a boolean"},
      {"", "unexpected end of JSON input"},
      {R"({"uuid":"a"} {})", "invalid JSON at offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    auto r = parseAllureContainer(c.data);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      // "children" is written even when it is empty, while the other four members are left out.
      EXPECT_EQ(allureContainerJSON(*r), R"({"children":[]})");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with(c.wantErr)) << r.error().message();
  }
}

TEST(WatchAllureContainer, WritesEscapedAndLeavesOutEmptyMembers) {
  allureContainer c;
  c.Name = "a<b>&c";
  c.Children = {"r-1"};
  c.Afters = {R"( { "name" : "<td>" } )"};
  EXPECT_EQ(allureContainerJSON(c), R"({"name":"a\u003cb\u003e\u0026c","children":["r-1"],)"
                                    R"("afters":[{"name":"\u003ctd\u003e"}]})");
}

TEST(WatchResultStreamer, TakesItsFixedDataFromRunAndOptions) {
  NoNetwork client;
  std::ostringstream out;
  watchOptions o;
  // The base ends in a slash, yet the endpoint checked below has a single slash before
  // "autotests".
  o.conn.base = "https://vexa.example:8443/api/";
  o.conn.token = "secret-token";
  o.conn.pipelineID = "p-9";
  o.conn.system = "ci.example";
  o.resultsDir = "api-tests";
  o.fixtureWait = -4;
  auto s = newResultStreamer(client, watchRun{"42", true, "/tmp/testplan.json", {}, {}}, out, o);
  ASSERT_TRUE(s) << s.error().message();
  const streamerSetup& st = (*s)->setup();
  // The setup holds the address of the caller's client, and further down that of the output
  // stream, so both have to outlive the streamer.
  EXPECT_EQ(st.client, &client);
  EXPECT_EQ(st.endpoint, "https://vexa.example:8443/api/autotests/allure-report-item");
  EXPECT_EQ(st.token, "secret-token");
  EXPECT_EQ(st.runID, "42");
  EXPECT_TRUE(st.isNewRun);
  EXPECT_EQ(st.pipelineID, "p-9");
  EXPECT_EQ(st.system, "ci.example");
  // One results directory gives two places to look, in this order.
  EXPECT_EQ(st.dirs, (std::vector<std::string>{"api-tests/allure-results",
                                               "api-tests/target/allure-results"}));
  EXPECT_EQ(st.output, &out);
  EXPECT_EQ(st.fixtureWait.count(), -4);  // taken as it is: no wait
  EXPECT_FALSE((*s)->progress().found());
  EXPECT_EQ((*s)->total(), 0);

  // A base URL with another scheme is refused at construction, before there is a streamer to run.
  o.conn.base = "ftp://vexa.example";
  auto bad = newResultStreamer(client, watchRun{"42", false, "", {}, {}}, out, o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "base URL must use http or https");
}

}  // namespace
}  // namespace vexactl

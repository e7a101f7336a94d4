/*
 * Checks the reporting and exchange half of sync-ids: what printSyncDiff prints and returns, the
 * JSON body of a request, which answers decode, and how large an answer may be. Records come from
 * item(), which splits a full signature into the parts a record stores. encodeSyncRequest is first
 * held against literal JSON and the general writer, then serves as the reference for the bytes
 * postSyncIDs streams to a recording client and to a local service. The last test runs the steps
 * in order: post with create, post again, diff the returned map.
 */
#include "cli/service/service_client.h"
#include "cli/syncids/syncids.h"
#include "platform/formats/json.h"
#include "tests/support/local_service.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace vexactl {
namespace {

// A record named `name` whose signature is `signature` ("" for none), which must end in "::"
// and the name as every scanned record's does.
syncItem item(std::string name, std::string signature, std::string id = "") {
  syncItem it;
  // Without a signature Rel stays empty, and the record is keyed by its external id or, lacking
  // that, by its name.
  if (!signature.empty()) {
    EXPECT_TRUE(signature.ends_with("::" + name)) << signature;
    // Drops the name and the two colons: "t.py::test_b" has 12 characters, less 6 and 2 leaves the
    // 4 of "t.py".
    it.Rel = signature.substr(0, signature.size() - name.size() - 2);
  }
  it.Name = std::move(name);
  it.ExternalID = std::move(id);
  return it;
}

// Records are looked up in the map by key, the external id if there is one and otherwise the
// signature. In the first case test_a is therefore found under "VEXA-1", not under "t.py::test_a".
// The two records of test_b share one entry but are listed and counted twice.
TEST(SyncDiff, SectionsAreSortedAndWorded) {
  struct Case {
    std::string name;
    std::vector<syncItem> items;
    std::map<std::string, syncMapEntry> map;
    // An orphan is shown with its external id in brackets, else with its number as in (#57), else,
    // when that is 0, by name alone.
    std::vector<orphanEntry> orphans;
    std::string want;
    bool discrepancies;
  };
  // An entry reads autotest id, assigned id, case ids, created flag; the flag adds "(created)" to
  // the line. An empty assigned id puts the test among those without id even if a number is
  // present, as x with number 4 shows.
  std::vector<Case> cases = {
      {"all assigned: only the first section, no discrepancy",
       {item("test_b", "t.py::test_b"), item("test_a", "t.py::test_a", "VEXA-1"),
        item("test_b", "t.py::test_b")},
       {{"t.py::test_b", {2, "VEXA-2", {}, true}}, {"VEXA-1", {1, "VEXA-1", {}, false}}},
       {},
       "Assigned ids (3):\n  test_a \u2192 VEXA-1\n  test_b \u2192 VEXA-2 (created)\n"
       "  test_b \u2192 VEXA-2 (created)\n",
       false},
      {"no map: every test is without id, keyed as sent",
       {item("test_z", "a.py::test_z"), item("Login", "", "VEXA-9"), item("bare", "")},
       {},
       {},
       "Tests without id (3) \u2014 run with --update-ids --create to pin them:\n"
       "  Login [VEXA-9]\n  bare [bare]\n  test_z [a.py::test_z]\n",
       true},
      {"an entry without assignedId counts as no entry",
       {item("x", "x.go::x"), item("y", "y.go::y")},
       {{"x.go::x", {4, "", {}, false}}, {"y.go::y", {5, "ab-7", {}, false}}},
       {},
       "Assigned ids (1):\n  y \u2192 ab-7\n"
       "Tests without id (1) \u2014 run with --update-ids --create to pin them:\n  x [x.go::x]\n",
       true},
      {"orphans alone are a discrepancy",
       {item("t", "t.py::t")},
       {{"t.py::t", {1, "VEXA-1", {}, false}}},
       {{57, "", "Login"}, {3, "VEXA-3", "Checkout"}, {0, "", "Plain"}, {0, "ab", "Anon"}},
       "Assigned ids (1):\n  t \u2192 VEXA-1\n"
       "Orphaned ids in Vexa (4) \u2014 present in Vexa, no local test:\n"
       "  Anon [ab]\n  Checkout [VEXA-3]\n  Login (#57)\n  Plain\n",
       true},
      {"nothing at all", {}, {}, {}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    EXPECT_EQ(printSyncDiff(c.items, c.map, c.orphans, out), c.discrepancies);
    EXPECT_EQ(out.str(), c.want);
  }
}

// Lines are sorted by their whole text though they are kept in pieces: names and paths that
// share prefixes, end where another goes on, or hold bytes above 0x7F sort as the joined
// strings do (bytes compared as unsigned values).
TEST(SyncDiff, LinesSortAsTheirWholeText) {
  // The 14 names, each with the 5 paths and once with an id alone, give 84 lines. "t [" stands
  // twice, so equal lines must both be kept, and the empty name must sort like the others.
  const std::vector<std::string> names = {
      "t", "t [", "t!", "t [a", "ta", "t\xc3\xa9", "", "t [",
      // Past the first 16 bytes of the line, and ending at or just past them.
      "test_long_name_a", "test_long_name_b", "test_long_name_", "test_long_name_a\xff",
      "test_long_name_ab", "test_long_nam"};
  const std::vector<std::string> rels = {"a.py", "a", "a.py::t", "b", "\xc3\xa9.py"};
  std::vector<syncItem> items;
  std::vector<std::string> want;
  for (const auto& n : names) {
    for (const auto& r : rels) {
      items.push_back(item(n, r + "::" + n));
      want.push_back("  " + n + " [" + r + "::" + n + "]");
    }
    items.push_back(item(n, "", "VEXA-" + n));
    want.push_back("  " + n + " [VEXA-" + n + "]");
  }
  std::sort(want.begin(), want.end());
  std::ostringstream out;
  EXPECT_TRUE(printSyncDiff(items, {}, {}, out));
  std::string text = out.str();
  // Cuts off the section heading. Were there no line break, npos + 1 would be 0, nothing would be
  // erased and the comparison below would fail.
  text.erase(0, text.find('\n') + 1);
  std::string joined;
  for (const auto& w : want) joined += w + "\n";
  EXPECT_EQ(text, joined);
}

// The field order is externalId, name, signature, line. An empty string or a line of 0 drops its
// field, so the bare record shrinks to its name.
TEST(SyncRequest, ItemsAreWrittenInFieldOrderWithEmptyFieldsLeftOut) {
  connection conn;
  conn.token = "tok";
  conn.spaceID = "7";
  syncItem full = item("a<b>&", "x.py::a<b>&", "VEXA-1");
  // The line number is sent, whereas File and lang, set below, stay local and must not show up in
  // the body.
  full.Line = 3;
  full.File = "/abs/x.py";
  full.lang = "py";
  syncItem bare = item("n", "");
  EXPECT_EQ(encodeSyncRequest(conn, true, {full, bare}),
            "{\"token\":\"tok\",\"spaceId\":\"7\",\"create\":true,\"items\":["
            "{\"externalId\":\"VEXA-1\",\"name\":\"a\\u003cb\\u003e\\u0026\","
            "\"signature\":\"x.py::a\\u003cb\\u003e\\u0026\",\"line\":3},{\"name\":\"n\"}]}");
  EXPECT_EQ(encodeSyncRequest(conn, false, {}),
            "{\"token\":\"tok\",\"spaceId\":\"7\",\"create\":false,\"items\":[]}");

  // Whatever the strings hold, the body is what the general JSON writer makes of the record.
  for (std::string s : {"caf\xe9", "tab\there", "quote\"back\\slash", "\xe2\x80\xa8sep",
                        "ctl\x01\x7f", "\xc3\xa9t\xc3\xa9 ok"}) {
    SCOPED_TRACE(s);
    conn.token = s;
    syncItem it = item(s, s + "::" + s, s);
    it.Line = 12;
    platform::OrderedJson obj = {
        {"externalId", s}, {"name", s}, {"signature", s + "::" + s}, {"line", 12}};
    platform::OrderedJson body = {{"token", s},
                                  {"spaceId", "7"},
                                  {"create", false},
                                  {"items", platform::OrderedJson::array({obj})}};
    EXPECT_EQ(encodeSyncRequest(conn, false, {it}), platform::toJSON(body));
  }
}

// Records the body the request would send, and answers with an empty map.
class bodyRecorder : public platform::httpDoer {
 public:
  // Keeps the size the source states apart from the bytes read out of it, so that a test can
  // compare the two.
  Result<platform::HttpResponse> Do(const platform::HttpRequest& req) override {
    if (req.bodySource == nullptr) return platform::fail(Error("no body source"));
    statedSize = req.bodySource->size();
    body = platform::readAll(*req.bodySource);
    platform::HttpResponse resp;
    resp.status = 200;
    // An empty object decodes to an empty map, which lets postSyncIDs succeed without a service.
    resp.body = "{}";
    return resp;
  }
  std::uint64_t statedSize = 0;
  std::string body;
};

// The length a request announces is the length of the body it sends, for records whose
// strings are plain and for those that need escaping, with and without each optional field.
TEST(SyncRequest, StatedLengthIsTheBodysLength) {
  connection conn;
  conn.base = "http://127.0.0.1:1";
  conn.token = "tok";
  conn.spaceID = "7";
  std::vector<syncItem> items = {item("test_a", "a.py::test_a"),
                                 item("bare", ""),
                                 item("test_b", "b/c.py::test_b", "VEXA-12"),
                                 item("q\"uote", "x.py::q\"uote"),
                                 item("n", "caf\xc3\xa9.py::n"),
                                 item("id", "", "a<b")};
  // Values around the points where the digit count grows, up to the 10 digits of the largest
  // 32-bit int; 0 leaves the field out.
  const int lines[] = {0, 1, 9, 10, 99, 100, 12345, 2147483647};
  // The six records take the first six values, 0 to 100. The loop below adds eight equal records
  // that cover the whole list.
  for (std::size_t i = 0; i < items.size(); ++i) items[i].Line = lines[i % std::size(lines)];
  for (int line : lines) {
    items.push_back(item("test_line", "l.py::test_line"));
    items.back().Line = line;
  }
  // Rotates the 14 records so that each comes first once and last once, where the separators
  // around it differ. For first = 2 the order is 2 to 13, then 0 and 1.
  for (std::size_t first = 0; first < items.size(); ++first) {
    SCOPED_TRACE(first);
    std::vector<syncItem> rotated(items.begin() + static_cast<std::ptrdiff_t>(first), items.end());
    rotated.insert(rotated.end(), items.begin(),
                   items.begin() + static_cast<std::ptrdiff_t>(first));
    bodyRecorder client;
    ASSERT_TRUE(postSyncIDs(client, rotated, false, conn));
    EXPECT_EQ(client.body, encodeSyncRequest(conn, false, rotated));
    EXPECT_EQ(client.statedSize, client.body.size());
  }
}

// Field names match in whatever case, unknown fields are passed over and null stands for the empty
// value: the null entry "n" and the null orphan still count but hold defaults. Refused are values
// of another type, numbers that do not fit, text after the object and bodies that are not JSON.
TEST(SyncResponse, DecodesLenientlyAndRejectsWrongShapes) {
  auto ok = decodeSyncResponse(
      " {\"Map\": {\"k\": {\"autotestId\": 12, \"ASSIGNEDID\": \"VEXA-12\", \"caseIds\": [1, 2],"
      " \"created\": true, \"extra\": {}}, \"n\": null},"
      "  \"orphans\": [{\"autotestId\": 57, \"externalId\": null, \"name\": \"Login\"}, null],"
      "  \"unknown\": [1]} ");
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->map.size(), 2u);
  const syncMapEntry& k = ok->map.at("k");
  EXPECT_EQ(k.AutotestID, 12);
  EXPECT_EQ(k.AssignedID, "VEXA-12");
  EXPECT_EQ(k.CaseIDs, (std::vector<long long>{1, 2}));
  EXPECT_TRUE(k.Created);
  EXPECT_EQ(ok->map.at("n").AssignedID, "");
  ASSERT_EQ(ok->orphans.size(), 2u);
  EXPECT_EQ(ok->orphans[0].AutotestID, 57);
  EXPECT_EQ(ok->orphans[0].ExternalID, "");
  EXPECT_EQ(ok->orphans[0].Name, "Login");

  for (std::string empty : {"{}", "null", "{\"map\": null, \"orphans\": null}"}) {
    auto r = decodeSyncResponse(empty);
    ASSERT_TRUE(r) << empty;
    EXPECT_TRUE(r->map.empty());
    EXPECT_TRUE(r->orphans.empty());
  }

  struct Bad {
    std::string body;
    std::string want;  // part of the message after the prefix
  };
  // The messages name a field's path without the map's key: the entry is "k", yet the text says
  // map.autotestId. 9223372036854775808 is one above the largest int64 and must be refused, not
  // wrapped or rounded. The body quoted in a message is trimmed, as "  oops \n" shows.
  std::vector<Bad> bad = {
      {"  oops \n",
       "cannot parse response: the answer is text, not JSON (it begins \"oops\"); "
       "check the base URL"},
      {"  oops \n", " (body: oops)"},
      {"<html></html>", "the answer begins with \"<\" and looks like an HTML page, not JSON"},
      {"[]", "cannot unmarshal array"},
      {"{\"map\": \"x\"}", "cannot unmarshal string into field map"},
      {"{\"map\": {\"k\": {\"autotestId\": \"5\"}}}",
       "json: cannot unmarshal string into field map.autotestId of type int64"},
      {"{\"map\": {\"k\": {\"autotestId\": 1.5}}}",
       "json: cannot unmarshal number 1.5 into field map.autotestId of type int64"},
      {"{\"map\": {\"k\": {\"autotestId\": 9223372036854775808}}}",
       "json: cannot unmarshal number into field map.autotestId of type int64"},
      {"{\"map\": {\"k\": {\"assignedId\": true}}}",
       "json: cannot unmarshal bool into field map.assignedId of type string"},
      {"{\"map\": {\"k\": {\"created\": 1}}}",
       "json: cannot unmarshal number into field map.created of type bool"},
      {"{\"orphans\": {}}", "field orphans"},
      {"{\"orphans\": [{\"name\": 3}]}",
       "json: cannot unmarshal number into field orphans.name of type string"},
      {"{\"orphans\": [{\"autotestId\": [1]}]}",
       "json: cannot unmarshal array into field orphans.autotestId of type int64"},
      {"{\"map\": {}} trailing", " (body: {\"map\": {}} trailing)"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    auto r = decodeSyncResponse(c.body);
    ASSERT_FALSE(r);
    const std::string& msg = r.error().message();
    EXPECT_TRUE(msg.starts_with("cannot parse response: ")) << msg;
    EXPECT_NE(msg.find(c.want), std::string::npos) << msg;
    EXPECT_TRUE(r.error().cause().has_value());
  }
}

// The limit is 512 bytes a test with kMaxResponseBytes as the floor. The two meet at 4096 tests,
// 4096 * 512 being 2097152; 40000 tests get 20480000.
TEST(SyncResponseLimit, GrowsWithTheTestsSent) {
  EXPECT_EQ(syncResponseLimit(0), kMaxResponseBytes);
  EXPECT_EQ(syncResponseLimit(4096), kMaxResponseBytes);  // exactly 2 MiB either way
  EXPECT_EQ(syncResponseLimit(40000), 40000u * 512u);
}

// A service that knows 40,000 tests answers a map of several megabytes; the fixed 2 MiB bound
// of other answers would refuse it.
TEST(SyncLargeProject, AnswerBeyondTwoMebibytesIsReadAndDiffed) {
  LocalService service;
  connection conn;
  conn.base = service->baseURL();
  conn.token = kTestToken;
  conn.spaceID = "7";
  std::vector<syncItem> items;
  constexpr int kTests = 40000;
  // The number in the name gives each record a key of its own. i / 100 spreads them over 400
  // modules of 100 tests, the last being module_399.
  for (int i = 0; i < kTests; ++i) {
    items.push_back(item(fmt::format("test_case_{:05}", i),
                         fmt::format("src/test/module_{:03}/checkout_flow_test.py::TestCheckout"
                                     "Flow::test_case_{:05}",
                                     i / 100, i)));
  }
  std::unique_ptr<platform::httpDoer> client = platform::newHttpClient();
  auto created = postSyncIDs(*client, items, true, conn);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_EQ(created->map.size(), static_cast<std::size_t>(kTests));

  // Asked again, the answer maps every test to its id; check its size and the diff.
  auto again = postSyncIDs(*client, items, false, conn);
  ASSERT_TRUE(again) << again.error().message();
  // Taken before the raw requests further down, so it holds just the two posts.
  auto answers = service->requestsFor("/api/autotests/sync-ids");
  ASSERT_EQ(answers.size(), 2u);
  // The bodies went out a piece at a time, byte for byte the body written whole.
  EXPECT_TRUE(answers[0].body == encodeSyncRequest(conn, true, items));
  EXPECT_TRUE(answers[1].body == encodeSyncRequest(conn, false, items));
  std::ostringstream out;
  EXPECT_FALSE(printSyncDiff(items, again->map, again->orphans, out));
  const std::string text = out.str();
  EXPECT_TRUE(text.starts_with("Assigned ids (40000):\n")) << text.substr(0, 80);
  const auto& last = again->map.at(items.back().key());
  EXPECT_FALSE(last.AssignedID.empty());
  EXPECT_NE(text.find("  test_case_39999 \u2192 " + last.AssignedID + "\n"), std::string::npos);

  // The same answer read raw: well over 2 MiB, and refused under the fixed bound.
  serviceRequest raw;
  raw.method = "POST";
  raw.url = apiEndpoint(conn.base, "/api/autotests/sync-ids").value();
  raw.body = requestBody(encodeSyncRequest(conn, false, items));
  raw.secret = conn.token;
  // 20480000 bytes for these records, enough for the answer. The second raw request changes this
  // field alone, so the bound is what gets it refused.
  raw.maxResponseBytes = syncResponseLimit(items.size());
  auto body = doJSONRequest(*client, raw);
  ASSERT_TRUE(body) << body.error().message();
  EXPECT_GT(body->size(), 4000000u);
  raw.maxResponseBytes = kMaxResponseBytes;
  auto refused = doJSONRequest(*client, raw);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "response body exceeds 2097152 bytes");
}

}  // namespace
}  // namespace vexactl

// The stand-in's test-id synchronisation endpoint: POST /api/autotests/sync-ids keeps the
// autotests of each space, matches the posted tests against them, creates autotests with
// stable VEXA-n ids when asked to, and reports the autotests no posted test refers to.
//
// State under the feature "sync-ids" (tests may seed it under `mutex()`):
//   {"spaces": {"<spaceId>": {"autotests": [
//       {"autotestId": 1, "externalId": "VEXA-1", "name": "...", "signature": "..."}, ...]}}}
#include "tools/local-service/endpoints.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace vexalocal {
namespace {

using nlohmann::json;

constexpr const char* kFeature = "sync-ids";

// This endpoint's answers end at the closing brace, with no newline after it.
constexpr std::string_view kAnswerEnd = "";

// Lookups over the autotests of one space, kept in step as autotests are added or given ids.
class Autotests {
 public:
  explicit Autotests(json& tests) : tests_(tests) {
    for (std::size_t i = 0; i < tests_.size(); ++i) index(i);
  }

  // Index of the autotest whose `field` ("externalId", "signature" or "name") is `value`.
  long find(const std::string& field, const std::string& value) const {
    if (value.empty()) return -1;
    const auto& m = field == "externalId" ? byID_ : (field == "signature" ? bySignature_ : byName_);
    auto it = m.find(value);
    return it == m.end() ? -1 : static_cast<long>(it->second);
  }

  // A fresh autotest number and the VEXA id that goes with it; ids already taken (seeded
  // state) are skipped.
  std::pair<long long, std::string> nextID() {
    while (byID_.contains("VEXA-" + std::to_string(next_))) ++next_;
    long long n = next_++;
    return {n, "VEXA-" + std::to_string(n)};
  }

  long add(json autotest) {
    tests_.push_back(std::move(autotest));
    index(tests_.size() - 1);
    return static_cast<long>(tests_.size()) - 1;
  }

  void setID(long at, const std::string& id) {
    tests_[static_cast<std::size_t>(at)]["externalId"] = id;
    byID_.emplace(id, static_cast<std::size_t>(at));
  }

  const json& operator[](long at) const { return tests_[static_cast<std::size_t>(at)]; }
  std::size_t size() const { return tests_.size(); }

 private:
  void index(std::size_t i) {
    const json& t = tests_[i];
    next_ = std::max(next_, t.value("autotestId", 0LL) + 1);
    // The first autotest with a value wins, as a linear search would find it.
    if (auto v = stringMember(t, "externalId"); !v.empty()) byID_.emplace(v, i);
    if (auto v = stringMember(t, "signature"); !v.empty()) bySignature_.emplace(v, i);
    if (auto v = stringMember(t, "name"); !v.empty()) byName_.emplace(v, i);
  }

  json& tests_;
  long long next_ = 1;
  std::unordered_map<std::string, std::size_t> byID_, bySignature_, byName_;
};

void handleSync(Service& service, const httplib::Request& req, httplib::Response& res) {
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    answerJSON(res, 400, {{"error", "body is not a JSON object"}}, kAnswerEnd);
    return;
  }
  std::string token = stringMember(body, "token");
  std::string space = stringMember(body, "spaceId");
  if (token.empty()) {
    answerJSON(res, 401, {{"error", "token is required"}}, kAnswerEnd);
    return;
  }
  if (!positiveInteger(space)) {
    answerJSON(res, 400, {{"error", "spaceId must be a positive integer"}}, kAnswerEnd);
    return;
  }
  auto items = body.find("items");
  if (items == body.end() || !items->is_array()) {
    answerJSON(res, 400, {{"error", "items must be a list"}}, kAnswerEnd);
    return;
  }
  auto createMember = body.find("create");
  bool create =
      createMember != body.end() && createMember->is_boolean() && createMember->get<bool>();

  std::lock_guard<std::mutex> lock(service.mutex());
  json& tests = service.state(kFeature)["spaces"][space]["autotests"];
  if (!tests.is_array()) tests = json::array();
  Autotests known(tests);
  std::vector<bool> referenced;
  json map = json::object();
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    std::string externalID = stringMember(item, "externalId");
    std::string name = stringMember(item, "name");
    std::string signature = stringMember(item, "signature");
    std::string key = !externalID.empty() ? externalID : (!signature.empty() ? signature : name);
    if (key.empty() || map.contains(key)) continue;

    long at = -1;
    if (!externalID.empty()) {
      at = known.find("externalId", externalID);
    } else {
      at = signature.empty() ? known.find("name", name) : known.find("signature", signature);
    }
    bool created = false;
    if (at < 0) {
      if (!create) continue;
      auto [number, id] = known.nextID();
      at = known.add({{"autotestId", number},
                      {"externalId", externalID.empty() ? id : externalID},
                      {"name", name},
                      {"signature", signature}});
      created = true;
    } else if (stringMember(known[at], "externalId").empty() && create) {
      known.setID(at, known.nextID().second);
    }
    if (referenced.size() <= static_cast<std::size_t>(at)) referenced.resize(known.size());
    referenced[static_cast<std::size_t>(at)] = true;
    const json& t = known[at];
    map[key] = {{"autotestId", t.value("autotestId", 0LL)},
                {"assignedId", stringMember(t, "externalId")},
                {"caseIds", json::array()},
                {"created", created}};
  }
  json orphans = json::array();
  for (std::size_t i = 0; i < tests.size(); ++i) {
    if (i < referenced.size() && referenced[i]) continue;
    std::string externalID = stringMember(tests[i], "externalId");
    orphans.push_back({{"autotestId", tests[i].value("autotestId", 0LL)},
                       {"externalId", externalID.empty() ? json(nullptr) : json(externalID)},
                       {"name", stringMember(tests[i], "name")}});
  }
  answerJSON(res, 200, {{"map", map}, {"orphans", orphans}}, kAnswerEnd);
}

void registerSyncEndpoints(Service& service) {
  service.server().Post("/api/autotests/sync-ids",
                        [&service](const httplib::Request& req, httplib::Response& res) {
                          handleSync(service, req, res);
                        });
}

const EndpointRegistrar reg(&registerSyncEndpoints);

}  // namespace
}  // namespace vexalocal

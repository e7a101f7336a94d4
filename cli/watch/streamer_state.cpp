// The result streamer's state: its constructor, and Allure container files read into the five
// members the program keeps (fixtures as raw JSON) and written back in that order.
#include "cli/service/service_client.h"
#include "cli/watch/allure_files.h"
#include "cli/watch/result_streamer.h"
#include "platform/formats/json.h"
#include "platform/formats/raw_json.h"

#include <fmt/format.h>

namespace vexactl {

namespace {

// Opens with a comma even for the first list, so the caller has to drop one. With `raw` the items
// are JSON texts already and are spliced in compacted; otherwise each is quoted and escaped as a
// string: "children" with a and b gives `,"children":["a","b"]`, and no items give
// `,"children":[]`.
void appendList(std::string& out, std::string_view key, const std::vector<std::string>& items,
                bool raw) {
  out += fmt::format(",\"{}\":[", key);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += raw ? platform::compactRawJSON(items[i]) : platform::toJSON(platform::Json(items[i]));
  }
  out.push_back(']');
}

}  // namespace

Result<allureContainer> parseAllureContainer(std::string_view data) {
  // The parsed value is dropped: this only proves that the whole text is valid JSON before the raw
  // readers below slice it, so a half-written file fails here.
  TRY(platform::parseJSON(data));
  allureContainer c;
  const platform::JsonKind kind = platform::rawJSONKind(data);
  // A bare `null` is an empty container, not an error; any other kind that is not an object is
  // refused.
  if (kind == platform::JsonKind::Null) return c;
  if (kind != platform::JsonKind::Object) {
    return platform::fail(platform::jsonKindError("container", platform::JsonKind::Object, kind));
  }
  platform::rawMembers members = platform::rawObjectMembers(data);
  if (auto m = platform::rawMember(members, "uuid"))
    TRY(platform::readRawString(*m, "uuid", c.UUID));
  if (auto m = platform::rawMember(members, "name"))
    TRY(platform::readRawString(*m, "name", c.Name));
  if (auto m = platform::rawMember(members, "children")) {
    TRY_ASSIGN(auto children, platform::readRawList(*m, "children"));
    for (std::size_t i = 0; i < children.size(); ++i) {
      std::string child;
      // The index goes into the label so that an error names the element, such as children[1].
      TRY(platform::readRawString(children[i], fmt::format("children[{}]", i), child));
      c.Children.push_back(std::move(child));
    }
  }
  // Fixtures stay as the JSON text they were written with, whatever their shape, and are copied
  // into strings the container owns, so they outlive `data`.
  const std::pair<const char*, std::vector<std::string>*> fixtures[] = {{"befores", &c.Befores},
                                                                        {"afters", &c.Afters}};
  for (const auto& [key, target] : fixtures) {
    if (auto m = platform::rawMember(members, key)) {
      TRY_ASSIGN(auto items, platform::readRawList(*m, key));
      for (auto item : items) target->emplace_back(item);
    }
  }
  return c;
}

// Empty members are left out except "children": a container with only the UUID u comes out as
// `{"uuid":"u","children":[]}`. Members outside the five kept ones are lost in a round trip
// through `parseAllureContainer`.
std::string allureContainerJSON(const allureContainer& c) {
  // "children" is always written, so every member after the first can open with a comma once
  // the optional leading ones are in place.
  std::string out = "{";
  if (!c.UUID.empty()) out += "\"uuid\":" + platform::toJSON(platform::Json(c.UUID)) + ",";
  if (!c.Name.empty()) out += "\"name\":" + platform::toJSON(platform::Json(c.Name)) + ",";
  std::string lists;
  appendList(lists, "children", c.Children, false);
  if (!c.Befores.empty()) appendList(lists, "befores", c.Befores, true);
  if (!c.Afters.empty()) appendList(lists, "afters", c.Afters, true);
  out += lists.substr(1);  // the leading comma of "children"
  out.push_back('}');
  return out;
}

resultStreamer::resultStreamer(streamerSetup setup) : fixed(std::move(setup)) {}

// Fails only when no endpoint can be built from the base address. The streamer keeps plain
// pointers to `client` and `output`, so both must outlive it.
Result<std::unique_ptr<resultStreamer>> newResultStreamer(httpDoer& client, const watchRun& run,
                                                          std::ostream& output,
                                                          const watchOptions& opts) {
  TRY_ASSIGN(std::string endpoint,
             apiEndpoint(opts.conn.base, "/api/autotests/allure-report-item"));
  streamerSetup setup;
  setup.client = &client;
  setup.endpoint = std::move(endpoint);
  setup.token = opts.conn.token;
  setup.runID = run.runID;
  setup.pipelineID = opts.conn.pipelineID;
  setup.system = opts.conn.system;
  setup.isNewRun = run.isNewRun;
  setup.dirs = allureResultDirs(opts);
  // A copy of the plan's entries; when it is empty, `pass` skips the count of results outside the
  // plan.
  setup.plan = run.planEntries;
  setup.output = &output;
  // Whole seconds; at zero `pass` does not hold a result back for its fixtures.
  setup.fixtureWait = std::chrono::seconds(opts.fixtureWait);
  return std::make_unique<resultStreamer>(std::move(setup));
}

}  // namespace vexactl

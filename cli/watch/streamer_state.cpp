// The result streamer's state: its constructor, and Allure container files read into the five
// members the program keeps (fixtures as raw JSON) and written back in that order.
#include "cli/service/service_client.h"
#include "cli/watch/watch.h"
#include "platform/formats/json.h"

#include <fmt/format.h>

namespace vexactl {

namespace {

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
  if (auto doc = platform::parseJSON(data); !doc) return platform::fail(doc.error());
  allureContainer c;
  const platform::JsonKind kind = platform::rawJSONKind(data);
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
      TRY(platform::readRawString(children[i], fmt::format("children[{}]", i), child));
      c.Children.push_back(std::move(child));
    }
  }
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

Result<std::unique_ptr<resultStreamer>> newResultStreamer(httpDoer& client, const watchRun& run,
                                                          std::ostream& output,
                                                          const watchOptions& opts) {
  TRY_ASSIGN(std::string endpoint,
             apiEndpoint(opts.conn.base, "/api/autotests/allure-report-item"));
  auto s = std::make_unique<resultStreamer>();
  s->client = &client;
  s->endpoint = std::move(endpoint);
  s->token = opts.conn.token;
  s->runID = run.runID;
  s->pipelineID = opts.conn.pipelineID;
  s->system = opts.conn.system;
  s->isNewRun = run.isNewRun;
  s->dirs = allureResultDirs(opts);
  s->plan = run.planEntries;
  s->output = &output;
  s->fixtureWait = std::chrono::seconds(opts.fixtureWait);
  return s;
}

}  // namespace vexactl

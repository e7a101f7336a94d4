// Run resolution: which run of the service receives the results, whether it counts as new,
// and whether a test plan restricts the suite. An explicit run wins; a pipeline asks for its
// test plan and falls back to a run handed down through the environment or to a run created
// for the pipeline; without a pipeline an empty run shell is started.
#include "cli/service/service_client.h"
#include "cli/watch/test_plan.h"
#include "cli/watch/watch_run.h"
#include "platform/formats/json.h"
#include "platform/formats/raw_json.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <ostream>

namespace vexactl {

namespace {

// What create-run and run-start have in common: `fields` sent as a compact JSON object of
// strings with sorted keys to `path`, transport failures not retried (a retried create could
// make two runs), and the "runId" of the answer read as it was written.
Result<std::string> postForRunID(httpDoer& client, const watchOptions& opts, std::string_view path,
                                 std::string_view name, std::string_view sendPrefix,
                                 const platform::Json& fields) {
  TRY_ASSIGN(std::string url, apiEndpoint(opts.conn.base, path));
  serviceRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.body = requestBody(platform::toJSON(fields));
  req.contentType = "application/json";
  req.secret = opts.conn.token;
  req.retryTransport = false;
  auto body = doJSONRequest(client, req);
  if (!body) return platform::fail(platform::wrap(sendPrefix, body.error()));

  const std::string parsePrefix = fmt::format("parse {} response", name);
  if (auto doc = platform::parseJSON(*body); !doc) {
    return platform::fail(
        platform::wrap(parsePrefix, unreadableAnswer(*body, doc.error(), opts.conn.token)));
  }
  const platform::JsonKind kind = platform::rawJSONKind(*body);
  if (kind != platform::JsonKind::Null && kind != platform::JsonKind::Object) {
    return platform::fail(
        platform::wrap(parsePrefix, platform::jsonKindError(fmt::format("{} response", name),
                                                            platform::JsonKind::Object, kind)));
  }
  std::string raw;
  if (auto m = platform::rawMember(platform::rawObjectMembers(*body), "runId"))
    raw = std::string(*m);
  auto id = parseScalarID(raw);
  if (!id || id->empty()) {
    // The answer is quoted for the operator; a token it echoes stays hidden.
    return platform::fail(
        platform::errorf("{} returned no runId (body: {})", name,
                         redactSecret(platform::trimSpace(*body), opts.conn.token)));
  }
  return *id;
}

}  // namespace

Result<std::string> createRunFromCI(httpDoer& client, const watchOptions& opts) {
  const connection& c = opts.conn;
  platform::Json fields = {{"pipelineId", c.pipelineID},
                           {"spaceId", c.spaceID},
                           {"token", c.token},
                           {"type", opts.ciType}};
  if (!c.branch.empty()) fields["branch"] = c.branch;
  if (!c.ciProjectID.empty()) fields["ciProjectId"] = c.ciProjectID;
  return postForRunID(client, opts, "/api/integrations/ci/create-run", "create-run",
                      "call create-run", fields);
}

Result<std::string> startRunShell(httpDoer& client, const watchOptions& opts) {
  const connection& c = opts.conn;
  platform::Json fields = {{"spaceId", c.spaceID}, {"token", c.token}};
  const std::pair<const char*, const std::string*> optional[] = {{"branch", &c.branch},
                                                                 {"pipelineId", &c.pipelineID},
                                                                 {"system", &c.system},
                                                                 {"title", &opts.title}};
  for (const auto& [key, value] : optional) {
    if (!value->empty()) fields[key] = *value;
  }
  return postForRunID(client, opts, "/api/autotests/run-start", "run-start", "run-start", fields);
}

Result<watchRun> establishRun(httpDoer& client, std::ostream& diag, watchOptions opts) {
  if (!opts.runID.empty()) return watchRun{opts.runID, false, "", {}, {}};

  if (!opts.conn.pipelineID.empty()) {
    auto plan = fetchTestPlan(client, diag, opts);
    if (plan) return *plan;
    if (!opts.testRunID.empty()) {
      diag << fmt::format("vexactl: test plan unavailable ({}); streaming into run {} from {}\n",
                          plan.error(), opts.testRunID, "VEXA_TEST_RUN_ID");
      return watchRun{opts.testRunID, true, "", {}, {}};
    }
    diag << fmt::format("vexactl: test plan unavailable ({}); creating a run for this pipeline\n",
                        plan.error());
    auto created = createRunFromCI(client, opts);
    if (!created) {
      return platform::fail(
          platform::wrap("create-run failed after test-plan error", created.error()));
    }
    // Now that the pipeline has a run, its plan may exist too; without one the created run
    // goes ahead with the whole suite.
    auto second = fetchTestPlan(client, diag, opts);
    if (!second) return watchRun{*created, true, "", {}, {}};
    if (second->runID.empty()) second->runID = *created;
    return *second;
  }

  if (!opts.testRunID.empty()) return watchRun{opts.testRunID, true, "", {}, {}};

  TRY_ASSIGN(std::string id, startRunShell(client, opts));
  return watchRun{std::move(id), true, "", {}, {}};
}

}  // namespace vexactl

// Asking the service for a pipeline's quality-gate verdict, polling while the service is still
// ingesting results, and the `gate` command that prints the verdict and maps it to the exit
// status a CI pipeline acts on.
#include "cli/gate/gate.h"

#include "cli/commands.h"
#include "cli/exit_error.h"
#include "cli/main.h"
#include "cli/service/service_client.h"
#include "platform/scope.h"
#include "platform/text.h"
#include "platform/url.h"

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vexactl {

using platform::Command;
using platform::Error;
using platform::errorf;
using platform::fail;
using platform::Result;

Result<std::string> buildGateURL(std::string_view base, std::string_view pipelineID,
                                 std::string_view token, std::string_view spaceID,
                                 std::string_view ciProjectID) {
  auto endpoint = apiEndpoint(base, kGateCheckPath);
  if (!endpoint) return fail(endpoint.error());
  std::vector<std::pair<std::string, std::string>> query = {
      {"pipeline_id", std::string(pipelineID)},
      {"token", std::string(token)},
      {"space_id", std::string(spaceID)},
  };
  if (!ciProjectID.empty()) query.emplace_back("ci_project_id", std::string(ciProjectID));
  // apiEndpoint drops the base URL's own query, so the encoded one can be appended as is.
  return *endpoint + "?" + platform::encodeQuery(std::move(query));
}

Result<qualityGateVerdict> queryQualityGateOnce(const Context& ctx, httpDoer& client,
                                                std::string_view url, std::string_view token) {
  serviceRequest req;
  req.method = "GET";
  req.url = std::string(url);
  req.extraHeaders = {{"Accept", "application/json"}};
  req.secret = std::string(token);
  req.retryTransport = true;
  req.context = ctx;
  auto answer = send(client, req);
  if (!answer) return fail(answer.error());
  // The service answers 422 when the gate has an opinion the pipeline will not like; the
  // body is still a verdict.
  if (answer->status == 422) return parseGateVerdict(answer->body);
  auto body = successBody(std::move(*answer), token);
  if (!body) return fail(body.error());
  return parseGateVerdict(*body);
}

Result<qualityGateVerdict> queryQualityGate(httpDoer& client, const connection& conn,
                                            const gateQueryOptions& options) {
  TRY(conn.requireCredentials(true));
  if (platform::trimSpace(conn.pipelineID).empty()) {
    return fail(Error("pipeline id is required"));
  }
  auto url = buildGateURL(conn.base, conn.pipelineID, conn.token, conn.spaceID, conn.ciProjectID);
  if (!url) return fail(url.error());

  // One deadline for the whole loop: requests carry it, so one still running when it passes
  // is cut off and reported as a failed request.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), options.deadline);
  DEFER(cancel());

  for (;;) {
    auto verdict = queryQualityGateOnce(ctx, client, *url, conn.token);
    if (!verdict) return fail(verdict.error());
    if (verdict->Status != "pending") return verdict;
    if (!ctx.sleepFor(options.pollInterval)) {
      Error why = ctx.err().value_or(platform::errDeadlineExceeded());
      return fail(wrap("timed out waiting for quality gate result", why));
    }
  }
}

std::unique_ptr<Command> newGateCommand(httpDoer& client, gateQueryOptions options) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "gate";
  cmd->shortHelp = "Query the Quality Gate verdict for a CI pipeline";
  cmd->longHelp =
      "Calls the Vexa quality-gate-check endpoint for a pipeline run and prints the verdict:\n"
      "status, violated criteria and evaluated metrics.\n"
      "\n"
      "A pending verdict is polled until it becomes final (up to 60 seconds), so the gate check "
      "does\n"
      "not overtake result ingestion.\n"
      "\n"
      "Exit codes:\n"
      "  0  gate does not block (passed / not_configured / missing_data with blocking=false)\n"
      "  1  gate blocks the pipeline (blocking=true)\n"
      "  2  argument / network / HTTP / response-parsing error";
  cmd->args = protocolArgs(platform::noArgs());

  // The flag targets live as long as the command; each run resolves a copy.
  auto conn = std::make_shared<connection>();
  bindCredentialFlags(*cmd, conn.get(), "space-id");
  bindPipelineFlags(*cmd, conn.get(), false);

  cmd->run = [&client, conn, options](Command& self,
                                      const std::vector<std::string>&) -> Result<void> {
    auto checkFailed = [](const Error& err) {
      return fail(newExitError(2, errorf("quality gate check failed: {}", err)));
    };
    auto resolved = resolveConnection(self, *conn);
    if (!resolved) return checkFailed(resolved.error());
    auto verdict = queryQualityGate(client, *resolved, options);
    if (!verdict) return checkFailed(verdict.error());

    std::ostream& out = self.out();
    out << renderGate(*verdict);
    out.flush();
    if (*verdict->Blocking) {
      return fail(newExitError(1, Error("quality gate is blocking"), true));
    }
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newGateCommand(httpDoer& client) {
  return newGateCommand(client, gateQueryOptions{});
}

}  // namespace vexactl

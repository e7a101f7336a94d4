// Asking the service for a pipeline's quality-gate verdict, polling while the service is still
// ingesting results, and the `gate` command that prints the verdict and maps it to the exit
// status a CI pipeline acts on.
#include "cli/gate/gate.h"

#include "cli/commands.h"
#include "cli/exit_error.h"
#include "cli/report_output/report_output.h"
#include "cli/service/service_client.h"
#include "platform/base/scope.h"
#include "platform/net/url.h"
#include "platform/text/text.h"

#include <fmt/format.h>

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
  TRY_ASSIGN(auto endpoint, apiEndpoint(base, kGateCheckPath));
  std::vector<std::pair<std::string, std::string>> query = {
      {"pipeline_id", std::string(pipelineID)},
      {"token", std::string(token)},
      {"space_id", std::string(spaceID)},
  };
  if (!ciProjectID.empty()) query.emplace_back("ci_project_id", std::string(ciProjectID));
  // apiEndpoint drops the base URL's own query, so the encoded one can be appended as is.
  return endpoint + "?" + platform::encodeQuery(std::move(query));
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
  TRY_ASSIGN(auto answer, exchange(client, req));
  // The service answers 422 when the gate has an opinion the pipeline will not like; the
  // body is still a verdict.
  if (answer.status == 422) return parseGateVerdict(answer.body);
  TRY_ASSIGN(auto body, successBody(std::move(answer), token));
  return parseGateVerdict(body);
}

Result<qualityGateVerdict> queryQualityGate(httpDoer& client, const connection& conn,
                                            const gateQueryOptions& options) {
  TRY(conn.requireCredentials(true));
  if (platform::trimSpace(conn.pipelineID).empty()) {
    return fail(Error("pipeline id is required"));
  }
  TRY_ASSIGN(auto url,
             buildGateURL(conn.base, conn.pipelineID, conn.token, conn.spaceID, conn.ciProjectID));

  // One deadline for the whole loop: requests carry it, so one still running when it passes
  // is cut off and reported as a failed request.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), options.deadline);
  DEFER(cancel());

  for (;;) {
    TRY_ASSIGN(auto verdict, queryQualityGateOnce(ctx, client, url, conn.token));
    if (verdict.Status != "pending") return verdict;
    if (!ctx.sleepFor(options.pollInterval)) {
      Error why = ctx.err().value_or(platform::errDeadlineExceeded());
      return fail(wrap("timed out waiting for quality gate result", why));
    }
  }
}

namespace {

// The JSON members of the gate's answer `v` for pipeline `pipelineID` (`v` absent: unknown).
platform::OrderedJson gateFields(const std::string& pipelineID, const qualityGateVerdict* v) {
  platform::OrderedJson f = platform::OrderedJson::object();
  f["pipelineId"] = pipelineID;
  if (v == nullptr) {
    f["status"] = nullptr;
    f["blocking"] = nullptr;
    f["violatedCriteria"] = nullptr;
    f["evaluatedMetrics"] = nullptr;
    return f;
  }
  f["status"] = v->Status.empty() ? "unknown" : v->Status;
  f["blocking"] = v->Blocking.value_or(false);
  f["violatedCriteria"] = platform::OrderedJson::array();
  for (const auto& c : v->ViolatedCriteria) {
    f["violatedCriteria"].push_back({{"criterion", c.Criterion},
                                     {"expected", platform::OrderedJson::parse(c.Expected.dump())},
                                     {"actual", platform::OrderedJson::parse(c.Actual.dump())}});
  }
  f["evaluatedMetrics"] = platform::OrderedJson::object();
  if (v->EvaluatedMetrics.values) {
    for (const auto& [name, value] : *v->EvaluatedMetrics.values) {
      f["evaluatedMetrics"][name] = platform::OrderedJson::parse(value.dump());
    }
  }
  return f;
}

// The Markdown section of a verdict `v`, or of the failure `err` when there is none.
std::string gateSummary(const qualityGateVerdict* v, const Error* err) {
  if (v == nullptr) {
    return fmt::format("### Vexa quality gate\n\nThe verdict could not be read: {}\n\n",
                       markdownText(err != nullptr ? err->message() : ""));
  }
  const bool blocking = v->Blocking.value_or(false);
  std::string md = fmt::format(
      "### Vexa quality gate: {}\n\n{}\n\n| Violated criteria | Evaluated metrics |\n|---|---|\n"
      "| {} | {} |\n\n",
      markdownText(v->Status.empty() ? "unknown" : v->Status),
      blocking ? "**Blocks the pipeline.**" : "Does not block the pipeline.",
      v->ViolatedCriteria.size(),
      v->EvaluatedMetrics.values ? v->EvaluatedMetrics.values->size() : 0);
  for (const auto& c : v->ViolatedCriteria) {
    md += fmt::format("- {}: expected {}, actual {}\n", markdownText(c.Criterion),
                      markdownText(formatVal(c.Expected)), markdownText(formatVal(c.Actual)));
  }
  if (!v->ViolatedCriteria.empty()) md += "\n";
  return md;
}

}  // namespace

Result<void> runGate(Command& self, httpDoer& client, const connection& flags,
                     const gateQueryOptions& options, const outputSettings& settings,
                     commandReport& report) {
  auto checkFailed = [&report](const Error& err, const std::string& pipelineID) {
    report.fields = gateFields(pipelineID, nullptr);
    report.summary = gateSummary(nullptr, &err);
    return fail(newExitError(2, errorf("quality gate check failed: {}", err)));
  };
  auto resolved = resolveConnection(flags);
  if (!resolved) return checkFailed(resolved.error(), flags.pipelineID);
  report.secret = resolved->token;
  auto verdict = queryQualityGate(client, *resolved, options);
  if (!verdict) return checkFailed(verdict.error(), resolved->pipelineID);

  report.fields = gateFields(resolved->pipelineID, &*verdict);
  report.summary = gateSummary(&*verdict, nullptr);
  // The verdict's text goes wherever the human lines go: nowhere when the JSON document takes
  // standard output, and standard output when the document goes to its file.
  std::ostream& out = humanOutput(self, settings);
  out << renderGate(*verdict);
  out.flush();
  if (*verdict->Blocking) {
    return fail(newExitError(1, Error("quality gate is blocking"), true));
  }
  return {};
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
  // No soft failure: a gate that cannot be asked must not let a pipeline pass.
  auto output = std::make_shared<outputFlags>();
  bindOutputFlags(*cmd, output.get(), true, false);

  cmd->run = [&client, conn, output, options](Command& self,
                                              const std::vector<std::string>&) -> Result<void> {
    TRY_ASSIGN(auto settings, resolveOutput(self, *output));
    commandReport report;
    report.command = "gate";
    auto outcome = runGate(self, client, *conn, options, settings, report);
    return finishReport(self, settings, report, std::move(outcome));
  };
  return cmd;
}

std::unique_ptr<Command> newGateCommand(httpDoer& client) {
  return newGateCommand(client, gateQueryOptions{});
}

}  // namespace vexactl

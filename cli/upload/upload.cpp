// The `upload` command and the upload request that `run` shares: option resolution with the
// explicit-context markers, the archive's CI context applied, the multipart form built once
// in the archive's own buffer, sending with retries on 429 and 5xx only, and the answer read.
#include "cli/upload/upload.h"

#include "cli/commands.h"
#include "cli/exit_error.h"
#include "cli/report_output/report_output.h"
#include "cli/service/service_client.h"
#include "platform/formats/json.h"
#include "platform/formats/json_reader.h"
#include "platform/formats/multipart.h"
#include "platform/os/env.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>

namespace vexactl {
namespace {

constexpr const char* kUploadLong =
    "Uploads a test report to POST {base}/api/autotests/report.\n"
    "\n"
    "The argument may be a single file (JUnit *.xml / Allure *-result.json), a ZIP archive or a\n"
    "results directory (it is archived on the fly). The report type is detected from the "
    "content;\n"
    "a mixed set of JUnit and Allure files requires an explicit --type.\n"
    "\n"
    "Credentials are resolved as flag > environment > ~/.vexactl.yaml (see `vexactl login`).";

// The forms the argument list takes beyond the one path of the use line, and the rule the type
// detection follows (resolveReportType).
constexpr const char* kUploadExample =
    "  vexactl upload build/test-results/TEST-CartTest.xml   # one JUnit file\n"
    "  vexactl upload allure-results --title \"Nightly\"       # a results directory\n"
    "  vexactl upload report.zip                             # a ZIP archive, sent as it is\n"
    "  vexactl upload 'build/**/TEST-*.xml' extra.xml        # several paths and quoted patterns,\n"
    "                                                        # all in one request\n"
    "  The type follows the file names: *-result.json is Allure, *.xml is JUnit; both together\n"
    "  need --type.";

}  // namespace

void bindUploadFlags(Command& cmd, uploadOptions* opts, std::string* result) {
  bindCredentialFlags(cmd, &opts->conn, "space");
  bindPipelineFlags(cmd, &opts->conn, true);
  bindReportCorrelationFlags(cmd, &opts->sourceKey, &opts->correlationID);
  auto& f = cmd.flags();
  if (result != nullptr) {
    f.stringVar(result, "result", "", "",
                "Report file or results directory to upload after the run (required)");
  }
  f.stringVar(&opts->reportType, "type", "", "auto", "Report type: auto, allure, or junit");
  f.stringVar(&opts->title, "title", "", "", "Optional run title");
  f.stringVar(&opts->conn.system, "system", "", "", "Optional source-system identifier");
  f.stringVar(&opts->externalID, "external-id", "", "",
              "Optional externalId (@VexaId) for a single-suite upload");
  f.stringVar(&opts->workItems, "work-items", "", "", "Optional comma-separated case ids");
  f.boolVar(&opts->dryRun, "dry-run", "", false,
            "List what would be sent (entries, sizes, type, CI context, form fields) and send "
            "nothing");
}

Result<uploadOptions> resolveUploadOptions(uploadOptions opts) {
  TRY_ASSIGN(opts.conn, resolveConnection(opts.conn));
  std::tie(opts.sourceKey, opts.correlationID) =
      resolveReportCorrelation(opts.sourceKey, opts.correlationID);
  // Only these flags and variables count as explicit: a pipeline id or branch found through
  // a CI provider's own variables may still be replaced by the archive's context.
  struct explicitSource {
    const char* key;
    const platform::FlagString& flag;
    const char* env;
  };
  const explicitSource explicitSources[] = {
      {"pipelineId", opts.conn.pipelineID, "VEXA_PIPELINE_ID"},
      {"branch", opts.conn.branch, "VEXA_BRANCH"},
      {"sourceKey", opts.sourceKey, "VEXA_SOURCE_KEY"},
      {"correlationId", opts.correlationID, "VEXA_CORRELATION_ID"},
  };
  opts.contextOverrides.clear();
  for (const auto& s : explicitSources) {
    opts.contextOverrides[s.key] = s.flag.given() || !platform::getEnvTrimmed(s.env).empty();
  }
  TRY(opts.conn.requireCredentials(true));
  return opts;
}

void warnAboutForeignRun(std::ostream* err, const connection& conn) {
  if (err == nullptr || !conn.pipelineID.empty()) return;
  std::string run = platform::getEnvTrimmed("VEXA_TEST_RUN_ID");
  if (run.empty()) return;
  *err << fmt::format(
      "vexactl: warning: no pipeline id resolved; the report will go to a separate run instead "
      "of run {} started by Vexa \xE2\x80\x94 set --pipeline-id (or VEXA_PIPELINE_ID) to the "
      "pipeline id your CI provider reports to Vexa\n",
      run);
}

std::vector<std::pair<std::string, std::string>> uploadFormFields(std::string_view reportType,
                                                                  const uploadOptions& opts) {
  const connection& c = opts.conn;
  const std::pair<const char*, const std::string*> optional[] = {
      {"pipelineId", &c.pipelineID},    {"branch", &c.branch},
      {"title", &opts.title},           {"system", &c.system},
      {"externalId", &opts.externalID}, {"workItemIds", &opts.workItems},
      {"sourceKey", &opts.sourceKey},   {"correlationId", &opts.correlationID},
  };
  std::vector<std::pair<std::string, std::string>> fields = {{"schemaVersion", "2"},
                                                             {"type", std::string(reportType)},
                                                             {"token", c.token},
                                                             {"spaceId", c.spaceID}};
  for (const auto& [name, value] : optional) {
    if (!value->empty()) fields.emplace_back(name, *value);
  }
  return fields;
}

Result<uploadForm> buildUploadForm(std::string archive, std::string_view reportType,
                                   const uploadOptions& opts) {
  // The archive's buffer becomes the body: the file part's header is moved in front of the
  // archive inside the buffer and the fields follow it, so a body near the limit is held
  // once, not next to a copy of the archive. Every byte still counts against the limit.
  std::string head;
  platform::StringWriter headOut(&head);
  maximumBytesWriter limitedHead(&headOut, 0, uploadPayloadLimit);
  platform::MultipartWriter form(limitedHead);
  TRY(form.createFormFile("file", "report.zip", "application/octet-stream"));
  if (static_cast<std::int64_t>(head.size() + archive.size()) > uploadPayloadLimit) {
    return platform::fail(errUploadPayloadTooLarge());
  }
  std::string body = std::move(archive);
  if (body.capacity() < static_cast<std::size_t>(uploadPayloadLimit)) {
    body.reserve(static_cast<std::size_t>(uploadPayloadLimit));
  }
  body.insert(0, head);

  platform::StringWriter bodyOut(&body);
  maximumBytesWriter limited(&bodyOut, static_cast<std::int64_t>(body.size()), uploadPayloadLimit);
  form.setWriter(limited);
  for (const auto& [name, value] : uploadFormFields(reportType, opts)) {
    TRY(form.writeField(name, value));
  }
  TRY(form.close());
  return uploadForm{std::move(body), form.formDataContentType()};
}

namespace {

// The failure for an upload response that is JSON but neither an object nor null.
Error notAnObject(const platform::Json& v) {
  const auto kind = platform::jsonKindName(platform::jsonKind(v), platform::JsonWording::TypeName);
  return platform::wrap("invalid JSON upload response",
                        platform::errorf("cannot unmarshal {} into an object", kind));
}

}  // namespace

Result<std::string> parseUploadResponse(std::string_view body) {
  auto doc = platform::parseJSON(body);
  if (!doc) {
    // Tell a complete first value followed by more from a broken first value.
    auto end = platform::endOfFirstValue(body);
    auto first = end ? platform::parseJSON(body.substr(0, *end)) : doc;
    if (!first) {
      return platform::fail(
          platform::wrap("invalid JSON upload response", unreadableAnswer(body, doc.error())));
    }
    if (!first->is_object() && !first->is_null()) return platform::fail(notAnObject(*first));
    return platform::fail(Error("invalid JSON upload response: trailing data"));
  }
  if (!doc->is_object() && !doc->is_null()) return platform::fail(notAnObject(*doc));
  const platform::Json* runID = platform::member(*doc, "runId");
  if (runID == nullptr || runID->is_null()) {
    return platform::fail(Error("upload response does not contain runId"));
  }
  // A string holds the id as text. A JSON number counts only when written as an integer:
  // the parser reads 1.0, 1e3 and integers beyond 64 bits as floating point, all refused.
  std::optional<std::int64_t> v;
  if (runID->is_string()) {
    v = platform::parseInt64(platform::trimSpace(runID->get_ref<const std::string&>()));
  } else if (runID->is_number_integer() && !runID->is_number_unsigned()) {
    v = runID->get<std::int64_t>();
  } else if (runID->is_number_unsigned()) {
    v = platform::parseInt64(std::to_string(runID->get<std::uint64_t>()));
  }
  if (!v || *v < 1)
    return platform::fail(Error("upload response runId must be a positive integer"));
  return std::to_string(*v);
}

Result<std::vector<std::string>> applyArchiveContext(std::string_view archive,
                                                     uploadOptions& opts) {
  TRY_ASSIGN(auto ctx, reportContextFromArchive(archive));
  std::vector<std::string> applied;
  if (!ctx) return applied;
  // The archive's values beat values found any other way, but not explicit ones.
  const std::pair<const char*, std::string*> targets[] = {
      {"pipelineId", &opts.conn.pipelineID},
      {"branch", &opts.conn.branch},
      {"sourceKey", &opts.sourceKey},
      {"correlationId", &opts.correlationID},
  };
  for (const auto& [key, target] : targets) {
    auto it = ctx->find(key);
    if (it != ctx->end() && !it->second.empty() && !opts.contextOverrides[key]) {
      *target = it->second;
      applied.emplace_back(key);
    }
  }
  return applied;
}

Result<void> uploadReport(httpDoer& client, const std::string& path, std::ostream& out,
                          std::ostream* err, uploadOptions opts) {
  return uploadReports(client, {path}, out, err, std::move(opts));
}

Result<void> uploadReports(httpDoer& client, const std::vector<std::string>& paths,
                           std::ostream& out, std::ostream* err, uploadOptions opts,
                           uploadOutcome* outcome) {
  uploadOutcome ignored;
  if (outcome == nullptr) outcome = &ignored;
  const std::string& path = paths.front();
  TRY_ASSIGN(auto url, apiEndpoint(opts.conn.base, "/api/autotests/report"));
  // The HTTP library is set up while the archive is built; a dry run sends nothing.
  std::unique_ptr<platform::Task> preparing;
  if (!opts.dryRun) preparing = prepareInBackground(client);
  std::string shown = path;
  for (std::size_t i = 1; i < paths.size(); ++i) shown += " " + paths[i];
  auto report = prepareReportArchives(paths, opts.reportType);
  if (!report) {
    // Over the limit, the report is still known: what it holds is told, and a dry run lists
    // it, failing as the upload would.
    if (report.error().is(errUploadPayloadTooLarge())) {
      if (auto listed = listReportEntries(paths)) {
        noteOverLimit(*listed, opts.reportType, *outcome);
        if (opts.dryRun) {
          TRY(describeOverLimit(url, shown, *listed, *outcome, out));
        }
      }
    }
    return platform::fail(report.error());
  }
  outcome->type = report->type;
  outcome->archiveBytes = report->archive.size();
  if (auto zip = platform::ZipReader::open(report->archive); zip) {
    const auto& entries = (*zip)->entries();
    outcome->entries = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const auto& e) { return !e.isDir; }));
  }
  TRY_ASSIGN(auto fromArchive, applyArchiveContext(report->archive, opts));
  warnAboutForeignRun(err, opts.conn);
  if (opts.dryRun) {
    return describeUpload(url, shown, *report, opts, fromArchive, out);
  }

  TRY_ASSIGN(auto form, buildUploadForm(std::move(report->archive), report->type, opts));
  // Built once; every attempt sends the same bytes. Transport failures are not retried: a
  // large upload that broke off may still have been taken.
  serviceRequest req;
  req.method = "POST";
  req.url = url;
  req.body = requestBody(std::move(form.body));
  req.contentType = form.contentType;
  req.secret = opts.conn.token;
  TRY_ASSIGN(auto answer, doJSONRequest(client, req));
  TRY_ASSIGN(auto runID, parseUploadResponse(answer));
  outcome->runID = runID;
  out << fmt::format("Report accepted: runId={}\n", runID);
  out.flush();
  return {};
}

Result<void> usageOfReportFlags(const outputSettings& settings, const uploadOptions& opts) {
  if (settings.json && opts.dryRun) {
    return platform::fail(commandError(2, "--dry-run cannot be combined with --output json"));
  }
  return {};
}

std::unique_ptr<Command> newUploadCommand(httpDoer& client) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "upload [file-or-directory]";
  cmd->shortHelp = "Upload a JUnit or Allure report to Vexa";
  cmd->longHelp = kUploadLong;
  cmd->example = kUploadExample;
  // One path or more; none is the usage error of a command that takes exactly one.
  cmd->args = protocolArgs([](Command& c, const std::vector<std::string>& args) -> Result<void> {
    if (args.empty()) return platform::exactArgs(1)(c, args);
    return {};
  });
  auto opts = std::make_shared<uploadOptions>();
  bindUploadFlags(*cmd, opts.get(), nullptr);
  auto output = std::make_shared<outputFlags>();
  bindOutputFlags(*cmd, output.get(), true, true);
  cmd->run = [opts, output, &client](Command& self,
                                     const std::vector<std::string>& args) -> Result<void> {
    TRY_ASSIGN(auto settings, resolveOutput(self, *output));
    TRY(usageOfReportFlags(settings, *opts));
    commandReport report;
    report.command = "upload";
    uploadOutcome sent;
    auto finish = [&](Result<void> outcome, const Error* failure) {
      report.fields = uploadFields(args, sent);
      report.summary = uploadSummary(args, sent, failure, report.softFailure.has_value(), nullptr);
      return finishReport(self, settings, report, std::move(outcome));
    };
    auto resolved = resolveUploadOptions(*opts);
    if (!resolved) {
      Error failed = commandError(2, "upload failed: {}", resolved.error());
      return finish(platform::fail(failed), &failed);
    }
    report.secret = resolved->conn.token;
    auto r =
        uploadReports(client, args, humanOutput(self, settings), &self.err(), *resolved, &sent);
    if (!r) {
      Error failed = newExitError(2, platform::wrap("upload failed", r.error()));
      if (softenServiceFailure(settings, failed, report.secret, self.err())) {
        report.softFailure = failed.message();
        return finish({}, &failed);
      }
      return finish(platform::fail(failed), &failed);
    }
    return finish({}, nullptr);
  };
  return cmd;
}

}  // namespace vexactl

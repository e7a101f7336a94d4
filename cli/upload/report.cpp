// The legacy `report` command: its two argument forms, the payload (a file as it is or an
// archive of it), and one unretried POST whose answer is printed with the token hidden.
#include "cli/upload/report.h"

#include "cli/commands.h"
#include "cli/exit_error.h"
#include "cli/service/service_client.h"
#include "cli/upload/upload.h"
#include "platform/formats/multipart.h"
#include "platform/net/url.h"
#include "platform/os/path.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <memory>
#include <ostream>

namespace vexactl {
namespace {

constexpr const char* kReportLong =
    "Send a single report archive or Allure file directly to a report URL.\n"
    "\n"
    "Two argument forms are accepted:\n"
    "  report <url> <spaceId> <token> <file> [type] [runName]   — spaceId as the second "
    "argument\n"
    "  report <url> <token> <file> [type]                       — legacy form; spaceId is then "
    "taken\n"
    "                                                             from --space, $VEXA_SPACE_ID "
    "or the\n"
    "                                                             config file\n"
    "\n"
    "[type] defaults to \"zip\" (the file or directory is archived); \"allure\" sends the file "
    "as is.\n"
    "[runName] sets the title of the test run created from this report (form field \"title\"); "
    "it can\n"
    "only be given together with [type], because positions are fixed.";

struct reportFlags {
  connection conn;  // only its space id is used
  std::string title;
};

}  // namespace

bool isReportType(std::string_view s) {
  std::string t = platform::asciiLower(platform::trimSpace(s));
  return t == "zip" || t == "junit" || t == "allure";
}

bool reportArgumentsCarrySpace(const std::vector<std::string>& args) {
  if (args.size() < 4) return false;
  const std::string& second = args[1];
  if (second.empty() || second.find_first_not_of("0123456789") != std::string::npos) return false;
  if (args.size() >= 5) return true;
  return !isReportType(args[3]);
}

Result<legacyReportArgs> parseReportArguments(const std::vector<std::string>& args,
                                              const std::string& titleFlag,
                                              const connection& conn) {
  legacyReportArgs out;
  out.url = args.at(0);
  out.title = titleFlag;
  if (reportArgumentsCarrySpace(args)) {
    out.spaceID = args[1];
    out.token = args[2];
    out.file = args[3];
    if (args.size() >= 5) out.reportType = args[4];
    if (args.size() == 6) out.title = args[5];
    return out;
  }
  out.token = args.at(1);
  out.file = args.at(2);
  if (args.size() >= 4) out.reportType = args[3];
  TRY_ASSIGN(auto resolved, resolveConnection(conn));
  out.spaceID = resolved.spaceID;
  if (out.spaceID.empty()) {
    return platform::fail(commandError(
        2,
        "space id is required by the report endpoint: pass it as the second argument (report "
        "<url> <spaceId> <token> <file>), via --space, or set VEXA_SPACE_ID"));
  }
  return out;
}

Result<void> sendLegacyReport(httpDoer& client, std::ostream& out, const std::string& url,
                              const std::string& spaceID, const std::string& token,
                              const std::string& file, const std::string& reportType,
                              const std::string& title) {
  std::string payload, fileName;
  if (reportType == "allure" || platform::asciiLower(file).ends_with(".zip")) {
    TRY_ASSIGN(payload, readFileBuffer(file));
    fileName = std::string(platform::baseName(file));
  } else {
    TRY_ASSIGN(payload, zipPath(file));
    fileName = "report.zip";
  }

  auto body = std::make_shared<std::string>();
  platform::StringWriter sink(body.get());
  platform::MultipartWriter form(sink);
  TRY(form.createFormFile("file", fileName, "application/octet-stream"));
  TRY(form.write(payload));
  payload = std::string();
  std::vector<std::pair<const char*, const std::string*>> fields = {
      {"type", &reportType}, {"token", &token}, {"spaceId", &spaceID}};
  if (!title.empty()) fields.emplace_back("title", &title);
  for (const auto& [name, value] : fields) {
    TRY(form.writeField(name, *value));
  }
  TRY(form.close());

  // The URL is used verbatim; text that is no URL at all is returned as it comes, a URL the
  // send refuses (no scheme or host) as a failed request.
  if (auto u = platform::Url::parse(url); !u) {
    const auto* problem = u.error().find<platform::UrlProblem>();
    if (problem != nullptr && *problem == platform::UrlProblem::Malformed) {
      return platform::fail(u.error());
    }
  }
  // The legacy endpoint gets one attempt and no User-Agent of ours.
  serviceRequest req;
  req.method = "POST";
  req.url = url;
  req.body = std::move(body);
  req.contentType = form.formDataContentType();
  req.userAgent = false;
  req.retryStatus = false;
  req.secret = token;
  TRY_ASSIGN(auto resp, exchange(client, req));
  const auto& answer = resp.body;
  if (resp.status < 300) {
    out << fmt::format("Response: {}\n", redactSecret(answer, token));
    out.flush();
    return {};
  }
  return platform::fail(
      platform::errorf("send failed: {}", redactSecret(platform::trimSpace(answer), token)));
}

std::unique_ptr<Command> newReportCommand(httpDoer& client) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "report [url] [spaceId] [token] [file] [type] [runName]";
  cmd->shortHelp = "Upload a single report using the legacy endpoint";
  cmd->longHelp = kReportLong;
  cmd->args = protocolArgs(platform::rangeArgs(3, 6));
  auto flags = std::make_shared<reportFlags>();
  auto& f = cmd->flags();
  f.stringVar(&flags->conn.spaceID, "space", "", "",
              "Vexa space id for the legacy argument form (VEXA_SPACE_ID)");
  f.stringVar(&flags->title, "title", "", "",
              "Optional run title (same as the [runName] argument)");
  cmd->run = [flags, &client](Command& self, const std::vector<std::string>& args) -> Result<void> {
    TRY_ASSIGN(auto parsed, parseReportArguments(args, flags->title, flags->conn));
    return sendLegacyReport(client, self.out(), parsed.url, parsed.spaceID, parsed.token,
                            parsed.file, parsed.reportType, parsed.title);
  };
  return cmd;
}

}  // namespace vexactl

// Report uploads on the stand-in: POST /api/autotests/report unpacks the archive, checks the
// form, counts the results (JUnit testcases, Allure *-result.json files) and files them under a
// new run id; the counts per pipeline id are kept for the quality gate. POST /legacy/report
// takes the older command's form and answers with what it received.
#include "platform/formats/zip.h"
#include "tools/local-service/endpoints.h"
#include "tools/local-service/gate_endpoints.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace vexalocal {
namespace {

constexpr long long kFirstRunID = 1001;
// No result file comes close; the bound keeps a hostile archive from exhausting memory.
constexpr std::size_t kMaxEntryBytes = 64u << 20;

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

struct counts {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<std::string> statuses;  // one per result, as the gate's tally keeps them
  void add(const std::string& status) {
    if (status == "passed") {
      ++passed;
    } else if (status == "skipped") {
      ++skipped;
    } else {
      ++failed;  // failed, broken, unknown
    }
    statuses.push_back(status);
  }
};

// Each <testcase> element of a JUnit file: failed with a <failure> or <error> inside, skipped
// with <skipped>, passed otherwise.
void countJUnit(std::string_view xml, counts& c) {
  std::size_t at = 0;
  while ((at = xml.find("<testcase", at)) != std::string_view::npos) {
    std::size_t tagEnd = xml.find('>', at);
    if (tagEnd == std::string_view::npos) break;
    std::string_view inner;
    std::size_t next = tagEnd + 1;
    if (xml[tagEnd - 1] != '/') {
      std::size_t close = xml.find("</testcase>", tagEnd);
      if (close == std::string_view::npos) close = xml.size();
      inner = xml.substr(tagEnd + 1, close - tagEnd - 1);
      next = close;
    }
    if (inner.find("<failure") != std::string_view::npos ||
        inner.find("<error") != std::string_view::npos) {
      c.add("failed");
    } else if (inner.find("<skipped") != std::string_view::npos) {
      c.add("skipped");
    } else {
      c.add("passed");
    }
    at = next;
  }
}

// One Allure result file by its "status".
void countAllure(const std::string& text, counts& c) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  bool known = j.is_object() && j.contains("status") && j["status"].is_string();
  c.add(known ? j["status"].get<std::string>() : "unknown");
}

// Files an accepted upload under a new run id (kept in the "reports" state) and adds its
// counts to the per-pipeline "results" state; the caller holds `service.mutex()`.
long long fileReport(Service& service, const httplib::Request& req, const std::string& type,
                     const std::string& space, const counts& c, std::size_t archiveBytes,
                     const nlohmann::json& names) {
  nlohmann::json& reports = service.state("reports");
  long long runID = kFirstRunID + static_cast<long long>(reports.size());
  nlohmann::json record = {{"runId", runID},
                           {"type", type},
                           {"spaceId", space},
                           {"passed", c.passed},
                           {"failed", c.failed},
                           {"skipped", c.skipped},
                           {"archiveBytes", archiveBytes},
                           {"entries", names}};
  for (const char* key : {"pipelineId", "branch", "title", "system", "externalId", "workItemIds",
                          "sourceKey", "correlationId"}) {
    if (req.has_file(key)) record[key] = formField(req, key);
  }
  reports.push_back(record);
  std::string pipeline = formField(req, "pipelineId");
  if (!pipeline.empty()) {
    nlohmann::json& r = service.state("results")[pipeline];
    if (!r.is_object()) r = nlohmann::json::object();
    r["passed"] = r.value("passed", 0) + c.passed;
    r["failed"] = r.value("failed", 0) + c.failed;
  }
  return runID;
}

void registerReportEndpoints(Service& service) {
  {
    std::lock_guard lock(service.mutex());
    service.state("reports") = nlohmann::json::array();
    // Other features may read or seed the per-pipeline counts too; never wipe them.
    if (!service.state("results").is_object()) service.state("results") = nlohmann::json::object();
  }

  service.server().Post(
      "/api/autotests/report", [&service](const httplib::Request& req, httplib::Response& res) {
        if (!req.has_file("file")) {
          answerJSON(res, 400, {{"error", "multipart form with a file part is required"}});
          return;
        }
        const auto& file = req.get_file_value("file");
        std::string schema = formField(req, "schemaVersion"), type = formField(req, "type");
        std::string token = formField(req, "token"), space = formField(req, "spaceId");
        if (token.empty()) {
          answerJSON(res, 401, {{"error", "token is required"}});
          return;
        }
        if (schema != "2" || (type != "allure" && type != "junit") || !positiveInteger(space)) {
          answerJSON(res, 400,
                     {{"error", "schemaVersion 2, type allure|junit and a spaceId are required"}});
          return;
        }
        auto zip = vexactl::platform::ZipReader::open(file.content);
        if (!zip) {
          answerJSON(res, 400, {{"error", "invalid zip archive: " + zip.error().message()}});
          return;
        }
        counts c;
        nlohmann::json names = nlohmann::json::array();
        const auto& entries = (*zip)->entries();
        for (std::size_t i = 0; i < entries.size(); ++i) {
          names.push_back(entries[i].name);
          bool junit = type == "junit" && endsWithNoCase(entries[i].name, ".xml");
          bool allure = type == "allure" && endsWithNoCase(entries[i].name, "-result.json");
          if (!junit && !allure) continue;
          auto content = (*zip)->read(i, kMaxEntryBytes + 1);
          if (!content || content->size() > kMaxEntryBytes) {
            std::string why = content ? "entry too large" : content.error().message();
            answerJSON(res, 400, {{"error", entries[i].name + ": " + why}});
            return;
          }
          if (junit) {
            countJUnit(*content, c);
          } else {
            countAllure(*content, c);
          }
        }

        std::string pipeline = formField(req, "pipelineId");
        long long runID = 0;
        {
          std::lock_guard lock(service.mutex());
          runID = fileReport(service, req, type, space, c, file.content.size(), names);
        }
        // The quality gate's default verdict reads its own tally; it takes the lock itself.
        if (!pipeline.empty()) {
          for (const auto& status : c.statuses) recordPipelineResult(service, pipeline, status);
        }
        answerJSON(
            res, 200,
            {{"runId", runID}, {"passed", c.passed}, {"failed", c.failed}, {"skipped", c.skipped}});
      });

  service.server().Post("/legacy/report", [](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_file("file")) {
      answerJSON(res, 400, {{"error", "multipart form with a file part is required"}});
      return;
    }
    const auto& file = req.get_file_value("file");
    if (formField(req, "token").empty() || formField(req, "spaceId").empty()) {
      answerJSON(res, 400, {{"error", "token and spaceId are required"}});
      return;
    }
    answerJSON(res, 200,
               {{"status", "ok"},
                {"file", file.filename},
                {"size", file.content.size()},
                {"type", formField(req, "type")}});
  });
}

EndpointRegistrar reg(&registerReportEndpoints);

}  // namespace
}  // namespace vexalocal

// What `upload` and `run` leave for the pipeline: the JSON members and the Markdown job
// summary of one upload, as far as it got.
#include "cli/report_output/report_output.h"
#include "cli/upload/upload.h"

#include <fmt/format.h>

namespace vexactl {

// Every key is always present, with null for a step the upload did not reach, so readers of the
// JSON can rely on a fixed set of members.
platform::OrderedJson uploadFields(const std::vector<std::string>& paths,
                                   const uploadOutcome& sent) {
  platform::OrderedJson f = platform::OrderedJson::object();
  f["paths"] = paths;
  f["reportType"] = sent.type.empty() ? platform::OrderedJson() : platform::OrderedJson(sent.type);
  // Tests whether a count was recorded, not its value, so a recorded 0 is written as 0 and not as
  // null.
  f["entries"] = sent.entries ? platform::OrderedJson(*sent.entries) : platform::OrderedJson();
  f["archiveBytes"] =
      sent.archiveBytes ? platform::OrderedJson(*sent.archiveBytes) : platform::OrderedJson();
  f["runId"] = sent.runID.empty() ? platform::OrderedJson() : platform::OrderedJson(sent.runID);
  return f;
}

namespace {

// Units are powers of 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB". Rounding comes after the
// unit is chosen, so 1048575 gives "1024.0 KB".
std::string sizeText(std::size_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  if (bytes < 1024 * 1024) return fmt::format("{:.1f} KB", static_cast<double>(bytes) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / (1024 * 1024));
}

}  // namespace

// A null `failure` means the upload was accepted, and `soft` matters only when there is one. A
// null `testStatus` leaves out the line about tests.
std::string uploadSummary(const std::vector<std::string>& paths, const uploadOutcome& sent,
                          const Error* failure, bool soft, const int* testStatus) {
  std::string md = "### Vexa report upload\n\n";
  if (testStatus != nullptr) {
    md += *testStatus == 0 ? "Tests passed.\n\n"
                           : fmt::format("Tests failed (exit status {}).\n\n", *testStatus);
  }
  std::string from;
  for (const auto& p : paths) {
    if (!from.empty()) from += ", ";
    from += markdownText(p);
  }
  // Type and count are both needed for the full line; an upload that stopped earlier lists only
  // its paths.
  if (!sent.type.empty() && sent.entries) {
    // Without an archive size, the total that `noteOverLimit` summed from the listed files is
    // shown instead.
    std::string size = sent.archiveBytes
                           ? sizeText(*sent.archiveBytes)
                           : fmt::format("{} on disk, over the upload limit",
                                         sizeText(static_cast<std::size_t>(sent.inputBytes)));
    md += fmt::format("Report: {} {} file(s), {}, from {}.\n\n", *sent.entries,
                      sent.type == "allure" ? "Allure" : "JUnit", size, from);
  } else {
    md += fmt::format("Report: {}.\n\n", from);
  }
  if (failure == nullptr) {
    md += fmt::format("Accepted by Vexa into run **{}**.\n\n", markdownText(sent.runID));
  } else {
    md += fmt::format("{}: {}\n\n", soft ? "Not sent (soft failure, the step passes)" : "Not sent",
                      markdownText(failure->message()));
  }
  return md;
}

}  // namespace vexactl

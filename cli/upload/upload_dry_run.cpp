// What `upload --dry-run` and `run --dry-run` print in place of sending: the request line, the
// archive's entries with their sizes, the report type and how it was chosen, the CI context
// and the form fields, with the token shown only as its length.
#include "cli/upload/upload.h"
#include "platform/formats/zip.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <ostream>

namespace vexactl {
namespace {

// True for an entry whose path has a component starting with "." (".env", ".git/HEAD"):
// such files rarely belong in a report, so the listing points them out.
bool hiddenEntry(std::string_view name) {
  // Goes one path component at a time: "a/.git/HEAD" is checked at "a", then at ".git", where it
  // returns true. A component that is just "." does not count, so "./a" gives false, while ".."
  // does count. The loop condition keeps `name[start]` in range for an empty name or one ending in
  // "/".
  for (std::size_t start = 0; start < name.size();) {
    if (name[start] == '.' && name.substr(start) != "." && !name.substr(start).starts_with("./")) {
      return true;
    }
    std::size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

std::string orNone(const std::string& v) { return v.empty() ? "(none)" : v; }

}  // namespace

// Gathers the whole report in `text` and writes it once at the end, so an archive that does not
// open or a form that cannot be built returns an error with nothing printed. `fromArchive` holds
// the keys whose values came from the report's properties file.
Result<void> describeUpload(std::string_view url, std::string_view path,
                            const preparedReport& report, const uploadOptions& opts,
                            const std::vector<std::string>& fromArchive, std::ostream& out) {
  auto reader = platform::ZipReader::open(report.archive);
  if (!reader) return platform::fail(platform::wrap("invalid zip archive", reader.error()));
  // Built for real so that the size shown is the size that would be sent, limit included.
  TRY_ASSIGN(auto form, buildUploadForm(report.archive, report.type, opts));

  std::string text = "Dry run: nothing is sent.\n";
  text += fmt::format("Request: POST {}\n", url);
  // Only these two names count as forced, after trimming and lowercasing: " JUnit " does, while an
  // empty value or "auto" is shown as detected.
  const std::string requested = platform::asciiLower(platform::trimSpace(opts.reportType));
  const bool forced = requested == "allure" || requested == "junit";
  text += fmt::format("Report: {} (type {}, {})\n", path, report.type,
                      forced ? "as --type says" : "detected from the file names");

  const auto& entries = (*reader)->entries();
  // Sizes are right-aligned to the longest one, with at least four columns: sizes 7 and 123456
  // give a width of 6.
  std::size_t width = 4;
  for (const auto& e : entries) width = std::max(width, std::to_string(e.size).size());
  // This count includes directory entries, which the list below skips, so it can be higher than
  // the number of lines printed.
  text += fmt::format("Archive: {} entries, {} bytes\n", entries.size(), report.archive.size());
  for (const auto& e : entries) {
    if (e.isDir) continue;
    text += fmt::format("  {:>{}}  {}{}\n", e.size, width, e.name,
                        hiddenEntry(e.name) ? "  (hidden file: is it meant to be uploaded?)" : "");
  }

  // Keys are compared exactly, so each call below must use the spelling stored in `fromArchive`,
  // such as "pipelineId".
  auto origin = [&](std::string_view key) {
    return std::find(fromArchive.begin(), fromArchive.end(), key) != fromArchive.end()
               ? " (from the report's vexa-reporting.properties)"
               : "";
  };
  text += "CI context:\n";
  text += fmt::format("  pipeline id: {}{}\n", orNone(opts.conn.pipelineID), origin("pipelineId"));
  text += fmt::format("  branch: {}{}\n", orNone(opts.conn.branch), origin("branch"));
  text += fmt::format("  source key: {}{}\n", orNone(opts.sourceKey), origin("sourceKey"));
  text +=
      fmt::format("  correlation id: {}{}\n", orNone(opts.correlationID), origin("correlationId"));

  text += "Form fields:\n";
  text += fmt::format("  file: report.zip ({} bytes)\n", report.archive.size());
  // Masking depends on the exact field name "token"; other values are printed in full, so a new
  // secret field needs its own branch here.
  for (const auto& [name, value] : uploadFormFields(report.type, opts)) {
    if (name == "token") {
      text += fmt::format("  token: *** ({} characters)\n", value.size());
    } else {
      text += fmt::format("  {}: {}\n", name, value);
    }
  }
  text += fmt::format("Request body: {} bytes ({})\n", form.body.size(), form.contentType);
  out << text;
  // Flushing before the check brings out write errors that buffering would otherwise hide until
  // after success was returned.
  out.flush();
  if (!out) return platform::fail(Error("write dry run: output error"));
  return {};
}

// Fills `outcome` from the file listing alone. The byte total starts from zero, so a second call
// does not add to the first.
void noteOverLimit(const std::vector<reportEntry>& listed, std::string_view requestedType,
                   uploadOutcome& outcome) {
  std::vector<std::string> names;
  outcome.inputBytes = 0;
  for (const auto& e : listed) {
    names.push_back(e.name);
    outcome.inputBytes += e.size;
  }
  outcome.entries = listed.size();
  outcome.overLimit = true;
  std::string type = platform::asciiLower(platform::trimSpace(requestedType));
  // A type that cannot be resolved is not an error here: `outcome.type` keeps its earlier value,
  // and if that is empty `describeOverLimit` prints "not recognised".
  if (auto t = resolveReportType(names, type.empty() ? "auto" : type)) outcome.type = *t;
}

// Expects `outcome` to have been filled by `noteOverLimit` from the same `listed`, since the type
// and byte total come from the former and the lines from the latter.
Result<void> describeOverLimit(std::string_view url, std::string_view path,
                               const std::vector<reportEntry>& listed, const uploadOutcome& outcome,
                               std::ostream& out) {
  std::string text = "Dry run: nothing is sent.\n";
  text += fmt::format("Request: POST {}\n", url);
  text += fmt::format("Report: {} (type {})\n", path,
                      outcome.type.empty() ? "not recognised" : outcome.type);
  std::size_t width = 4;
  for (const auto& e : listed) width = std::max(width, std::to_string(e.size).size());
  text += fmt::format("Files: {} entries, {} bytes on disk\n", listed.size(), outcome.inputBytes);
  for (const auto& e : listed) {
    text += fmt::format("  {:>{}}  {}{}\n", e.size, width, e.name,
                        hiddenEntry(e.name) ? "  (hidden file: is it meant to be uploaded?)" : "");
  }
  // Whole-number division by a decimal million drops any fraction: a limit of 52500000 would print
  // as 52 MB.
  text += fmt::format(
      "Vexa would refuse this upload: its archive passes the {} MB limit; upload fewer files "
      "(several paths or patterns, or a narrower directory)\n",
      uploadPayloadLimit / 1000000);
  out << text;
  out.flush();
  if (!out) return platform::fail(Error("write dry run: output error"));
  return {};
}

}  // namespace vexactl

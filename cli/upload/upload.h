// Report upload: turning a report path into one in-memory ZIP archive with a known report
// type (within the upload payload limit), the `upload` request and its answer, and the
// older unlimited archiving of the legacy `report` command.
#pragma once

#include "cli/config/config.h"
#include "platform/base/error.h"
#include "platform/base/writer.h"
#include "platform/cmdline/command.h"
#include "platform/formats/json.h"
#include "platform/formats/zip.h"
#include "platform/net/http.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexactl {

// ---- report preparation ----

// The largest archive built or accepted, and the largest upload request body (decimal MB).
inline constexpr std::int64_t uploadPayloadLimit = 50000000;

// "upload payload exceeds the 50 MB limit"; returned unwrapped wherever the limit is hit.
const Error& errUploadPayloadTooLarge();

// Passes bytes on to `writer` until the upload limit is reached; the write that would go
// beyond passes the part that fits and fails with `errUploadPayloadTooLarge`.
struct maximumBytesWriter final : platform::LimitedWriter {
  // Writes to `w`, counting `alreadyWritten` bytes as passed already, up to `limit` in all.
  maximumBytesWriter(platform::Writer* w, std::int64_t alreadyWritten, std::int64_t limit)
      : LimitedWriter(w, alreadyWritten, limit, errUploadPayloadTooLarge()) {}
};

// An archive ready to send and its resolved type ("allure" or "junit").
struct preparedReport {
  std::string archive;
  std::string type;
};

// The archive for `path` (a directory or a file archived on the fly, or a ".zip" sent as it is)
// and its type, from `requestedType` ("auto", "allure", "junit"; blanks and case ignored).
Result<preparedReport> prepareReportArchive(const std::string& path,
                                            std::string_view requestedType);
// One archive of every report that `paths` name (files, directories, ".zip" files whose members
// are copied, and patterns with "*", "?", "[...]" and "**"), each input's entries below its path
// as given; the type is detected over all of them. One path that is no pattern gives exactly
// `prepareReportArchive`'s archive. A pattern that matches nothing fails with "no files match
// %q".
Result<preparedReport> prepareReportArchives(const std::vector<std::string>& paths,
                                             std::string_view requestedType);
// One file a report would be archived from: its entry name and its size on disk.
struct reportEntry {
  std::string name;
  std::uint64_t size = 0;
};
// The files `paths` name, as `prepareReportArchives` would archive them but without reading
// them (a ".zip" counts as one file); for telling what a report over the limit holds.
Result<std::vector<reportEntry>> listReportEntries(const std::vector<std::string>& paths);
// The type of the ZIP `archive` under `requestedType` (already normalised), judged by its
// entry names; "invalid zip archive: %w" when it cannot be opened.
Result<std::string> resolveArchiveType(std::string_view archive, std::string_view requestedType);
// `requestedType` ("auto", "allure" or "junit", normalised) resolved against entry `names`.
Result<std::string> resolveReportType(const std::vector<std::string>& names,
                                      std::string_view requestedType);

// ---- legacy archiving (the `report` command) ----

// An archive of `path` without size limit: a directory's entries named relative to its
// parent (so they begin with its own name unless `path` ends with a separator), a file under
// its base name.
Result<std::string> zipPath(const std::string& path);
// Adds the file `path` to `zw` as entry `name` (backslashes become "/"), without checking
// that it is a regular file; a FIFO or device is refused, never waited on.
Result<void> addFileToZip(platform::ZipWriter& zw, const std::string& path,
                          const std::string& name);
// The whole content of `path`.
Result<std::string> readFileBuffer(const std::string& path);

// ---- CI context inside a report archive ----

// Keys "pipelineId", "ciRunId", "sourceKey", "correlationId", "branch" mapped to non-empty
// values, as CI tooling may leave them in a `vexa-reporting.properties` member.
using reportCIContext = std::map<std::string, std::string>;

// The one CI context of the ZIP `archive`, or none when no properties member carries one;
// fails on an unreadable or oversized member and on members that disagree.
Result<std::optional<reportCIContext>> reportContextFromArchive(std::string_view archive);

// ---- upload command and request ----

// Options of `upload` and `run`; `connection` holds the shared connection fields.
struct uploadOptions {
  connection conn;
  std::string reportType = "auto";
  std::string title;
  std::string externalID;
  std::string workItems;
  platform::FlagString sourceKey;
  platform::FlagString correlationID;
  // "pipelineId", "branch", "sourceKey", "correlationId": true when given explicitly.
  std::map<std::string, bool> contextOverrides;
  // Describe the request on the output instead of sending it.
  bool dryRun = false;
};

// Registers the flags of `upload` on `cmd`, bound to `opts`; with `result`, `run`'s "result"
// flag is registered too, in its place before "type".
void bindUploadFlags(platform::Command& cmd, uploadOptions* opts, std::string* result);

// `opts` (the flag targets) resolved: connection, correlation values, explicit-context
// markers, and the required token and space.
Result<uploadOptions> resolveUploadOptions(uploadOptions opts);

// Prepares the report at `path`, applies its CI context, sends it with `client` and writes
// the accepted line to `out`; warnings go to `err`. With `opts.dryRun`, describes the request
// on `out` instead and sends nothing.
Result<void> uploadReport(platform::httpDoer& client, const std::string& path, std::ostream& out,
                          std::ostream* err, uploadOptions opts);

// What an upload sent and what the service answered, as far as it got.
struct uploadOutcome {
  std::string type;                         // "allure" or "junit"; "" when not known
  std::optional<std::size_t> entries;       // files in the archive; none when not known
  std::optional<std::size_t> archiveBytes;  // none when no archive was finished
  bool overLimit = false;                   // the archive would pass `uploadPayloadLimit`
  std::uint64_t inputBytes = 0;             // over the limit: the files' size on disk
  std::string runID;                        // "" until the service accepted the report
};

// `uploadReport` over every report that `paths` name, in one archive and one request (see
// `prepareReportArchives`); fills `outcome`, when given, as far as the upload got.
Result<void> uploadReports(platform::httpDoer& client, const std::vector<std::string>& paths,
                           std::ostream& out, std::ostream* err, uploadOptions opts,
                           uploadOutcome* outcome = nullptr);

// Warns on `err` (when present) that `conn` has no pipeline id while VEXA_TEST_RUN_ID names a
// run started by the service.
void warnAboutForeignRun(std::ostream* err, const connection& conn);

// Applies the CI context of the report `archive` to `opts` where no explicit value wins;
// returns the keys it set ("pipelineId", "branch", "sourceKey", "correlationId").
Result<std::vector<std::string>> applyArchiveContext(std::string_view archive, uploadOptions& opts);

// Writes to `out` what an upload of `report` (prepared from `path`) to `url` with `opts` would
// send: the entries with their sizes, the type and how it was chosen, the CI context (keys in
// `fromArchive` marked as taken from the archive) and the form fields with the token hidden.
Result<void> describeUpload(std::string_view url, std::string_view path,
                            const preparedReport& report, const uploadOptions& opts,
                            const std::vector<std::string>& fromArchive, std::ostream& out);

// Fills `outcome` with what the files `listed` of a report over the limit tell: their count
// and size, and the type they resolve to under `requestedType` (none when they do not).
void noteOverLimit(const std::vector<reportEntry>& listed, std::string_view requestedType,
                   uploadOutcome& outcome);
// Writes to `out` what a dry run of a report over the limit (`path`, the files `listed`,
// `outcome` from `noteOverLimit`) to `url` shows: the files with their sizes, and that the
// service would refuse it.
Result<void> describeOverLimit(std::string_view url, std::string_view path,
                               const std::vector<reportEntry>& listed, const uploadOutcome& outcome,
                               std::ostream& out);
// A request body and its content type.
struct uploadForm {
  std::string body;
  std::string contentType;
};

// The text fields of the upload form in the order they are sent: "schemaVersion", "type"
// (`reportType`), "token", "spaceId", then the optional fields of `opts` that are non-empty.
std::vector<std::pair<std::string, std::string>> uploadFormFields(std::string_view reportType,
                                                                  const uploadOptions& opts);

// The multipart body for `archive` of type `reportType` with the fields of `opts`, built in
// the archive's own buffer (no second copy) and held to `uploadPayloadLimit`.
Result<uploadForm> buildUploadForm(std::string archive, std::string_view reportType,
                                   const uploadOptions& opts);

// ---- pipeline output of `upload` and `run` ----

struct outputSettings;  // cli/report_output

// A usage error when `settings` and `opts` do not go together (a dry run with JSON output).
Result<void> usageOfReportFlags(const outputSettings& settings, const uploadOptions& opts);
// The JSON members of an upload of `paths` that got as far as `sent`.
platform::OrderedJson uploadFields(const std::vector<std::string>& paths,
                                   const uploadOutcome& sent);
// The Markdown section of an upload of `paths` that got as far as `sent`, failed with `failure`
// (none: accepted), softened when `soft`; with `testStatus`, the test command's exit status.
std::string uploadSummary(const std::vector<std::string>& paths, const uploadOutcome& sent,
                          const Error* failure, bool soft, const int* testStatus);

// The run id in canonical decimal from the upload answer `body`.
Result<std::string> parseUploadResponse(std::string_view body);

}  // namespace vexactl

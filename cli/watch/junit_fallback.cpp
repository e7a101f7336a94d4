// The JUnit fallback of `watch`: when the tests wrote no Allure result at all, the JUnit XML
// reports they left behind go into the run one request per file, once, after the tests.
#include "cli/watch/junit_fallback.h"

#include "cli/service/service_client.h"
#include "platform/formats/multipart.h"
#include "platform/os/fs.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <ostream>

namespace vexactl {

namespace {

std::string baseName(const std::string& path) {
  auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// An unreadable file gives false just as an empty one does, so the caller skips both with the same
// message. Only the first character after trimming is tested and nothing is parsed: "  <a" passes,
// "{}" does not.
bool isAcceptableJUnitFile(const std::string& path) {
  auto content = platform::readFile(path);
  if (!content) return false;
  std::string_view text = platform::trimSpace(*content);
  return !text.empty() && text.front() == '<';
}

Result<junitForm> buildJUnitForm(const std::string& runID, bool isNewRun,
                                 const std::string& fileName, std::string_view bytes,
                                 const watchOptions& opts) {
  junitForm form;
  // The sink holds a pointer to `form.body`, so each write below lands straight in the form that
  // is returned.
  platform::StringWriter sink(&form.body);
  platform::MultipartWriter mw(sink);
  TRY(mw.createFormFile("file", fileName));
  TRY(mw.write(bytes));
  TRY(mw.writeField("token", opts.conn.token));
  TRY(mw.writeField("runId", runID));
  TRY(mw.writeField("pipelineId", opts.conn.pipelineID));
  TRY(mw.writeField("system", opts.conn.system));
  TRY(mw.writeField("isNewRun", isNewRun ? "true" : "false"));
  // Closing writes the final boundary, without which the multipart body is incomplete, so it comes
  // after the last field.
  TRY(mw.close());
  // The content type carries the boundary used in the body, so both must come from the same
  // writer.
  form.contentType = mw.formDataContentType();
  return form;
}

Result<void> postJUnitFile(const platform::Context& ctx, platform::httpDoer& client,
                           const std::string& endpoint, const std::string& path,
                           const watchRun& run, const watchOptions& opts) {
  // The file is read again here, after the acceptance check. If it has vanished in between, that
  // is an error that ends the whole fallback, not a skip.
  TRY_ASSIGN(std::string bytes, platform::readFile(path));
  TRY_ASSIGN(junitForm form, buildJUnitForm(run.runID, run.isNewRun, baseName(path), bytes, opts));
  serviceRequest req;
  req.method = "POST";
  req.url = endpoint;
  req.body = requestBody(std::move(form.body));
  req.contentType = form.contentType;
  req.secret = opts.conn.token;
  req.retryTransport = false;
  req.context = ctx;
  TRY(doJSONRequest(client, req));
  return {};
}

Result<void> streamJUnitFallback(const platform::Context& ctx, platform::httpDoer& client,
                                 const watchRun& run, const watchOptions& opts, std::ostream& out,
                                 std::ostream& err) {
  return streamJUnitFallback(ctx, client, run, opts, out, err, nullptr);
}

Result<void> streamJUnitFallback(const platform::Context& ctx, platform::httpDoer& client,
                                 const watchRun& run, const watchOptions& opts, std::ostream& out,
                                 std::ostream& err, int* sentCount) {
  int ignored = 0;
  // Without a caller's counter the reference binds to a local, so the code below counts without
  // testing for null.
  int& sent = sentCount != nullptr ? *sentCount : ignored;
  // Reset before the early returns, so a caller never sees an old count on failure.
  sent = 0;
  if (opts.reportType == "allure") return platform::fail(errNoResultsFound());
  if (!run.isNewRun) return platform::fail(errNoResultsFound());
  TRY_ASSIGN(std::string endpoint, apiEndpoint(opts.conn.base, "/api/autotests/junit-report-item"));
  for (const auto& path : junitReportFiles(opts)) {
    if (!isAcceptableJUnitFile(path)) {
      err << fmt::format("vexactl: skipping empty or invalid XML: {}\n", path);
      err.flush();
      continue;
    }
    // Reports already posted stay counted: if the second of three fails, `sent` is 1, the third is
    // not tried and no summary is printed.
    if (auto ok = postJUnitFile(ctx, client, endpoint, path, run, opts); !ok) {
      return platform::fail(
          platform::wrap(fmt::format("junit-report-item {}", baseName(path)), ok.error()));
    }
    ++sent;
  }
  // Reached with zero both when no report file was found and when each one was skipped.
  if (sent == 0) return platform::fail(errNoResultsFound());
  out << fmt::format("vexactl: sent {} JUnit report(s) to run {}\n", sent, run.runID);
  out.flush();
  return {};
}

}  // namespace vexactl

// The pipeline-facing output of a command: flag resolution, the JSON document written in
// place of the human lines, the Markdown job summary appended to a file, and the soft failure
// that turns the service's own failures into a warning.
#include "cli/report_output/report_output.h"

#include "cli/config/config.h"
#include "cli/exit_error.h"
#include "cli/service/service_client.h"
#include "platform/os/atomic_file.h"
#include "platform/os/env.h"
#include "platform/os/path.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <ostream>
#include <streambuf>

namespace vexactl {

using platform::OrderedJson;

namespace {

// A stream buffer that accepts and drops every byte.
class discardBuffer final : public std::streambuf {
 protected:
  // No put area is ever set, so single characters arrive here. `not_eof` maps even the end-of-file
  // value to something else, because returning end-of-file would tell the stream that the write
  // failed.
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  // Claims all `n` bytes as taken; a smaller count would set the stream's badbit, and a later
  // check of the stream would see an output error.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Every string in `v` with `secret` hidden, keys included.
OrderedJson redacted(const OrderedJson& v, std::string_view secret) {
  // `redactSecret` returns the text unchanged when the secret is under five bytes, so an empty
  // secret hides nothing here.
  if (v.is_string()) return redactSecret(v.get_ref<const std::string&>(), secret);
  if (v.is_array()) {
    OrderedJson out = OrderedJson::array();
    for (const auto& e : v) out.push_back(redacted(e, secret));
    return out;
  }
  if (v.is_object()) {
    OrderedJson out = OrderedJson::object();
    for (const auto& [k, e] : v.items()) out[redactSecret(k, secret)] = redacted(e, secret);
    return out;
  }
  // Numbers, booleans and null hold no text and pass through as they are.
  return v;
}

// Appends `text` to the file `path`, creating it; the summary file is shared by every step of
// a job, so it is never truncated.
platform::Result<void> appendToFile(const std::string& path, std::string_view text) {
  // Binary mode keeps line ends as given on every platform.
  std::ofstream f(platform::nativePath(path), std::ios::binary | std::ios::app);
  if (!f) return platform::fail(platform::errorf("open {}: cannot write", path));
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closed before the check because buffered bytes may reach the disk only now; a full disk would
  // otherwise go unnoticed until the destructor, which reports nothing.
  f.close();
  if (!f) return platform::fail(platform::errorf("write {}: output error", path));
  return {};
}

}  // namespace

// The parsed values land in `*flags`, so it has to stay alive until `cmd` has been parsed and its
// settings resolved.
void bindOutputFlags(platform::Command& cmd, outputFlags* flags, bool withSummary,
                     bool withSoftFail) {
  auto& f = cmd.flags();
  f.stringVar(&flags->output, "output", "", "text",
              "Output format: text, or json (one JSON document on standard output at the end)");
  if (withSummary) {
    f.stringVar(&flags->summary, "summary", "", "",
                "Append a Markdown summary to this file (default: $GITHUB_STEP_SUMMARY; \"\" = "
                "none)");
  }
  if (withSoftFail) {
    f.boolVar(&flags->softFail, "soft-fail", "", false,
              "Exit 0 when the service cannot be reached or fails (VEXACTL_SOFT_FAIL=1); the test "
              "command's own status still passes through");
  }
  f.stringVar(&flags->outputFile, "output-file", "", "",
              "Write the JSON document to this file instead of standard output (the human lines "
              "stay on standard output)");
}

platform::Result<outputSettings> resolveOutput(const platform::Command& cmd,
                                               const outputFlags& flags) {
  outputSettings s;
  if (flags.output == "json") {
    s.json = true;
  } else if (flags.output != "text") {
    return platform::fail(commandError(2, "--output must be \"text\" or \"json\", got {}",
                                       platform::quote(flags.output)));
  }
  s.summaryPath = flagChanged(cmd, {"summary"}) ? flags.summary
                                                : platform::getEnvTrimmed("GITHUB_STEP_SUMMARY");
  // Either source is enough, and the variable counts only as exactly "1" after trimming: "true"
  // leaves soft failure off.
  s.softFail = flags.softFail || platform::getEnvTrimmed("VEXACTL_SOFT_FAIL") == "1";
  // An explicit empty name is refused here because an empty `documentPath` already means that no
  // file was asked for. The path is set whatever "--output" says, so "--output-file" alone is
  // enough to get the document.
  if (flagChanged(cmd, {"output-file"})) {
    if (flags.outputFile.empty()) {
      return platform::fail(commandError(2, "--output-file needs a file name"));
    }
    s.documentPath = flags.outputFile;
  }
  return s;
}

std::ostream& discardedOutput() {
  // Declared before `stream`, which keeps a pointer to it: statics are destroyed in reverse order,
  // so the buffer outlives its user.
  static discardBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& humanOutput(platform::Command& cmd, const outputSettings& s) {
  return s.json && s.documentPath.empty() ? discardedOutput() : cmd.out();
}

bool softenServiceFailure(const outputSettings& s, const platform::Error& err,
                          std::string_view secret, std::ostream& diag, std::string_view note) {
  if (!s.softFail || !isServiceFailure(err)) return false;
  // Redaction runs on the finished line, so a token inside either `err` or `note` is covered.
  diag << redactSecret(fmt::format("vexactl: warning: {} (soft failure: {})\n", err, note), secret);
  diag.flush();
  return true;
}

// Has to agree with `executeRoot`, which computes the real status separately: an `exitError` found
// in the error gives its own code, any other error gives 1.
int exitStatusOf(const platform::Result<void>& outcome) {
  if (outcome) return 0;
  const exitError* x = outcome.error().find<exitError>();
  return x != nullptr ? x->code : 1;
}

std::string reportDocument(const commandReport& report, const platform::Result<void>& outcome) {
  OrderedJson doc = OrderedJson::object();
  doc["schema"] = kOutputSchema;
  doc["command"] = report.command;
  doc["exitStatus"] = exitStatusOf(outcome);
  // The error as the entry point prints it; a silent one (a blocking gate, a sync-ids diff)
  // prints nothing and is told by the exit status alone.
  const exitError* x = outcome ? nullptr : outcome.error().find<exitError>();
  if (!outcome && (x == nullptr || !x->silent)) {
    doc["error"] = outcome.error().message();
  } else {
    doc["error"] = nullptr;
  }
  doc["softFailure"] = report.softFailure ? OrderedJson(*report.softFailure) : OrderedJson();
  // Assigned after the fixed members, so a command's field named "schema" or "error" would replace
  // the value set above; field names must stay distinct from those.
  for (const auto& [k, v] : report.fields.items()) doc[k] = v;
  // Redacts the values before they are serialised: once JSON has escaped a quote or backslash in
  // the token, a plain text search would no longer match it.
  return platform::toJSON(redacted(doc, report.secret));
}

platform::Result<void> finishReport(platform::Command& cmd, const outputSettings& s,
                                    const commandReport& report, platform::Result<void> outcome) {
  // The summary needs both a file and a text. It is written before the document, and a failure in
  // either step leaves the other and `outcome` untouched.
  if (!s.summaryPath.empty() && !report.summary.empty()) {
    if (auto w = appendToFile(s.summaryPath, redactSecret(report.summary, report.secret)); !w) {
      cmd.err() << fmt::format("vexactl: warning: job summary not written: {}\n", w.error());
      cmd.err().flush();
    }
  }
  if (!s.documentPath.empty()) {
    // Replaced whole, so that a reader never sees the document of an earlier run or half of
    // this one.
    if (auto w = platform::atomicWriteFile(s.documentPath, reportDocument(report, outcome) + "\n");
        !w) {
      cmd.err() << fmt::format("vexactl: warning: JSON document not written to {}: {}\n",
                               s.documentPath, w.error());
      cmd.err().flush();
    }
  } else if (s.json) {
    cmd.out() << reportDocument(report, outcome) << '\n';
    cmd.out().flush();
  }
  return outcome;
}

std::string markdownText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // A line break would end a table row, so each becomes a space; "\r\n" gives two.
    if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else if (std::string_view("\\`*_[]<>|~").find(c) != std::string_view::npos) {
      out += '\\';
      // The cast matters where `char` is signed: the bytes of a UTF-8 character would be negative
      // there, compare below 0x20 and be blanked.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string durationText(double seconds) {
  if (seconds < 60) return fmt::format("{:.1f}s", seconds);
  // Rounded before it is split, so that the carry reaches the minutes: 119.6 becomes 120 and
  // prints "2m0s", not "1m60s".
  auto whole = static_cast<long long>(std::llround(seconds));
  if (whole < 3600) return fmt::format("{}m{}s", whole / 60, whole % 60);
  // `%` and `/` group from the left: for 3725, 3725 % 3600 is 125 and 125 / 60 is 2, giving
  // "1h2m5s".
  return fmt::format("{}h{}m{}s", whole / 3600, whole % 3600 / 60, whole % 60);
}

}  // namespace vexactl

// What a command leaves for the pipeline besides its human lines: the `--output json`
// document that replaces them, the Markdown job summary (`--summary`, GITHUB_STEP_SUMMARY),
// and soft failure (`--soft-fail`, VEXACTL_SOFT_FAIL=1) for the service's own failures.
#pragma once

#include "platform/base/error.h"
#include "platform/cmdline/command.h"
#include "platform/formats/json.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace vexactl {

// The version of every JSON document; raised only when a member changes meaning or goes.
inline constexpr int kOutputSchema = 1;

// Flag targets of `--output`, `--summary` and `--soft-fail`.
struct outputFlags {
  std::string output = "text";
  std::string summary;
  bool softFail = false;
  std::string outputFile;
};

// Registers "output" on `cmd`, bound to `flags`, then "summary" when `withSummary`,
// "soft-fail" when `withSoftFail`, and "output-file".
void bindOutputFlags(platform::Command& cmd, outputFlags* flags, bool withSummary,
                     bool withSoftFail);

// The output settings of one run.
struct outputSettings {
  bool json = false;
  std::string summaryPath;  // "" writes no summary
  bool softFail = false;
  std::string documentPath;  // "--output-file": the JSON document goes there; "" for none
};

// True when `s` writes the JSON document (to standard output or a file), so that what only
// the document shows is worth putting together.
inline bool writesDocument(const outputSettings& s) { return s.json || !s.documentPath.empty(); }

// `flags` resolved for `cmd`: "--output" must be "text" or "json" (else a usage error with
// exit status 2); the summary file is "--summary" when given, even empty, else
// GITHUB_STEP_SUMMARY; soft failure is on with "--soft-fail" or VEXACTL_SOFT_FAIL=1.
platform::Result<outputSettings> resolveOutput(const platform::Command& cmd,
                                               const outputFlags& flags);

// A stream that drops everything: the human lines' writer in JSON mode.
std::ostream& discardedOutput();
// Standard output of `cmd` in text mode or when the JSON document goes to a file,
// `discardedOutput()` in JSON mode under `s` otherwise.
std::ostream& humanOutput(platform::Command& cmd, const outputSettings& s);

// What a command reports at its end.
struct commandReport {
  std::string command;  // "gate", "upload", ...
  // The command's own members of the JSON document, in the order they are written.
  platform::OrderedJson fields = platform::OrderedJson::object();
  std::string summary;                     // the Markdown section; "" appends nothing
  std::string secret;                      // the token: hidden from everything written
  std::optional<std::string> softFailure;  // the failure a soft failure turned into a warning
};

// True when soft failure is on in `s` and `err` is the service's or the network's failure
// (never a usage error, a bad input or a failed test command); then "vexactl: warning: %v
// (soft failure: NOTE)" with `err` and `note` ("the step passes" unless given), token
// `secret` hidden, goes to `diag`.
bool softenServiceFailure(const outputSettings& s, const platform::Error& err,
                          std::string_view secret, std::ostream& diag,
                          std::string_view note = "the step passes");

// Ends a command run by `cmd` with `outcome`: appends `report.summary` to the summary file of
// `s` (a failure to write it is one warning on `cmd.err()`), writes the JSON document to the
// file of "--output-file" when given (replacing it; a failure is one warning), else to
// standard output in JSON mode, and returns `outcome` unchanged.
platform::Result<void> finishReport(platform::Command& cmd, const outputSettings& s,
                                    const commandReport& report, platform::Result<void> outcome);

// The exit status the entry point gives `outcome`.
int exitStatusOf(const platform::Result<void>& outcome);
// The JSON document of `report` for `outcome`: "schema", "command", "exitStatus", "error"
// (the printed error line's message, or null), "softFailure" (text or null), then the
// command's members; every string has `report.secret` hidden.
std::string reportDocument(const commandReport& report, const platform::Result<void>& outcome);

// `s` fit for a Markdown paragraph or table cell: one line, markup characters escaped.
std::string markdownText(std::string_view s);
// `seconds` as a short duration text ("4.2s", "1m30s").
std::string durationText(double seconds);

}  // namespace vexactl

// Options of `watch` and the report directories: the defaults of the poll interval and of the
// final wait, and where Allure results and JUnit reports are looked for (the first candidate
// directory that holds matching files wins).
#include "cli/watch/watch_options.h"

#include "platform/os/fs.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"

#include <fmt/format.h>

#include <filesystem>
#include <ostream>
#include <system_error>

namespace vexactl {

namespace {

using platform::cleanPath;

// Yields a view into `path`, so the string behind it must outlive the result; a path without a
// slash comes back whole.
std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// One shared error object that callers recognise with `is`: `watchAndTally` turns to the JUnit
// reports only for this error and treats other collection errors as failed delivery.
const Error& errNoResultsFound() {
  static const Error err("no Allure or JUnit results found");
  return err;
}

// Only `name` is folded to lower case, and only its ASCII letters, so `suffix` must be given in
// lower case: a capital in it could never match.
bool hasReportSuffix(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Zero or a negative interval becomes 2 seconds, so a follower is never told to poll without a
// pause.
std::chrono::seconds watchOptions::pollInterval() const {
  return std::chrono::seconds(interval > 0 ? interval : 2);
}

// `--wait-results 0` therefore means 300 seconds, not "do not wait".
std::chrono::seconds watchOptions::resultsTimeout() const {
  return std::chrono::seconds(waitResults > 0 ? waitResults : 300);
}

Result<void> watchOptions::requireCredentials(bool requireSpace) const {
  return conn.requireCredentials(requireSpace);
}

// Keeps the order of `defaults`, which is the search priority in `allureFiles`. With base
// "api-tests", the default "target/allure-results" becomes "api-tests/target/allure-results".
std::vector<std::string> buildCandidates(std::string_view base,
                                         const std::vector<std::string>& defaults) {
  if (base.empty()) return defaults;
  std::vector<std::string> out;
  out.reserve(defaults.size());
  for (const auto& d : defaults) out.push_back(cleanPath(std::string(base) + "/" + d));
  return out;
}

// An exact results path replaces the whole candidate list, and `resultsDir` is then ignored.
std::vector<std::string> allureResultDirs(const watchOptions& opts) {
  if (!opts.resultsPath.empty()) return {opts.resultsPath};
  return buildCandidates(opts.resultsDir, kAllureResultDefaults);
}

// With an exact path, JUnit reports are sought in the same directory as Allure results; only the
// file suffix tells them apart.
std::vector<std::string> junitReportDirs(const watchOptions& opts) {
  if (!opts.resultsPath.empty()) return {opts.resultsPath};
  return buildCandidates(opts.resultsDir, kJUnitReportDefaults);
}

std::vector<std::string> allureFiles(const std::vector<std::string>& dirs,
                                     std::string_view suffix) {
  std::vector<std::string> found;
  for (const auto& dir : dirs) {
    // A candidate that is missing or is a plain file is passed over without an error.
    auto info = platform::statPath(dir);
    if (!info || info->type != platform::FileType::Directory) continue;
    // The walk reports entries it cannot examine with an error; they are passed over, and a
    // directory that cannot be listed simply contributes nothing.
    (void)platform::walk(
        dir, [&](const std::string& path, const platform::FileInfo& entry, const Error* err) {
          if (err != nullptr || entry.type == platform::FileType::Directory) {
            return platform::WalkAction::Continue;
          }
          if (hasReportSuffix(baseName(path), suffix)) found.push_back(path);
          return platform::WalkAction::Continue;
        });
    // Checked after the whole walk, so the winning directory contributes all its matches, nested
    // ones included.
    if (!found.empty()) break;
  }
  return found;
}

std::vector<std::string> allureResultFiles(const std::vector<std::string>& dirs) {
  return allureFiles(dirs, kAllureResultSuffix);
}

// The directory is chosen anew for each suffix, so containers may come from a later candidate than
// the results do.
std::vector<std::string> allureContainerFiles(const std::vector<std::string>& dirs) {
  return allureFiles(dirs, kAllureContainerSuffix);
}

std::vector<std::string> junitReportFiles(const watchOptions& opts) {
  return allureFiles(junitReportDirs(opts), kJUnitReportSuffix);
}

}  // namespace vexactl

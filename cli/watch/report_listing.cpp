// The listing the result streamer makes on every poll: one walk per candidate directory gives
// the Allure result files and the container files together, with each entry's type taken from
// the directory listing, so a poll over thousands of delivered results examines no file.
#include "cli/watch/watch_options.h"
#include "platform/os/dir_walk.h"
#include "platform/os/fs.h"

namespace vexactl {

allureListing listAllureFiles(const std::vector<std::string>& dirs,
                              const std::function<bool(std::string_view)>& keepResult) {
  allureListing out;
  visitAllureFiles(
      dirs, keepResult, [&](const std::string& path) { out.results.push_back(path); },
      [&](const std::string& path) { out.containers.push_back(path); });
  return out;
}

void visitAllureFiles(const std::vector<std::string>& dirs,
                      const std::function<bool(std::string_view)>& keepResult,
                      const std::function<void(const std::string&)>& onResult,
                      const std::function<void(const std::string&)>& onContainer) {
  bool haveResults = false;
  bool haveContainers = false;
  for (const auto& dir : dirs) {
    if (haveResults && haveContainers) break;
    auto info = platform::statPath(dir);
    if (!info || info->type != platform::FileType::Directory) continue;
    // Each kind is searched only while no earlier candidate held files of that kind, exactly
    // as two separate searches would; a result the caller does not keep still counts as found.
    const bool wantResults = !haveResults;
    const bool wantContainers = !haveContainers;
    // Everything but directories and the wanted files is dropped as the directory is listed,
    // so that a poll over thousands of finished results neither orders nor copies their names.
    auto keep = [&](std::string_view path, platform::FileType type) {
      if (type == platform::FileType::Directory) return true;
      std::string_view name = path;
      if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
      }
      if (hasReportSuffix(name, kAllureResultSuffix)) {
        if (!wantResults) return false;
        haveResults = true;
        return !keepResult || keepResult(path);
      }
      if (hasReportSuffix(name, kAllureContainerSuffix)) {
        if (!wantContainers) return false;
        haveContainers = true;
        return true;
      }
      return false;
    };
    (void)platform::walkTypes(
        dir,
        [&](const std::string& path, const platform::FileInfo& entry, const Error* err) {
          if (err != nullptr || entry.type == platform::FileType::Directory) {
            return platform::WalkAction::Continue;
          }
          // Only the files `keep` kept come here: each kind by its name.
          std::string_view name = path;
          if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
            name.remove_prefix(slash + 1);
          }
          if (hasReportSuffix(name, kAllureResultSuffix)) {
            onResult(path);
          } else {
            onContainer(path);
          }
          return platform::WalkAction::Continue;
        },
        keep);
  }
}

}  // namespace vexactl

// The listing the result streamer makes on every poll: one walk per candidate directory gives
// the Allure result files and the container files together, with each entry's type taken from
// the directory listing, so a poll over thousands of delivered results examines no file.
#include "cli/watch/watch_options.h"
#include "platform/os/dir_walk.h"
#include "platform/os/fs.h"

namespace vexactl {

allureListing listAllureFiles(const std::vector<std::string>& dirs,
                              const std::function<bool(const std::string&)>& keepResult) {
  allureListing out;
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
    (void)platform::walkTypes(
        dir, [&](const std::string& path, const platform::FileInfo& entry, const Error* err) {
          if (err != nullptr || entry.type == platform::FileType::Directory) {
            return platform::WalkAction::Continue;
          }
          std::string_view name = path;
          if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
            name.remove_prefix(slash + 1);
          }
          if (wantResults && hasReportSuffix(name, kAllureResultSuffix)) {
            haveResults = true;
            if (!keepResult || keepResult(path)) out.results.push_back(path);
          } else if (wantContainers && hasReportSuffix(name, kAllureContainerSuffix)) {
            haveContainers = true;
            out.containers.push_back(path);
          }
          return platform::WalkAction::Continue;
        });
  }
  return out;
}

}  // namespace vexactl

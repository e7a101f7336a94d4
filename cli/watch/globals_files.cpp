// Allure globals files ("<uuid>-globals.json"): errors and attachments a framework reports
// outside any test, such as a failed hook that runs before all tests. The result endpoint has
// no place for them, so `watch` reads their errors to tell the user at the end.
#include "cli/watch/watch_options.h"
#include "platform/formats/json.h"
#include "platform/formats/raw_json.h"
#include "platform/os/fs.h"
#include "platform/text/text.h"

namespace vexactl {

globalsErrors readGlobalsErrors(const std::vector<std::string>& dirs) {
  globalsErrors out;
  for (const auto& path : allureFiles(dirs, kAllureGlobalsSuffix)) {
    auto content = platform::readFile(path);
    if (!content || !platform::validJSON(*content) ||
        platform::rawJSONKind(*content) != platform::JsonKind::Object) {
      continue;
    }
    auto errors = platform::rawMember(platform::rawObjectMembers(*content), "errors");
    if (!errors || platform::rawJSONKind(*errors) != platform::JsonKind::Array) continue;
    auto list = platform::rawArrayElements(*errors);
    if (list.empty()) continue;
    ++out.files;
    for (std::string_view e : list) {
      ++out.errors;
      if (!out.firstMessage.empty() || platform::rawJSONKind(e) != platform::JsonKind::Object) {
        continue;
      }
      auto message = platform::rawMember(platform::rawObjectMembers(e), "message");
      auto text = message ? platform::rawStringValue(*message) : std::nullopt;
      if (!text) continue;
      out.firstMessage =
          std::string(platform::trimSpace(std::string_view(*text).substr(0, text->find('\n'))));
    }
  }
  return out;
}

}  // namespace vexactl

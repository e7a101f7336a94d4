// Lexical path forms shared by the archiver, the source scan and the report commands.
#include "platform/os/path.h"

#include <vector>

namespace vexactl::platform {

std::string cleanPath(std::string_view path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string_view baseName(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  if (path.size() == 1) return path;
  std::size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::filesystem::path nativePath(std::string_view path) {
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

Result<std::string> absolutePath(std::string_view path) {
  if (isAbsolutePath(path)) return cleanPath(path);
  TRY_ASSIGN(auto cwd, currentDirectory());
  return cleanPath(cwd + "/" + std::string(path));
}

}  // namespace vexactl::platform

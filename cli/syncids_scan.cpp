// Source scanning: walks a source tree depth first in byte order without following links,
// skips tool and build directories, picks the files of the seven languages and gathers what
// the recognisers find in them.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/syncids.h"
#include "platform/fs.h"

namespace vexactl {
namespace {

// `path` with "." and ".." resolved lexically, repeated and trailing "/" removed.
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

Result<std::string> absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return cleanPath(path);
  std::vector<char> buf(4096);
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return platform::fail(platform::errorf("getwd: {}", std::strerror(errno)));
    buf.resize(buf.size() * 2);
  }
  return cleanPath(std::string(buf.data()) + "/" + path);
}

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

const std::set<std::string, std::less<>>& skippedDirs() {
  static const std::set<std::string, std::less<>> dirs = {
      ".git", "vendor", "node_modules", ".idea",  ".vscode",    "target",
      "bin",  "obj",    "dist",         "build",  "__pycache__"};
  return dirs;
}

std::string langForFile(std::string_view path) {
  std::string_view base = baseName(path);
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(base.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == ".go") return path.ends_with("_test.go") ? "go" : "";
  for (const auto& spec : langSpecs()) {
    for (const auto& e : spec.extensions) {
      if (e == ext) return spec.lang;
    }
  }
  return {};
}

Result<std::vector<syncItem>> collectTests(const std::string& root, const std::string& lang,
                                           std::ostream* warnings) {
  auto abs = absolutePath(root);
  if (!abs) return platform::fail(abs.error());
  const std::string& absRoot = *abs;

  std::vector<syncItem> items;
  std::optional<Error> walkErr;
  auto visit = [&](const std::string& path, const platform::FileInfo& info,
                   const Error* err) -> platform::WalkAction {
    if (err != nullptr) {
      walkErr = *err;
      return platform::WalkAction::Stop;
    }
    bool isRoot = path.size() == absRoot.size();
    if (info.type == platform::FileType::Directory) {
      if (!isRoot && skippedDirs().contains(baseName(path))) return platform::WalkAction::SkipDir;
      return platform::WalkAction::Continue;
    }
    std::string fileLang = langForFile(path);
    if (fileLang.empty() || (!lang.empty() && fileLang != lang)) {
      return platform::WalkAction::Continue;
    }
    std::string rel = ".";
    if (!isRoot) {
      std::size_t skip = absRoot.size() + (absRoot.back() == '/' ? 0 : 1);
      rel = path.substr(skip);
      for (char& c : rel) {
        if (c == '\\') c = '/';
      }
    }
    auto found = collectFromFile(path, rel, fileLang);
    if (!found) {
      if (warnings != nullptr) {
        *warnings << fmt::format("sync-ids: warning: {}: {}\n", rel, found.error().message());
      }
      return platform::WalkAction::Continue;
    }
    if (items.empty()) {
      items = std::move(*found);
    } else {
      items.insert(items.end(), std::make_move_iterator(found->begin()),
                   std::make_move_iterator(found->end()));
    }
    return platform::WalkAction::Continue;
  };
  auto walked = platform::walk(absRoot, visit);
  if (walkErr) return platform::fail(*walkErr);
  if (!walked) return platform::fail(walked.error());
  return items;
}

}  // namespace vexactl

// Clearing the report directories before the test command runs: what an earlier run left
// there (Allure results, containers, their attachments and the few files Allure frameworks add;
// JUnit XML reports and Surefire's text reports beside them) goes, with the directories that
// become empty; anything else stays where it is, so a directory named by mistake loses nothing.
#include "cli/watch/allure_files.h"
#include "cli/watch/watch_options.h"
#include "platform/formats/json.h"
#include "platform/formats/raw_json.h"
#include "platform/os/dir_walk.h"
#include "platform/os/fs.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <system_error>

namespace vexactl {

namespace {

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parentOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

bool isJSONObject(std::string_view content) {
  return platform::parseJSON(content) &&
         platform::rawJSONKind(content) == platform::JsonKind::Object;
}

// True for a JSON object with a "uuid" member: what every Allure result and container holds.
bool isAllureRecord(std::string_view content) {
  if (!isJSONObject(content)) return false;
  return platform::rawMember(platform::rawObjectMembers(content), "uuid").has_value();
}

// True when `content` is XML whose root element is <testsuite> or <testsuites>.
bool isJUnitReport(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  while (true) {
    std::size_t at = content.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos) return false;
    content.remove_prefix(at);
    // The declaration, processing instructions, comments and a document type come first.
    std::string_view close;
    if (content.starts_with("<?")) {
      close = "?>";
    } else if (content.starts_with("<!--")) {
      close = "-->";
    } else if (content.starts_with("<!")) {
      close = ">";
    } else {
      break;
    }
    std::size_t end = content.find(close);
    if (end == std::string_view::npos) return false;
    content.remove_prefix(end + close.size());
  }
  for (std::string_view root : {"<testsuites", "<testsuite"}) {
    if (!content.starts_with(root)) continue;
    if (content.size() == root.size()) return false;
    char next = content[root.size()];
    return next == '>' || next == '/' || std::isspace(static_cast<unsigned char>(next));
  }
  return false;
}

// Attachments are written as "<uuid>-attachment" with an optional extension.
bool isUUIDAttachmentName(std::string_view name) {
  static constexpr std::string_view kShape = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx-attachment";
  if (name.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (kShape[i] == 'x' ? !std::isxdigit(c) : c != static_cast<unsigned char>(kShape[i])) {
      return false;
    }
  }
  return name.size() == kShape.size() || name[kShape.size()] == '.';
}

// Files Allure frameworks add at the top of a results directory beside the results.
bool isAllureTopFile(std::string_view name) {
  return name == "environment.properties" || name == "environment.xml" || name == "executor.json" ||
         name == "categories.json";
}

struct listing {
  std::vector<std::string> files;  // regular files, walk order
  std::vector<std::string> dirs;   // directories below the top, walk order
  int others = 0;                  // links and special files: never removed
};

listing listDir(const std::string& top) {
  listing l;
  (void)platform::walkTypes(
      top, [&](const std::string& path, const platform::FileInfo& info, const Error* err) {
        if (err != nullptr) return platform::WalkAction::Continue;
        if (path == top) return platform::WalkAction::Continue;
        switch (info.type) {
          case platform::FileType::Directory:
            l.dirs.push_back(path);
            break;
          case platform::FileType::Regular:
            l.files.push_back(path);
            break;
          default:
            ++l.others;
        }
        return platform::WalkAction::Continue;
      });
  return l;
}

// The files of `l` that an earlier run's reports consist of, for a directory searched for
// Allure results (`allure`) and/or JUnit reports (`junit`).
std::set<std::string> reportFiles(const std::string& top, const listing& l, bool allure,
                                  bool junit) {
  std::set<std::string> reports;
  if (allure) {
    std::set<std::string> sources;
    bool anyRecord = false;
    for (const auto& path : l.files) {
      std::string_view name = baseName(path);
      bool result = hasReportSuffix(name, kAllureResultSuffix);
      bool globals = !result && hasReportSuffix(name, kAllureGlobalsSuffix);
      if (!result && !globals && !hasReportSuffix(name, kAllureContainerSuffix)) continue;
      auto content = platform::readFile(path);
      // A globals file has no uuid of its own: any JSON object of that name is one.
      if (!content || !(globals ? isJSONObject(*content) : isAllureRecord(*content))) continue;
      reports.insert(path);
      anyRecord = true;
      std::vector<std::string> refs;
      if (result || globals) {
        refs = attachmentSources(*content, {});
      } else if (auto c = parseAllureContainer(*content)) {
        refs = attachmentSources("{}", fixtureNodes({*c}));
      }
      for (auto& r : refs) sources.insert(std::string(baseName(r)));
    }
    for (const auto& path : l.files) {
      std::string_view name = baseName(path);
      if (sources.contains(std::string(name)) || isUUIDAttachmentName(name) ||
          (anyRecord && parentOf(path) == top && isAllureTopFile(name))) {
        reports.insert(path);
      }
    }
  }
  if (junit) {
    // Surefire writes "<name>.txt" and "<name>-output.txt" beside "TEST-<name>.xml".
    std::set<std::string> companions;
    for (const auto& path : l.files) {
      if (!hasReportSuffix(baseName(path), kJUnitReportSuffix)) continue;
      auto content = platform::readFile(path);
      if (!content || !isJUnitReport(*content)) continue;
      reports.insert(path);
      std::string_view name = baseName(path);
      if (name.starts_with("TEST-")) {
        std::string stem(name.substr(5, name.size() - 5 - kJUnitReportSuffix.size()));
        std::string dir(parentOf(path));
        companions.insert(dir + "/" + stem + ".txt");
        companions.insert(dir + "/" + stem + "-output.txt");
      }
    }
    for (const auto& path : l.files) {
      if (companions.contains(path)) reports.insert(path);
    }
  }
  return reports;
}

void cleanReportDir(std::ostream& diag, const std::string& path, bool allure, bool junit) {
  auto link = platform::lstatPath(path);
  if (!link) {
    if (!platform::isNotExist(link.error())) {
      diag << fmt::format("vexactl: warning: clean {}: {}\n", path, link.error());
    }
    return;
  }
  auto target = platform::statPath(path);
  if (!target || target->type != platform::FileType::Directory) {
    diag << fmt::format("vexactl: warning: clean {}: kept 1 file(s) that are not test reports\n",
                        path);
    return;
  }
  // A link to the directory is kept; what the directory holds is cleaned through it.
  const bool removeTop = link->type == platform::FileType::Directory;

  listing l = listDir(path);
  std::set<std::string> reports = reportFiles(path, l, allure, junit);
  int kept = l.others + static_cast<int>(l.files.size() - reports.size());
  std::set<std::string> emptied;  // directories that lost an entry
  for (const auto& file : reports) {
    std::error_code ec;
    std::filesystem::remove(platform::nativePath(file), ec);
    if (ec) {
      // Told here; it is a report all the same, not one of the files kept on purpose.
      diag << fmt::format("vexactl: warning: clean {}: remove {}: {}\n", path, file,
                          platform::errorCodeText(ec));
      continue;
    }
    emptied.insert(std::string(parentOf(file)));
  }
  // Deepest first, so that a parent sees its emptied children gone.
  for (auto it = l.dirs.rbegin(); it != l.dirs.rend(); ++it) {
    if (!emptied.contains(*it)) continue;
    std::error_code ec;
    if (std::filesystem::remove(platform::nativePath(*it), ec)) {
      emptied.insert(std::string(parentOf(*it)));
    }
  }
  if (removeTop) {
    std::error_code ec;
    std::filesystem::remove(platform::nativePath(path), ec);
  }
  if (kept > 0) {
    diag << fmt::format("vexactl: warning: clean {}: kept {} file(s) that are not test reports\n",
                        path, kept);
  }
}

}  // namespace

void cleanReportDirs(std::ostream& diag, const watchOptions& opts) {
  // Each directory once, knowing what is looked for in it (with --result, both kinds).
  std::vector<std::string> order;
  std::map<std::string, std::pair<bool, bool>> kinds;
  for (const auto& p : allureResultDirs(opts)) {
    if (!kinds.contains(p)) order.push_back(p);
    kinds[p].first = true;
  }
  for (const auto& p : junitReportDirs(opts)) {
    if (!kinds.contains(p)) order.push_back(p);
    kinds[p].second = true;
  }
  for (const auto& path : order) {
    cleanReportDir(diag, path, kinds[path].first, kinds[path].second);
  }
  diag.flush();
}

}  // namespace vexactl

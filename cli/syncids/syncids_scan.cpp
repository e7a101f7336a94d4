// Source scanning: walks a source tree depth first in byte order without following links,
// skips tool and build directories, picks the files of the seven languages and gathers what
// the recognisers find in them.
#include "cli/syncids/syncids.h"
#include "platform/fs.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// Reads and scans the files the walk finds on a few worker threads while the walk goes on.
// Each file's outcome is kept in its slot, and the slots are gathered in walk order, so the
// records and warnings come out exactly as a file-by-file scan gives them; the walk's own
// system calls and the reading overlap instead of taking turns.
class ParallelScan {
 public:
  struct Job {
    std::string path;
    std::string rel;
    std::string lang;
    Result<std::vector<syncItem>> found = std::vector<syncItem>{};
  };

  ParallelScan() {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    try {
      for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Without threads to spare, `finish` scans on the caller's thread.
    }
  }
  ~ParallelScan() { finish(); }
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  void add(std::string path, std::string rel, std::string lang) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(Job{std::move(path), std::move(rel), std::move(lang)});
    }
    cv_.notify_one();
  }

  // Waits until every added file has been scanned; the jobs are then the caller's to read.
  std::deque<Job>& finish() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    if (workers_.empty()) work();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
    return jobs_;
  }

 private:
  void work() {
    while (true) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return next_ < jobs_.size() || closed_; });
        if (next_ == jobs_.size()) return;
        // A deque keeps its elements in place as it grows; only the lookup needs the lock.
        job = &jobs_[next_++];
      }
      job->found = collectFromFile(job->path, job->rel, job->lang);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  std::size_t next_ = 0;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

const std::set<std::string, std::less<>>& skippedDirs() {
  static const std::set<std::string, std::less<>> dirs = {
      ".git", "vendor", "node_modules", ".idea", ".vscode",    "target",
      "bin",  "obj",    "dist",         "build", "__pycache__"};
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

  ParallelScan scan;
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
      std::replace(rel.begin(), rel.end(), '\\', '/');
    }
    scan.add(path, std::move(rel), std::move(fileLang));
    return platform::WalkAction::Continue;
  };
  auto walked = platform::walk(absRoot, visit);

  // Warnings for the files visited before a walk error are printed as a file-by-file scan
  // would have printed them before meeting it.
  std::vector<syncItem> items;
  for (auto& job : scan.finish()) {
    if (!job.found) {
      if (warnings != nullptr) {
        *warnings << fmt::format("sync-ids: warning: {}: {}\n", job.rel,
                                 job.found.error().message());
      }
      continue;
    }
    if (items.empty()) {
      items = std::move(*job.found);
    } else {
      items.insert(items.end(), std::make_move_iterator(job.found->begin()),
                   std::make_move_iterator(job.found->end()));
    }
  }
  if (walkErr) return platform::fail(*walkErr);
  if (!walked) return platform::fail(walked.error());
  return items;
}

}  // namespace vexactl

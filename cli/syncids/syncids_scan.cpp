// Source scanning: walks a source tree depth first in byte order without following links,
// skips tool and build directories, picks the files of the seven languages and gathers what
// the recognisers find in them.
#include "cli/syncids/syncids.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/os/dir_walk.h"
#include "platform/os/fs.h"
#include "platform/os/memory.h"
#include "platform/os/path.h"
#include "platform/os/regular_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using platform::absolutePath;
using platform::baseName;

// The walk runs at most this many bytes ahead of the files scanned and gathered: each file
// weighs a page (its path, its read and its records) until its records are known, and a batch
// at least a 64th of the bound, which keeps the number of batches in flight small.
constexpr std::uint64_t kScanAhead = 16u << 20;
constexpr std::uint64_t kFileOverhead = 4096;
constexpr std::uint64_t kMinBatchWeight = kScanAhead / 64;
// Files go to the workers in batches, so that threads meet once per batch rather than once
// per file; small enough that a tree of a few hundred files still spreads over every worker,
// and the last batches, which no other work overlaps, end close together.
constexpr std::size_t kBatchFiles = 16;
// A worker's read buffer is set up with this much room at once: pages are touched only where
// file content lands, so the room costs nothing until used, while growing a step at a time
// would touch fresh pages in every larger buffer the growth goes through.
constexpr std::size_t kReadBufferRoom = 1u << 20;
// The list of records is set up with room for this many at once, for the same reason: the
// room is address space until records land in it, where growing it step by step would move
// every record so far into fresh pages at each step. A larger tree grows it as usual.
constexpr std::size_t kRecordRoom = 1u << 17;

// A file found by the walk and what scanning it gave.
struct scannedFile {
  std::string path;
  std::string rel;
  std::string lang;
  Result<std::vector<syncItem>> found = std::vector<syncItem>{};
};

// Files the walk hands to a worker at once, and the body's piece their records make.
struct scanBatch {
  std::vector<scannedFile> files;
  std::string body;
};

// What a worker reuses from one batch to the next: its read buffer (set up with room at once,
// its pages touched only where file content lands) and its opener, which keeps the directory
// of the last file open across batches.
struct scanState {
  scanState() { buf.reserve(kReadBufferRoom); }
  std::string buf;
  platform::FileOpener opener;
};

// The states of the workers not in a batch, safe to take from and give back to from any thread.
// Not thread_local: on Windows a thread's storage can be released before its destructors run.
class idleStates {
 public:
  // An idle state, or null when none is.
  std::unique_ptr<scanState> take() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    std::unique_ptr<scanState> s = std::move(idle_.back());
    idle_.pop_back();
    return s;
  }
  void give(std::unique_ptr<scanState> s) {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(s));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<scanState>> idle_;
};

// Reads `f` into `buf` (its content replaced, its capacity kept) and scans it; `opener` opens
// files of one directory in a row by name.
void scanFile(scannedFile& f, std::string& buf, platform::FileOpener& opener) {
  buf.clear();
  auto file = opener.open(f.path);
  if (!file) {
    f.found = platform::fail(file.error());
    return;
  }
  if (auto done = file->readAll(&buf, std::string::npos - 1); !done) {
    f.found = platform::fail(done.error());
    return;
  }
  f.found = collectFromContent(buf, f.path, f.rel, f.lang);
}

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
                                           std::ostream* warnings, syncBodyItems* body) {
  TRY_ASSIGN(const std::string absRoot, absolutePath(root));

  // Files are read and scanned on worker threads while the walk goes on; their records and
  // warnings are gathered on this thread in walk order, exactly as a file-by-file scan gives
  // them, so the walk's own system calls and the reading overlap instead of taking turns.
  // Records are moved into one list as their files come in, so that each file's own list is
  // freed for the workers to use again; the pages a whole second copy of the records would
  // take cost more than moving them once.
  std::vector<syncItem> items;
  items.reserve(kRecordRoom);
  auto gather = [&items, warnings](scannedFile& f) {
    if (!f.found) {
      if (warnings != nullptr) {
        *warnings << fmt::format("sync-ids: warning: {}: {}\n", f.rel, f.found.error().message());
      }
      return;
    }
    items.insert(items.end(), std::make_move_iterator(f.found->begin()),
                 std::make_move_iterator(f.found->end()));
    std::vector<syncItem>().swap(*f.found);
  };
  // Declared before the pool, so that it outlives the workers using it.
  idleStates buffers;
  platform::WorkerPool pool(platform::Context::background(), platform::hardwareThreads(),
                            kScanAhead);
  std::optional<Error> walkErr;
  std::optional<Error> poolErr;
  auto batch = std::make_shared<scanBatch>();
  auto flush = [&]() -> bool {
    if (batch->files.empty()) return true;
    auto files = std::move(batch);
    batch = std::make_shared<scanBatch>();
    batch->files.reserve(kBatchFiles);
    std::uint64_t weight =
        std::max<std::uint64_t>(files->files.size() * kFileOverhead, kMinBatchWeight);
    const bool render = body != nullptr;
    auto submitted = pool.submitOrdered(
        weight,
        [files, render, &buffers](const platform::Context&) -> Result<std::uint64_t> {
          std::unique_ptr<scanState> state = buffers.take();
          if (!state) state = std::make_unique<scanState>();
          std::uint64_t held = 0;
          for (auto& f : files->files) {
            scanFile(f, state->buf, state->opener);
            if (!f.found) continue;
            held += f.found->size() * sizeof(syncItem);
            if (render) appendSyncItemsJSON(files->body, *f.found);
          }
          buffers.give(std::move(state));
          return std::max<std::uint64_t>(held + files->body.size(), kMinBatchWeight);
        },
        [files, body, &gather]() -> Result<void> {
          for (auto& f : files->files) gather(f);
          if (body != nullptr) body->add(std::move(files->body));
          return {};
        });
    if (!submitted) {
      poolErr = submitted.error();
      return false;
    }
    return true;
  };
  batch->files.reserve(kBatchFiles);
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
    batch->files.push_back(scannedFile{path, std::move(rel), std::move(fileLang)});
    if (batch->files.size() >= kBatchFiles && !flush()) return platform::WalkAction::Stop;
    return platform::WalkAction::Continue;
  };
  // Entries that can hold no test are dropped as their directories are listed; idle workers
  // list directories ahead of the walk, before any batch waiting, since the walk (and so the
  // batches it makes) waits for them.
  auto keep = [&lang](std::string_view path, platform::FileType type) {
    if (type == platform::FileType::Directory) return !skippedDirs().contains(baseName(path));
    std::string fileLang = langForFile(path);
    return !fileLang.empty() && (lang.empty() || fileLang == lang);
  };
  auto ahead = [&pool](std::function<void()> job) {
    return pool
        .submitAhead([job = std::move(job)](const platform::Context&) -> Result<void> {
          job();
          return {};
        })
        .has_value();
  };
  auto walked = platform::walkTypes(absRoot, visit, keep, ahead);
  // The files met before a walk error are still scanned, as a file-by-file scan would have
  // scanned them before meeting it.
  if (!poolErr) flush();

  // Warnings for the files visited before a walk error are printed as a file-by-file scan
  // would have printed them before meeting it.
  if (auto r = pool.wait(); !r && !poolErr) poolErr = r.error();
  if (walkErr) return platform::fail(*walkErr);
  if (poolErr) return platform::fail(*poolErr);
  if (!walked) return platform::fail(walked.error());
  // The workers' read buffers and the per-file records are free now; their pages go back
  // before the request body is built.
  platform::releaseFreedMemory();
  return items;
}

}  // namespace vexactl

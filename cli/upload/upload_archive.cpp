// Report preparation: the payload limit, type detection from entry names, and the in-memory
// archive of a report path. Files are read and deflated by worker threads ahead of the one
// thread that appends them to the archive in walk order, so the archive is the same as a
// sequential build while both cores compress.
#include "cli/upload/upload.h"
#include "platform/concurrency/read_buffers.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/os/fs.h"
#include "platform/os/glob.h"
#include "platform/os/memory.h"
#include "platform/os/path.h"
#include "platform/os/regular_file.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace vexactl {

using platform::DeflatedData;
using platform::FileInfo;
using platform::FileType;
using platform::ZipEntryInfo;
using platform::ZipWriter;

const Error& errUploadPayloadTooLarge() {
  static const Error e("upload payload exceeds the 50 MB limit");
  return e;
}

namespace {

// Files up to this size are read whole and deflated by a worker; larger ones are compressed
// while streamed into the archive, so that memory never holds a large file twice.
constexpr std::uint64_t kWholeFileLimit = 8u << 20;
// Bytes of file content and compressed output that workers may hold ahead of the writer.
constexpr std::uint64_t kAheadBudget = 12u << 20;
// Small files go to the workers in batches, so that threads meet once per batch rather than
// once per file; a file this large goes alone, so that both cores share the large ones.
constexpr std::size_t kBatchFiles = 64;
constexpr std::uint64_t kBatchBytes = 1u << 20;

using platform::asciiLower;
using platform::baseName;

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string slashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

bool hasZipExtension(std::string_view path) {
  std::string_view base = baseName(path);
  std::size_t dot = base.rfind('.');
  return dot != std::string_view::npos && asciiLower(base.substr(dot)) == ".zip";
}

// One walk result to add, in walk order: a file, or the walk error that ended the walk.
struct pendingEntry {
  std::string path;
  std::string name;
  FileInfo info;  // with links followed: a walked entry is no link, the single file is stat'ed
  bool followLinks = false;
  std::optional<Error> walkError;
};

// What a worker made of a pending entry.
struct preparedEntry {
  enum class Kind { Skip, Deflated, Stream, Failed } kind = Kind::Skip;
  ZipEntryInfo info;
  DeflatedData data;
  std::optional<Error> err;
};

ZipEntryInfo entryInfo(const std::string& name, const FileInfo& fi) {
  return ZipEntryInfo{slashes(name), fi.mode, fi.mtimeSec};
}

// Filters, reads and deflates one entry, reading into `content` (its capacity kept for the
// next file). Non-regular files are never opened; the status taken when the entry was found
// is used, so each file costs one open and one read.
preparedEntry prepareEntry(const pendingEntry& p, std::string& content,
                           platform::FileOpener& opener) {
  using Kind = preparedEntry::Kind;
  preparedEntry out;
  if (p.walkError) {
    out.kind = Kind::Failed;
    out.err = p.walkError;
    return out;
  }
  if (p.info.type != FileType::Regular) return out;  // skipped, not an error
  out.info = entryInfo(p.name, p.info);
  if (p.info.size > kWholeFileLimit) {
    out.kind = Kind::Stream;
    return out;
  }
  auto f = opener.open(p.path, p.followLinks);
  if (!f) {
    out.kind = Kind::Failed;
    out.err = f.error();
    return out;
  }
  content.clear();
  auto whole = f->readAll(&content, kWholeFileLimit);
  if (!whole) {
    out.kind = Kind::Failed;
    out.err = whole.error();
    return out;
  }
  if (!*whole) {  // grew past the whole-file size meanwhile: stream it instead
    out.kind = Kind::Stream;
    return out;
  }
  out.data = platform::deflateRaw(content);
  out.kind = Kind::Deflated;
  return out;
}

// Opens the file of `e` and deflates it into the current entry of `zw` chunk by chunk.
Result<void> streamEntry(ZipWriter& zw, const pendingEntry& e, const ZipEntryInfo& info) {
  TRY_ASSIGN(auto f, platform::RegularFile::open(e.path, e.followLinks));
  TRY(zw.beginEntry(info));
  TRY(zw.writeFrom(f));
  return zw.endEntry();
}

// Writes one prepared entry to `zw`; records its name in `names` when it was added.
Result<void> writeEntry(ZipWriter& zw, const pendingEntry& e, const preparedEntry& p,
                        std::vector<std::string>* names) {
  using Kind = preparedEntry::Kind;
  Result<void> r;
  if (p.kind == Kind::Failed) {
    r = platform::fail(*p.err);
  } else if (p.kind == Kind::Deflated) {
    r = zw.addDeflated(p.info, p.data);
  } else if (p.kind == Kind::Stream) {
    r = streamEntry(zw, e, p.info);
  }
  if (r && p.kind != Kind::Skip) names->push_back(p.info.name);
  return r;
}

// Bytes an entry holds from the moment it is handed to a worker: its content and its
// compressed copy; a streamed file is never held whole.
std::uint64_t heldWhilePrepared(const pendingEntry& e) {
  return e.info.size > kWholeFileLimit ? 0 : 2 * e.info.size + 4096;
}

// Adds entries to a zip in the order they are given, preparing them on worker threads a batch
// at a time while more are found; records the names of the entries added.
class entryAdder {
 public:
  // `threads` workers prepare the entries: one is enough for a single file.
  entryAdder(ZipWriter& zw, std::vector<std::string>* names,
             unsigned threads = platform::hardwareThreads())
      : zw_(zw), names_(names), pool_(platform::Context::background(), threads, kAheadBudget) {
    // File contents and their compressed copies are large and short-lived. Fixing the mmap
    // threshold keeps the allocator from moving them into heaps that are not given back when
    // freed, so the memory held while the archive grows is what is really in flight.
    platform::returnLargeBuffersPromptly(256 * 1024);
  }

  // Queues `e`; false once the archive has failed, which `finish` then reports.
  bool add(pendingEntry e) {
    // A batch ends at a number of files or bytes, or before a file that large, which goes
    // alone so that both cores share the large ones.
    if (!batch_->empty() &&
        (batch_->size() >= kBatchFiles || bytes_ >= kBatchBytes || e.info.size >= kBatchBytes)) {
      if (!flush()) return false;
    }
    weight_ += heldWhilePrepared(e);
    if (e.info.type == FileType::Regular) bytes_ += e.info.size;
    batch_->push_back(std::move(e));
    return true;
  }

  // Adds what is queued and waits for every entry; the first failure in order.
  Result<void> finish() {
    if (!failed_) flush();
    if (auto r = pool_.wait(); !r && !failed_) failed_ = r.error();
    if (failed_) return platform::fail(*failed_);
    return {};
  }

 private:
  bool flush() {
    if (batch_->empty()) return true;
    auto entries = std::move(batch_);
    batch_ = std::make_shared<std::vector<pendingEntry>>();
    auto prepared = std::make_shared<std::vector<preparedEntry>>();
    const std::uint64_t weight = std::exchange(weight_, 0);
    bytes_ = 0;
    auto submitted = pool_.submitOrdered(
        weight,
        [this, entries, prepared](const platform::Context&) -> Result<std::uint64_t> {
          prepared->reserve(entries->size());
          std::string content = buffers_.take();
          platform::FileOpener opener;  // files of one directory in a row opened by name
          std::uint64_t held = 0;
          for (const auto& e : *entries) {
            prepared->push_back(prepareEntry(e, content, opener));
            held += prepared->back().data.data.size();
          }
          buffers_.give(std::move(content));
          return held;  // only the compressed copies wait for the writer
        },
        [this, entries, prepared]() -> Result<void> {
          for (std::size_t i = 0; i < prepared->size(); ++i) {
            auto r = writeEntry(zw_, (*entries)[i], (*prepared)[i], names_);
            (*prepared)[i] = preparedEntry();  // its memory goes back at once
            if (!r) return r;
          }
          return {};
        });
    if (!submitted) {
      failed_ = submitted.error();
      return false;
    }
    return true;
  }

  ZipWriter& zw_;
  std::vector<std::string>* names_;
  std::shared_ptr<std::vector<pendingEntry>> batch_ = std::make_shared<std::vector<pendingEntry>>();
  std::uint64_t weight_ = 0;
  std::uint64_t bytes_ = 0;
  std::optional<Error> failed_;
  platform::ReadBuffers buffers_;  // outlives the pool, whose destructor joins the workers
  platform::WorkerPool pool_;
};

// Walks the directory `root` and adds its files to `zw` in walk order while the walk goes on,
// so that reading and compressing start with the first batch rather than after the whole walk.
// The walk ends at its first error, which is reported in its place in that order; a root that
// cannot be walked fails before anything is added.
Result<void> addTree(ZipWriter& zw, const std::string& root, std::vector<std::string>* names,
                     const std::string& prefix = "") {
  entryAdder adder(zw, names);
  TRY(platform::walk(root, [&](const std::string& p, const FileInfo& fi, const Error* err) {
    if (err != nullptr) {
      adder.add(pendingEntry{p, "", {}, false, *err});
      return platform::WalkAction::Stop;
    }
    if (fi.type == FileType::Directory || fi.type == FileType::Symlink) {
      return platform::WalkAction::Continue;
    }
    std::string rel = p.substr(std::min(p.size(), root.size()));
    if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    if (!prefix.empty()) rel = prefix + "/" + rel;
    if (!adder.add(pendingEntry{p, rel, fi, false, std::nullopt})) {
      return platform::WalkAction::Stop;
    }
    return platform::WalkAction::Continue;
  }));
  return adder.finish();
}

}  // namespace

Result<std::string> resolveReportType(const std::vector<std::string>& names,
                                      std::string_view requestedType) {
  if (requestedType == "allure" || requestedType == "junit") return std::string(requestedType);
  bool allure = false, xml = false;
  for (const auto& n : names) {
    std::string l = asciiLower(n);
    if (endsWith(l, "-result.json")) {
      allure = true;
    } else if (endsWith(l, ".xml")) {
      xml = true;
    }
  }
  if (allure && xml) {
    return platform::fail(
        Error("report contains both Allure results and XML files; set --type explicitly"));
  }
  if (allure) return std::string("allure");
  if (xml) return std::string("junit");
  return platform::fail(Error("could not detect report type; expected *-result.json or *.xml"));
}

Result<std::string> resolveArchiveType(std::string_view archive, std::string_view requestedType) {
  auto reader = platform::ZipReader::open(archive);
  if (!reader) return platform::fail(platform::wrap("invalid zip archive", reader.error()));
  std::vector<std::string> names;
  for (const auto& e : (*reader)->entries()) names.push_back(e.name);
  return resolveReportType(names, requestedType);
}

Result<preparedReport> prepareReportArchive(const std::string& path,
                                            std::string_view requestedType) {
  std::string type = asciiLower(platform::trimSpace(requestedType));
  if (type.empty()) type = "auto";
  if (type != "auto" && type != "allure" && type != "junit") {
    return platform::fail(Error("type must be auto, allure, or junit"));
  }
  TRY_ASSIGN(auto st, platform::statPath(path));

  // The buffer is reserved at the limit once: it never moves while the archive grows, and
  // the request body is later built in it. Pages not written are never touched.
  preparedReport out;
  out.archive.reserve(static_cast<std::size_t>(uploadPayloadLimit) + 1);
  platform::preferHugePages(out.archive.data(), out.archive.capacity());

  if (st.type != FileType::Directory && hasZipExtension(path)) {
    if (st.size > static_cast<std::uint64_t>(uploadPayloadLimit)) {
      return platform::fail(errUploadPayloadTooLarge());
    }
    TRY_ASSIGN(auto f, platform::RegularFile::open(path));
    // The file may have grown since it was sized; never read past the limit.
    TRY_ASSIGN(auto whole, f.readAll(&out.archive, static_cast<std::size_t>(uploadPayloadLimit)));
    if (!whole) return platform::fail(errUploadPayloadTooLarge());
    TRY_ASSIGN(out.type, resolveArchiveType(out.archive, type));
    return out;
  }

  platform::StringWriter sink(&out.archive);
  maximumBytesWriter limited(&sink, 0, uploadPayloadLimit);
  std::vector<std::string> names;
  {
    ZipWriter zw(&out.archive, &limited);
    Result<void> added;
    if (st.type == FileType::Directory) {
      added = addTree(zw, path, &names);
    } else {
      entryAdder adder(zw, &names, 1);
      adder.add(pendingEntry{path, std::string(baseName(path)), st, true, std::nullopt});
      added = adder.finish();
    }
    if (!added) {
      (void)zw.close();
      return platform::fail(added.error());
    }
    TRY(zw.close());
  }
  TRY_ASSIGN(out.type, resolveReportType(names, type));
  return out;
}

namespace {

// The entry-name prefix of an input given as `path`: the path as typed, "/"-separated, without
// a root, a drive or "." and ".." elements, so that reports of several folders keep apart.
std::string inputLabel(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.size() >= 2 && p[1] == ':') p.erase(0, 2);
  std::string out;
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string_view el(p.data() + start, end - start);
    if (!el.empty() && el != "." && el != "..") {
      if (!out.empty()) out += '/';
      out += el;
    }
    start = end + 1;
  }
  return out;
}

// Copies the entries of the ZIP file `path` into `zw` below `prefix`; records their names.
Result<void> addZipMembers(ZipWriter& zw, const std::string& path, const platform::FileInfo& st,
                           const std::string& prefix, std::vector<std::string>* names) {
  if (st.size > static_cast<std::uint64_t>(uploadPayloadLimit)) {
    return platform::fail(errUploadPayloadTooLarge());
  }
  TRY_ASSIGN(auto data, platform::readFile(path));
  auto reader = platform::ZipReader::open(data);
  if (!reader) {
    return platform::fail(
        platform::wrap(fmt::format("invalid zip archive {}", path), reader.error()));
  }
  const auto& entries = (*reader)->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isDir) continue;
    // Never more than the limit: a member that inflates past it would not fit anyway.
    TRY_ASSIGN(auto content, (*reader)->read(i, static_cast<std::size_t>(uploadPayloadLimit) + 1));
    if (content.size() > static_cast<std::size_t>(uploadPayloadLimit)) {
      return platform::fail(errUploadPayloadTooLarge());
    }
    std::string name = prefix.empty() ? entries[i].name : prefix + "/" + entries[i].name;
    ZipEntryInfo info{name, entries[i].mode != 0 ? entries[i].mode : 0644u, entries[i].mtimeSec};
    TRY(zw.addDeflated(info, platform::deflateRaw(content)));
    names->push_back(name);
  }
  return {};
}

// One input of a multi-path upload: a path found on disk and the entry-name prefix it gets.
struct reportInput {
  std::string path;
  std::string label;
};

// Every input that `paths` name, patterns expanded, each path once; a pattern that matches
// nothing fails, naming it.
Result<std::vector<reportInput>> expandReportPaths(const std::vector<std::string>& paths) {
  std::vector<reportInput> inputs;
  std::vector<std::string> seen;
  auto add = [&](const std::string& p) {
    std::string clean = platform::cleanPath(p);
    if (std::find(seen.begin(), seen.end(), clean) != seen.end()) return;
    seen.push_back(clean);
    inputs.push_back(reportInput{p, inputLabel(p)});
  };
  for (const auto& p : paths) {
    if (!platform::isPattern(p)) {
      add(p);
      continue;
    }
    TRY_ASSIGN(auto matched, platform::expandPattern(p));
    if (matched.empty()) {
      return platform::fail(platform::errorf("no files match {}", platform::quote(p)));
    }
    for (const auto& m : matched) add(m);
  }
  return inputs;
}

}  // namespace

Result<preparedReport> prepareReportArchives(const std::vector<std::string>& paths,
                                             std::string_view requestedType) {
  // One path named as it is keeps the one-path archive exactly.
  if (paths.size() == 1 && !platform::isPattern(paths[0])) {
    return prepareReportArchive(paths[0], requestedType);
  }
  std::string type = asciiLower(platform::trimSpace(requestedType));
  if (type.empty()) type = "auto";
  if (type != "auto" && type != "allure" && type != "junit") {
    return platform::fail(Error("type must be auto, allure, or junit"));
  }
  TRY_ASSIGN(auto inputs, expandReportPaths(paths));

  preparedReport out;
  out.archive.reserve(static_cast<std::size_t>(uploadPayloadLimit) + 1);
  platform::StringWriter sink(&out.archive);
  maximumBytesWriter limited(&sink, 0, uploadPayloadLimit);
  std::vector<std::string> names;
  {
    ZipWriter zw(&out.archive, &limited);
    auto addInput = [&](const reportInput& in) -> Result<void> {
      TRY_ASSIGN(auto st, platform::statPath(in.path));
      if (st.type == FileType::Directory) return addTree(zw, in.path, &names, in.label);
      if (hasZipExtension(in.path)) {
        // A ZIP's members go below its name without the extension.
        std::string prefix = in.label.substr(0, in.label.size() - 4);
        return addZipMembers(zw, in.path, st, prefix, &names);
      }
      entryAdder adder(zw, &names, 1);
      adder.add(pendingEntry{in.path, in.label, st, true, std::nullopt});
      return adder.finish();
    };
    for (const auto& in : inputs) {
      if (auto r = addInput(in); !r) {
        (void)zw.close();
        return platform::fail(r.error());
      }
    }
    TRY(zw.close());
  }
  TRY_ASSIGN(out.type, resolveReportType(names, type));
  return out;
}

}  // namespace vexactl

namespace vexactl {

Result<std::vector<reportEntry>> listReportEntries(const std::vector<std::string>& paths) {
  std::vector<reportInput> inputs;
  if (paths.size() == 1 && !platform::isPattern(paths[0])) {
    inputs.push_back(reportInput{paths[0], ""});
  } else {
    TRY_ASSIGN(inputs, expandReportPaths(paths));
  }
  std::vector<reportEntry> out;
  for (const auto& in : inputs) {
    TRY_ASSIGN(FileInfo st, platform::statPath(in.path));
    if (st.type != FileType::Directory) {
      // A ZIP counts as the one file it is: its members are not opened for a listing.
      out.push_back({in.label.empty() ? std::string(baseName(in.path)) : in.label, st.size});
      continue;
    }
    TRY(platform::walk(in.path, [&](const std::string& p, const FileInfo& fi, const Error* err) {
      if (err != nullptr || fi.type != FileType::Regular) return platform::WalkAction::Continue;
      std::string rel = p.substr(std::min(p.size(), in.path.size()));
      if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
      out.push_back({in.label.empty() ? rel : in.label + "/" + rel, fi.size});
      return platform::WalkAction::Continue;
    }));
  }
  return out;
}

}  // namespace vexactl

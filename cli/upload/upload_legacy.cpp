// Archiving for the legacy `report` command: no size limit, entry names relative to the
// parent of the given directory, and every walked entry but directories added as a file.
#include "cli/upload/upload.h"
#include "platform/os/fs.h"
#include "platform/os/path.h"
#include "platform/os/regular_file.h"

#include <algorithm>
#include <vector>

namespace vexactl {
namespace {

// Larger files are deflated while streamed instead of being read whole first.
constexpr std::size_t kWholeFileLimit = 8u << 20;

bool isSep(char c) { return c == '/' || c == '\\'; }

// All but the last element of `p`, cleaned; "." when there is only one.
std::string dirPath(std::string_view p) {
  std::size_t k = p.size();
  while (k > 0 && !isSep(p[k - 1])) --k;
  return platform::cleanPath(p.substr(0, k));
}

// `target` relative to `base` (both cleaned, `target` below `base` as walks produce).
std::string relativeTo(const std::string& base, const std::string& target) {
  if (base == target) return ".";
  if (base == ".") return target;
  if (base == "/") return target.substr(1);
  if (target.size() > base.size() && target.compare(0, base.size(), base) == 0 &&
      target[base.size()] == '/') {
    return target.substr(base.size() + 1);
  }
  return target;
}

}  // namespace

Result<std::string> readFileBuffer(const std::string& path) {
  TRY_ASSIGN(auto f, platform::RegularFile::open(path));
  std::string data;
  TRY(f.readAll(&data, SIZE_MAX - 1));
  return data;
}

Result<void> addFileToZip(platform::ZipWriter& zw, const std::string& path,
                          const std::string& name) {
  // A FIFO or device would otherwise hold the command forever; it is refused instead.
  TRY_ASSIGN(auto f, platform::RegularFile::open(path));
  std::string entryName = name;
  std::replace(entryName.begin(), entryName.end(), '\\', '/');
  platform::ZipEntryInfo info{entryName, f.info().mode, f.info().mtimeSec};
  if (f.info().size <= kWholeFileLimit) {
    std::string content;
    TRY_ASSIGN(auto whole, f.readAll(&content, kWholeFileLimit));
    if (whole) return zw.addDeflated(info, platform::deflateRaw(content));
    // It grew meanwhile: what was read goes first, the rest is streamed after it.
    TRY(zw.beginEntry(info));
    TRY(zw.write(content));
  } else {
    TRY(zw.beginEntry(info));
  }
  TRY(zw.writeFrom(f));
  return zw.endEntry();
}

Result<std::string> zipPath(const std::string& path) {
  TRY_ASSIGN(auto st, platform::statPath(path));
  std::string buf;
  platform::StringWriter sink(&buf);
  platform::ZipWriter zw(&buf, &sink);
  if (st.type == platform::FileType::Directory) {
    const std::string root = dirPath(path);
    std::optional<Error> failure;
    TRY(platform::walk(
        path, [&](const std::string& p, const platform::FileInfo& fi, const Error* err) {
          if (err != nullptr) {
            failure = *err;
            return platform::WalkAction::Stop;
          }
          if (fi.type == platform::FileType::Directory) return platform::WalkAction::Continue;
          if (auto r = addFileToZip(zw, p, relativeTo(root, platform::cleanPath(p))); !r) {
            failure = r.error();
            return platform::WalkAction::Stop;
          }
          return platform::WalkAction::Continue;
        }));
    if (failure) return platform::fail(*failure);
  } else {
    std::string_view base = path;
    if (std::size_t sep = base.find_last_of("/\\"); sep != std::string_view::npos) {
      base.remove_prefix(sep + 1);
    }
    TRY(addFileToZip(zw, path, std::string(base)));
  }
  TRY(zw.close());
  return buf;
}

}  // namespace vexactl

// Reading regular files without ever blocking on something else: the open cannot hang on a
// FIFO or a device, and anything that turns out not to be a regular file is refused.
#pragma once

#include "platform/base/error.h"
#include "platform/os/fd.h"
#include "platform/os/fs.h"

#include <cstddef>
#include <string>
#include <utility>

namespace vexactl::platform {

class RegularFile {
 public:
  // Opens `path` for reading, following a final symbolic link only when `followLinks`.
  // Fails like "open PATH: permission denied"; a directory gives "read PATH: is a directory",
  // any other non-regular file "read PATH: not a regular file".
  static Result<RegularFile> open(const std::string& path, bool followLinks = true);
  RegularFile(RegularFile&& other) noexcept = default;
  RegularFile& operator=(RegularFile&& other) noexcept = default;

  // Status taken from the open file.
  const FileInfo& info() const { return info_; }
  // Reads up to `n` bytes into `buf`; 0 at the end of the file.
  Result<std::size_t> read(char* buf, std::size_t n);
  // Appends the rest of the file to `*out`, but never more than `max` bytes; returns whether
  // the end was reached (false: more than `max` bytes were left). A short read counts as the
  // end, as it does for regular files.
  Result<bool> readAll(std::string* out, std::size_t max);

 private:
  friend class FileOpener;
  // The open file as each system's side keeps it: a descriptor, or on Windows the file's
  // handle in the same int (kernel handles fit in 32 bits: HandleToLong, LongToHandle); each
  // side defines its close.
  struct FileTraits {
    using Value = int;
    static constexpr int none() { return -1; }
    static constexpr bool valid(int fd) { return fd != -1; }
    static int close(int fd);
  };
  using OpenFile = UniqueResource<FileTraits>;

  // Opens `name` in the directory `dirFd` (or `path` itself where `dirFd` is the working
  // directory's marker); `path` names the file in errors.
  static Result<RegularFile> openAt(int dirFd, const char* name, const std::string& path,
                                    bool followLinks);
  RegularFile(OpenFile file, std::string path, FileInfo info)
      : file_(std::move(file)), path_(std::move(path)), info_(info) {}
  OpenFile file_;
  std::string path_;
  FileInfo info_;
};

// Opens files one after another as `RegularFile::open` does, with the same errors, while
// holding the directory of the last one open: a file of the same directory is then opened by
// its name alone, which spares the lookup of every directory from the root down (most of an
// open's cost in a deeply nested tree). Where the directory cannot be opened, files are opened
// by their whole paths. On Windows every file is opened by its whole path.
class FileOpener {
 public:
  FileOpener() = default;
  FileOpener(const FileOpener&) = delete;
  FileOpener& operator=(const FileOpener&) = delete;

  Result<RegularFile> open(const std::string& path, bool followLinks = true);

 private:
  RegularFile::OpenFile dir_;
  std::string dirPath_;
};

}  // namespace vexactl::platform

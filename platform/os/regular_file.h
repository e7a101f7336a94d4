// Reading regular files without ever blocking on something else: the open cannot hang on a
// FIFO or a device, and anything that turns out not to be a regular file is refused.
#pragma once

#include "platform/base/error.h"
#include "platform/os/fs.h"

#include <cstddef>
#include <string>

namespace vexactl::platform {

class RegularFile {
 public:
  // Opens `path` for reading, following a final symbolic link only when `followLinks`.
  // Fails like "open PATH: permission denied"; a directory gives "read PATH: is a directory",
  // any other non-regular file "read PATH: not a regular file".
  static Result<RegularFile> open(const std::string& path, bool followLinks = true);
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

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
  // Opens `name` in the directory `dirFd` (or `path` itself where `dirFd` is the working
  // directory's marker); `path` names the file in errors.
  static Result<RegularFile> openAt(int dirFd, const char* name, const std::string& path,
                                    bool followLinks);
  RegularFile(int fd, std::string path, FileInfo info)
      : fd_(fd), path_(std::move(path)), info_(info) {}
  int fd_ = -1;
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
  ~FileOpener();

  Result<RegularFile> open(const std::string& path, bool followLinks = true);

 private:
  int dirFd_ = -1;
  std::string dirPath_;
};

}  // namespace vexactl::platform

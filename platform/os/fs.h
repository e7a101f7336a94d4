// File-system helpers: whole-file reads, a sorted depth-first walk that never follows
// symbolic links, file status, and the user's home directory.
#pragma once

#include "platform/base/error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vexactl::platform {

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  unsigned mode = 0;          // permission bits (07777)
  std::int64_t mtimeSec = 0;  // modification time, seconds since the epoch
  std::int64_t mtimeNsec = 0;
};

// Status of `path` without following a final symbolic link.
Result<FileInfo> lstatPath(const std::string& path);
// Status of `path`, following symbolic links.
Result<FileInfo> statPath(const std::string& path);
// Payload of an error saying that a path does not exist.
struct notExistError {};
// True when `err` (from `readFile`/`lstatPath`/`statPath`) says the path does not exist.
bool isNotExist(const Error& err);

// The whole content of `path`. Errors read like "open PATH: no such file or directory".
Result<std::string> readFile(const std::string& path);

// What a walk callback tells the walk to do next.
enum class WalkAction { Continue, SkipDir, Stop };

// Called once per entry: its path (the root joined with "/"-separated names), its status
// (from lstat: links are reported, never followed), and the error met for this entry (then
// `info` holds what is known). A directory that cannot be listed is reported a second time
// with the listing error.
using WalkFunc =
    std::function<WalkAction(const std::string& path, const FileInfo& info, const Error* err)>;

// Visits `root` and everything below it depth-first, entries of each directory in byte
// order of their names. When the root itself cannot be examined, `fn` is not called and that
// error is returned; `Stop` ends the walk without error.
Result<void> walk(const std::string& root, const WalkFunc& fn);

// The current user's home directory ($HOME, else the password database).
Result<std::string> homeDir();

}  // namespace vexactl::platform

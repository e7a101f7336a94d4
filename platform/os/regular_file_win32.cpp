// Windows side of `RegularFile`: the file is opened with CreateFileW (directories too, so they
// can be told apart), and the open handle decides what may be read: only disk files, never a
// pipe, console or device. The handle lives in the descriptor slot; kernel handles fit in 32
// bits (HandleToLong/LongToHandle), and -1 is never a valid one.
#include "platform/os/os_error.h"
#include "platform/os/regular_file.h"
#include "platform/os/unique_handle.h"
#include "platform/os/utf16.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace vexactl::platform {
namespace {

HANDLE handleOf(int fd) { return LongToHandle(fd); }

constexpr std::int64_t kEpochOffset = 116444736000000000LL;  // 1601 to 1970 in 100 ns ticks

}  // namespace

int RegularFile::FileTraits::close(int fd) { return HandleTraits::close(handleOf(fd)); }

Result<RegularFile> RegularFile::open(const std::string& path, bool followLinks) {
  const std::wstring wpath = toWide(path);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN;
  if (!followLinks) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = ::CreateFileW(wpath.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return fail(pathError("open", path, static_cast<int>(::GetLastError())));
  }
  OpenFile file(HandleToLong(h));
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!::GetFileInformationByHandle(h, &bh)) {
    return fail(pathError("stat", path, static_cast<int>(::GetLastError())));
  }
  if (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return fail(errorf("read {}: is a directory", path));
  }
  // A reparse point opened itself (links not followed) is a link, not the file's content.
  if (::GetFileType(h) != FILE_TYPE_DISK ||
      (!followLinks && (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    return fail(errorf("read {}: not a regular file", path));
  }
  FileInfo info;
  info.type = FileType::Regular;
  info.size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
  info.mode = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  const std::int64_t ticks =
      static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(bh.ftLastWriteTime.dwHighDateTime) << 32) |
          bh.ftLastWriteTime.dwLowDateTime) -
      kEpochOffset;
  info.mtimeSec = ticks / 10000000;
  info.mtimeNsec = (ticks % 10000000) * 100;
  if (info.mtimeNsec < 0) {
    info.mtimeNsec += 1000000000;
    --info.mtimeSec;
  }
  return RegularFile(std::move(file), path, info);
}

// Files are opened by their whole paths here; no directory is ever held.
Result<RegularFile> FileOpener::open(const std::string& path, bool followLinks) {
  return RegularFile::open(path, followLinks);
}

Result<std::size_t> RegularFile::read(char* buf, std::size_t n) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!::ReadFile(handleOf(file_.get()), buf, want, &got, nullptr)) {
    return fail(pathError("read", path_, static_cast<int>(::GetLastError())));
  }
  return static_cast<std::size_t>(got);
}

}  // namespace vexactl::platform

// Windows side of `RegularFile`: the file is opened with CreateFileW (directories too, so they
// can be told apart), and the open handle decides what may be read: only disk files, never a
// pipe, console or device. The handle lives in the descriptor slot; kernel handles fit in 32
// bits (HandleToLong/LongToHandle), and -1 is never a valid one.
#include "platform/os/os_error.h"
#include "platform/os/regular_file.h"
#include "platform/os/utf16.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace vexactl::platform {
namespace {

HANDLE handleOf(int fd) { return LongToHandle(fd); }

void closeFd(int fd) {
  if (fd != -1) ::CloseHandle(handleOf(fd));
}

constexpr std::int64_t kEpochOffset = 116444736000000000LL;  // 1601 to 1970 in 100 ns ticks

}  // namespace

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
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!::GetFileInformationByHandle(h, &bh)) {
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    return fail(pathError("stat", path, static_cast<int>(e)));
  }
  if (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    ::CloseHandle(h);
    return fail(errorf("read {}: is a directory", path));
  }
  // A reparse point opened itself (links not followed) is a link, not the file's content.
  if (::GetFileType(h) != FILE_TYPE_DISK ||
      (!followLinks && (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
    ::CloseHandle(h);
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
  return RegularFile(HandleToLong(h), path, info);
}

// Files are opened by their whole paths here; no directory is ever held.
FileOpener::~FileOpener() = default;

Result<RegularFile> FileOpener::open(const std::string& path, bool followLinks) {
  return RegularFile::open(path, followLinks);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), info_(other.info_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    closeFd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    info_ = other.info_;
  }
  return *this;
}

RegularFile::~RegularFile() { closeFd(fd_); }

Result<std::size_t> RegularFile::read(char* buf, std::size_t n) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
  if (!::ReadFile(handleOf(fd_), buf, want, &got, nullptr)) {
    return fail(pathError("read", path_, static_cast<int>(::GetLastError())));
  }
  return static_cast<std::size_t>(got);
}

Result<bool> RegularFile::readAll(std::string* out, std::size_t max) {
  // As on every system: reads go straight into the string a bounded step at a time without
  // zero-filling, and never more than one byte past `max`, to tell "exactly max" from "more".
  constexpr std::size_t kStep = 1u << 20;
  constexpr std::size_t kGrowth = 64u << 10;
  const std::size_t start = out->size();
  const std::size_t guess = std::min<std::size_t>(static_cast<std::size_t>(info_.size), max);
  if (out->capacity() - start < guess + 1) out->reserve(start + guess + 1);
  while (true) {
    std::size_t have = out->size() - start;
    if (have > max) {
      out->resize(start + max);
      return false;
    }
    std::size_t want = have <= guess ? guess + 1 - have : kGrowth;
    std::size_t step = std::min({want, kStep, max + 1 - have});
    std::size_t before = out->size();
    std::optional<Error> failure;
    std::size_t got = 0;
    out->resize_and_overwrite(before + step, [&](char* p, std::size_t) {
      auto n = read(p + before, step);
      if (n) {
        got = *n;
      } else {
        failure = n.error();
      }
      return before + got;
    });
    if (failure) return fail(*failure);
    if (got < step && out->size() - start <= max) return true;
  }
}

}  // namespace vexactl::platform

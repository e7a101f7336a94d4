// Windows side of the file-system helpers: status from file handles (a final reparse point is
// opened itself for lstat and followed for stat), the sorted walk over FindFirstFileExW
// listings (which carry each entry's status) that never enters symbolic links or junctions, and the
// home directory from USERPROFILE. Windows has no permission bits: files report 0644, directories
// 0755, both without write bits when read-only.
#include "platform/os/env.h"
#include "platform/os/fs.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_handle.h"
#include "platform/os/utf16.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace vexactl::platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr std::int64_t kEpochOffset = 116444736000000000LL;

void setTime(FileInfo& fi, const FILETIME& ft) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                ft.dwLowDateTime) -
      kEpochOffset;
  std::int64_t sec = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --sec;
  }
  fi.mtimeSec = sec;
  fi.mtimeNsec = rest * 100;
}

unsigned modeFor(DWORD attrs, bool dir) {
  unsigned mode = dir ? 0755 : 0644;
  if (attrs & FILE_ATTRIBUTE_READONLY) mode &= ~0222u;
  return mode;
}

bool leadsElsewhere(DWORD reparseTag) {
  return reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Opens `path` for reading its attributes only; `follow` decides whether a final reparse
// point is followed or opened itself.
HANDLE openForStatus(const std::string& path, bool follow) {
  const std::wstring wpath = toWide(path);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // needed to open directories
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

Result<FileInfo> statHandle(HANDLE h, const std::string& op, const std::string& path, bool follow) {
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!::GetFileInformationByHandle(h, &bh)) {
    return fail(pathError(op, path, static_cast<int>(::GetLastError())));
  }
  FileInfo fi;
  const bool dir = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.type = dir ? FileType::Directory : FileType::Regular;
  if (!follow && (bh.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Only name-surrogate reparse points (symbolic links, junctions) lead elsewhere; others
    // (deduplicated or cloud placeholder files) are the file itself.
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
        leadsElsewhere(tag.ReparseTag)) {
      fi.type = FileType::Symlink;
    }
  }
  if (fi.type == FileType::Regular && ::GetFileType(h) != FILE_TYPE_DISK) fi.type = FileType::Other;
  fi.size = dir ? 0 : (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
  fi.mode = modeFor(bh.dwFileAttributes, dir);
  setTime(fi, bh.ftLastWriteTime);
  return fi;
}

Result<FileInfo> statWith(const std::string& op, const std::string& path, bool follow) {
  const UniqueHandle h(openForStatus(path, follow));
  if (h.get() == INVALID_HANDLE_VALUE) {
    return fail(pathError(op, path, static_cast<int>(::GetLastError())));
  }
  return statHandle(h.get(), op, path, follow);
}

struct DirEntry {
  std::string name;
  FileInfo info;
};

// What a listing says of an entry, as lstat would: the listing carries the attributes, size,
// time and reparse tag, so the walk needs no further call per entry.
FileInfo infoFromListing(const WIN32_FIND_DATAW& fd) {
  FileInfo fi;
  const bool dir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  fi.type = dir ? FileType::Directory : FileType::Regular;
  if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && leadsElsewhere(fd.dwReserved0)) {
    fi.type = FileType::Symlink;
  }
  fi.size = dir ? 0 : (static_cast<std::uint64_t>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
  fi.mode = modeFor(fd.dwFileAttributes, dir);
  setTime(fi, fd.ftLastWriteTime);
  return fi;
}

// Entries of `dir` in byte order of their UTF-8 names; "." and ".." left out.
Result<std::vector<DirEntry>> readDir(const std::string& dir) {
  std::string pattern = dir;
  if (pattern.empty()) pattern = ".";
  if (pattern.back() != '/' && pattern.back() != '\\') pattern.push_back('\\');
  pattern.push_back('*');
  const std::wstring wpattern = toWide(pattern);
  WIN32_FIND_DATAW fd{};
  HANDLE h = ::FindFirstFileExW(wpattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<DirEntry> entries;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return entries;  // a drive's root can be empty
    return fail(pathError("open", dir, static_cast<int>(e)));
  }
  DWORD readErr = ERROR_NO_MORE_FILES;
  do {
    std::wstring_view n = fd.cFileName;
    if (n != L"." && n != L"..") entries.push_back({fromWide(n), infoFromListing(fd)});
  } while (::FindNextFileW(h, &fd) || (readErr = ::GetLastError()) != ERROR_NO_MORE_FILES);
  ::FindClose(h);
  if (readErr != ERROR_NO_MORE_FILES) {
    return fail(pathError("readdirent", dir, static_cast<int>(readErr)));
  }
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) return dir + name;
  return dir + "/" + name;
}

// Returns false when the walk must stop.
bool walkDir(const std::string& path, const FileInfo& info, const WalkFunc& fn, bool* stopped) {
  WalkAction a = fn(path, info, nullptr);
  if (a == WalkAction::Stop) {
    *stopped = true;
    return false;
  }
  if (info.type != FileType::Directory || a == WalkAction::SkipDir) return true;
  auto entries = readDir(path);
  if (!entries) {
    WalkAction b = fn(path, info, &entries.error());
    if (b == WalkAction::Stop) {
      *stopped = true;
      return false;
    }
    return true;
  }
  for (const auto& e : *entries) {
    if (!walkDir(joinPath(path, e.name), e.info, fn, stopped)) return false;
  }
  return true;
}

}  // namespace

Result<FileInfo> lstatPath(const std::string& path) { return statWith("lstat", path, false); }

Result<FileInfo> statPath(const std::string& path) { return statWith("stat", path, true); }

Result<void> walk(const std::string& root, const WalkFunc& fn) {
  TRY_ASSIGN(auto info, lstatPath(root));
  bool stopped = false;
  walkDir(root, info, fn, &stopped);
  return {};
}

Result<std::string> homeDir() {
  if (std::string h = getEnv("USERPROFILE"); !h.empty()) return h;
  return fail(Error("%USERPROFILE% is not defined"));
}

}  // namespace vexactl::platform

// Windows side of the atomic file replacement: CREATE_NEW for the exclusive temporary file,
// the target's protected access list and read-only attribute carried over, and
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) over the target.
#include "platform/os/atomic_file.h"
#include "platform/os/file_security.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_handle.h"
#include "platform/os/utf16.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace vexactl::platform {
namespace {

Result<void> moveInto(const std::string& from, const std::string& to) {
  if (const auto& fn = renameForTesting()) return fn(from, to);
  const std::wstring wfrom = toWide(from);
  const std::wstring wto = toWide(to);
  if (!::MoveFileExW(wfrom.c_str(), wto.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return fail(
        errorf("rename {} {}: {}", from, to, errnoText(static_cast<int>(::GetLastError()))));
  }
  return {};
}

// Creates ".BASE.vexa-DIGITS" beside `path` exclusively; returns its handle and name.
Result<std::pair<UniqueHandle, std::string>> createTemp(const std::string& path) {
  std::string name;
  DWORD last = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    name = temporaryNameFor(path, "/\\");
    const std::wstring wname = toWide(name);
    UniqueHandle h(::CreateFileW(wname.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return std::make_pair(std::move(h), name);
    last = ::GetLastError();
    if (last != ERROR_FILE_EXISTS && last != ERROR_ALREADY_EXISTS) break;
  }
  return fail(pathError("open", name, static_cast<int>(last)));
}

}  // namespace

Result<void> atomicWriteFile(const std::string& path, std::string_view content) {
  const std::wstring wpath = toWide(path);
  const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  const bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);

  TRY_ASSIGN(auto tmp, createTemp(path));
  auto [h, tmpName] = std::move(tmp);
  const std::wstring wtmp = toWide(tmpName);
  // The file is closed first: an open one cannot be deleted.
  auto discard = [&](Error err) -> Result<void> {
    h.reset();
    ::SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wtmp.c_str());
    return fail(std::move(err));
  };

  std::size_t done = 0;
  while (done < content.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h.get(), content.data() + done, want, &n, nullptr)) {
      return discard(pathError("write", tmpName, static_cast<int>(::GetLastError())));
    }
    done += n;
  }
  if (int e = h.close(); e != 0) return discard(pathError("close", tmpName, e));
  // The replacement keeps what the old file had: a private access list stays private.
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (auto kept = copyProtectedAccess(path, tmpName); !kept) return discard(kept.error());
  }
  // A read-only target cannot be replaced; it stays read-only through its replacement, as the
  // permission bits do elsewhere.
  if (readOnly) {
    ::SetFileAttributesW(wpath.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (auto moved = moveInto(tmpName, path); !moved) {
    if (readOnly) ::SetFileAttributesW(wpath.c_str(), attrs);
    return discard(moved.error());
  }
  if (readOnly) {
    ::SetFileAttributesW(wpath.c_str(),
                         ::GetFileAttributesW(wpath.c_str()) | FILE_ATTRIBUTE_READONLY);
  }
  return {};
}

}  // namespace vexactl::platform

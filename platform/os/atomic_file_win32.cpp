// Windows side of the atomic file replacement: CREATE_NEW for the exclusive temporary file,
// the target's protected access list and read-only attribute carried over, and
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) over the target.
#include "platform/os/atomic_file.h"
#include "platform/os/file_security.h"
#include "platform/os/os_error.h"
#include "platform/os/utf16.h"

#include <windows.h>

#include <algorithm>
#include <random>

namespace vexactl::platform {
namespace {

renameFunc& renameOverride() {
  static renameFunc fn;
  return fn;
}

Result<void> moveInto(const std::string& from, const std::string& to) {
  if (const auto& fn = renameOverride()) return fn(from, to);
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
Result<std::pair<HANDLE, std::string>> createTemp(const std::string& path) {
  const std::size_t sep = path.find_last_of("/\\");
  std::string dir = sep == std::string::npos ? "" : path.substr(0, sep + 1);
  std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
  static thread_local std::mt19937 rng(std::random_device{}());
  std::string name;
  DWORD last = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    name = dir + "." + base + ".vexa-" + std::to_string(rng());
    const std::wstring wname = toWide(name);
    HANDLE h = ::CreateFileW(wname.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return std::make_pair(h, name);
    last = ::GetLastError();
    if (last != ERROR_FILE_EXISTS && last != ERROR_ALREADY_EXISTS) break;
  }
  return fail(pathError("open", name, static_cast<int>(last)));
}

}  // namespace

renameFunc setRenameForTesting(renameFunc fn) {
  renameFunc prev = std::move(renameOverride());
  renameOverride() = std::move(fn);
  return prev;
}

Result<void> atomicWriteFile(const std::string& path, std::string_view content) {
  const std::wstring wpath = toWide(path);
  const DWORD attrs = ::GetFileAttributesW(wpath.c_str());
  const bool readOnly = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);

  auto tmp = createTemp(path);
  if (!tmp) return fail(tmp.error());
  auto [h, tmpName] = *tmp;
  const std::wstring wtmp = toWide(tmpName);
  auto discard = [&](Error err) -> Result<void> {
    ::SetFileAttributesW(wtmp.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wtmp.c_str());
    return fail(std::move(err));
  };

  std::size_t done = 0;
  while (done < content.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(content.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, content.data() + done, want, &n, nullptr)) {
      const DWORD e = ::GetLastError();
      ::CloseHandle(h);
      return discard(pathError("write", tmpName, static_cast<int>(e)));
    }
    done += n;
  }
  if (!::CloseHandle(h)) {
    return discard(pathError("close", tmpName, static_cast<int>(::GetLastError())));
  }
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

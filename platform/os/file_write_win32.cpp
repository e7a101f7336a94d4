// Windows side of the whole-file writer. Windows has no permission bits: a mode that leaves
// group and others out makes the file private to the current user through a protected access
// list, set before the file is emptied and written; any other mode keeps the inherited list.
#include "platform/os/file_security.h"
#include "platform/os/file_write.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_handle.h"
#include "platform/os/utf16.h"

#include <windows.h>

#include <algorithm>

namespace vexactl::platform {

Result<void> writeFileWithMode(const std::string& path, std::string_view data, unsigned mode) {
  const bool ownerOnly = (mode & 077) == 0;
  const std::wstring wpath = toWide(path);
  // OPEN_ALWAYS rather than CREATE_ALWAYS: the latter refuses hidden files and would drop the
  // content before the access list is narrowed.
  UniqueHandle file(::CreateFileW(wpath.c_str(), GENERIC_WRITE | (ownerOnly ? WRITE_DAC : 0), 0,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  HANDLE h = file.get();
  if (h == INVALID_HANDLE_VALUE) {
    return fail(pathError("open", path, static_cast<int>(::GetLastError())));
  }
  auto failWith = [&](std::string_view op, DWORD e) -> Result<void> {
    return fail(pathError(op, path, static_cast<int>(e)));
  };
  if (ownerOnly) {
    TRY(restrictToCurrentUser(h, path));
  }
  if (!::SetEndOfFile(h)) return failWith("truncate", ::GetLastError());
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + done, want, &n, nullptr)) {
      return failWith("write", ::GetLastError());
    }
    done += n;
  }
  if (int e = file.close(); e != 0) return fail(pathError("close", path, e));
  return {};
}

}  // namespace vexactl::platform

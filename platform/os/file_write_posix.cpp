// POSIX side of the whole-file writer: open with the mode, narrow it with fchmod, write all
// bytes, close, reporting each step's failure with the path.
#include "platform/os/fd.h"
#include "platform/os/file_write.h"
#include "platform/os/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexactl::platform {
Result<void> writeFileWithMode(const std::string& path, std::string_view data, unsigned mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd) return fail(pathError("open", path, errno));
  // The creation mode only applies to a new file (and the umask may narrow it further); an
  // existing file keeps its bits until told otherwise, so set them before writing.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) {
    return fail(pathError("chmod", path, errno));
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(pathError("write", path, errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (int e = fd.close(); e != 0) return fail(pathError("close", path, e));
  return {};
}

}  // namespace vexactl::platform

// POSIX side of the whole-file writer: open with the mode, narrow it with fchmod, write all
// bytes, close, reporting each step's failure with the path.
#include "platform/os/file_write.h"
#include "platform/os/os_error.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexactl::platform {
Result<void> writeFileWithMode(const std::string& path, std::string_view data, unsigned mode) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(pathError("open", path, errno));
  // The creation mode only applies to a new file (and the umask may narrow it further); an
  // existing file keeps its bits until told otherwise, so set them before writing.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(pathError("chmod", path, e));
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return fail(pathError("write", path, e));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(pathError("close", path, errno));
  return {};
}

}  // namespace vexactl::platform

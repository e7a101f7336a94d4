// The close of POSIX file descriptors held by `Fd`.
#include "platform/os/fd.h"

#include <unistd.h>

#include <cerrno>

namespace vexactl::platform {

// No retry on EINTR: Linux has released the descriptor by then, and another thread may
// already hold the same number.
int FdTraits::close(int fd) { return ::close(fd) == 0 ? 0 : errno; }

}  // namespace vexactl::platform

// The closes of the Windows handles and sockets held by `UniqueHandle` and `UniqueSocket`.
#include "platform/os/unique_handle.h"

// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <windows.h>
#include <winsock2.h>

#include <type_traits>

namespace vexactl::platform {

static_assert(std::is_same_v<HandleTraits::Value, HANDLE>);
static_assert(std::is_same_v<SocketTraits::Value, SOCKET>);
static_assert(SocketTraits::none() == INVALID_SOCKET);

int HandleTraits::close(void* handle) {
  return ::CloseHandle(handle) ? 0 : static_cast<int>(::GetLastError());
}

int SocketTraits::close(std::uintptr_t socket) {
  return ::closesocket(socket) == 0 ? 0 : ::WSAGetLastError();
}

}  // namespace vexactl::platform

// Owners of Windows' references to open objects: kernel handles (files, processes, threads,
// access tokens) and Winsock sockets, each closed with its own call. Windows only.
#pragma once

#include "platform/os/fd.h"

#include <cstdint>

namespace vexactl::platform {

// A kernel handle (HANDLE): the system returns null for some failures and
// INVALID_HANDLE_VALUE for others, and neither is closed.
struct HandleTraits {
  using Value = void*;
  static constexpr void* none() { return nullptr; }
  static bool valid(void* handle) {
    return handle != nullptr && reinterpret_cast<std::intptr_t>(handle) != -1;
  }
  // Closes `handle` with CloseHandle; 0, or GetLastError.
  static int close(void* handle);
};

// An open kernel handle, closed when it goes.
using UniqueHandle = UniqueResource<HandleTraits>;

// A Winsock socket (SOCKET): INVALID_SOCKET for none.
struct SocketTraits {
  using Value = std::uintptr_t;
  static constexpr std::uintptr_t none() { return ~std::uintptr_t{0}; }
  static constexpr bool valid(std::uintptr_t socket) { return socket != none(); }
  // Closes `socket` with closesocket; 0, or WSAGetLastError.
  static int close(std::uintptr_t socket);
};

// An open Winsock socket, closed when it goes.
using UniqueSocket = UniqueResource<SocketTraits>;

}  // namespace vexactl::platform

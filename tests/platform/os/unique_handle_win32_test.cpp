// The owners of Windows handles and sockets: what each closes with and what counts as no
// handle (the moves, release and reset they share with `Fd` are tested there). A pipe shows
// whether its write handle is still open: its reader meets a broken pipe once it is closed.
#include "platform/os/unique_handle.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

namespace vexactl::platform {
namespace {

// Whether the write handle of the empty pipe read through `reader` is still open:
// nothing is waiting to be read while it is; the pipe is broken once it is not.
bool writerOpen(const UniqueHandle& reader) {
  DWORD avail = 0;
  if (::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, &avail, nullptr)) return true;
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  return false;
}

TEST(UniqueHandle, ClosesTheHandleAndReportsAFailedClose) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  ASSERT_TRUE(::CreatePipe(&r, &w, nullptr, 0));
  const UniqueHandle reader(r);
  {
    const UniqueHandle writer(w);
    EXPECT_TRUE(writerOpen(reader));
  }
  EXPECT_FALSE(writerOpen(reader));

  // Closed behind the owner's back, the handle is stale when the owner closes it.
  UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  ASSERT_TRUE(::CloseHandle(event.get()));
  EXPECT_EQ(event.close(), static_cast<int>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(event);
}

TEST(UniqueHandle, HoldsNothingForEitherOfTheSystemsNoHandleValues) {
  for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    UniqueHandle h(none);
    EXPECT_FALSE(h);
    EXPECT_EQ(h.close(), 0);
  }
}

TEST(UniqueSocket, ClosesTheSocketWhenItGoes) {
  WSADATA data{};
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_FALSE(UniqueSocket(INVALID_SOCKET));
  SOCKET raw = INVALID_SOCKET;
  {
    const UniqueSocket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    ASSERT_TRUE(s);
    raw = s.get();
  }
  int type = 0;
  int len = sizeof type;
  EXPECT_EQ(::getsockopt(raw, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len),
            SOCKET_ERROR);
  EXPECT_EQ(::WSAGetLastError(), WSAENOTSOCK);
  ::WSACleanup();
}

}  // namespace
}  // namespace vexactl::platform

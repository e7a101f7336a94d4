// Name resolution and the TCP connect attempt on Winsock: GetAddrInfoW (host names in UTF-16),
// then a non-blocking connect bounded by select, so a black-holed address cannot stall the
// diagnosis. Winsock is started once for the process and never stopped.
#include "platform/net/ip_address.h"
#include "platform/net/net_probe.h"
#include "platform/net/net_probe_steps.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_handle.h"
#include "platform/os/utf16.h"

// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

namespace vexactl::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Call this straight after the failing Winsock call: the code is kept per thread, and a later call
// may replace it.
std::string lastSocketError() { return errnoText(::WSAGetLastError()); }

}  // namespace

bool systemCertificateStore() { return true; }

std::string socketsReady() {
  // The initialiser of a local static runs once, even when several threads arrive together. Its
  // outcome is kept, so a failed start is reported again on later calls rather than retried.
  static const std::string failure = [] {
    WSADATA data{};
    const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    return rc == 0 ? std::string() : errnoText(rc);
  }();
  return failure;
}

// Winsock must already be running, since this function does not call socketsReady itself. An empty
// reason at the end means the connection was accepted.
std::string connectOnce(const std::string& address, const std::string& port,
                        std::chrono::milliseconds timeout) {
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  // With both flags the call only converts text to a socket address. A host name is refused
  // instead of looked up, so no DNS wait can escape the timeout.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  ADDRINFOW* info = nullptr;
  const std::wstring waddr = toWide(address);
  const std::wstring wport = toWide(port);
  if (int rc = ::GetAddrInfoW(waddr.c_str(), wport.c_str(), &hints, &info); rc != 0) {
    return errnoText(rc);
  }
  const UniqueSocket owned(::WSASocketW(info->ai_family, info->ai_socktype, info->ai_protocol,
                                        nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  const SOCKET s = owned.get();
  if (s == INVALID_SOCKET) {
    // The error is read before the address list is freed, because that call could overwrite it.
    std::string reason = lastSocketError();
    ::FreeAddrInfoW(info);
    return reason;
  }
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  std::string reason;
  // Zero means the connection completed at once. On a non-blocking socket the usual answer is
  // WSAEWOULDBLOCK, meaning the attempt is still under way.
  if (::connect(s, info->ai_addr, static_cast<int>(info->ai_addrlen)) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) {
      reason = lastSocketError();
    } else {
      // Success shows as writable, failure in the exception set.
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval tv{};
      // The timeout is split into whole seconds and the remaining microseconds: 2500 ms gives 2
      // and 500000.
      tv.tv_sec = static_cast<long>(timeout.count() / 1000);
      tv.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
      // Winsock ignores the first argument, so 0 does here.
      const int ready = ::select(0, nullptr, &writable, &failed, &tv);
      if (ready == 0) {
        reason = "timed out after " + std::to_string(timeout.count()) + " ms";
      } else if (ready == SOCKET_ERROR) {
        reason = lastSocketError();
      } else {
        // select only tells that the attempt has ended; SO_ERROR holds its result, with 0 for no
        // error.
        int err = 0;
        int len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
        if (err != 0) {
          reason = errnoText(err);
        } else if (FD_ISSET(s, &failed)) {
          reason = "connection failed";
        }
      }
    }
  }
  ::FreeAddrInfoW(info);
  return reason;
}

Result<ResolvedHost> resolveHost(std::string_view host, std::string_view port) {
  if (std::string broken = socketsReady(); !broken.empty()) return fail(Error(broken));
  // The clock starts after the Winsock check, so the startup cost is not counted in `took`.
  const auto start = Clock::now();
  ADDRINFOW hints{};
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* info = nullptr;
  const std::wstring name = toWide(unbracketed(host));
  const std::wstring service = toWide(port);
  if (int rc = ::GetAddrInfoW(name.c_str(), service.c_str(), &hints, &info); rc != 0) {
    return fail(Error(errnoText(rc)));
  }
  ResolvedHost out;
  for (ADDRINFOW* a = info; a != nullptr; a = a->ai_next) {
    if (auto text = formatIPAddress(a->ai_addr)) addAddress(&out.addresses, std::move(*text));
  }
  ::FreeAddrInfoW(info);
  out.took = since(start);
  // A lookup can succeed and still leave nothing here, when no entry could be formatted as an IP
  // address.
  if (out.addresses.empty()) return fail(Error("no addresses"));
  return out;
}

}  // namespace vexactl::platform

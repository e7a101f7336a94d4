// Windows access lists for files that must stay private: the current user's SID from the
// process token, a one-entry access list, and copying a protected list to a replacement file.
#include "platform/os/file_security.h"
#include "platform/os/os_error.h"
#include "platform/os/unique_handle.h"
#include "platform/os/utf16.h"

#include <windows.h>
// windows.h first: the security headers depend on its types.
#include <aclapi.h>

#include <vector>

namespace vexactl::platform {
namespace {

// The process user's SID, copied out of the token information that holds it.
Result<std::vector<unsigned char>> currentUserSID() {
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened)) {
    return fail(errorf("open process token: {}", errnoText(static_cast<int>(::GetLastError()))));
  }
  const UniqueHandle token(opened);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
    return fail(errorf("read process token: {}", errnoText(static_cast<int>(::GetLastError()))));
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  std::vector<unsigned char> out(::GetLengthSid(sid));
  ::CopySid(static_cast<DWORD>(out.size()), out.data(), sid);
  return out;
}

}  // namespace

Result<void> restrictToCurrentUser(void* handle, const std::string& path) {
  auto sid = currentUserSID();
  if (!sid) return fail(wrap("chmod " + path, sid.error()));
  PSID user = sid->data();
  const DWORD aclSize =
      sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(user);
  // DWORD-aligned storage, as the access list functions require.
  std::vector<DWORD> aclBuf((aclSize + sizeof(DWORD) - 1) / sizeof(DWORD));
  auto* acl = reinterpret_cast<PACL>(aclBuf.data());
  if (!::InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, user)) {
    return fail(pathError("chmod", path, static_cast<int>(::GetLastError())));
  }
  const DWORD rc =
      ::SetSecurityInfo(static_cast<HANDLE>(handle), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, acl, nullptr);
  if (rc != ERROR_SUCCESS) return fail(pathError("chmod", path, static_cast<int>(rc)));
  return {};
}

Result<void> copyProtectedAccess(const std::string& from, const std::string& to) {
  std::wstring wfrom = toWide(from);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(wfrom.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return {};  // nothing to keep: the replacement keeps what it inherited
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  DWORD rc = ERROR_SUCCESS;
  if (::GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED)) {
    std::wstring wto = toWide(to);
    rc = ::SetNamedSecurityInfoW(wto.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(sd);
  if (rc != ERROR_SUCCESS) return fail(pathError("chmod", to, static_cast<int>(rc)));
  return {};
}

}  // namespace vexactl::platform

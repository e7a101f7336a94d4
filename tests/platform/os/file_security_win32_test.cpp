// Private files on Windows: a file written for its owner alone carries a protected access
// list granting only the current user, and an atomic replacement keeps it so.
#include "platform/os/atomic_file.h"
#include "platform/os/file_write.h"
#include "platform/os/fs.h"
#include "platform/os/utf16.h"

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: the security headers depend on its types.
#include <aclapi.h>

#include <filesystem>

namespace vexactl::platform {
namespace {

// Plain result of reading a file's access list. The defaults describe a file that is not private,
// so a failed lookup cannot satisfy the expectations of privacy.
struct Access {
  bool isProtected = false;
  DWORD entries = 0;
  bool onlyCurrentUser = false;
};

// Reads the discretionary access list of `path`, then compares its single entry with the user of
// the current process token. `dacl` and `ace` point into the descriptor `sd`, so `sd` is freed
// only after the last comparison.
Access accessOf(const std::string& path) {
  Access a;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring w = toWide(path);
  if (::GetNamedSecurityInfoW(w.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return a;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  // The protected bit bars entries inherited from the parent directory; without it a single
  // matching entry could still be joined by others later.
  a.isProtected = (control & SE_DACL_PROTECTED) != 0;
  a.entries = dacl != nullptr ? dacl->AceCount : 0;
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // Receives a TOKEN_USER together with the SID its pointer refers to, so the buffer has to
  // outlive the EqualSid call below.
  char buf[256];
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, buf, sizeof buf, &size);
  ::CloseHandle(token);
  void* ace = nullptr;
  if (a.entries == 1 && ::GetAce(dacl, 0, &ace)) {
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inline in the entry, starting at SidStart, hence the address of that
    // field. The type is tested first because a deny entry could name the same user.
    a.onlyCurrentUser =
        allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        ::EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(buf)->User.Sid);
  }
  ::LocalFree(sd);
  return a;
}

TEST(FileSecurityWindows, OwnerOnlyFilesStayPrivateThroughRewritesAndReplacement) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    (L"vexactl-acl-" + std::to_wstring(::GetCurrentProcessId()));
  std::filesystem::create_directories(dir);
  // The space and the accented letter send the name through both conversions: fromWide here and
  // toWide in accessOf.
  const std::string path = fromWide((dir / L"config \x00E9.yaml").wstring());

  ASSERT_TRUE(writeFileWithMode(path, "token: one\n", 0600));
  Access a = accessOf(path);
  EXPECT_TRUE(a.isProtected);
  EXPECT_EQ(a.entries, 1u);
  EXPECT_TRUE(a.onlyCurrentUser);
  EXPECT_EQ(readFile(path).value(), "token: one\n");

  // A shorter rewrite leaves nothing of the old content behind.
  ASSERT_TRUE(writeFileWithMode(path, "t: 2\n", 0600));
  EXPECT_EQ(readFile(path).value(), "t: 2\n");

  // No mode is passed, so the single entry found afterwards does not come from an argument of this
  // call.
  ASSERT_TRUE(atomicWriteFile(path, "replaced\n"));
  EXPECT_EQ(readFile(path).value(), "replaced\n");
  EXPECT_TRUE(accessOf(path).onlyCurrentUser);

  // A mode open to others keeps what the directory hands down.
  const std::string shared = fromWide((dir / L"shared.txt").wstring());
  ASSERT_TRUE(writeFileWithMode(shared, "x", 0644));
  EXPECT_FALSE(accessOf(shared).isProtected);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(FsWindows, WalkListsSortedWithSlashJoinedPaths) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    (L"vexactl-walk-" + std::to_wstring(::GetCurrentProcessId()));
  std::filesystem::create_directories(dir / L"b" / L"inner");
  // Created out of order, with names that tell byte order from a case-blind one: 'B' (0x42) comes
  // before 'a' (0x61), and the accented letter, 0xC3 in UTF-8, comes after 'c' (0x63).
  for (const wchar_t* name : {L"c.txt", L"a.txt", L"B.txt", L"b\\inner\\z.txt", L"\x00E9.txt"}) {
    HANDLE h = ::CreateFileW((dir / name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ::CloseHandle(h);
  }
  const std::string root = fromWide(dir.wstring());
  std::vector<std::string> seen;
  auto walked = walk(root, [&](const std::string& p, const FileInfo& info, const Error* err) {
    EXPECT_EQ(err, nullptr);
    // The root's own relative path is empty, so with the directory mark it is recorded as "/".
    seen.push_back(p.substr(root.size()) + (info.type == FileType::Directory ? "/" : ""));
    return WalkAction::Continue;
  });
  ASSERT_TRUE(walked);
  EXPECT_EQ(seen, (std::vector<std::string>{"/", "/B.txt", "/a.txt", "/b/", "/b/inner/",
                                            "/b/inner/z.txt", "/c.txt", "/\xC3\xA9.txt"}));

  auto missing = lstatPath(root + "/nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vexactl::platform

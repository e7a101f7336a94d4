// The Windows process runner: exit codes passed on, %PATHEXT% lookups, batch files run
// through the interpreter with their arguments intact, and the environment override.
#include "platform/os/process.h"
#include "platform/os/utf16.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

namespace vexactl::platform {
namespace {

// A fresh directory under the system's temporary directory, removed again at the end.
class TempDir {
 public:
  TempDir() {
    wchar_t buf[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
    path_ = std::filesystem::path(std::wstring(buf, n)) /
            (L"vexactl-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
             std::to_wstring(::GetTickCount64()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // `name` in the directory, as UTF-8.
  std::string file(const std::string& name) const {
    return fromWide((path_ / toWide(name)).wstring());
  }
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / toWide(name), std::ios::binary) << content;
    return file(name);
  }

 private:
  std::filesystem::path path_;
};

TEST(RunAttachedWindows, PassesTheExitCodeOn) {
  auto st = runAttached({"cmd", "/d", "/c", "exit 7"});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->exitCode, 7);
  EXPECT_EQ(describeState(*st), "exit status 7");

  auto missing = runAttached({"no-such-program-anywhere"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "exec: \"no-such-program-anywhere\": executable file not found in %PATH%");
}

TEST(RunAttachedWindows, BatchFilesGetTheirArgumentsUnchanged) {
  TempDir dir;
  // Exit 0 only when both arguments arrive exactly; %~1 is the argument without its quotes.
  const std::string script =
      dir.write("check args.cmd",
                "@if not \"%~1\"==\"a&b c\" exit /b 3\r\n@if not \"%~2\"==\"x|y\" exit /b 4\r\n"
                "@if not \"%VEXACTL_T_EXTRA%\"==\"given\" exit /b 5\r\n@exit /b 0\r\n");
  auto st = runAttached({script, "a&b c", "x|y"}, {"VEXACTL_T_EXTRA=given"});
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->exitCode, 0);

  auto refused = runAttached({script, "100%"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("cannot be given unchanged"), std::string::npos);
}

TEST(LookPathWindows, TriesTheExecutableExtensions) {
  TempDir dir;
  const std::string tool = dir.write("tool.cmd", "@exit /b 0\r\n");
  dir.write("tool", "not a program");  // no extension of %PATHEXT%: passed over
  std::wstring oldPath(32767, L'\0');
  oldPath.resize(::GetEnvironmentVariableW(L"PATH", oldPath.data(), 32767));
  ::SetEnvironmentVariableW(L"PATH", toWide(dir.file("")).c_str());
  auto found = lookPath("tool");
  auto explicitPath = lookPath(dir.file("tool"));
  ::SetEnvironmentVariableW(L"PATH", oldPath.c_str());
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, tool);
  ASSERT_TRUE(explicitPath) << explicitPath.error().message();
  EXPECT_EQ(*explicitPath, tool);
}

}  // namespace
}  // namespace vexactl::platform

// UTF-8 <-> UTF-16 conversion and the command-line quoting checked against the system's own
// splitter (CommandLineToArgvW).
#include "platform/os/utf16.h"
#include "platform/text/command_line_quote.h"

#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: shellapi.h depends on its types.
#include <shellapi.h>

namespace vexactl::platform {
namespace {

TEST(Utf16, ConvertsBothWaysAndReplacesWhatIsNotText) {
  struct Case {
    std::string utf8;
    std::wstring utf16;
  };
  const std::vector<Case> cases = {
      {"", L""},
      {"plain ascii", L"plain ascii"},
      {"\xC3\xA9t\xC3\xA9", L"\x00E9t\x00E9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", L"\x65E5\x672C"},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},  // outside the basic plane: a surrogate pair
      {std::string("nul\0inside", 10), std::wstring(L"nul\0inside", 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(toWide(c.utf8), c.utf16);
    EXPECT_EQ(fromWide(c.utf16), c.utf8);
  }
  EXPECT_EQ(toWide("a\xFF"
                   "b"),
            L"a\xFFFD"
            L"b");
  EXPECT_EQ(fromWide(L"a\xD800"
                     L"b"),
            "a\xEF\xBF\xBD"
            "b");  // an unpaired surrogate
}

TEST(WindowsCommandLine, TheSystemSplitGivesTheArgumentsBack) {
  const std::vector<std::string> args = {
      "C:\\Program Files\\tool.exe",
      "",
      "a b",
      "\"",
      "\\",
      "end\\",
      "x\\\\\"y",
      "tab\there",
      "\xC3\xA9t\xC3\xA9",
      "\\\\srv\\share\\",
  };
  const std::wstring line = toWide(windowsCommandLine(args));
  int n = 0;
  wchar_t** split = ::CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> got;
  for (int i = 0; i < n; ++i) got.push_back(fromWide(split[i]));
  ::LocalFree(split);
  EXPECT_EQ(got, args);
}

}  // namespace
}  // namespace vexactl::platform

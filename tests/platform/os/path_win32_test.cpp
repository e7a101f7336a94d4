// Paths as a Windows user reads them: one separator, the backslash, also in the system errors
// that name a path the program joined with "/".
#include "platform/os/fs.h"
#include "platform/os/os_error.h"
#include "platform/os/path.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace vexactl::platform {
namespace {

TEST(DisplayPathWindows, ShowsOneSeparator) {
  struct Case {
    std::string path, want;
  };
  const std::vector<Case> cases = {
      {"C:\\users\\ci/.vexactl.yaml", "C:\\users\\ci\\.vexactl.yaml"},
      {"//server/share/dir/", "\\\\server\\share\\dir\\"},
      {"reports\\allure", "reports\\allure"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(displayPath(c.path), c.want);
  }
  Error e = pathError("open", "C:\\work/reports/missing.xml", ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(e.message().starts_with("open C:\\work\\reports\\missing.xml: ")) << e.message();
  EXPECT_TRUE(isNotExist(e));
}

}  // namespace
}  // namespace vexactl::platform

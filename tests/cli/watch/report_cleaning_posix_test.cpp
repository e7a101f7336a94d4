// Clearing the report directories when a report cannot be removed: one warning for it, and it
// is not counted among the files kept for not being reports.
#include "cli/watch/watch_options.h"
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <sstream>
#include <string>

namespace vexactl {
namespace {

// Sets or clears the immutable attribute of `path`; false where that is not possible here
// (not root, or a file system without it).
bool setImmutable(const std::string& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST(WatchCleanReportDirs, AReportThatCannotBeRemovedIsOneWarning) {
  ScratchDir dir;
  const std::string stuck = dir.write("allure-results/stuck-result.json", R"({"uuid":"s"})");
  dir.write("allure-results/other-result.json", R"({"uuid":"o"})");
  if (!setImmutable(stuck, true)) GTEST_SKIP() << "no immutable files here";
  watchOptions o;
  o.resultsDir = dir.path();
  std::ostringstream diag;
  cleanReportDirs(diag, o);
  setImmutable(stuck, false);
  EXPECT_EQ(diag.str(), "vexactl: warning: clean " + dir.file("allure-results") + ": remove " +
                            stuck + ": operation not permitted\n");
  EXPECT_TRUE(dir.exists("allure-results/stuck-result.json"));
  EXPECT_FALSE(dir.exists("allure-results/other-result.json"));
}

}  // namespace
}  // namespace vexactl

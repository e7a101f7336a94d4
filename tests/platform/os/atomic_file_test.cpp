/*
 * Tests that replacing a file is all or nothing: afterwards the target holds either the old
 * content or the new, and no temporary file is left beside it. Each test writes into a scratch
 * directory, then checks the content and lists the directory. Failures come from a replaced rename
 * function, from a hook called at the steps of the write, or from real file system errors. Both
 * replacements are process-wide, so a test that installs one in its own process puts the previous
 * one back before asserting on the result.
 */
#include "platform/os/atomic_file.h"

#include "tests/support/child_process.h"
#include "tests/support/dir_entries.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

namespace fs = std::filesystem;

// Masks off the file type, leaving the permission bits together with setuid, setgid and sticky. A
// failed stat is recorded as a test failure, but the caller goes on.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesContentAndKeepsPermissionBits) {
  struct Case {
    std::string name;
    bool exists;
    unsigned mode;  // of the existing file
    unsigned want;
  };
  // The 0444 case works because a rename needs write permission on the directory, not on the file
  // being replaced.
  std::vector<Case> cases = {
      {"executable", true, 0755, 0755},
      {"private", true, 0600, 0600},
      {"read-only", true, 0444, 0444},
      {"new file", false, 0, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir.file("t_test.go");
    if (c.exists) {
      // The old text is longer than the new one, so bytes left over from an overwrite in place
      // would show in the comparison.
      dir.write("t_test.go", "old content that is longer\n");
      // Set explicitly after the write, so the starting mode does not depend on the umask.
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    }
    auto r = atomicWriteFile(path, "new\n");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(dir.read("t_test.go"), "new\n");
    EXPECT_EQ(modeOf(path), c.want);
    EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"t_test.go"});
  }
}

TEST(AtomicFile, TemporaryBesideTheTargetIsRemovedOnEveryFailure) {
  ScratchDir dir;
  std::string path = dir.write("tests_test.go", "original\n");
  std::string seenFrom;
  // Takes the place of the rename and always refuses, noting the temporary file's path so its name
  // can be checked afterwards.
  renameFunc prev = setRenameForTesting([&](const std::string& from, const std::string&) {
    seenFrom = from;
    EXPECT_TRUE(fs::exists(from));  // written and still in place when the move is asked for
    return Result<void>(fail(Error("rename refused")));
  });
  auto r = atomicWriteFile(path, "replacement\n");
  // Restored before the assertions because a failing ASSERT leaves the test at once, and the
  // installed function refers to local variables that would then be gone.
  setRenameForTesting(prev);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "rename refused");
  // The temporary file sits in the target's own directory, so the rename stays within one file
  // system. Its name is a dot, the target's name, .vexa- and digits. The fixed part is quoted
  // because its dots would otherwise match any character.
  EXPECT_TRUE(
      RE2::FullMatch(seenFrom, RE2::QuoteMeta(dir.path() + "/.tests_test.go.vexa-") + R"(\d+)"))
      << seenFrom;
  EXPECT_EQ(dir.read("tests_test.go"), "original\n");
  EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"tests_test.go"});

  // The real rename failing: the target is a directory that is not empty.
  dir.write("occupied/keep.txt", "x");
  auto onDir = atomicWriteFile(dir.file("occupied"), "data");
  ASSERT_FALSE(onDir);
  EXPECT_NE(onDir.error().message().find("rename "), std::string::npos) << onDir.error().message();
  EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"occupied", "tests_test.go"}));

  // No directory to create the temporary file in.
  auto noDir = atomicWriteFile(dir.file("missing/x.py"), "data");
  ASSERT_FALSE(noDir);
  EXPECT_NE(noDir.error().message().find("no such file or directory"), std::string::npos)
      << noDir.error().message();
}

TEST(AtomicFile, InterruptAtAnyStepWaitsUntilTheTargetIsWhole) {
  // The write runs in a child that sends itself the signal just before `step`: the signal must
  // take effect (the child ends by it), but only once the target is replaced and the temporary
  // file gone, whatever step it came at.
  const std::vector<std::pair<AtomicStep, std::string>> steps = {
      {AtomicStep::open, "open"},   {AtomicStep::write, "write"}, {AtomicStep::sync, "sync"},
      {AtomicStep::close, "close"}, {AtomicStep::chmod, "chmod"}, {AtomicStep::rename, "rename"},
  };
  for (int sig : {SIGINT, SIGTERM}) {
    for (const auto& [step, name] : steps) {
      SCOPED_TRACE(name + " / " + std::to_string(sig));
      ScratchDir dir;
      std::string path = dir.write("a_test.py", "old\n");
      // The signal is meant to end the process that writes, so the write gets a child of its own.
      // The hook is installed in the child's copy of memory, and the parent has nothing to
      // restore.
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The default action is set first, since an ignored signal stays ignored across a fork and
      // would never end the child.
      if (pid == 0) {
        ::signal(sig, SIG_DFL);
        // The step is copied under a new name because C++17 does not allow a lambda to capture a
        // structured binding.
        setAtomicStepHookForTesting([&, at = step](AtomicStep s, const std::string&) {
          // The hook then reports success, so the write itself goes on and only the signal is
          // pending.
          if (s == at) ::kill(::getpid(), sig);
          return Result<void>();
        });
        bool ok = static_cast<bool>(atomicWriteFile(path, "new\n"));
        ::_exit(ok ? 0 : 1);  // reached only when the signal was lost
      }
      int ws = 0;
      ASSERT_EQ(::waitpid(pid, &ws, 0), pid);
      // A normal exit, even with status 0, fails here: it would mean the signal was swallowed
      // during the write.
      EXPECT_TRUE(WIFSIGNALED(ws) && WTERMSIG(ws) == sig) << "wait status " << ws;
      EXPECT_EQ(dir.read("a_test.py"), "new\n");
      EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"a_test.py"});
    }
  }
}

TEST(AtomicFile, FailureAtAnyStepKeepsTheOldFile) {
  const std::vector<AtomicStep> steps = {AtomicStep::open,  AtomicStep::write, AtomicStep::sync,
                                         AtomicStep::close, AtomicStep::chmod, AtomicStep::rename};
  for (AtomicStep step : steps) {
    SCOPED_TRACE(static_cast<int>(step));
    ScratchDir dir;
    std::string path = dir.write("a_test.py", "old\n");
    // Fails the chosen step and lets the others through. Even for the rename step the old content
    // must survive, so the hook has to run before the move.
    AtomicStepHook prev = setAtomicStepHookForTesting([step](AtomicStep s, const std::string&) {
      return s == step ? Result<void>(fail(Error("injected"))) : Result<void>();
    });
    auto r = atomicWriteFile(path, "new\n");
    setAtomicStepHookForTesting(prev);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "injected");
    EXPECT_EQ(dir.read("a_test.py"), "old\n");
    // For a failure at open the temporary file may not exist yet, while for the later steps it
    // must have been removed; the listing is the same either way.
    EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"a_test.py"});
  }
}

}  // namespace
}  // namespace vexactl::platform

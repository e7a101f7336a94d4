// The owner of POSIX descriptors: each way of letting a descriptor go closes it exactly once,
// release and moves hand it on open, and a failed close is reported. A pipe shows whether its
// write end is still open: its reader sees the end of the data only once the last one is closed.
#include "platform/os/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace vexactl::platform {
namespace {

struct Pipe {
  Fd reader;
  Fd writer;
};

Pipe makePipe() {
  int ends[2] = {-1, -1};
  EXPECT_EQ(::pipe(ends), 0);
  return {Fd(ends[0]), Fd(ends[1])};
}

// Whether the write end of the empty pipe `p` is still open somewhere: the reader, made
// non-blocking, finds no data yet (EAGAIN) while it is, and the end of the data once it is not.
bool writerOpen(Pipe& p) {
  EXPECT_EQ(::fcntl(p.reader.get(), F_SETFL, O_NONBLOCK), 0);
  char c = 0;
  const ssize_t n = ::read(p.reader.get(), &c, 1);
  if (n == 0) return false;
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, EAGAIN);
  return true;
}

TEST(Fd, EveryWayOfLettingGoClosesTheDescriptor) {
  struct Case {
    std::string name;
    std::function<void(Fd& held)> letGo;
    bool heldAfter;  // whether `held` holds an open descriptor afterwards
  };
  const std::vector<Case> cases = {
      {"destroyed", [](Fd& held) { Fd gone(std::move(held)); }, false},
      {"reset", [](Fd& held) { held.reset(); }, false},
      {"reset to another", [](Fd& held) { held.reset(::dup(STDERR_FILENO)); }, true},
      {"assigned over", [](Fd& held) { held = Fd(::dup(STDERR_FILENO)); }, true},
      {"closed", [](Fd& held) { EXPECT_EQ(held.close(), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p = makePipe();
    ASSERT_TRUE(writerOpen(p));
    c.letGo(p.writer);
    EXPECT_FALSE(writerOpen(p));
    EXPECT_EQ(static_cast<bool>(p.writer), c.heldAfter);
    if (!c.heldAfter) {
      EXPECT_EQ(p.writer.get(), -1);
    }
  }
}

TEST(Fd, ReleaseAndMovesHandTheDescriptorOnOpen) {
  Pipe p = makePipe();
  const int raw = p.writer.get();
  {
    Fd moved(std::move(p.writer));
    EXPECT_FALSE(p.writer);
    EXPECT_EQ(p.writer.get(), -1);
    Fd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(moved.get(), -1);
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_EQ(assigned.release(), raw);
    EXPECT_FALSE(assigned);
  }
  // Nothing closed it on the way: it still carries data, and is closed once, by its new owner.
  EXPECT_EQ(::write(raw, "x", 1), 1);
  char c = 0;
  EXPECT_EQ(::read(p.reader.get(), &c, 1), 1);
  EXPECT_TRUE(writerOpen(p));
  Fd owner(raw);
  Fd& same = owner;
  owner = std::move(same);  // a move onto itself keeps it
  EXPECT_EQ(owner.get(), raw);
  owner.reset();
  EXPECT_FALSE(writerOpen(p));
}

TEST(Fd, CloseReportsTheSystemsError) {
  // No process has a descriptor this high, so closing it fails as a stale descriptor would.
  Fd stale(std::numeric_limits<int>::max());
  EXPECT_EQ(stale.close(), EBADF);
  EXPECT_FALSE(stale);
  EXPECT_EQ(stale.close(), 0);  // nothing held any more
  Fd none(-1);
  EXPECT_FALSE(none);
  EXPECT_EQ(none.close(), 0);
}

}  // namespace
}  // namespace vexactl::platform

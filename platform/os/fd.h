// Owners of the references the operating system hands out for open objects: `UniqueResource`,
// the move-only holder every kind is made from, and `Fd`, a POSIX file descriptor. The Windows
// kinds (kernel handles and sockets) are in unique_handle.h.
#pragma once

#include <utility>

namespace vexactl::platform {

// Holds one open `Traits::Value` and closes it when it goes; moved, never copied. `Traits`
// gives `Value`, `none()` (what is held when nothing is), `valid(v)` (whether `v` is open and
// to be closed) and `close(v)` (0, or the system's error code).
template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  // Takes over `value`; a value the system returned for a failure is held as nothing open.
  explicit UniqueResource(Value value) : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  ~UniqueResource() { reset(); }

  // The value held, still owned here.
  Value get() const { return value_; }
  // Whether an open value is held.
  explicit operator bool() const { return Traits::valid(value_); }
  // Gives the value up without closing it; nothing is held afterwards.
  Value release() { return std::exchange(value_, Traits::none()); }
  // Closes what is held (a failure to close is not reported) and holds `value` instead.
  void reset(Value value = Traits::none()) {
    const Value old = std::exchange(value_, value);
    if (Traits::valid(old)) Traits::close(old);
  }
  // Closes what is held now, for a caller that reports a failed close (the last step of
  // writing a file): 0, or the system's error code (errno; GetLastError or WSAGetLastError on
  // Windows). Nothing is held afterwards, whatever the outcome; 0 when nothing was.
  int close() {
    const Value old = release();
    return Traits::valid(old) ? Traits::close(old) : 0;
  }

 private:
  Value value_ = Traits::none();
};

// A POSIX file descriptor: -1 for none, closed with close(2).
struct FdTraits {
  using Value = int;
  static constexpr int none() { return -1; }
  static constexpr bool valid(int fd) { return fd >= 0; }
  // Closes `fd`; 0, or errno.
  static int close(int fd);
};

// An open POSIX file descriptor, closed when it goes. POSIX only.
using Fd = UniqueResource<FdTraits>;

}  // namespace vexactl::platform

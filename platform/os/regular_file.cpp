// What `RegularFile` does the same on every system: the bounded whole read, built on each
// system's `read`.
#include "platform/os/regular_file.h"

#include <algorithm>
#include <optional>

namespace vexactl::platform {

Result<bool> RegularFile::readAll(std::string* out, std::size_t max) {
  // Reads go straight into the string, a bounded step at a time and without zero-filling,
  // so that a buffer reserved far ahead (an archive reserved at its limit) is touched only
  // where data lands.
  constexpr std::size_t kStep = 1u << 20;
  constexpr std::size_t kGrowth = 64u << 10;
  const std::size_t start = out->size();
  const std::size_t guess = std::min<std::size_t>(static_cast<std::size_t>(info_.size), max);
  if (out->capacity() - start < guess + 1) out->reserve(start + guess + 1);
  while (true) {
    std::size_t have = out->size() - start;
    if (have > max) {
      out->resize(start + max);
      return false;
    }
    // Up to the size known from the open file's status plus one byte (to see growth), then in
    // small steps; never more than one byte past `max`, to tell "exactly max" from "more".
    std::size_t want = have <= guess ? guess + 1 - have : kGrowth;
    std::size_t step = std::min({want, kStep, max + 1 - have});
    std::size_t before = out->size();
    std::optional<Error> failure;
    std::size_t got = 0;
    out->resize_and_overwrite(before + step, [&](char* p, std::size_t) {
      auto n = read(p + before, step);
      if (n) {
        got = *n;
      } else {
        failure = n.error();
      }
      return before + got;
    });
    if (failure) return fail(*failure);
    if (got < step && out->size() - start <= max) return true;
  }
}

}  // namespace vexactl::platform

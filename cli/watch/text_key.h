// Keys that stand for texts the streamer would otherwise keep a copy of (result paths, test
// keys): two independent 64-bit hashes of the text. Two texts that share both would be taken
// for one; among the files and tests of a run that is as likely as never.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexactl {

struct textKey {
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  bool operator==(const textKey&) const = default;
};

// The key of `text`.
textKey keyOfText(std::string_view text);

// Hashes a `textKey` for the unordered containers (its first half).
struct textKeyHash {
  std::size_t operator()(const textKey& k) const noexcept {
    return static_cast<std::size_t>(k.first);
  }
};

}  // namespace vexactl

// The two hashes of a `textKey`: the library's own, and a second one that reads the text eight
// bytes at a time and mixes each word in with other constants, so that the two are independent.
#include "cli/watch/text_key.h"

#include <cstring>
#include <functional>

namespace vexactl {

textKey keyOfText(std::string_view text) {
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ text.size();
  auto mix = [&h](std::uint64_t word) {
    h = (h ^ word) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    mix(word);
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    mix(word);
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return {std::hash<std::string_view>{}(text), h};
}

}  // namespace vexactl

// Line splitting shared by the flat YAML and the Java properties readers: both stop
// silently at the first line too long for their 64 KiB line buffer.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexactl::platform {

// The longest line, line break included, that the line readers accept.
inline constexpr std::size_t kMaxLineBytes = 65536;

// Calls `fn` with each line of `data` (split at "\n", a "\r" before it dropped; the last line
// needs no "\n"). Stops before the first line that, with its "\n", exceeds `kMaxLineBytes`
// (a last line without "\n" may be one byte shorter than that at most), or when `fn` returns
// false.
template <typename Fn>
void forEachLine(std::string_view data, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t nl = data.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? data.size() : nl;
    // Either way the line counts as too long once its bytes before "\n" (a "\r" included)
    // reach the buffer size: with its "\n" it no longer fits, and without one the reader
    // would still be waiting for more room.
    if (end - pos >= kMaxLineBytes) return;
    std::string_view line = data.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

}  // namespace vexactl::platform

// The needle's first and last bytes are compared with 64 positions at once, together with the
// line feeds there, so a block with neither costs a few instructions; the bytes between are
// checked only where both ends match, and a line feed found in the same block ends the line
// without another search. Without SSE2 the same search runs a byte at a time.
#include "platform/text/line_search.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexactl::platform {

bool LinesHolding::matchesAt(std::size_t at) const {
  // The first and last bytes are known to match where the blocks found the start.
  const std::size_t m = needle_.size();
  return m <= 2 || std::memcmp(text_.data() + at + 1, needle_.data() + 1, m - 2) == 0;
}

void LinesHolding::take(std::size_t at, std::size_t lineStart, std::size_t number,
                        std::size_t end, TextLine* line) {
  if (end == std::string_view::npos) {
    const void* lf = std::memchr(text_.data() + at, '\n', text_.size() - at);
    end = lf == nullptr ? text_.size()
                        : static_cast<std::size_t>(static_cast<const char*>(lf) - text_.data());
  }
  *line = TextLine{lineStart, end, number};
  if (end == text_.size()) {
    done_ = true;
    return;
  }
  pos_ = end + 1;
  lineStart_ = end + 1;
  lineNo_ = number + 1;
}

bool LinesHolding::next(TextLine* line) {
  if (done_) return false;
  const std::size_t n = text_.size();
  const std::size_t m = needle_.size();
  if (m == 0 || m > n) {
    done_ = true;
    return false;
  }
  const char* s = text_.data();
  // The last position a match can start at.
  const std::size_t lastStart = n - m;
  std::size_t i = pos_;
#if defined(__SSE2__)
  const __m128i lineFeed = _mm_set1_epi8('\n');
  const __m128i first = _mm_set1_epi8(needle_.front());
  const __m128i last = _mm_set1_epi8(needle_.back());
  // Sixteen bytes of line feeds and of possible starts, as bit masks.
  auto block = [&](std::size_t at, std::uint64_t* feeds, std::uint64_t* starts) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at + m - 1));
    *feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, lineFeed)));
    *starts = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(ends, last))));
  };
  // 64 starts at a time, as long as the needle's last byte at the 64th is in the text.
  while (i + 64 <= lastStart + 1) {
    std::uint64_t feeds = 0;
    std::uint64_t starts = 0;
    for (unsigned k = 0; k < 4; ++k) {
      std::uint64_t f = 0;
      std::uint64_t st = 0;
      block(i + 16 * k, &f, &st);
      feeds |= f << (16 * k);
      starts |= st << (16 * k);
    }
    while (starts != 0) {
      const int bit = std::countr_zero(starts);
      const std::size_t at = i + static_cast<std::size_t>(bit);
      if (matchesAt(at)) {
        // The line feeds before the match in this block end the lines before its own; the
        // first one after it, if in the block, ends its line.
        const std::uint64_t below = (std::uint64_t{1} << bit) - 1;
        const std::uint64_t before = feeds & below;
        const std::uint64_t after = feeds & ~below;
        const std::size_t number = lineNo_ + static_cast<std::size_t>(std::popcount(before));
        const std::size_t lineStart =
            before == 0 ? lineStart_ : i + static_cast<std::size_t>(std::bit_width(before));
        const std::size_t end = after == 0 ? std::string_view::npos
                                           : i + static_cast<std::size_t>(std::countr_zero(after));
        take(at, lineStart, number, end, line);
        return true;
      }
      starts &= starts - 1;
    }
    if (feeds != 0) {
      lineNo_ += static_cast<std::size_t>(std::popcount(feeds));
      lineStart_ = i + static_cast<std::size_t>(std::bit_width(feeds));
    }
    i += 64;
  }
#endif
  for (; i <= lastStart; ++i) {
    if (s[i] == '\n') {
      ++lineNo_;
      lineStart_ = i + 1;
    } else if (s[i] == needle_.front() && s[i + m - 1] == needle_.back() && matchesAt(i)) {
      take(i, lineStart_, lineNo_, std::string_view::npos, line);
      return true;
    }
  }
  done_ = true;
  return false;
}

}  // namespace vexactl::platform

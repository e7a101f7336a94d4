// Finding the lines of a text that hold a short needle, for scanners that look closely only at
// such lines: the text is searched for the needle and its line breaks together, many bytes at a
// time, rather than line by line.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexactl::platform {

// A line of a text: the bytes [start, end), `end` being the line feed that ends it or the end of
// the text, and its number, counted from 1.
struct TextLine {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t number = 0;
};

// The lines of `text` (split at line feeds) that hold `needle`, in order, each once however
// often the needle occurs in it. `needle` must be non-empty and hold no line feed; both must
// outlive the search.
class LinesHolding {
 public:
  LinesHolding(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  // The next such line; false when there is none.
  bool next(TextLine* line);

 private:
  // Reports the match at `at`, whose line starts at `lineStart` with number `number` and ends
  // at `end` (npos: not yet known), and moves past its line.
  void take(std::size_t at, std::size_t lineStart, std::size_t number, std::size_t end,
            TextLine* line);
  bool matchesAt(std::size_t at) const;

  std::string_view text_;
  std::string_view needle_;
  // Where the search goes on, the start of the line that holds it and that line's number.
  std::size_t pos_ = 0;
  std::size_t lineStart_ = 0;
  std::size_t lineNo_ = 1;
  bool done_ = false;
};

}  // namespace vexactl::platform

// The table of printable code points behind `quote` (generated, see text_printable.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexactl::platform {

// One inclusive range [`lo`, `hi`] of printable code points.
struct PrintableRange {
  std::uint32_t lo;
  std::uint32_t hi;
};

// Printable ranges in ascending order, none overlapping; `kPrintableRangeCount` of them.
extern const PrintableRange kPrintableRanges[];
extern const std::size_t kPrintableRangeCount;

}  // namespace vexactl::platform

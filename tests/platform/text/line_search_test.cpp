// Finding the lines that hold a needle: explicit edge cases, and random texts of every length
// around the block sizes checked against a line-by-line search.
#include "platform/text/line_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

struct found {
  std::size_t start, end, number;
  bool operator==(const found&) const = default;
};

void PrintTo(const found& f, std::ostream* os) {
  *os << "[" << f.start << "," << f.end << ") line " << f.number;
}

std::vector<found> search(std::string_view text, std::string_view needle) {
  std::vector<found> out;
  LinesHolding lines(text, needle);
  TextLine l;
  while (lines.next(&l)) out.push_back({l.start, l.end, l.number});
  return out;
}

// One line at a time, as plainly as it can be written.
std::vector<found> reference(std::string_view text, std::string_view needle) {
  std::vector<found> out;
  std::size_t start = 0;
  for (std::size_t number = 1;; ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start).find(needle) != std::string_view::npos) {
      out.push_back({start, end, number});
    }
    if (end == text.size()) return out;
    start = end + 1;
  }
}

TEST(LinesHolding, EdgeCases) {
  const std::string longLine(150, 'x');
  struct Case {
    std::string text;
    std::string needle;
    std::vector<found> want;
  };
  const std::vector<Case> cases = {
      {"", "def", {}},
      {"de", "def", {}},
      {"def", "def", {{0, 3, 1}}},
      {"def\n", "def", {{0, 3, 1}}},
      {"\n\ndef f():\n", "def", {{2, 10, 3}}},
      {"def def def\nx\n  def", "def", {{0, 11, 1}, {14, 19, 3}}},
      {"a(b)\r\nc\r\n(", "(", {{0, 5, 1}, {9, 10, 3}}},
      {"func\nfunc", "func", {{0, 4, 1}, {5, 9, 2}}},
      {"de\nf", "def", {}},  // never across a line feed
      {longLine + "def" + longLine + "\n" + longLine,
       "def",
       {{0, 303, 1}}},
      {longLine + "\n" + longLine + "function",
       "function",
       {{151, 309, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size() < 40 ? c.text : "long text");
    EXPECT_EQ(search(c.text, c.needle), c.want);
    EXPECT_EQ(reference(c.text, c.needle), c.want);
  }
}

TEST(LinesHolding, AgreesWithALineByLineSearch) {
  std::mt19937 rng(7);
  // Few distinct bytes, so that needles, their parts and line feeds are everywhere.
  const std::string alphabet = "defunctio(\n ";
  for (std::string needle : {"(", "def", "func", "function"}) {
    for (std::size_t len = 0; len < 300; ++len) {
      for (int round = 0; round < 3; ++round) {
        std::string text(len, ' ');
        for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
        // Needles planted at random places, block edges among them.
        for (int k = 0; k < 3 && len >= needle.size(); ++k) {
          text.replace(rng() % (len - needle.size() + 1), needle.size(), needle);
        }
        SCOPED_TRACE(needle + " in " + std::to_string(len) + " bytes");
        ASSERT_EQ(search(text, needle), reference(text, needle)) << text;
      }
    }
  }
}

}  // namespace
}  // namespace vexactl::platform

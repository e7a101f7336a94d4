// The block skipper of the Go scanner: passes over bracketed code, where no token is
// wanted, checking it as the tokenizer would. Plain ASCII code goes by byte classes, and in
// SSE2 builds by 64-byte blocks classified at once; everything else takes the general path
// through the scanner's literal and comment readers.
#include "platform/gosource/go_tokenizer.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexactl::platform {
namespace {

using Tk = GoTokenKind;

Tk closerOf(Tk k) {
  return k == Tk::LParen ? Tk::RParen : (k == Tk::LBrack ? Tk::RBrack : Tk::RBrace);
}

// The closer of the bracket character `c`, and the kind of the closer character `c`.
Tk closerFor(unsigned c) { return c == '(' ? Tk::RParen : (c == '[' ? Tk::RBrack : Tk::RBrace); }
Tk closerKind(unsigned c) { return c == ')' ? Tk::RParen : (c == ']' ? Tk::RBrack : Tk::RBrace); }

// Byte classes for passing over plain ASCII code: blanks, line feeds, word characters
// (letters, digits, "_"), the operator characters that are a token whatever follows,
// brackets, and everything else.
enum : std::uint8_t { kOther, kBlank, kLineFeed, kWord, kOperator, kOpen, kClose };

constexpr auto kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  t[' '] = t['\t'] = t['\r'] = kBlank;
  t['\n'] = kLineFeed;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = kWord;
  for (int c = '0'; c <= '9'; ++c) t[c] = kWord;
  t['_'] = kWord;
  for (unsigned char c : GoScanner::kOperatorChars) t[c] = kOperator;
  t['('] = t['['] = t['{'] = kOpen;
  t[')'] = t[']'] = t['}'] = kClose;
  return t;
}();

#if defined(__SSE2__)
// The 64 bytes at `b` as bit masks: `stop` marks every byte the byte-class loop in
// skipBalanced would have to look at more closely (brackets, quotes, "/", anything outside
// plain ASCII code, a digit that starts a number, a "." before a digit), `lineFeeds` the
// line feeds. `afterWord` says whether the byte before `b` is a word character (so a digit
// at `b` continues a word), `digitAfter` whether the byte after the block is a digit.
struct CodeBlock {
  std::uint64_t stop;
  std::uint64_t lineFeeds;
};

inline CodeBlock classifyCode(const unsigned char* b, bool afterWord, bool digitAfter) {
  std::uint64_t plain = 0;
  std::uint64_t word = 0;
  std::uint64_t digit = 0;
  std::uint64_t dot = 0;
  std::uint64_t lineFeeds = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * i));
    // lo <= x < lo + count, by moving the range to the bottom of the signed bytes.
    auto in = [](__m128i x, int lo, int count) {
      __m128i moved = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
      return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + count)));
    };
    auto eq = [&](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i letter = _mm_or_si128(in(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26), eq('_'));
    const __m128i dig = in(v, '0', 10);
    // The operators of the byte classes: "*+,-", ":;<=>", "%&", "!", "^", "|", "~".
    const __m128i ops = _mm_or_si128(_mm_or_si128(_mm_or_si128(in(v, '*', 4), in(v, ':', 5)),
                                                  _mm_or_si128(in(v, '%', 2), eq('!'))),
                                     _mm_or_si128(_mm_or_si128(eq('^'), eq('|')), eq('~')));
    const __m128i blank = _mm_or_si128(_mm_or_si128(eq(' '), eq('\t')), eq('\r'));
    auto bits = [&](__m128i m) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * i);
    };
    plain |= bits(_mm_or_si128(_mm_or_si128(letter, ops), blank));
    word |= bits(_mm_or_si128(letter, dig));
    digit |= bits(dig);
    dot |= bits(eq('.'));
    lineFeeds |= bits(eq('\n'));
  }
  const std::uint64_t numberStart = digit & ~((word << 1) | static_cast<std::uint64_t>(afterWord));
  const std::uint64_t dotBeforeDigit =
      dot & ((digit >> 1) | (static_cast<std::uint64_t>(digitAfter) << 63));
  const std::uint64_t passed = plain | lineFeeds | (digit & ~numberStart) | (dot & ~dotBeforeDigit);
  return {~passed, lineFeeds};
}
#endif

// Ends of the plain tokens that the fast loops of skipBalanced pass over themselves, for the
// token starting at `p` of `s[0, n)`; -1 where the token needs the general path.
//
// A string of printable ASCII without escapes (so with no line feed).
int plainStringEnd(const unsigned char* s, int n, int p) {
  int q = p + 1;
  while (q < n && s[q] >= 0x20 && s[q] < 0x7F && s[q] != '"' && s[q] != '\\') ++q;
  return q < n && s[q] == '"' ? q + 1 : -1;
}

// A decimal number ("0", "42") that nothing after it can make another kind of literal, or
// wrong.
int plainNumberEnd(const unsigned char* s, int n, int p) {
  int q = p + 1;
  if (s[p] != '0') {
    while (q < n && GoScanner::isDecimal(s[q])) ++q;
  }
  if (q < n && (kByteClass[s[q]] == kWord || s[q] == '.' || s[q] >= 0x80)) return -1;
  return q;
}

// A line comment of plain ASCII that cannot be a line directive, up to its line feed or the
// end of the source (`p` is at its "//").
int plainCommentEnd(const unsigned char* s, int n, int p) {
  if (std::string_view(reinterpret_cast<const char*>(s) + p + 2,
                       static_cast<std::size_t>(n - p - 2))
          .starts_with("line ")) {
    return -1;
  }
  int q = p + 2;
  while (q < n && s[q] != '\n' && s[q] != 0 && s[q] < 0x80) ++q;
  return q == n || s[q] == '\n' ? q : -1;
}

}  // namespace

Result<GoToken> GoScanner::skipBalanced(GoTokenKind open) {
  depth_ = 0;
  pushCloser(closerOf(open));
  const auto* s = reinterpret_cast<const unsigned char*>(src_.data());
  const int n = size_;
  while (true) {
    if (err_) return fail(*err_);
    // Plain ASCII code (blanks, line feeds, words, brackets and operators, none of which
    // can be in error) is passed over in local variables; the first character needing
    // more goes to the general path below, with the scanner brought up to it.
    int p = offset_;
    int line = line_;
    int lineStart = lineOffset_;
    while (p < n) {
#if defined(__SSE2__)
      if (p > 0 && n - p > 64) {
        if (skipBlocks(s, n, p, line, lineStart)) {
          GoToken closer = make(closerKind(s[p - 1]), p - 1, line);
          moveTo(p, line, lineStart);
          insertSemi_ = true;
          return closer;
        }
        // A literal or comment passed over may end the source.
        if (p == n) break;
      }
#endif
      unsigned c = s[p];
      std::uint8_t k = kByteClass[c];
      if (k == kBlank) {
        ++p;
      } else if (k == kWord && !isDecimal(static_cast<int>(c))) {
        do {
          ++p;
        } while (p < n && kByteClass[s[p]] == kWord);
        if (p < n && s[p] >= 0x80) break;  // the word goes on in other letters
      } else if (k == kWord) {
        // Other numbers are read by scanNumber, other strings by scanString, other comments
        // by scanComment.
        int q = plainNumberEnd(s, n, p);
        if (q < 0) break;
        p = q;
      } else if (c == '"') {
        int q = plainStringEnd(s, n, p);
        if (q < 0) break;
        p = q;
      } else if (c == '/' && p + 1 < n && s[p + 1] == '/') {
        int q = plainCommentEnd(s, n, p);
        if (q < 0) break;
        p = q;
      } else if (k == kOperator) {
        ++p;
      } else if (k == kLineFeed) {
        ++p;
        ++line;
        lineStart = p;
      } else if (k == kOpen) {
        pushCloser(closerFor(c));
        ++p;
      } else if (k == kClose) {
        Tk kind = closerKind(c);
        if (stack_[depth_ - 1] != kind) break;
        --depth_;
        ++p;
        if (depth_ == 0) {
          GoToken closer = make(kind, p - 1, line);
          moveTo(p, line, lineStart);
          insertSemi_ = true;
          return closer;
        }
      } else if (c == '.' && !(p + 1 < n && isDecimal(s[p + 1]))) {
        ++p;
      } else {
        break;
      }
    }
    if (p != offset_) moveTo(p, line, lineStart);

    while (true) {
      skipWhile(isBlank);
      if (ch_ != '\n') break;
      next();
    }
    if (err_) return fail(*err_);
    int pos = offset_;
    int posLine = line_;
    int c = ch_;
    if (isLetter(c)) {
      skipWhile(isIdentChar);
      continue;
    }
    if (isDecimal(c) || (c == '.' && isDecimal(peek()))) {
      scanNumber();
      continue;
    }
    next();
    switch (c) {
      case kEOF:
        return fail(goSyntaxError(make(Tk::Eof, pos, posLine).line,
                                  "unexpected end of file: unclosed bracket"));
      case '"':
        scanString();
        break;
      case '\'':
        scanRune();
        break;
      case '`':
        scanRawString();
        break;
      case '(':
      case '[':
      case '{':
        pushCloser(closerFor(static_cast<unsigned>(c)));
        break;
      case ')':
      case ']':
      case '}': {
        Tk kind = closerKind(c);
        if (err_) return fail(*err_);
        GoToken closer = make(kind, pos, posLine);
        if (stack_[depth_ - 1] != kind) {
          return fail(goSyntaxError(closer.line, "unbalanced brackets"));
        }
        if (--depth_ == 0) {
          insertSemi_ = true;
          return closer;
        }
        break;
      }
      case '/':
        if (ch_ == '/' || ch_ == '*') scanComment(pos);
        break;
      default:
        if (!isOperatorChar(c) && c != kBOM) {
          error(pos, fmt::format("illegal character U+{:04X}", c));
        }
        break;
    }
  }
}

#if defined(__SSE2__)
// The block loop in front of the byte-class loop of skipBalanced: passes over plain code,
// brackets and the plain literals and comments of that loop 64 bytes at a time while more
// than 64 bytes are left (the byte on either side of a block is looked at), keeping `line`
// and `lineStart` up to date. Returns true when the outermost closer was passed, with `p`
// just after it; otherwise `p` is at a byte the byte-class loop has to read (it also
// reports a mismatched closer), too close to the end for another block, or at the end
// itself after a literal or comment that ends the source.
inline bool GoScanner::skipBlocks(const unsigned char* s, int n, int& p, int& line,
                                  int& lineStart) {
  while (n - p > 64) {
    const int base = p;
    const unsigned before = s[base - 1];
    auto [stop, lineFeeds] = classifyCode(s + base, kByteClass[before] == kWord || before >= 0x80,
                                          isDecimal(s[base + 64]));
    while (true) {
      const int at = stop == 0 ? 64 : std::countr_zero(stop);
      const std::uint64_t passed = at == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << at) - 1;
      if (const std::uint64_t feeds = lineFeeds & passed; feeds != 0) {
        line += std::popcount(feeds);
        lineStart = base + 64 - std::countl_zero(feeds);
        lineFeeds &= ~passed;
      }
      p = base + at;
      if (at == 64) break;
      const unsigned c = s[p];
      const std::uint8_t k = kByteClass[c];
      int end = 0;  // where a literal or comment passed over ends
      if (k == kOpen) {
        pushCloser(closerFor(c));
      } else if (k == kClose) {
        if (stack_[depth_ - 1] != closerKind(c)) return false;
        if (--depth_ == 0) {
          ++p;
          return true;
        }
      } else if (c == '"') {
        end = plainStringEnd(s, n, p);
      } else if (isDecimal(static_cast<int>(c))) {
        end = plainNumberEnd(s, n, p);
      } else if (c == '/' && s[p + 1] == '/') {
        end = plainCommentEnd(s, n, p);
      } else {
        return false;
      }
      if (end < 0) return false;
      if (end == 0) {
        stop &= stop - 1;
      } else if (end - base < 64) {
        // The literal or comment held no line feed: only its stops are dropped.
        stop &= ~((std::uint64_t{1} << (end - base)) - 1);
      } else {
        p = end;
        break;
      }
    }
  }
  return false;
}
#endif

}  // namespace vexactl::platform

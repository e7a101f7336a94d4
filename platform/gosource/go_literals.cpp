// The literals of the Go scanner: numbers of every base with separators, exponents and
// imaginary parts, interpreted and raw strings, and runes, checked as the Go toolchain checks
// them; their escapes are read by `readEscape` (platform/text/text.h).
#include "platform/gosource/go_tokenizer.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <cstdint>
#include <string_view>

namespace vexactl::platform {
namespace {

// The position of the first `_` that does not separate two digits of the number literal
// `x`, or -1.
int invalidSep(std::string_view x) {
  int x1 = ' ';
  int d = '.';
  std::size_t i = 0;
  if (x.size() >= 2 && x[0] == '0') {
    x1 = GoScanner::lower(x[1]);
    if (x1 == 'x' || x1 == 'o' || x1 == 'b') {
      d = '0';
      i = 2;
    }
  }
  for (; i < x.size(); ++i) {
    int p = d;
    d = x[i];
    if (d == '_') {
      if (p != '0') return static_cast<int>(i);
    } else if (GoScanner::isDecimal(d) || (x1 == 'x' && GoScanner::isHex(d))) {
      d = '0';
    } else {
      if (p == '_') return static_cast<int>(i) - 1;
      d = '.';
    }
  }
  if (d == '_') return static_cast<int>(x.size()) - 1;
  return -1;
}

// Ends of the plain tokens that the fast loops of skipBalanced pass over themselves, for the

}  // namespace

// Consumes digits of `base` (and "_"); bit 1 of the result: a digit, bit 2: a "_".
inline int GoScanner::digits(int base, int* invalid) {
  int digsep = 0;
  if (base <= 10) {
    int max = '0' + base;
    while (isDecimal(ch_) || ch_ == '_') {
      int ds = 1;
      if (ch_ == '_') {
        ds = 2;
      } else if (ch_ >= max && *invalid < 0) {
        *invalid = offset_;
      }
      digsep |= ds;
      next();
    }
  } else {
    while (isHex(ch_) || ch_ == '_') {
      digsep |= ch_ == '_' ? 2 : 1;
      next();
    }
  }
  return digsep;
}

void GoScanner::scanNumber() {
  int offs = offset_;
  int base = 10;
  int prefix = 0;
  int digsep = 0;
  int invalid = -1;
  bool isFloat = false;
  bool isImag = false;
  auto litName = [](int p) -> std::string_view {
    switch (p) {
      case 'x':
        return "hexadecimal literal";
      case 'o':
      case '0':
        return "octal literal";
      case 'b':
        return "binary literal";
      default:
        return "decimal literal";
    }
  };
  if (ch_ != '.') {
    if (ch_ == '0') {
      next();
      switch (lower(ch_)) {
        case 'x':
          next();
          base = 16, prefix = 'x';
          break;
        case 'o':
          next();
          base = 8, prefix = 'o';
          break;
        case 'b':
          next();
          base = 2, prefix = 'b';
          break;
        default:
          base = 8, prefix = '0';
          digsep = 1;  // the leading 0
      }
    }
    digsep |= digits(base, &invalid);
    if (ch_ == '.' && (prefix == 'o' || prefix == 'b')) {
      error(offset_, fmt::format("invalid radix point in {}", litName(prefix)));
      return;
    }
  }
  if (ch_ == '.') {
    isFloat = true;
    if (prefix == 'o' || prefix == 'b') {
      error(offset_, fmt::format("invalid radix point in {}", litName(prefix)));
      return;
    }
    next();
    digsep |= digits(base, &invalid);
  }
  if ((digsep & 1) == 0) {
    error(offs, fmt::format("{} has no digits", litName(prefix)));
    return;
  }
  int e = lower(ch_);
  if (e == 'e' || e == 'p') {
    if (e == 'e' && prefix != 0 && prefix != '0') {
      error(offset_, "'e' exponent requires decimal mantissa");
      return;
    }
    if (e == 'p' && prefix != 'x') {
      error(offset_, "'p' exponent requires hexadecimal mantissa");
      return;
    }
    next();
    isFloat = true;
    if (ch_ == '+' || ch_ == '-') next();
    int ignored = -1;
    int ds = digits(10, &ignored);
    digsep |= ds;
    if ((ds & 1) == 0) {
      error(offset_, "exponent has no digits");
      return;
    }
  } else if (prefix == 'x' && isFloat) {
    error(offs, "hexadecimal mantissa requires a 'p' exponent");
    return;
  }
  if (ch_ == 'i') {
    isImag = true;
    next();
  }
  if (!isFloat && !isImag && invalid >= 0) {
    error(invalid, fmt::format("invalid digit in {}", litName(prefix)));
    return;
  }
  if ((digsep & 2) != 0) {
    int i = invalidSep(src_.substr(offs, offset_ - offs));
    if (i >= 0) error(offs + i, "'_' must separate successive digits");
  }
}

// Consumes one escape sequence after its backslash; false after an error.
inline bool GoScanner::scanEscape(char quote) {
  const int offs = offset_;
  const EscapeSequence e = readEscape(src_.substr(static_cast<std::size_t>(offs)), quote);
  // What the escape reader read is ASCII other than NUL and line feeds, so stepping over it
  // a character at a time does what reading it did, up to meeting the character after it.
  for (std::size_t i = 0; i < e.length; ++i) next();
  switch (e.status) {
    case EscapeSequence::Status::Valid:
      return true;
    case EscapeSequence::Status::Unknown:
      error(offs, "unknown escape sequence");
      break;
    case EscapeSequence::Status::Unterminated:
      error(offset_, "escape sequence not terminated");
      break;
    case EscapeSequence::Status::IllegalDigit:
      error(offset_, "illegal character in escape sequence");
      break;
    case EscapeSequence::Status::OutOfRange:
      error(offs, "escape sequence is invalid Unicode code point");
      break;
  }
  return false;
}

void GoScanner::scanString() {
  int offs = offset_ - 1;
  while (true) {
    skipWhile(isPlainStringChar);
    if (ch_ == '\n' || ch_ == kEOF) {
      error(offs, "string literal not terminated");
      return;
    }
    int c = ch_;
    next();
    if (c == '"') return;
    if (c == '\\' && !scanEscape('"')) return;
  }
}

void GoScanner::scanRune() {
  int offs = offset_ - 1;
  int n = 0;
  while (true) {
    if (ch_ == '\n' || ch_ == kEOF) {
      error(offs, "rune literal not terminated");
      return;
    }
    int c = ch_;
    next();
    if (c == '\'') break;
    ++n;
    if (c == '\\' && !scanEscape('\'')) return;
  }
  if (n != 1) error(offs, "illegal rune literal");
}

void GoScanner::scanRawString() {
  int offs = offset_ - 1;
  while (true) {
    if (ch_ == kEOF) {
      error(offs, "raw string literal not terminated");
      return;
    }
    int c = ch_;
    next();
    if (c == '`') return;
  }
}

}  // namespace vexactl::platform

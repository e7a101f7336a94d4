// Text forms shared by messages and files: the double-quoted escaped form, its reader and
// the reader of one escape, UTF-8 decoding and checks, Unicode trimming, shortest float texts,
// duration texts and the query-string escape.
#include "platform/text/text.h"

#include "platform/text/text_printable.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vexactl::platform {
namespace {

constexpr char32_t kRuneError = 0xFFFD;
constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

struct Decoded {
  char32_t rune;
  std::size_t width;
  bool valid;
};

// Decodes the code point at `s[i]`. Anything that is not the shortest encoding of a scalar
// value (stray continuation bytes, overlong forms, surrogates, values past U+10FFFF,
// truncated sequences) is one invalid byte, so callers advance by exactly one byte.
Decoded decodeRune(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  const Decoded bad{kRuneError, 1, false};
  std::size_t need;
  char32_t r;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return bad;
  }
  if (i + need >= s.size()) return bad;  // truncated
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return bad;
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need + 1, true};
}

// Decodes the code point that ends at `s[end - 1]`; invalid input gives one invalid byte.
Decoded decodeLastRune(std::string_view s, std::size_t end) {
  const auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1, true};
  // Step back over at most three continuation bytes to the byte that starts the sequence.
  std::size_t start = end - 1;
  const std::size_t limit = end >= 4 ? end - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const Decoded d = decodeRune(s, start);
  if (!d.valid || start + d.width != end) return {kRuneError, 1, false};
  return d;
}

bool validRune(char32_t r) { return r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF); }

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrint(char32_t r) {
  if (r == ' ') return true;
  const PrintableRange* first = kPrintableRanges;
  const PrintableRange* last = kPrintableRanges + kPrintableRangeCount;
  const PrintableRange* it = std::upper_bound(
      first, last, r, [](char32_t v, const PrintableRange& rg) { return v < rg.lo; });
  return it != first && r <= (it - 1)->hi;
}

// White space in the Unicode sense (the White_Space property).
bool isSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHexLower[(v >> shift) & 0xF]);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The one-letter escapes of control characters: `kEscapeLetters[i]` stands for
// `kEscapedControls[i]`.
constexpr std::string_view kEscapeLetters = "abfnrtv";
constexpr std::string_view kEscapedControls = "\a\b\f\n\r\t\v";

// The letter of the one-letter escape of `r`, or 0 when it has none.
char escapeLetter(char32_t r) {
  const std::size_t k =
      r > 0 && r < ' ' ? kEscapedControls.find(static_cast<char>(r)) : std::string_view::npos;
  return k == std::string_view::npos ? 0 : kEscapeLetters[k];
}

// The shortest decimal digits that read back as `v` (finite, non-zero), with the position
// of the decimal point: value = 0.DIGITS × 10^point.
struct ShortestDigits {
  std::string digits;
  int point = 0;
};

ShortestDigits shortestDigits(double v) {
  std::array<char, 64> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v),
                                 std::chars_format::scientific);
  const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  ShortestDigits out;
  const std::size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  out.point = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  return out;
}

// d.ddde±XX with at least two exponent digits.
std::string formatExponent(bool neg, const ShortestDigits& d) {
  std::string out = neg ? "-" : "";
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  int exp = d.point - 1;
  out.push_back('e');
  out.push_back(exp < 0 ? '-' : '+');
  exp = std::abs(exp);
  if (exp < 10) out.push_back('0');
  out += std::to_string(exp);
  return out;
}

// Plain decimal with exactly the shortest digits.
std::string formatPlain(bool neg, const ShortestDigits& d) {
  std::string out = neg ? "-" : "";
  const int nd = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= nd) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - nd), '0');
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits, static_cast<std::size_t>(d.point));
  }
  return out;
}

// Writes the fraction of `v` / 10^`prec` without trailing zeros (no point when it is zero)
// and returns the integer part.
std::uint64_t formatFraction(std::string& rev, std::uint64_t v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) rev.push_back(static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) rev.push_back('.');
  return v;
}

void formatInt(std::string& rev, std::uint64_t v) {
  do {
    rev.push_back(static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v > 0);
}

}  // namespace

void appendUTF8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decodeRune(s, i);
    if (!d.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    const char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (isPrint(r)) {
      out.append(s.substr(i, d.width));
    } else if (const char e = escapeLetter(r)) {
      out.push_back('\\');
      out.push_back(e);
    } else if (r < ' ' || r == 0x7F) {
      out += "\\x";
      appendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      appendHex(out, r, 4);
    } else {
      out += "\\U";
      appendHex(out, r, 8);
    }
    i += d.width;
  }
  out.push_back('"');
  return out;
}

EscapeSequence readEscape(std::string_view s, char quote) {
  using Status = EscapeSequence::Status;
  if (s.empty()) return {Status::Unterminated, 0, false, 0};
  const char c = s[0];
  if (c == '\\' || c == quote) return {Status::Valid, static_cast<unsigned char>(c), false, 1};
  if (const std::size_t k = kEscapeLetters.find(c); k != std::string_view::npos) {
    return {Status::Valid, static_cast<unsigned char>(kEscapedControls[k]), false, 1};
  }
  // A number of `count` digits of `base` from `s[first]`: octal escapes begin with their
  // first digit, the others after their letter.
  std::size_t first = 1;
  std::size_t count = 0;
  int base = 16;
  switch (c) {
    case 'x':
      count = 2;
      break;
    case 'u':
      count = 4;
      break;
    case 'U':
      count = 8;
      break;
    default:
      if (c < '0' || c > '7') return {Status::Unknown, 0, false, 0};
      first = 0;
      count = 3;
      base = 8;
  }
  std::uint32_t v = 0;
  for (std::size_t i = first; i < first + count; ++i) {
    if (i == s.size()) return {Status::Unterminated, 0, false, i};
    const int d = hexValue(s[i]);
    if (d < 0 || d >= base) return {Status::IllegalDigit, 0, false, i};
    v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
  }
  const bool codePoint = c == 'u' || c == 'U';
  const bool inRange = codePoint ? validRune(v) : v <= 0xFF;
  return {inRange ? Status::Valid : Status::OutOfRange, v, codePoint, first + count};
}

std::optional<std::string> unquote(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  const std::string_view body = s.substr(1, s.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // An escaped closing quote leaves the escape unterminated; \' is unknown here.
    const EscapeSequence e = readEscape(body.substr(i + 1), '"');
    if (e.status != EscapeSequence::Status::Valid) return std::nullopt;
    if (e.codePoint) {
      appendUTF8(out, e.value);
    } else {
      out.push_back(static_cast<char>(e.value));
    }
    i += 1 + e.length;
  }
  return out;
}

std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Decoded d = decodeRune(s, begin);
    if (!d.valid || !isSpace(d.rune)) break;
    begin += d.width;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const Decoded d = decodeLastRune(s, end);
    if (!d.valid || !isSpace(d.rune)) break;
    end -= d.width;
  }
  return s.substr(begin, end - begin);
}

namespace {

// The index of the first byte at or after `i` that is not ASCII (or the end): ASCII needs no
// decoding, and results and reports are mostly ASCII, so whole words of it are passed over.
std::size_t skipASCII(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & kHighBits) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

bool validUTF8(std::string_view s) {
  for (std::size_t i = skipASCII(s, 0); i < s.size(); i = skipASCII(s, i)) {
    const Decoded d = decodeRune(s, i);
    if (!d.valid) return false;
    i += d.width;
  }
  return true;
}

std::string toValidUTF8(std::string_view s) {
  if (validUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decodeRune(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.width));
    } else {
      appendUTF8(out, kRuneError);
    }
    i += d.width;
  }
  return out;
}

std::string formatFloatJSON(double v) {
  if (std::isnan(v) || std::isinf(v)) return "null";
  const bool neg = std::signbit(v);
  if (v == 0) return neg ? "-0" : "0";
  const ShortestDigits d = shortestDigits(v);
  const double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    std::string out = formatExponent(neg, d);
    // JSON numbers read more naturally as 1e-7 than 1e-07; positive exponents keep "+".
    const std::size_t n = out.size();
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
      out.erase(n - 2, 1);
    }
    return out;
  }
  return formatPlain(neg, d);
}

std::string formatFloatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  const bool neg = std::signbit(v);
  if (v == 0) return neg ? "-0" : "0";
  const ShortestDigits d = shortestDigits(v);
  const int exp = d.point - 1;
  if (exp < -4 || exp >= 6) return formatExponent(neg, d);
  return formatPlain(neg, d);
}

std::string formatDuration(std::chrono::nanoseconds dur) {
  const std::int64_t n = dur.count();
  const bool neg = n < 0;
  // Negating in unsigned arithmetic keeps the most negative value representable.
  std::uint64_t u = static_cast<std::uint64_t>(n);
  if (neg) u = ~u + 1;

  std::string rev;  // built from the end, reversed at the close
  constexpr std::uint64_t kMicro = 1000, kMilli = 1000 * kMicro, kSecond = 1000 * kMilli;
  if (u < kSecond) {
    if (u == 0) return "0s";
    int prec;
    if (u < kMicro) {
      rev = "sn";
      prec = 0;
    } else if (u < kMilli) {
      rev = "s\xB5\xC2";  // µ (U+00B5) reversed
      prec = 3;
    } else {
      rev = "sm";
      prec = 6;
    }
    u = formatFraction(rev, u, prec);
    formatInt(rev, u);
  } else {
    rev = "s";
    u = formatFraction(rev, u, 9);
    formatInt(rev, u % 60);
    u /= 60;
    if (u > 0) {
      rev.push_back('m');
      formatInt(rev, u % 60);
      u /= 60;
      if (u > 0) {
        rev.push_back('h');
        formatInt(rev, u);
      }
    }
  }
  if (neg) rev.push_back('-');
  std::reverse(rev.begin(), rev.end());
  return rev;
}

std::string queryEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '.' || b == '~') {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[b >> 4]);
      out.push_back(kHexUpper[b & 0xF]);
    }
  }
  return out;
}

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(s);
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = s.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out.append(to);
  }
  out.append(s, pos);
  return out;
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const std::uint64_t limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (neg) return v == 0 ? 0 : -static_cast<std::int64_t>(v - 1) - 1;
  return static_cast<std::int64_t>(v);
}

}  // namespace vexactl::platform

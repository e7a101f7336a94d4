// Go source reader. The tokenizer follows the language's lexical rules closely enough to
// reject what the Go toolchain rejects at the token level (it stops at the first error);
// the declaration reader checks the top-level shape of the file and bracket balance and
// skips everything inside declarations.
#include "platform/go_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexactl::platform {
namespace {

// Turns Go source text into a GoSourceFile in two passes, or into the first error met.
// parseGoSource lets Scanner split the whole text into tokens, closed by an Eof token, and then
// runs DeclReader over that list. Scanner holds one decoded character at a time and carries state
// between tokens for automatic semicolons and line directives. DeclReader advances through its own
// next, which sets comments aside so that funcDecl can attach them to a function. Tokens are views
// into the source, which must outlive both passes; the result holds copies.
constexpr int kEOF = -1;
constexpr int kBOM = 0xFEFF;
constexpr std::uint64_t kMaxLineCol = (1u << 30) - 1;

enum class Tk {
  Ident,
  Keyword,
  Literal,
  Op,
  LParen,
  RParen,
  LBrack,
  RBrack,
  LBrace,
  RBrace,
  Semicolon,
  Comment,
  Eof
};

// Literals, operators and brackets carry no text, because the declaration reader only looks at
// their kind. An explicit semicolon has the text ";", an inserted one has none.
struct Token {
  Tk kind = Tk::Eof;
  std::string_view text;  // identifiers, keywords and comments: the source slice
  int offset = 0;
  int line = 0;  // //line directives applied
};

// A //line directive: from byte `offset` on, physical line `physLine` reads as `line`.
struct LineInfo {
  int offset;
  int physLine;
  int line;
};

bool isASCIILetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDecimal(int c) { return c >= '0' && c <= '9'; }
bool isHex(int c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Non-ASCII characters are taken as letters: the reader only has to tell well-formed files
// from broken ones, and identifiers never decide which functions are tests.
bool isLetter(int c) { return isASCIILetter(c) || c >= 0x80; }
// Folds letters by setting bit 0x20. Digits, "." and kEOF already have that bit, so they come back
// unchanged and can be passed in unchecked.
int lower(int c) { return c | 0x20; }

bool isKeyword(std::string_view s) {
  static constexpr std::string_view kKeywords[] = {
      "break",  "case",        "chan", "const",   "continue", "default", "defer",
      "else",   "fallthrough", "for",  "func",    "go",       "goto",    "if",
      "import", "interface",   "map",  "package", "range",    "return",  "select",
      "struct", "switch",      "type", "var"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), s) != std::end(kKeywords);
}

// Decodes one UTF-8 sequence at the start of `s`; {-1, 1} for an invalid one.
std::pair<int, int> decodeRune(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  int need;
  int cp;
  int min;
  if (c < 0x80) return {c, 1};
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  // Must come before the loop, which reads `need` bytes past the first.
  if (s.size() < static_cast<std::size_t>(need) + 1) return {-1, 1};
  for (int i = 1; i <= need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // `min` rejects overlong forms: E0 80 80 decodes to 0, below 0x800. Surrogates and values past
  // the Unicode range are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return {-1, 1};
  return {cp, need + 1};
}

// The position of the first `_` that does not separate two digits of the number literal
// `x`, or -1.
int invalidSep(std::string_view x) {
  int x1 = ' ';
  int d = '.';
  std::size_t i = 0;
  if (x.size() >= 2 && x[0] == '0') {
    x1 = lower(x[1]);
    if (x1 == 'x' || x1 == 'o' || x1 == 'b') {
      // The prefix counts as a digit, which makes "0x_1" valid.
      d = '0';
      i = 2;
    }
  }
  for (; i < x.size(); ++i) {
    int p = d;
    d = x[i];
    if (d == '_') {
      if (p != '0') return static_cast<int>(i);
    } else if (isDecimal(d) || (x1 == 'x' && isHex(d))) {
      d = '0';
    } else {
      if (p == '_') return static_cast<int>(i) - 1;
      d = '.';
    }
  }
  // A trailing "_" has no later character to expose it, so it is checked after the loop.
  if (d == '_') return static_cast<int>(x.size()) - 1;
  return -1;
}

// Between calls, ch_ is the character at offset_ and rdOffset_ is where the one after it starts.
// Scan methods record a failure in err_ and simply return, leaving it to scanAll to stop.
class Scanner {
 public:
  explicit Scanner(std::string_view src) : src_(src) {
    next();
    // A byte order mark is skipped only here, as the very first character; next reports one at any
    // later offset.
    if (ch_ == kBOM) next();
  }

  Result<std::vector<Token>> scanAll() {
    std::vector<Token> toks;
    toks.reserve(src_.size() / 4 + 8);
    while (true) {
      Token t = scan();
      // Checked before the token is stored, so a token scanned after an error is never handed on.
      // This also catches an error raised by the constructor.
      if (err_) return fail(*err_);
      toks.push_back(t);
      if (t.kind == Tk::Eof) return toks;
    }
  }

 private:
  // Only the first error is kept. The line is counted in the physical text, without line
  // directives, whereas the errors of DeclReader use the adjusted line of the current token.
  void error(int offset, std::string_view msg) {
    if (err_) return;
    int line = 1 + static_cast<int>(std::count(src_.begin(), src_.begin() + offset, '\n'));
    err_ = errorf("line {}: {}", line, msg);
  }

  void next() {
    if (rdOffset_ < static_cast<int>(src_.size())) {
      offset_ = rdOffset_;
      // The line count rises on moving past a newline, so the newline itself still belongs to the
      // line it ends. ch_ starts as a space, so the first call counts nothing.
      if (ch_ == '\n') {
        lineOffset_ = offset_;
        ++line_;
      }
      int r = static_cast<unsigned char>(src_[rdOffset_]);
      int w = 1;
      if (r == 0) {
        error(offset_, "illegal character NUL");
      } else if (r >= 0x80) {
        auto [cp, width] = decodeRune(src_.substr(rdOffset_));
        r = cp;
        w = width;
        if (cp < 0) {
          error(offset_, "illegal UTF-8 encoding");
          r = 0xFFFD;
        } else if (cp == kBOM && offset_ > 0) {
          error(offset_, "illegal byte order mark");
        }
      }
      rdOffset_ += w;
      ch_ = r;
    } else {
      // Calling this again at the end changes nothing more: offset_ stays at the source size and
      // ch_ stays kEOF.
      offset_ = static_cast<int>(src_.size());
      if (ch_ == '\n') {
        lineOffset_ = offset_;
        ++line_;
      }
      ch_ = kEOF;
    }
  }

  // Returns the raw byte after the current character, undecoded, or 0 at the end. That is enough
  // for its one use, telling ".5" from a lone ".".
  int peek() const {
    return rdOffset_ < static_cast<int>(src_.size()) ? static_cast<unsigned char>(src_[rdOffset_])
                                                     : 0;
  }

  int adjustedLine(int offset, int physLine) const {
    for (auto it = infos_.rbegin(); it != infos_.rend(); ++it) {
      if (it->offset <= offset) return it->line + (physLine - it->physLine);
    }
    return physLine;
  }

  Token make(Tk kind, int offset, int physLine, std::string_view text = {}) const {
    return Token{kind, text, offset, adjustedLine(offset, physLine)};
  }

  Token scan() {
    if (nlPos_ >= 0) {
      Token t = make(Tk::Semicolon, nlPos_, nlLine_);
      nlPos_ = -1;
      return t;
    }
    while (ch_ == ' ' || ch_ == '\t' || (ch_ == '\n' && !insertSemi_) || ch_ == '\r') next();

    int pos = offset_;
    int posLine = line_;
    bool insertSemi = false;
    Token tok;
    if (isLetter(ch_)) {
      while (isLetter(ch_) || isDecimal(ch_)) next();
      std::string_view lit = src_.substr(pos, offset_ - pos);
      bool kw = lit.size() > 1 && isKeyword(lit);
      // Decides whether a newline after this token becomes a semicolon. Identifiers and these four
      // keywords can end a statement; the other keywords cannot.
      insertSemi =
          !kw || lit == "break" || lit == "continue" || lit == "fallthrough" || lit == "return";
      tok = make(kw ? Tk::Keyword : Tk::Ident, pos, posLine, lit);
    } else if (isDecimal(ch_) || (ch_ == '.' && isDecimal(peek()))) {
      insertSemi = true;
      scanNumber();
      tok = make(Tk::Literal, pos, posLine);
    } else {
      int c = ch_;
      next();
      switch (c) {
        case kEOF:
          // Source that ends without a newline still gets its last semicolon. Clearing the flag
          // makes the following call return Eof.
          if (insertSemi_) {
            insertSemi_ = false;
            return make(Tk::Semicolon, pos, posLine);
          }
          return make(Tk::Eof, pos, posLine);
        // Reached only while insertSemi_ is set, since the whitespace loop swallows other
        // newlines.
        case '\n':
          insertSemi_ = false;
          return make(Tk::Semicolon, pos, posLine);
        case '"':
          insertSemi = true;
          scanString();
          tok = make(Tk::Literal, pos, posLine);
          break;
        case '\'':
          insertSemi = true;
          scanRune();
          tok = make(Tk::Literal, pos, posLine);
          break;
        case '`':
          insertSemi = true;
          scanRawString();
          tok = make(Tk::Literal, pos, posLine);
          break;
        case ';':
          tok = make(Tk::Semicolon, pos, posLine, ";");
          break;
        case '(':
          tok = make(Tk::LParen, pos, posLine);
          break;
        case ')':
          insertSemi = true;
          tok = make(Tk::RParen, pos, posLine);
          break;
        case '[':
          tok = make(Tk::LBrack, pos, posLine);
          break;
        case ']':
          insertSemi = true;
          tok = make(Tk::RBrack, pos, posLine);
          break;
        case '{':
          tok = make(Tk::LBrace, pos, posLine);
          break;
        case '}':
          insertSemi = true;
          tok = make(Tk::RBrace, pos, posLine);
          break;
        // Longer operators such as ":=" come out as several Op tokens, which is enough here. Only
        // "++" and "--" are joined, because a newline after them must yield a semicolon and after
        // a single "+" must not.
        case '+':
        case '-':
          if (ch_ == c) {  // ++ and -- end a statement
            next();
            insertSemi = true;
          }
          tok = make(Tk::Op, pos, posLine);
          break;
        case '/':
          if (ch_ == '/' || ch_ == '*') {
            auto [text, nlOffset] = scanComment(pos);
            if (insertSemi_ && nlOffset >= 0) {
              // A /*...*/ comment spanning lines ends the statement at its first newline.
              nlPos_ = nlOffset;
              // The first newline inside the comment ends the line the comment starts on, so both
              // have the same line number.
              nlLine_ = posLine;
              insertSemi_ = false;
            } else {
              // The comment passes the flag through: in "x // note" the newline after the comment
              // still produces the semicolon owed by x.
              insertSemi = insertSemi_;
            }
            tok = make(Tk::Comment, pos, posLine, text);
          } else {
            tok = make(Tk::Op, pos, posLine);
          }
          break;
        case ':':
        case '.':
        case ',':
        case '*':
        case '%':
        case '&':
        case '|':
        case '^':
        case '<':
        case '>':
        case '=':
        case '!':
        case '~':
          tok = make(Tk::Op, pos, posLine);
          break;
        default:
          if (c != kBOM) error(pos, fmt::format("illegal character U+{:04X}", c));
          insertSemi = insertSemi_;
          tok = make(Tk::Op, pos, posLine);
          break;
      }
    }
    insertSemi_ = insertSemi;
    return tok;
  }

  // Scans a comment whose "/" has been consumed; returns its source text and the offset of
  // the first newline inside a /*...*/ comment (-1 when none).
  std::pair<std::string_view, int> scanComment(int offs) {
    int nextOff = -1;
    int nlOffset = -1;
    if (ch_ == '/') {
      next();
      while (ch_ != '\n' && ch_ != kEOF) next();
      nextOff = offset_;
      if (ch_ == '\n') ++nextOff;
    } else {
      next();
      bool closed = false;
      while (ch_ != kEOF) {
        int c = ch_;
        // Only the first newline matters, as that is where a pending statement ends.
        if (c == '\n' && nlOffset < 0) nlOffset = offset_;
        next();
        if (c == '*' && ch_ == '/') {
          next();
          nextOff = offset_;
          closed = true;
          break;
        }
      }
      // nextOff stays -1 in this case, which also keeps the text from being read as a line
      // directive.
      if (!closed) error(offs, "comment not terminated");
    }
    std::string_view lit = src_.substr(offs, offset_ - offs);
    std::string_view directive = lit;
    // A //-comment of a CRLF file ends in "\r", which is no part of a line directive.
    if (lit[1] == '/' && lit.back() == '\r') directive.remove_suffix(1);
    // A //-comment stops in front of its newline, so lineOffset_ still refers to its own line. A
    // block comment may have moved lineOffset_ on, but its directives may stand anywhere in a
    // line.
    bool lineStart = offs == lineOffset_;
    if (nextOff >= 0 && (lit[1] == '*' || lineStart) && directive.substr(2).starts_with("line ")) {
      lineDirective(nextOff, offs, directive);
    }
    return {lit, nlOffset};
  }

  // Parses "line FILE:LINE" or "line FILE:LINE:COL"; without a ":" it is an ordinary comment.
  void lineDirective(int nextOff, int offs, std::string_view text) {
    if (text[1] == '*') text.remove_suffix(2);
    text.remove_prefix(7);
    // Reads the number after the last ":" of `t`. Returns the index just past that colon, or 0
    // when there is none, and whether a usable number follows; `n` is set only on success.
    auto trailingDigits = [](std::string_view t, std::uint64_t* n) -> std::pair<std::size_t, bool> {
      std::size_t colon = t.rfind(':');
      if (colon == std::string_view::npos) return {0, false};
      std::string_view d = t.substr(colon + 1);
      if (d.empty()) return {colon + 1, false};
      std::uint64_t v = 0;
      for (char c : d) {
        if (!isDecimal(c)) return {colon + 1, false};
        // Stops before the next digit could overflow 64 bits.
        if (v > (UINT64_MAX - 9) / 10) return {colon + 1, false};
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      *n = v;
      return {colon + 1, true};
    };
    std::uint64_t n = 0;
    auto [i, ok] = trailingDigits(text, &n);
    if (i == 0) return;
    if (!ok) {
      error(offs, "invalid line number");
      return;
    }
    std::uint64_t line = n;
    std::uint64_t n2 = 0;
    // Looks for a second number in front of the first. "a.go:10:5" gives 5, then 10 from
    // "a.go:10", so 10 is the line and 5 the column. "a.go:10" has no colon left after the first
    // step, so 10 stays the line.
    auto [i2, ok2] = trailingDigits(text.substr(0, i - 1), &n2);
    (void)i2;
    if (ok2) {
      // The column is checked for range but not kept.
      if (n == 0 || n > kMaxLineCol) {
        error(offs, "invalid column number");
        return;
      }
      line = n2;
    }
    if (line == 0 || line > kMaxLineCol) {
      error(offs, "invalid line number");
      return;
    }
    // A directive with no text after it has nothing to renumber. Requiring a larger offset than
    // the last entry keeps infos_ sorted, which adjustedLine relies on.
    if (nextOff < static_cast<int>(src_.size()) &&
        (infos_.empty() || infos_.back().offset < nextOff)) {
      int physLine = 1 + static_cast<int>(std::count(src_.begin(), src_.begin() + nextOff, '\n'));
      infos_.push_back({nextOff, physLine, static_cast<int>(line)});
    }
  }

  // Consumes digits of `base` (and "_"); bit 1 of the result: a digit, bit 2: a "_".
  int digits(int base, int* invalid) {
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

  // Follows the parts of a literal in order: prefix, digits, fraction, exponent, imaginary suffix.
  // Digits and separators are collected in digsep along the way, and the placement of separators
  // is judged at the end on the whole text.
  void scanNumber() {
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
    // "0x" fails here, while a plain "0" passes because its leading zero was counted as a digit.
    if ((digsep & 1) == 0) {
      error(offs, fmt::format("{} has no digits", litName(prefix)));
      return;
    }
    int e = lower(ch_);
    if (e == 'e' || e == 'p') {
      // Concerns forms like "0b1e3". In a hexadecimal literal an "e" has already been consumed as
      // a digit.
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
      // The exponent is decimal even after a hexadecimal mantissa, and no decimal digit is too
      // large for base 10, so `ignored` stays -1.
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
    // Judged only now that the kind is known: the 8 is an error in "08" but allowed in "08.5" and
    // "08i".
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
  bool scanEscape(int quote) {
    int offs = offset_;
    int n = 0;
    int base = 0;
    std::uint32_t max = 0;
    switch (ch_) {
      case 'a':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
      case 'v':
      case '\\':
        next();
        return true;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
        // Nothing is consumed here, unlike for x, u and U, because the first octal digit is part
        // of the value. Three digits are required: \377 gives 255, and \400 gives 256 and is
        // refused below.
        n = 3, base = 8, max = 255;
        break;
      case 'x':
        next();
        n = 2, base = 16, max = 255;
        break;
      case 'u':
        next();
        n = 4, base = 16, max = 0x10FFFF;
        break;
      case 'U':
        next();
        n = 8, base = 16, max = 0x10FFFF;
        break;
      default:
        // Only the quote that encloses the literal may be escaped, so \' is an error inside a
        // string and \" inside a rune.
        if (ch_ == quote) {
          next();
          return true;
        }
        error(offs, ch_ == kEOF ? "escape sequence not terminated" : "unknown escape sequence");
        return false;
    }
    std::uint32_t x = 0;
    for (; n > 0; --n) {
      // 16 marks a character that is no digit and is too large for either base.
      int d = isDecimal(ch_) ? ch_ - '0' : (isHex(ch_) ? lower(ch_) - 'a' + 10 : 16);
      if (d >= base) {
        error(offset_, ch_ == kEOF ? "escape sequence not terminated"
                                   : "illegal character in escape sequence");
        return false;
      }
      // Eight hexadecimal digits, the longest form, exactly fill 32 bits, so this cannot overflow.
      x = x * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
      next();
    }
    if (x > max || (x >= 0xD800 && x < 0xE000)) {
      error(offs, "escape sequence is invalid Unicode code point");
      return false;
    }
    return true;
  }

  void scanString() {
    // The opening quote is one byte and already consumed, so errors are reported at its position.
    int offs = offset_ - 1;
    while (true) {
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

  void scanRune() {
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
      // An escape sequence counts as one, since scanEscape consumes the rest of it. Both an empty
      // literal and 'ab' therefore fail the check after the loop.
      ++n;
      if (c == '\\' && !scanEscape('\'')) return;
    }
    if (n != 1) error(offs, "illegal rune literal");
  }

  void scanRawString() {
    int offs = offset_ - 1;
    while (true) {
      if (ch_ == kEOF) {
        error(offs, "raw string literal not terminated");
        return;
      }
      // Newlines and backslashes are ordinary characters here; going through next keeps the line
      // count right.
      int c = ch_;
      next();
      if (c == '`') return;
    }
  }

  std::string_view src_;
  int ch_ = ' ';
  int offset_ = 0;
  int rdOffset_ = 0;
  // Offset of the first byte of the current line, used to tell whether a //-comment starts in the
  // first column.
  int lineOffset_ = 0;
  int line_ = 1;
  // Whether the last token lets a newline or the end of the source become a semicolon.
  bool insertSemi_ = false;
  // Offset of a semicolon owed after a block comment, or -1 when none is due.
  int nlPos_ = -1;
  int nlLine_ = 0;
  std::vector<LineInfo> infos_;
  std::optional<Error> err_;
};

// A comment's text as the Go toolchain reports it: carriage returns removed, except one
// between "*" and "/" that would otherwise close a block comment early.
std::string commentText(std::string_view lit) {
  bool block = lit[1] == '*';
  if (!block && lit.back() == '\r') lit.remove_suffix(1);
  std::string out;
  out.reserve(lit.size());
  for (std::size_t j = 0; j < lit.size(); ++j) {
    char c = lit[j];
    bool keep = c != '\r' || (block && out.size() > 2 && out.back() == '*' && j + 1 < lit.size() &&
                              lit[j + 1] == '/');
    if (keep) out.push_back(c);
  }
  return out;
}

// Reads the top level of a token list: the package clause, imports, then declarations,
// keeping the comment group directly above each token as its lead comment.
class DeclReader {
 public:
  explicit DeclReader(const std::vector<Token>& toks) : toks_(toks) {}

  Result<GoSourceFile> read() {
    GoSourceFile file;
    next();
    if (!isKeyword("package")) return fail(syntax("expected 'package'"));
    next();
    if (cur().kind != Tk::Ident || cur().text == "_") return fail(syntax("expected package name"));
    file.packageName = std::string(cur().text);
    next();
    TRY(expectSemi());
    // Set by the first declaration that is not an import, after which another import is an error.
    bool importsDone = false;
    while (cur().kind != Tk::Eof) {
      Result<void> r;
      if (isKeyword("import")) {
        if (importsDone) return fail(syntax("imports must appear before other declarations"));
        r = genDecl();
      } else if (isKeyword("const") || isKeyword("var") || isKeyword("type")) {
        importsDone = true;
        r = genDecl();
      } else if (isKeyword("func")) {
        importsDone = true;
        r = funcDecl(&file);
      } else {
        return fail(syntax("expected declaration"));
      }
      if (!r) return fail(r.error());
    }
    return file;
  }

 private:
  // idx_ is one past the current token, so next must run once before this. Reading stops at Eof
  // and never advances beyond it, which keeps the index in range.
  const Token& cur() const { return toks_[idx_ - 1]; }
  bool isKeyword(std::string_view kw) const {
    return cur().kind == Tk::Keyword && cur().text == kw;
  }
  Error syntax(std::string_view msg) const { return errorf("line {}: {}", cur().line, msg); }

  // The next token, as the Go parser advances: comments are consumed in groups, and the
  // last group counts as the lead comment of the next token when it ends on the line just
  // above it. A group that starts on the line of the previous token is that token's line
  // comment and never a lead comment.
  void next() {
    lead_.clear();
    int prevLine = idx_ > 0 ? cur().line : 0;
    ++idx_;
    if (cur().kind != Tk::Comment) return;
    std::vector<std::size_t> group;
    int endline = 0;
    // With a gap of 0 this takes only comments that begin on the previous token's line or where
    // the last of them ended.
    if (cur().line == prevLine) consumeGroup(0, &group, &endline);
    // Forgets the line-comment group: unless another group follows, the test below compares 0 with
    // a line number and fails.
    endline = -1;
    while (cur().kind == Tk::Comment) consumeGroup(1, &group, &endline);
    if (endline + 1 == cur().line) lead_ = std::move(group);
  }

  // Collects comments that start at most `n` lines below the end of the one before, so with 1 a
  // blank line splits groups. The first comment is always taken, which guarantees progress.
  // Clearing `group` leaves the caller with the last group only.
  void consumeGroup(int n, std::vector<std::size_t>* group, int* endline) {
    group->clear();
    *endline = cur().line;
    while (cur().kind == Tk::Comment && cur().line <= *endline + n) {
      const Token& c = cur();
      *endline = c.line;
      if (c.text[1] == '*')
        *endline += static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n'));
      group->push_back(idx_ - 1);
      ++idx_;
    }
  }

  Result<void> expectSemi() {
    if (cur().kind == Tk::Semicolon) {
      // Moving on here also loads the lead comment of the next declaration.
      next();
      return {};
    }
    if (cur().kind == Tk::Eof) return {};
    return fail(syntax("expected ';'"));
  }

  static bool isOpen(Tk k) { return k == Tk::LParen || k == Tk::LBrack || k == Tk::LBrace; }
  static bool isClose(Tk k) { return k == Tk::RParen || k == Tk::RBrack || k == Tk::RBrace; }
  static Tk closerOf(Tk k) {
    return k == Tk::LParen ? Tk::RParen : (k == Tk::LBrack ? Tk::RBrack : Tk::RBrace);
  }

  // Skips from an opening bracket past its matching closer.
  Result<void> skipBalanced() {
    std::vector<Tk> stack;
    do {
      Tk k = cur().kind;
      if (isOpen(k)) {
        stack.push_back(closerOf(k));
      } else if (isClose(k)) {
        if (stack.back() != k) return fail(syntax("unbalanced brackets"));
        stack.pop_back();
      } else if (k == Tk::Eof) {
        return fail(syntax("unexpected end of file: unclosed bracket"));
      }
      next();
    } while (!stack.empty());
    return {};
  }

  // Skips the rest of a declaration up to the ";" that ends it at bracket depth 0.
  Result<void> skipToSemi(bool empty) {
    while (cur().kind != Tk::Semicolon) {
      if (cur().kind == Tk::Eof) return fail(syntax("unexpected end of file"));
      if (isClose(cur().kind)) return fail(syntax("unbalanced brackets"));
      if (isOpen(cur().kind)) {
        if (auto r = skipBalanced(); !r) return r;
      } else {
        next();
      }
      empty = false;
    }
    if (empty) return fail(syntax("empty declaration"));
    return expectSemi();
  }

  Result<void> genDecl() {
    next();
    // A parenthesised group is skipped whole and must be followed directly by its semicolon.
    if (cur().kind == Tk::LParen) {
      if (auto r = skipBalanced(); !r) return r;
      return expectSemi();
    }
    return skipToSemi(true);
  }

  Result<void> funcDecl(GoSourceFile* file) {
    GoFuncDecl fn;
    fn.line = cur().line;
    // Copied before the call to next below, which clears lead_.
    for (std::size_t i : lead_) fn.doc.push_back(commentText(toks_[i].text));
    next();
    // A bracket straight after "func" can only open a receiver, as a plain function has its name
    // there.
    if (cur().kind == Tk::LParen) {
      fn.hasReceiver = true;
      if (auto r = skipBalanced(); !r) return r;
    }
    if (cur().kind != Tk::Ident) return fail(syntax("expected function name"));
    fn.name = std::string(cur().text);
    next();
    if (cur().kind == Tk::LBrack) {  // type parameters
      if (auto r = skipBalanced(); !r) return r;
    }
    if (cur().kind != Tk::LParen) return fail(syntax("expected '('"));
    // Takes parameters, results and body in one go. A declaration without a body ends at its
    // semicolon and is accepted too.
    if (auto r = skipToSemi(false); !r) return r;
    file->funcs.push_back(std::move(fn));
    return {};
  }

  const std::vector<Token>& toks_;
  std::size_t idx_ = 0;
  std::vector<std::size_t> lead_;
};

}  // namespace

// The whole text is tokenized first, so a lexical error near the end is reported ahead of a
// misplaced declaration near the top. `toks` must outlive the reader, which keeps a reference to
// it.
Result<GoSourceFile> parseGoSource(std::string_view src) {
  Scanner scanner(src);
  auto toks = scanner.scanAll();
  if (!toks) return fail(toks.error());
  return DeclReader(*toks).read();
}

}  // namespace vexactl::platform

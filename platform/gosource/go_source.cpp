// Go source reader. The tokenizer follows the language's lexical rules closely enough to
// reject what the Go toolchain rejects at the token level (it stops at the first error);
// the declaration reader checks the top-level shape of the file and bracket balance and
// skips everything inside declarations.
#include "platform/gosource/go_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vexactl::platform {
namespace {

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

Tk closerOf(Tk k) {
  return k == Tk::LParen ? Tk::RParen : (k == Tk::LBrack ? Tk::RBrack : Tk::RBrace);
}

// The closer of the bracket character `c`, and the kind of the closer character `c`.
Tk closerFor(unsigned c) { return c == '(' ? Tk::RParen : (c == '[' ? Tk::RBrack : Tk::RBrace); }
Tk closerKind(unsigned c) { return c == ')' ? Tk::RParen : (c == ']' ? Tk::RBrack : Tk::RBrace); }

Error syntaxError(int line, std::string_view msg) { return errorf("line {}: {}", line, msg); }

// Byte classes for passing over plain ASCII code: blanks, line feeds, word characters
// (letters, digits, "_"), operator characters that are a token whatever follows ("/" and
// "." are not: they may start a comment or a number), brackets, and everything else.
enum : std::uint8_t { kOther, kBlank, kLineFeed, kWord, kOperator, kOpen, kClose };

constexpr auto kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  t[' '] = t['\t'] = t['\r'] = kBlank;
  t['\n'] = kLineFeed;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = kWord;
  for (int c = '0'; c <= '9'; ++c) t[c] = kWord;
  t['_'] = kWord;
  for (unsigned char c : std::string_view("+-:,;*%&|^<>=!~")) t[c] = kOperator;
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

bool isASCIILetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDecimal(int c) { return c >= '0' && c <= '9'; }
bool isHex(int c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Non-ASCII characters are taken as letters: the reader only has to tell well-formed files
// from broken ones, and identifiers never decide which functions are tests.
bool isLetter(int c) { return isASCIILetter(c) || c >= 0x80; }
int lower(int c) { return c | 0x20; }
constexpr auto isIdentChar = [](int c) { return isLetter(c) || isDecimal(c); };
constexpr auto isBlank = [](int c) { return c == ' ' || c == '\t' || c == '\r'; };
constexpr auto isLineCommentChar = [](int c) { return c != '\n' && c != kEOF; };
constexpr auto isPlainBlockCommentChar = [](int c) { return c != '*' && c != '\n' && c != kEOF; };
constexpr auto isPlainStringChar = [](int c) {
  return c != '"' && c != '\\' && c != '\n' && c != kEOF;
};

// What an identifier-shaped word is: an identifier, a keyword, or one of the keywords that
// end a statement (and so insert a semicolon at a line end like an identifier does).
enum class Word { Ident, Keyword, StatementEnd };

Word classifyWord(std::string_view s) {
  // Keywords are 2 to 11 bytes long and begin with a lower-case letter; most identifiers are
  // turned away by those tests before any comparison.
  if (s.size() < 2 || s.size() > 11 || s[0] < 'b' || s[0] > 'v') return Word::Ident;
  auto is = [&](std::string_view kw) { return s == kw; };
  switch (s[0]) {
    case 'b':
      return is("break") ? Word::StatementEnd : Word::Ident;
    case 'c':
      if (is("continue")) return Word::StatementEnd;
      return is("case") || is("chan") || is("const") ? Word::Keyword : Word::Ident;
    case 'd':
      return is("default") || is("defer") ? Word::Keyword : Word::Ident;
    case 'e':
      return is("else") ? Word::Keyword : Word::Ident;
    case 'f':
      if (is("fallthrough")) return Word::StatementEnd;
      return is("for") || is("func") ? Word::Keyword : Word::Ident;
    case 'g':
      return is("go") || is("goto") ? Word::Keyword : Word::Ident;
    case 'i':
      return is("if") || is("import") || is("interface") ? Word::Keyword : Word::Ident;
    case 'm':
      return is("map") ? Word::Keyword : Word::Ident;
    case 'p':
      return is("package") ? Word::Keyword : Word::Ident;
    case 'r':
      if (is("return")) return Word::StatementEnd;
      return is("range") ? Word::Keyword : Word::Ident;
    case 's':
      return is("select") || is("struct") || is("switch") ? Word::Keyword : Word::Ident;
    case 't':
      return is("type") ? Word::Keyword : Word::Ident;
    case 'v':
      return is("var") ? Word::Keyword : Word::Ident;
    default:
      return Word::Ident;
  }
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
  if (s.size() < static_cast<std::size_t>(need) + 1) return {-1, 1};
  for (int i = 1; i <= need; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b(i) & 0x3F);
  }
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
  if (d == '_') return static_cast<int>(x.size()) - 1;
  return -1;
}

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
    while (q < n && isDecimal(s[q])) ++q;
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

class Scanner {
 public:
  explicit Scanner(std::string_view src) : src_(src) {
    next();
    if (ch_ == kBOM) next();
  }

  // The next token. After an error the scanner stops: every further token is Eof.
  Token scan() {
    if (err_) return Token{Tk::Eof, {}, offset_, line_};
    Token t = scanToken();
    if (err_) return Token{Tk::Eof, {}, offset_, line_};
    return t;
  }

  // The first error met, if any.
  const std::optional<Error>& error() const { return err_; }

  // Scans on to the end of the source or the first error.
  void drain() {
    while (scan().kind != Tk::Eof) {
    }
  }

  // Moves from just after the opening bracket `open` past its matching closer and returns
  // the closer, checking every character on the way as scan() would. Inside brackets no
  // token is read by anyone, so none is made and no semicolon inserted; this is where most of
  // a file goes. Fails with a syntax error on a mismatched closer or the end of the source,
  // and with any error once the tokenizer has met one (which then outranks it).
  Result<Token> skipBalanced(Tk open) {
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
            Token closer = make(closerKind(s[p - 1]), p - 1, line);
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
            Token closer = make(kind, p - 1, line);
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
          return fail(syntaxError(make(Tk::Eof, pos, posLine).line,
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
          pushCloser(Tk::RParen);
          break;
        case '[':
          pushCloser(Tk::RBrack);
          break;
        case '{':
          pushCloser(Tk::RBrace);
          break;
        case ')':
        case ']':
        case '}': {
          Tk kind = closerKind(c);
          if (err_) return fail(*err_);
          Token closer = make(kind, pos, posLine);
          if (stack_[depth_ - 1] != kind) {
            return fail(syntaxError(closer.line, "unbalanced brackets"));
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
        case '+':
        case '-':
        case ':':
        case '.':
        case ',':
        case ';':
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
          break;
        default:
          if (c != kBOM) error(pos, fmt::format("illegal character U+{:04X}", c));
          break;
      }
    }
  }

 private:
#if defined(__SSE2__)
  // The block loop in front of the byte-class loop of skipBalanced: passes over plain code,
  // brackets and the plain literals and comments of that loop 64 bytes at a time while more
  // than 64 bytes are left (the byte on either side of a block is looked at), keeping `line`
  // and `lineStart` up to date. Returns true when the outermost closer was passed, with `p`
  // just after it; otherwise `p` is at a byte the byte-class loop has to read (it also
  // reports a mismatched closer), too close to the end for another block, or at the end
  // itself after a literal or comment that ends the source.
  bool skipBlocks(const unsigned char* s, int n, int& p, int& line, int& lineStart) {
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

  void error(int offset, std::string_view msg) {
    if (err_) return;
    int line = 1 + static_cast<int>(std::count(src_.begin(), src_.begin() + offset, '\n'));
    err_ = errorf("line {}: {}", line, msg);
  }

  // Moves past the current character and the characters after it for which `pred` holds, as
  // repeated next() calls would; `pred` never holds for a line feed or the end. Runs of plain
  // ASCII are passed over in a local loop, the rest goes through next().
  template <typename Pred>
  void skipWhile(Pred pred) {
    const auto* s = reinterpret_cast<const unsigned char*>(src_.data());
    while (pred(ch_)) {
      int p = rdOffset_;
      const int n = size_;
      while (p < n) {
        unsigned b = s[p];
        if (b - 1 >= 0x7F || !pred(static_cast<int>(b))) break;
        ++p;
      }
      if (p > rdOffset_) {
        offset_ = p - 1;
        ch_ = s[p - 1];
        rdOffset_ = p;
      }
      next();
    }
  }

  void pushCloser(Tk closer) {
    if (depth_ == stack_.size()) stack_.resize(2 * depth_ + 16);
    stack_[depth_++] = closer;
  }

  // Makes the character at `p` the current one, as next() would on reaching it from the
  // character before (which is no line feed); `line` and `lineStart` are the line number and
  // line start at `p`.
  void moveTo(int p, int line, int lineStart) {
    line_ = line;
    lineOffset_ = lineStart;
    rdOffset_ = p;
    ch_ = ' ';
    next();
  }

  // Moves to the next character. ASCII other than NUL takes the short path; the rest is
  // decoded and checked out of line.
  void next() {
    if (rdOffset_ < size_) {
      offset_ = rdOffset_;
      if (ch_ == '\n') {
        lineOffset_ = offset_;
        ++line_;
      }
      unsigned r = static_cast<unsigned char>(src_[static_cast<std::size_t>(rdOffset_)]);
      if (r - 1 < 0x7F) {
        ++rdOffset_;
        ch_ = static_cast<int>(r);
        return;
      }
      nextDecoded(static_cast<int>(r));
    } else {
      offset_ = size_;
      if (ch_ == '\n') {
        lineOffset_ = offset_;
        ++line_;
      }
      ch_ = kEOF;
    }
  }

  [[gnu::noinline]] void nextDecoded(int r) {
    int w = 1;
    if (r == 0) {
      error(offset_, "illegal character NUL");
    } else {
      auto [cp, width] = decodeRune(src_.substr(static_cast<std::size_t>(rdOffset_)));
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
  }

  int peek() const { return rdOffset_ < size_ ? static_cast<unsigned char>(src_[rdOffset_]) : 0; }

  int adjustedLine(int offset, int physLine) const {
    for (auto it = infos_.rbegin(); it != infos_.rend(); ++it) {
      if (it->offset <= offset) return it->line + (physLine - it->physLine);
    }
    return physLine;
  }

  Token make(Tk kind, int offset, int physLine, std::string_view text = {}) const {
    return Token{kind, text, offset, adjustedLine(offset, physLine)};
  }

  Token scanToken() {
    if (nlPos_ >= 0) {
      Token t = make(Tk::Semicolon, nlPos_, nlLine_);
      nlPos_ = -1;
      return t;
    }
    while (true) {
      skipWhile(isBlank);
      if (ch_ != '\n' || insertSemi_) break;
      next();
    }

    int pos = offset_;
    int posLine = line_;
    bool insertSemi = false;
    Token tok;
    if (isLetter(ch_)) {
      skipWhile(isIdentChar);
      std::string_view lit = src_.substr(pos, offset_ - pos);
      Word w = classifyWord(lit);
      insertSemi = w != Word::Keyword;
      tok = make(w == Word::Ident ? Tk::Ident : Tk::Keyword, pos, posLine, lit);
    } else if (isDecimal(ch_) || (ch_ == '.' && isDecimal(peek()))) {
      insertSemi = true;
      scanNumber();
      tok = make(Tk::Literal, pos, posLine);
    } else {
      int c = ch_;
      next();
      switch (c) {
        case kEOF:
          if (insertSemi_) {
            insertSemi_ = false;
            return make(Tk::Semicolon, pos, posLine);
          }
          return make(Tk::Eof, pos, posLine);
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
              nlLine_ = posLine;
              insertSemi_ = false;
            } else {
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
      skipWhile(isLineCommentChar);
      nextOff = offset_;
      if (ch_ == '\n') ++nextOff;
    } else {
      next();
      bool closed = false;
      while (ch_ != kEOF) {
        skipWhile(isPlainBlockCommentChar);
        if (ch_ == kEOF) break;
        int c = ch_;
        if (c == '\n' && nlOffset < 0) nlOffset = offset_;
        next();
        if (c == '*' && ch_ == '/') {
          next();
          nextOff = offset_;
          closed = true;
          break;
        }
      }
      if (!closed) error(offs, "comment not terminated");
    }
    std::string_view lit = src_.substr(offs, offset_ - offs);
    std::string_view directive = lit;
    // A //-comment of a CRLF file ends in "\r", which is no part of a line directive.
    if (lit[1] == '/' && lit.back() == '\r') directive.remove_suffix(1);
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
    auto trailingDigits = [](std::string_view t, std::uint64_t* n) -> std::pair<std::size_t, bool> {
      std::size_t colon = t.rfind(':');
      if (colon == std::string_view::npos) return {0, false};
      std::string_view d = t.substr(colon + 1);
      if (d.empty()) return {colon + 1, false};
      std::uint64_t v = 0;
      for (char c : d) {
        if (!isDecimal(c)) return {colon + 1, false};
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
    auto [i2, ok2] = trailingDigits(text.substr(0, i - 1), &n2);
    (void)i2;
    if (ok2) {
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
        if (ch_ == quote) {
          next();
          return true;
        }
        error(offs, ch_ == kEOF ? "escape sequence not terminated" : "unknown escape sequence");
        return false;
    }
    std::uint32_t x = 0;
    for (; n > 0; --n) {
      int d = isDecimal(ch_) ? ch_ - '0' : (isHex(ch_) ? lower(ch_) - 'a' + 10 : 16);
      if (d >= base) {
        error(offset_, ch_ == kEOF ? "escape sequence not terminated"
                                   : "illegal character in escape sequence");
        return false;
      }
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
      int c = ch_;
      next();
      if (c == '`') return;
    }
  }

  std::string_view src_;
  int size_ = static_cast<int>(src_.size());
  int ch_ = ' ';
  int offset_ = 0;
  int rdOffset_ = 0;
  int lineOffset_ = 0;
  int line_ = 1;
  bool insertSemi_ = false;
  int nlPos_ = -1;
  int nlLine_ = 0;
  std::vector<LineInfo> infos_;
  std::optional<Error> err_;
  std::vector<Tk> stack_;  // closers expected by skipBalanced, the first `depth_` in use
  std::size_t depth_ = 0;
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

// Reads the top level of the scanner's tokens as they come: the package clause, imports,
// then declarations, keeping the comment group directly above each token as its lead comment.
class DeclReader {
 public:
  explicit DeclReader(Scanner& scanner) : scanner_(scanner) {}

  Result<GoSourceFile> read() {
    GoSourceFile file;
    next();
    if (!isKeyword("package")) return fail(syntax("expected 'package'"));
    next();
    if (cur().kind != Tk::Ident || cur().text == "_") return fail(syntax("expected package name"));
    file.packageName = std::string(cur().text);
    next();
    TRY(expectSemi());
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
  const Token& cur() const { return cur_; }
  void advance() { cur_ = scanner_.scan(); }
  bool isKeyword(std::string_view kw) const {
    return cur().kind == Tk::Keyword && cur().text == kw;
  }
  Error syntax(std::string_view msg) const { return syntaxError(cur().line, msg); }

  // The next token, as the Go parser advances: comments are consumed in groups, and the
  // last group counts as the lead comment of the next token when it ends on the line just
  // above it. A group that starts on the line of the previous token is that token's line
  // comment and never a lead comment.
  void next() {
    lead_.clear();
    int prevLine = started_ ? cur().line : 0;
    started_ = true;
    advance();
    if (cur().kind != Tk::Comment) return;
    int endline = 0;
    if (cur().line == prevLine) consumeGroup(0, &endline);
    endline = -1;
    while (cur().kind == Tk::Comment) consumeGroup(1, &endline);
    if (endline + 1 == cur().line) std::swap(lead_, group_);
  }

  // Consumes one comment group into `group_`.
  void consumeGroup(int n, int* endline) {
    group_.clear();
    *endline = cur().line;
    while (cur().kind == Tk::Comment && cur().line <= *endline + n) {
      const Token& c = cur();
      *endline = c.line;
      if (c.text[1] == '*')
        *endline += static_cast<int>(std::count(c.text.begin(), c.text.end(), '\n'));
      group_.push_back(c.text);
      advance();
    }
  }

  Result<void> expectSemi() {
    if (cur().kind == Tk::Semicolon) {
      next();
      return {};
    }
    if (cur().kind == Tk::Eof) return {};
    return fail(syntax("expected ';'"));
  }

  static bool isOpen(Tk k) { return k == Tk::LParen || k == Tk::LBrack || k == Tk::LBrace; }
  static bool isClose(Tk k) { return k == Tk::RParen || k == Tk::RBrack || k == Tk::RBrace; }

  // Skips from an opening bracket past its matching closer.
  Result<void> skipBalanced() {
    auto closer = scanner_.skipBalanced(cur().kind);
    if (!closer) return fail(closer.error());
    cur_ = *closer;
    next();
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
    if (cur().kind == Tk::LParen) {
      if (auto r = skipBalanced(); !r) return r;
      return expectSemi();
    }
    return skipToSemi(true);
  }

  Result<void> funcDecl(GoSourceFile* file) {
    GoFuncDecl fn;
    fn.line = cur().line;
    for (std::string_view text : lead_) fn.doc.push_back(commentText(text));
    next();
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
    if (auto r = skipToSemi(false); !r) return r;
    file->funcs.push_back(std::move(fn));
    return {};
  }

  Scanner& scanner_;
  Token cur_;
  bool started_ = false;
  std::vector<std::string_view> lead_;   // the current token's lead comment group
  std::vector<std::string_view> group_;  // the group being consumed
};

}  // namespace

Result<GoSourceFile> parseGoSource(std::string_view src) {
  // Tokens are read as the declarations need them. An error of the tokenizer anywhere in the
  // file outranks a syntax error met before it, so a failed read scans on to find one.
  Scanner scanner(src);
  auto file = DeclReader(scanner).read();
  if (!file) scanner.drain();
  if (scanner.error()) return fail(*scanner.error());
  return file;
}

}  // namespace vexactl::platform

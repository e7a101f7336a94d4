// The Go tokenizer, internal to the Go source reader: token kinds, the character classes of
// the language and the scanner, with automatic semicolons, comments kept and //line
// directives applied. Its parts live in go_tokenizer.cpp (tokens and comments),
// go_literals.cpp (numbers, strings and runes) and go_block_skipper.cpp (bracketed code).
#pragma once

#include "platform/base/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vexactl::platform {

enum class GoTokenKind {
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

struct GoToken {
  GoTokenKind kind = GoTokenKind::Eof;
  std::string_view text;  // identifiers, keywords and comments: the source slice
  int offset = 0;
  int line = 0;  // //line directives applied
};

// "line N: `msg`", the one form of the reader's errors.
Error goSyntaxError(int line, std::string_view msg);

// Reads the tokens of one source, which must outlive it. It follows the language's lexical
// rules closely enough to reject what the Go toolchain rejects at the token level, and stops
// at the first error.
class GoScanner {
 public:
  static constexpr int kEOF = -1;
  static constexpr int kBOM = 0xFEFF;

  // Character classes on the current character (a code point, or kEOF). Non-ASCII characters
  // are taken as letters: the reader only has to tell well-formed files from broken ones, and
  // identifiers never decide which functions are tests.
  static constexpr bool isASCIILetter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static constexpr bool isDecimal(int c) { return c >= '0' && c <= '9'; }
  static constexpr bool isHex(int c) {
    return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  static constexpr bool isLetter(int c) { return isASCIILetter(c) || c >= 0x80; }
  static constexpr int lower(int c) { return c | 0x20; }
  // The operator characters that are a token whatever follows ("/" and "." are not: they may
  // start a comment or a number), and those together with ".".
  static constexpr std::string_view kOperatorChars = "+-:,;*%&|^<>=!~";
  static constexpr bool isOperatorChar(int c) {
    return c == '.' || (c > 0 && c < 0x80 &&
                        kOperatorChars.find(static_cast<char>(c)) != std::string_view::npos);
  }
  // Predicates for skipWhile, as objects so that each use gets a loop of its own.
  static constexpr auto isIdentChar = [](int c) { return isLetter(c) || isDecimal(c); };
  static constexpr auto isBlank = [](int c) { return c == ' ' || c == '\t' || c == '\r'; };
  static constexpr auto isLineCommentChar = [](int c) { return c != '\n' && c != kEOF; };
  static constexpr auto isPlainBlockCommentChar = [](int c) {
    return c != '*' && c != '\n' && c != kEOF;
  };
  static constexpr auto isPlainStringChar = [](int c) {
    return c != '"' && c != '\\' && c != '\n' && c != kEOF;
  };

  explicit GoScanner(std::string_view src) : src_(src) {
    next();
    if (ch_ == kBOM) next();
  }

  // The next token. After an error the scanner stops: every further token is Eof.
  GoToken scan() {
    if (err_) return GoToken{GoTokenKind::Eof, {}, offset_, line_};
    GoToken t = scanToken();
    if (err_) return GoToken{GoTokenKind::Eof, {}, offset_, line_};
    return t;
  }

  // The first error met, if any.
  const std::optional<Error>& error() const { return err_; }

  // Scans on to the end of the source or the first error.
  void drain() {
    while (scan().kind != GoTokenKind::Eof) {
    }
  }

  // Moves from just after the opening bracket `open` past its matching closer and returns
  // the closer, checking every character on the way as scan() would. Inside brackets no
  // token is read by anyone, so none is made and no semicolon inserted; this is where most of
  // a file goes. Fails with a syntax error on a mismatched closer or the end of the source,
  // and with any error once the tokenizer has met one (which then outranks it).
  Result<GoToken> skipBalanced(GoTokenKind open);

 private:
  // A //line directive: from byte `offset` on, physical line `physLine` reads as `line`.
  struct LineInfo {
    int offset;
    int physLine;
    int line;
  };

  // The block loop of skipBalanced (SSE2 builds only): passes over 64 bytes at a time of
  // `s[0, n)` from `p`, keeping `line` and `lineStart`. True when the outermost closer was
  // passed, with `p` just after it. Inline, like digits and scanEscape below: each is defined
  // and used in one file only, and belongs inside its caller's loop.
  inline bool skipBlocks(const unsigned char* s, int n, int& p, int& line, int& lineStart);

  // Records the error `msg` at byte `offset` unless one is recorded already.
  void error(int offset, std::string_view msg);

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

  void pushCloser(GoTokenKind closer) {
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

  [[gnu::noinline]] void nextDecoded(int r);

  int peek() const { return rdOffset_ < size_ ? static_cast<unsigned char>(src_[rdOffset_]) : 0; }

  int adjustedLine(int offset, int physLine) const {
    for (auto it = infos_.rbegin(); it != infos_.rend(); ++it) {
      if (it->offset <= offset) return it->line + (physLine - it->physLine);
    }
    return physLine;
  }

  GoToken make(GoTokenKind kind, int offset, int physLine, std::string_view text = {}) const {
    return GoToken{kind, text, offset, adjustedLine(offset, physLine)};
  }

  // The next token, or Eof with the error recorded.
  GoToken scanToken();
  // Scans a comment whose "/" has been consumed; returns its source text and the offset of
  // the first newline inside a /*...*/ comment (-1 when none).
  std::pair<std::string_view, int> scanComment(int offs);
  // Applies the //line or /*line*/ directive `text` starting at `offs`, which takes effect at
  // `nextOff`.
  void lineDirective(int nextOff, int offs, std::string_view text);

  // Literals (go_literals.cpp), each from just after its first character (for a number, at
  // it).
  inline int digits(int base, int* invalid);
  void scanNumber();
  inline bool scanEscape(char quote);
  void scanString();
  void scanRune();
  void scanRawString();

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
  std::vector<GoTokenKind> stack_;  // closers expected by skipBalanced, the first `depth_` in use
  std::size_t depth_ = 0;
};

}  // namespace vexactl::platform

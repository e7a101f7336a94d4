// The tokenizer's own part of the Go scanner: tokens with automatic semicolons, keywords,
// comments and //line directives, and the decoding of characters other than plain ASCII.
// Literals are read in go_literals.cpp, bracketed code is passed over in go_block_skipper.cpp.
#include "platform/gosource/go_tokenizer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vexactl::platform {
namespace {

using Tk = GoTokenKind;

constexpr std::uint64_t kMaxLineCol = (1u << 30) - 1;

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

}  // namespace

Error goSyntaxError(int line, std::string_view msg) { return errorf("line {}: {}", line, msg); }

void GoScanner::error(int offset, std::string_view msg) {
  if (err_) return;
  int line = 1 + static_cast<int>(std::count(src_.begin(), src_.begin() + offset, '\n'));
  err_ = goSyntaxError(line, msg);
}

void GoScanner::nextDecoded(int r) {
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

GoToken GoScanner::scanToken() {
  if (nlPos_ >= 0) {
    GoToken t = make(Tk::Semicolon, nlPos_, nlLine_);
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
  GoToken tok;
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
      default:
        // The other operators are one character each. Anything else is illegal but a byte
        // order mark, which changes nothing.
        if (!isOperatorChar(c)) {
          if (c != kBOM) error(pos, fmt::format("illegal character U+{:04X}", c));
          insertSemi = insertSemi_;
        }
        tok = make(Tk::Op, pos, posLine);
        break;
    }
  }
  insertSemi_ = insertSemi;
  return tok;
}

// Scans a comment whose "/" has been consumed; returns its source text and the offset of
// the first newline inside a /*...*/ comment (-1 when none).
std::pair<std::string_view, int> GoScanner::scanComment(int offs) {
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
void GoScanner::lineDirective(int nextOff, int offs, std::string_view text) {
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

}  // namespace vexactl::platform

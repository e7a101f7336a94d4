// The declaration reader of the Go source reader: the package clause, imports and the
// top-level declarations of a file, from the scanner's tokens, with each function's name,
// receiver, line and documentation comment; bracketed parts go to the block skipper.
#include "platform/gosource/go_source.h"
#include "platform/gosource/go_tokenizer.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexactl::platform {
namespace {

using Tk = GoTokenKind;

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
  explicit DeclReader(GoScanner& scanner) : scanner_(scanner) {}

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
      if (isKeyword("import")) {
        if (importsDone) return fail(syntax("imports must appear before other declarations"));
        TRY(genDecl());
      } else if (isKeyword("const") || isKeyword("var") || isKeyword("type")) {
        importsDone = true;
        TRY(genDecl());
      } else if (isKeyword("func")) {
        importsDone = true;
        TRY(funcDecl(&file));
      } else {
        return fail(syntax("expected declaration"));
      }
    }
    return file;
  }

 private:
  const GoToken& cur() const { return cur_; }
  void advance() { cur_ = scanner_.scan(); }
  bool isKeyword(std::string_view kw) const {
    return cur().kind == Tk::Keyword && cur().text == kw;
  }
  Error syntax(std::string_view msg) const { return goSyntaxError(cur().line, msg); }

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
      const GoToken& c = cur();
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
    TRY_ASSIGN(cur_, scanner_.skipBalanced(cur().kind));
    next();
    return {};
  }

  // Skips the rest of a declaration up to the ";" that ends it at bracket depth 0.
  Result<void> skipToSemi(bool empty) {
    while (cur().kind != Tk::Semicolon) {
      if (cur().kind == Tk::Eof) return fail(syntax("unexpected end of file"));
      if (isClose(cur().kind)) return fail(syntax("unbalanced brackets"));
      if (isOpen(cur().kind)) {
        TRY(skipBalanced());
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
      TRY(skipBalanced());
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
      TRY(skipBalanced());
    }
    if (cur().kind != Tk::Ident) return fail(syntax("expected function name"));
    fn.name = std::string(cur().text);
    next();
    if (cur().kind == Tk::LBrack) {  // type parameters
      TRY(skipBalanced());
    }
    if (cur().kind != Tk::LParen) return fail(syntax("expected '('"));
    TRY(skipToSemi(false));
    file->funcs.push_back(std::move(fn));
    return {};
  }

  GoScanner& scanner_;
  GoToken cur_;
  bool started_ = false;
  std::vector<std::string_view> lead_;   // the current token's lead comment group
  std::vector<std::string_view> group_;  // the group being consumed
};

}  // namespace

Result<GoSourceFile> parseGoSource(std::string_view src) {
  // Tokens are read as the declarations need them. An error of the tokenizer anywhere in the
  // file outranks a syntax error met before it, so a failed read scans on to find one.
  GoScanner scanner(src);
  auto file = DeclReader(scanner).read();
  if (!file) scanner.drain();
  if (scanner.error()) return fail(*scanner.error());
  return file;
}

}  // namespace vexactl::platform

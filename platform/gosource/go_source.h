// Go source reader: a tokenizer with automatic semicolons that keeps comments and applies
// //line directives, and a reader of a file's top-level declarations that rejects files that
// are not well formed. It yields what test recognition needs, not a full syntax tree.
#pragma once

#include "platform/base/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace vexactl::platform {

// One top-level function declaration.
struct GoFuncDecl {
  bool hasReceiver = false;  // a method: `func (r T) Name(...)`
  std::string name;
  // Its documentation comment group: the comments directly above `func`, each with its
  // markers (`//`, `/*` `*/`) and without carriage returns.
  std::vector<std::string> doc;
  int line = 0;  // line of the `func` keyword, //line directives applied
};

// What the reader gives back for a well-formed file.
struct GoSourceFile {
  std::string packageName;
  std::vector<GoFuncDecl> funcs;  // in source order
};

// Reads the Go source `src`. Fails with "line N: reason" (N the physical line) on the first
// syntax error: an illegal character or encoding, an unterminated literal or comment, a bad
// number or escape, an invalid line directive, unbalanced brackets, a missing package
// clause, or a top-level token that starts no declaration.
Result<GoSourceFile> parseGoSource(std::string_view src);

}  // namespace vexactl::platform

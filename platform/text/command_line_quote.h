// Windows command lines: a program there receives one string and splits it into arguments
// itself, by the rules of the C runtime and CommandLineToArgvW. These functions build that
// string so that every argument arrives unchanged; they are plain text work, usable anywhere.
#pragma once

#include "platform/base/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace vexactl::platform {

// `arg` as one argument of a command line: unchanged when it is not empty and holds no space,
// tab, line break or double quote; else in double quotes, with each quote preceded by a
// backslash and the backslashes before a quote or the closing quote doubled.
std::string quoteWindowsArgument(std::string_view arg);

// The arguments of `argv`, each quoted with `quoteWindowsArgument`, joined with spaces.
std::string windowsCommandLine(const std::vector<std::string>& argv);

// The text that follows "/c" when the command interpreter runs the batch file `argv[0]` with
// the arguments after it: the whole wrapped in one pair of quotes, which the interpreter
// removes, and each element quoted as for `quoteWindowsArgument` and also whenever it holds a
// character the interpreter would act on (& | < > ^ ( ) , ; = !). Fails for an element holding
// a double quote, a percent sign or a line break, which no quoting protects from the
// interpreter's own expansion.
Result<std::string> batchCommandLine(const std::vector<std::string>& argv);

}  // namespace vexactl::platform

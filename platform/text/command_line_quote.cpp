// Quoting for Windows command lines. The C runtime's split: outside quotes, white space ends
// an argument; a quote toggles quoting; 2n backslashes before a quote give n backslashes and a
// quote that toggles, 2n+1 give n backslashes and a literal quote; backslashes elsewhere are
// literal. Quoting therefore only has to double the backslashes that end up before a quote.
#include "platform/text/command_line_quote.h"

namespace vexactl::platform {
namespace {

std::string quoteIf(std::string_view arg, bool needed) {
  if (!needed) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote itself escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote they must not escape it.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

bool needsQuotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

std::string quoteWindowsArgument(std::string_view arg) { return quoteIf(arg, needsQuotes(arg)); }

std::string windowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line.push_back(' ');
    line += quoteWindowsArgument(a);
  }
  return line;
}

Result<std::string> batchCommandLine(const std::vector<std::string>& argv) {
  std::string line = "\"";
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // The interpreter expands %NAME% even inside quotes, and a quote of the argument's own
    // would end the quoted stretch that keeps & | < > from being acted on.
    if (a.find_first_of("\"%\r\n") != std::string::npos || a.find('\0') != std::string::npos) {
      return fail(
          errorf("exec: {}: argument {} holds a double quote, percent sign or line break, "
                 "which a batch file cannot be given unchanged",
                 argv[0], i));
    }
    if (i > 0) line.push_back(' ');
    line += quoteIf(a, needsQuotes(a) || a.find_first_of("&|<>^(),;=!") != std::string::npos);
  }
  line.push_back('"');
  return line;
}

}  // namespace vexactl::platform

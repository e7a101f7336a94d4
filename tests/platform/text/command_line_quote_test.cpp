// Windows command-line quoting, checked against a splitter written from the C runtime's
// documented rules, so that every argument is shown to arrive unchanged.
#include "platform/text/command_line_quote.h"

#include <gtest/gtest.h>

namespace vexactl::platform {
namespace {

// The C runtime's split of the arguments after the program name: white space separates
// outside quotes; 2n backslashes before a quote give n and a toggling quote, 2n+1 give n and a
// literal quote; inside quotes, a doubled quote gives one literal quote.
std::vector<std::string> splitLikeTheRuntime(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
        continue;
      }
      arg.append(backslashes, '\\');
      if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
        arg.push_back(line[i++]);
    }
    out.push_back(std::move(arg));
  }
}

TEST(QuoteWindowsArgument, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string arg, want;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"C:\\dir\\file.txt", "C:\\dir\\file.txt"},  // backslashes alone are literal
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},                    // a backslash before a quote is doubled
      {"dir with space\\", "\"dir with space\\\\\""},  // and so is one before the closing quote
      {"tab\there", "\"tab\there\""},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quoteWindowsArgument(c.arg), c.want);
  }
}

TEST(WindowsCommandLine, EveryArgumentSurvivesTheSplit) {
  const std::vector<std::string> args = {
      "-Dname=a value",
      "",
      "\"",
      "\\",
      "\\\\\"",
      "end\\",
      "two  spaces",
      "x\\\\ y\\",
      "\"quoted\"",
      "\xC3\xA9t\xC3\xA9",
      "a\tb",
      "--flag=\"x y\"",
  };
  const std::string line = windowsCommandLine(args);
  EXPECT_EQ(splitLikeTheRuntime(line), args) << line;
}

TEST(BatchCommandLine, QuotesWhatTheInterpreterActsOnAndRefusesWhatItExpands) {
  auto line = batchCommandLine({"C:\\tools\\mvn.cmd", "test", "a&b", "x|y", "c d", "dir\\", "k=v"});
  ASSERT_TRUE(line) << line.error().message();
  EXPECT_EQ(*line, "\"C:\\tools\\mvn.cmd test \"a&b\" \"x|y\" \"c d\" dir\\ \"k=v\"\"");

  for (const std::string bad : {"%PATH%", "say \"hi\"", "two\nlines", "cr\r"}) {
    SCOPED_TRACE(bad);
    auto refused = batchCommandLine({"run.bat", "ok", bad});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "exec: run.bat: argument 2 holds a double quote, percent sign or line break, which a "
              "batch file cannot be given unchanged");
  }
}

}  // namespace
}  // namespace vexactl::platform

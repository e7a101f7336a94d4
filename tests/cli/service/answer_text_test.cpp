// How an answer that is not JSON is described after a reader's prefix: empty, an HTML page
// (with its title), other text, or broken JSON, each with what to check; the reader's error
// stays findable and a token in the answer stays hidden.
#include "cli/service/service_client.h"
#include "platform/formats/json.h"

#include <gtest/gtest.h>

namespace vexactl {
namespace {

// Each body goes through parseJSON first and must fail there, and that error is then handed to
// unreadableAnswer with the same body. The kind of answer is therefore judged from the body, while
// the error is only carried along.
TEST(UnreadableAnswer, SaysWhatTheAnswerWasAndWhatToCheck) {
  const std::string check =
      "check the base URL (the service's root, with or without /api) and any proxy on the way; "
      "vexactl doctor checks both";
  struct Case {
    std::string name, body, want;
  };
  // The first row holds only whitespace and still counts as empty. In the last row the two-byte
  // character and 58 of the 70 x's stay, 60 bytes in front of the ellipsis, and the character is
  // not split.
  const std::vector<Case> cases = {
      {"empty", " \r\n ", "the service's answer was empty where JSON was expected; " + check},
      {"HTML page with a title",
       "\n<!DOCTYPE html><html><head><TITLE> Sign in to corp-proxy </TITLE></head></html>",
       "the answer begins with \"<\" and looks like an HTML page titled \"Sign in to "
       "corp-proxy\", not JSON: a wrong base URL or a proxy's page is the likely cause; " +
           check},
      {"HTML page without a title", "<html><body>Please sign in</body></html>",
       "the answer begins with \"<\" and looks like an HTML page, not JSON: a wrong base URL or "
       "a proxy's page is the likely cause; " +
           check},
      {"plain text, first line only", "Service Unavailable\nretry later",
       "the answer is text, not JSON (it begins \"Service Unavailable\"); " + check},
      {"long text is cut at a character", "\xc3\xa9" + std::string(70, 'x'),
       "the answer is text, not JSON (it begins \"\xc3\xa9" + std::string(58, 'x') + "\u2026\"); " +
           check},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = platform::parseJSON(c.body);
    ASSERT_FALSE(parsed);
    Error e = unreadableAnswer(c.body, parsed.error());
    EXPECT_EQ(e.message(), c.want);
    // The message for these bodies does not quote the parser, so the cause is the one place where
    // its account survives.
    EXPECT_TRUE(e.cause().has_value() && e.cause()->message() == parsed.error().message());
  }
}

TEST(UnreadableAnswer, BrokenJSONKeepsTheReadersAccountAndHidesTheToken) {
  // The closing brace is missing, so the text starts like JSON but does not parse.
  const std::string body = R"({"status": "passed", "token": "secret-token-1")";
  auto parsed = platform::parseJSON(body);
  ASSERT_FALSE(parsed);
  Error e = unreadableAnswer(body, parsed.error(), "secret-token-1");
  // For broken JSON the parser's own message comes first and the excerpt follows it, with the
  // token replaced before quoting.
  EXPECT_EQ(e.message(), parsed.error().message() +
                             " (the answer begins \"{\\\"status\\\": \\\"passed\\\", "
                             "\\\"token\\\": \\\"***\\\"\")");
  // The error is borrowed from the broken JSON above; only the absence of the token is checked
  // here, not the wording.
  auto page = unreadableAnswer("<title>token secret-token-1 expired</title>", parsed.error(),
                               "secret-token-1");
  EXPECT_EQ(page.message().find("secret-token-1"), std::string::npos) << page.message();
}

}  // namespace
}  // namespace vexactl

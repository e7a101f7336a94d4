// URL parsing, path setting and the query encoder.
#include "platform/net/url.h"

#include <gtest/gtest.h>

namespace vexactl::platform {
namespace {

TEST(UrlParse, Parts) {
  struct Case {
    std::string text, scheme, host, port, path, rawPath, query, fragment;
  };
  // The scheme is lowercased but the host keeps its case. A missing port stays empty instead of
  // becoming 80 or 443, while a missing path becomes a slash. Dot segments such as /p/../q/ are
  // not collapsed, user information is kept out of the host, and an IPv6 host keeps its brackets.
  std::vector<Case> cases = {
      {"http://example.com", "http", "example.com", "", "/", "/", "", ""},
      {"HTTPS://Example.COM:8443/a%20b/c?x=1&y=2#frag", "https", "Example.COM", "8443", "/a b/c",
       "/a%20b/c", "x=1&y=2", "frag"},
      {"http://user:pw@h:8080/p/../q/", "http", "h", "8080", "/p/../q/", "/p/../q/", "", ""},
      {"http://[::1]:9000/x", "http", "[::1]", "9000", "/x", "/x", "", ""},
      {"ftp://files.example/pub", "ftp", "files.example", "", "/pub", "/pub", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = Url::parse(c.text);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->scheme(), c.scheme);
    EXPECT_EQ(u->host(), c.host);
    EXPECT_EQ(u->port(), c.port);
    // The path is the decoded form and the raw path the form as written: /a%20b/c reads as "/a
    // b/c" in the first and unchanged in the second.
    EXPECT_EQ(u->path(), c.path);
    EXPECT_EQ(u->rawPath(), c.rawPath);
    EXPECT_EQ(u->rawQuery(), c.query);
    EXPECT_EQ(u->fragment(), c.fragment);
  }
}

TEST(UrlParse, Rejections) {
  struct Case {
    std::string text;
    UrlProblem problem;
    std::string message;
  };
  std::vector<Case> cases = {
      {"example.com", UrlProblem::NoScheme, R"(parse "example.com": missing protocol scheme)"},
      {"10.0.0.1:8080", UrlProblem::NoScheme, R"(parse "10.0.0.1:8080": missing protocol scheme)"},
      {"", UrlProblem::NoScheme, R"(parse "": missing protocol scheme)"},
      {"localhost:8080", UrlProblem::NoHost, R"(parse "localhost:8080": missing host)"},
      {"http://", UrlProblem::NoHost, R"(parse "http://": missing host)"},
      {"http:/x", UrlProblem::NoHost, R"(parse "http:/x": missing host)"},
      {"https:///x", UrlProblem::NoHost, R"(parse "https:///x": missing host)"},
      {"http://user@:80/x", UrlProblem::NoHost, R"(parse "http://user@:80/x": missing host)"},
      {"http://exa mple.com", UrlProblem::Malformed,
       R"(parse "http://exa mple.com": bad hostname)"},
      {"http://h:99999/", UrlProblem::Malformed, ""},
      {"http://h/a\nb", UrlProblem::Malformed, ""},
      {"http://h/%zz", UrlProblem::Malformed,
       R"(parse "http://h/%zz": invalid URL escape in path)"},
      {"https://h%/x", UrlProblem::Malformed,
       R"(parse "https://h%/x": invalid URL escape in host)"},
      {"https://user@h%4:8080", UrlProblem::Malformed,
       R"(parse "https://user@h%4:8080": invalid URL escape in host)"},
      {"thtv://ex%25xo/8", UrlProblem::Malformed,
       R"(parse "thtv://ex%25xo/8": invalid URL escape in host)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = Url::parse(c.text);
    ASSERT_FALSE(u);
    // The kind of problem travels inside the error and is looked up by type. The pointer is null
    // if the error carries none, so it is asserted before it is dereferenced.
    const UrlProblem* p = u.error().find<UrlProblem>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, c.problem);
    if (!c.message.empty()) {
      EXPECT_EQ(u.error().message(), c.message);
    }
  }
}

TEST(UrlBuild, SetPathQueryFragment) {
  auto u = Url::parse("HTTP://user:pw@Host:8080/old?token=abc#top");
  ASSERT_TRUE(u);
  // The setter takes a decoded path and escapes what would end or break it: ? becomes %3F, #
  // becomes %23, a space %20, and ä its two UTF-8 bytes %C3%A4. Slashes stay separators, and of
  // the trailing punctuation only ! is escaped.
  u->setPath("/prefix/a b/ä/x?y#z/$&+,:;=@!");
  // Setting the path leaves the query and fragment alone, so both are cleared here; otherwise the
  // old token and #top would still be in the string.
  u->clearQuery();
  u->clearFragment();
  EXPECT_EQ(u->str(), "http://user:pw@Host:8080/prefix/a%20b/%C3%A4/x%3Fy%23z/$&+,:;=@%21");
  EXPECT_EQ(u->path(), "/prefix/a b/ä/x?y#z/$&+,:;=@!");

  u->setRawQuery("a=1&b=2");
  EXPECT_EQ(u->str(), "http://user:pw@Host:8080/prefix/a%20b/%C3%A4/x%3Fy%23z/$&+,:;=@%21?a=1&b=2");
  // Escapes keep the case they were written in, and a second query replaces the first.
  u->setRawQuery("pipelineId=p%2F1&name=a+b%C3%A4");
  EXPECT_EQ(u->str(),
            "http://user:pw@Host:8080/prefix/a%20b/%C3%A4/x%3Fy%23z/$&+,:;=@%21"
            "?pipelineId=p%2F1&name=a+b%C3%A4");
  // An empty query reads back the same as one that was never set.
  u->setRawQuery("");
  EXPECT_EQ(u->rawQuery(), "");

  // Copies are independent handles.
  Url copy = *u;
  // The copy keeps the user, host and port and changes only its own path, as the check on the
  // first URL's raw path confirms.
  copy.setPath("/other");
  EXPECT_EQ(copy.str(), "http://user:pw@Host:8080/other");
  EXPECT_EQ(u->rawPath(), "/prefix/a%20b/%C3%A4/x%3Fy%23z/$&+,:;=@%21");
}

TEST(UrlHelpers, SchemeOfAndUnescape) {
  // The scheme is returned in lower case, and an empty string stands for none, whether the colon
  // is missing, nothing precedes it, or the name starts with a digit.
  EXPECT_EQ(schemeOf("HTTPS://x"), "https");
  EXPECT_EQ(schemeOf("svn+ssh://x"), "svn+ssh");
  EXPECT_EQ(schemeOf("1http://x"), "");
  EXPECT_EQ(schemeOf(":x"), "");
  EXPECT_EQ(schemeOf("noscheme"), "");

  // Hex digits may be lower case, and the three bytes e2 82 ac join into one euro sign. A plus
  // stays a plus, so this does not undo encodeQuery, which writes a space as +.
  EXPECT_EQ(unescapePercent("a%20b%2Fc%e2%82%ac"), "a b/c€");
  EXPECT_EQ(unescapePercent("plain+text"), "plain+text");
  // An escape needs two hex digits after the percent sign. One cut short at the end of the text or
  // holding another letter fails the whole call.
  for (std::string bad : {"%", "%2", "%g0", "abc%"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(unescapePercent(bad));
  }
}

TEST(EncodeQuery, SortsByKeyAndEscapes) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> values;
    std::string want;
  };
  // Since a space becomes +, a literal plus must become %2B to stay distinct. An empty value keeps
  // its equals sign, and no values at all give an empty string.
  std::vector<Case> cases = {
      {{}, ""},
      {{{"b", "2"}, {"a", "1"}}, "a=1&b=2"},
      // Equal keys keep their order; keys and values are escaped alike.
      {{{"tag", "z"}, {"k y", "a&b=c"}, {"tag", "a"}}, "k+y=a%26b%3Dc&tag=z&tag=a"},
      {{{"token", "s3cr/t+é"}, {"empty", ""}}, "empty=&token=s3cr%2Ft%2B%C3%A9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(encodeQuery(c.values), c.want);
  }
}

}  // namespace
}  // namespace vexactl::platform

// The multipart writer's framing, byte for byte, and the parameter escaping of its headers.
#include "platform/formats/multipart.h"

#include <gtest/gtest.h>

namespace vexactl::platform {
namespace {

TEST(MultipartWriter, FramesPartsInOrder) {
  std::string body;
  StringWriter out(&body);
  MultipartWriter mw(out, "BOUND");
  // With no third argument the part gets application/octet-stream as its type.
  ASSERT_TRUE(mw.createFormFile("file", "report.zip"));
  // Both writes go to the same open part, so they join as PK...more with one CRLF after the pair.
  ASSERT_TRUE(mw.write("PK..."));
  ASSERT_TRUE(mw.write("more"));
  ASSERT_TRUE(mw.writeField("type", "junit"));
  // An empty value still makes a whole part: the blank line that ends its headers, then the CRLF
  // after a body of no bytes.
  ASSERT_TRUE(mw.writeField("title", ""));
  ASSERT_TRUE(mw.close());
  EXPECT_EQ(body,
            "--BOUND\r\n"
            "Content-Disposition: form-data; name=\"file\"; filename=\"report.zip\"\r\n"
            "Content-Type: application/octet-stream\r\n"
            "\r\n"
            "PK...more\r\n"
            "--BOUND\r\n"
            "Content-Disposition: form-data; name=\"type\"\r\n"
            "\r\n"
            "junit\r\n"
            "--BOUND\r\n"
            "Content-Disposition: form-data; name=\"title\"\r\n"
            "\r\n"
            "\r\n"
            "--BOUND--\r\n");
  EXPECT_EQ(mw.formDataContentType(), "multipart/form-data; boundary=BOUND");
  // After close nothing more is accepted, since a field past the --BOUND-- line would lie outside
  // the form.
  EXPECT_FALSE(mw.writeField("late", "x"));
}

TEST(MultipartWriter, RandomBoundariesDiffer) {
  std::string a, b;
  StringWriter wa(&a), wb(&b);
  MultipartWriter ma(wa), mb(wb);
  EXPECT_EQ(ma.boundary().size(), 60u);
  EXPECT_EQ(ma.boundary().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(ma.boundary(), mb.boundary());
}

TEST(MultipartWriter, EscapesQuotedParameters) {
  struct Case {
    std::string in, out;
  };
  // Each quote or backslash gains one backslash: a"b grows from 3 characters to 4, c:\dir\f from 8
  // to 10.
  const std::vector<Case> cases = {
      {"plain.zip", "plain.zip"}, {R"(a"b)", R"(a\"b)"}, {R"(c:\dir\f)", R"(c:\\dir\\f)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escapeQuotes(c.in), c.out);
  }
  std::string body;
  StringWriter out(&body);
  MultipartWriter mw(out, "B");
  ASSERT_TRUE(mw.createFormFile("f", R"(x"y.zip)", "text/plain"));
  // Callers pass the file name raw; createFormFile does the escaping.
  EXPECT_NE(body.find(R"(filename="x\"y.zip")"), std::string::npos);
  EXPECT_NE(body.find("Content-Type: text/plain\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vexactl::platform

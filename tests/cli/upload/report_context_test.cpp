// The CI context inside report archives: which members are read, the 64 KiB bound, members
// that agree or conflict, and archives that cannot be read.
#include "cli/upload/upload.h"
#include "platform/formats/zip.h"

#include <gtest/gtest.h>

namespace vexactl {
namespace {

// Builds small zip archives in memory and checks what reportContextFromArchive makes of them. A
// list of Member values goes through archiveOf, which returns the finished bytes, and those go
// straight to the function under test, so no file is touched. Three outcomes are told apart: a
// context, success holding no context, and an error whose text is checked.
struct Member {
  std::string name;
  std::string content;
  bool dir = false;
};

// The bytes are complete once close() has run, so buf is returned after it. A member with dir set
// is written by name alone and its content is ignored.
std::string archiveOf(const std::vector<Member>& members) {
  std::string buf;
  platform::StringWriter out(&buf);
  platform::ZipWriter zw(&buf, &out);
  for (const auto& m : members) {
    if (m.dir) {
      EXPECT_TRUE(zw.addDirectory({m.name, 0755, 0}));
    } else {
      EXPECT_TRUE(zw.addDeflated({m.name, 0644, 0}, platform::deflateRaw(m.content)));
    }
  }
  EXPECT_TRUE(zw.close());
  return buf;
}

// A properties text of exactly `size` bytes that sets pipelineId=7.
std::string propertiesOfSize(std::size_t size) {
  // The head is 14 bytes, so for 65536 the filler is 65522 bytes; the '#' turns it into a comment
  // line that adds no key. A size below 14 would wrap the unsigned subtraction.
  std::string head = "pipelineId=7\n#";
  return head + std::string(size - head.size(), 'x');
}

TEST(ReportContextFromArchive, ReadsAndReconcilesMembers) {
  const std::string kName = "vexa-reporting.properties";
  const std::string conflict =
      "report contains conflicting CI contexts; upload each pipeline's results separately";
  struct Case {
    std::string label;
    std::vector<Member> members;
    std::optional<reportCIContext> want;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no member", {{"a-result.json", "{}"}}, std::nullopt, ""},
      {"one member at depth",
       {{"a-result.json", "{}"},
        {"deep/dir/" + kName,
         "pipelineId = 9\nbranch: main\nsourceKey=\ncorrelationId=c\\u00e9\nother=x\n"}},
       reportCIContext{{"pipelineId", "9"}, {"branch", "main"}, {"correlationId", "c\xc3\xa9"}},
       ""},
      {"identical members",
       {{kName, "pipelineId=9\nbranch=main\n"}, {"sub/" + kName, "branch=main\r\npipelineId=9"}},
       reportCIContext{{"pipelineId", "9"}, {"branch", "main"}},
       ""},
      {"ciRunId makes them differ",
       {{kName, "pipelineId=9\nbranch=main\n"},
        {"sub/" + kName, "pipelineId=9\nbranch=main\nciRunId=4"}},
       std::nullopt,
       conflict},
      {"member with other keys is ignored",
       {{kName, "pipelineId=9\n"}, {"x/" + kName, "unrelated=1\n"}},
       reportCIContext{{"pipelineId", "9"}},
       ""},
      {"name must match exactly",
       {{"VEXA-REPORTING.properties", "pipelineId=1"}, {kName + ".bak", "pipelineId=2"}},
       std::nullopt,
       ""},
      {"directory entry of that name is not read",
       {{"x/" + kName + "/", "", true}, {"x/" + kName + "/" + kName, "pipelineId=3"}},
       reportCIContext{{"pipelineId", "3"}},
       ""},
      {"exactly 64 KiB",
       {{kName, propertiesOfSize(65536)}},
       reportCIContext{{"pipelineId", "7"}},
       ""},
      {"one byte more",
       {{kName, propertiesOfSize(65537)}},
       std::nullopt,
       "report CI context exceeds 64 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = reportContextFromArchive(archiveOf(c.members));
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    // *r is itself an optional: an archive without a context must succeed with std::nullopt, which
    // is not the same as a failed read.
    EXPECT_EQ(*r, c.want);
  }
}

TEST(ReportContextFromArchive, UnreadableArchivesAndMembers) {
  std::string good = archiveOf({{"vexa-reporting.properties", std::string(5000, 'p')}});
  std::string damaged = good;
  // A zip local header is 30 bytes and the name here 25, so the member's data cannot start before
  // offset 55. XOR with a nonzero value is sure to change the byte.
  damaged[70] = static_cast<char>(damaged[70] ^ 0x5a);  // inside the member's deflate stream

  auto notZip = reportContextFromArchive("not a zip");
  ASSERT_FALSE(notZip);
  EXPECT_EQ(notZip.error().message(), "zip: not a valid zip file");

  // The zip directory at the end of the buffer is untouched, so the failure belongs to reading the
  // member and carries another prefix than "not a zip" does.
  auto bad = reportContextFromArchive(damaged);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("read report CI context: "))
      << bad.error().message();
  ASSERT_TRUE(bad.error().cause().has_value());
}

}  // namespace
}  // namespace vexactl

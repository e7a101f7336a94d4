// Report preparation: archives read back entry by entry, type detection, the payload limit
// while the archive grows, and the paths that must fail (or must not hang) before anything
// could be sent.
#include "cli/upload/upload.h"
#include "tests/cli/upload/upload_test_support.h"
#include "tests/support/child_process.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <random>

namespace vexactl {
namespace {

using testing_upload::entryNames;

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

void setMtime(const std::string& path, std::int64_t sec) {
  struct timeval tv[2] = {{static_cast<time_t>(sec), 0}, {static_cast<time_t>(sec), 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

TEST(PrepareReportArchive, DirectoryEntriesInWalkOrderWithMetadata) {
  ScratchDir dir;
  // Text large enough to take the streamed path (over 8 MiB) but highly compressible.
  std::string big;
  for (int i = 0; big.size() < (9u << 20); ++i)
    big += "<testcase name=\"t" + std::to_string(i) + "\"/>\n";
  struct File {
    std::string rel;
    std::string content;
    unsigned mode;
  };
  const std::vector<File> files = {
      {"z.xml", "<testsuite/>", 0644},
      {"a.txt", "attachment", 0600},
      {"a/b/deep.xml", "<testsuite name=\"deep\"/>", 0755},
      {".hidden", "", 0644},
      {"sub\\name.xml", "backslash in a name", 0644},
      {"big/large.xml", big, 0644},
  };
  for (const auto& f : files) {
    std::string p = dir.write("results/" + f.rel, f.content);
    ASSERT_EQ(::chmod(p.c_str(), f.mode), 0);
    setMtime(p, 1700000000);
  }
  std::filesystem::create_directories(dir.file("results/empty/inner"));
  ASSERT_EQ(::symlink(dir.file("results/z.xml").c_str(), dir.file("results/link.xml").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("results/pipe.xml").c_str(), 0644), 0);

  auto r = prepareReportArchive(dir.file("results"), "junit");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->type, "junit");
  auto zip = platform::ZipReader::open(r->archive);
  ASSERT_TRUE(zip);
  // Byte order within each directory: ".hidden" < "a" < "a.txt" < "big" < "sub\name.xml" < "z.xml";
  // the link, the FIFO and the empty directories leave no entry.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {".hidden", 3},       {"a/b/deep.xml", 2}, {"a.txt", 1},
      {"big/large.xml", 5}, {"sub/name.xml", 4}, {"z.xml", 0}};
  const auto& entries = (*zip)->entries();
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [name, fileIndex] = expected[i];
    const File& f = files[fileIndex];
    SCOPED_TRACE(name);
    EXPECT_EQ(entries[i].name, name);
    EXPECT_EQ(entries[i].method, 8);
    EXPECT_EQ(entries[i].size, f.content.size());
    EXPECT_EQ(entries[i].mode, f.mode);
    EXPECT_EQ(entries[i].mtimeSec, 1700000000);
    auto content = (*zip)->read(i);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_TRUE(*content == f.content);
  }
  EXPECT_LT(entries[3].compressedSize, big.size() / 10);
}

TEST(PrepareReportArchive, ManyFilesKeepWalkOrderAndContent) {
  // Enough small files to fill several batches, with files of a few MiB among them (each
  // prepared on its own) and one incompressible.
  ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 300; ++i) {
    std::string name = fmt::format("r{:03}-result.json", i);
    std::string content;
    if (i == 70) {
      content = randomBytes(3u << 20, 7);
    } else if (i == 71 || i == 200) {
      for (int k = 0; content.size() < (2u << 20); ++k) content += fmt::format("line {}\n", k);
    } else {
      content = fmt::format("{{\"name\":\"t{}\",\"status\":\"passed\"}}", i);
    }
    dir.write("results/" + name, content);
    files.emplace_back(name, std::move(content));
  }

  auto r = prepareReportArchive(dir.file("results"), "auto");
  ASSERT_TRUE(r) << r.error().message();
  auto zip = platform::ZipReader::open(r->archive);
  ASSERT_TRUE(zip);
  const auto& entries = (*zip)->entries();
  ASSERT_EQ(entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    ASSERT_EQ(entries[i].name, files[i].first);
    auto content = (*zip)->read(i);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_TRUE(*content == files[i].second);
  }
}

TEST(ResolveReportType, DetectsFromNames) {
  struct Case {
    std::vector<std::string> names;
    std::string requested;
    std::string type;  // empty: fails
    std::string error;
  };
  const std::string both =
      "report contains both Allure results and XML files; set --type explicitly";
  const std::string neither = "could not detect report type; expected *-result.json or *.xml";
  const std::vector<Case> cases = {
      {{"a-result.json", "b-container.json"}, "auto", "allure", ""},
      {{"x/CASE-RESULT.JSON"}, "auto", "allure", ""},
      {{"TEST-a.xml", "b.XML"}, "auto", "junit", ""},
      {{"a-result.json", "b.XML"}, "auto", "", both},
      {{"a-result.json", "b.XML"}, "junit", "junit", ""},
      {{"a-result.json", "b.XML"}, "allure", "allure", ""},
      {{"x-container.json", "environment.properties"}, "auto", "", neither},
      {{}, "auto", "", neither},
      {{}, "junit", "junit", ""},
      {{"out/", "out/case-result.json"}, "auto", "allure", ""},
      {{"result.json", "xml"}, "auto", "", neither},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.names) + " " + c.requested);
    auto t = resolveReportType(c.names, c.requested);
    if (c.type.empty()) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().message(), c.error);
    } else {
      ASSERT_TRUE(t) << t.error().message();
      EXPECT_EQ(*t, c.type);
    }
  }
}

// A valid archive of exactly `size` bytes: a small archive with zero bytes in front of it,
// which readers skip as they skip a self-extractor's stub.
std::string zipOfSize(std::size_t size) {
  std::string small;
  platform::StringWriter out(&small);
  {
    platform::ZipWriter zw(&small, &out);
    EXPECT_TRUE(zw.addDeflated({"case-result.json", 0644, 0}, platform::deflateRaw("{}")));
    EXPECT_TRUE(zw.close());
  }
  return std::string(size - small.size(), '\0') + small;
}

TEST(PrepareReportArchive, PathsAndTypes) {
  ScratchDir dir;
  dir.write("single/report.xml", "<testsuite/>");
  dir.write("mixed/a-result.json", "{}");
  dir.write("mixed/b.XML", "<x/>");
  dir.write("only-other/x-container.json", "{}");
  std::filesystem::create_directories(dir.file("empty"));
  dir.write("results.zip/inner.xml", "<x/>");  // a directory that only looks like an archive
  std::string givenZip = zipOfSize(2000);
  dir.write("given/RESULTS.ZIP", givenZip);
  dir.write("given/broken.zip", "PK not really");
  ASSERT_EQ(::symlink(dir.file("single/report.xml").c_str(), dir.file("linked.xml").c_str()), 0);

  struct Case {
    std::string path;
    std::string type;
    std::string wantType;  // empty: fails with `error`
    std::string error;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"single/report.xml", " JUnit ", "junit", "", {"report.xml"}},
      {"single/report.xml", "", "junit", "", {"report.xml"}},
      {"linked.xml", "auto", "junit", "", {"linked.xml"}},
      {"results.zip", "auto", "junit", "", {"inner.xml"}},
      {"given/RESULTS.ZIP", "auto", "allure", "", {"case-result.json"}},
      {"mixed",
       "auto",
       "",
       "report contains both Allure results and XML files; set --type explicitly",
       {}},
      {"mixed", "JUNIT", "junit", "", {"a-result.json", "b.XML"}},
      {"only-other",
       "auto",
       "",
       "could not detect report type; expected *-result.json or *.xml",
       {}},
      {"empty", "auto", "", "could not detect report type; expected *-result.json or *.xml", {}},
      {"empty", "allure", "allure", "", {}},
      {"given/broken.zip", "auto", "", "invalid zip archive: zip: not a valid zip file", {}},
      {"missing", "auto", "", "stat " + dir.file("missing") + ": no such file or directory", {}},
      // The type is checked before the path is looked at.
      {"missing", "zip", "", "type must be auto, allure, or junit", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " as " + c.type);
    auto r = prepareReportArchive(dir.file(c.path), c.type);
    if (c.wantType.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->type, c.wantType);
    EXPECT_EQ(entryNames(r->archive), c.names);
    if (c.path == "given/RESULTS.ZIP") {
      EXPECT_TRUE(r->archive == givenZip);
    }
  }
}

TEST(MaximumBytesWriter, PassesUpToTheLimit) {
  struct Case {
    std::int64_t written;
    std::string data;
    std::size_t passed;
    bool tooLarge;
  };
  const std::vector<Case> cases = {
      {0, "abc", 3, false}, {7, "abc", 3, false},  // exactly up to the limit
      {8, "abc", 2, true},  {10, "abc", 0, true}, {10, "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    std::string buf;
    platform::StringWriter sink(&buf);
    maximumBytesWriter w(&sink, c.written, 10);
    platform::WriteResult r = w.Write(c.data);
    EXPECT_EQ(r.n, c.passed);
    EXPECT_EQ(buf, c.data.substr(0, c.passed));
    EXPECT_EQ(w.written(), c.written + static_cast<std::int64_t>(c.passed));
    EXPECT_EQ(r.err.has_value(), c.tooLarge);
    if (r.err) {
      EXPECT_TRUE(r.err->is(errUploadPayloadTooLarge()));
    }
  }
}

TEST(PrepareReportArchive, EnforcesThePayloadLimit) {
  ScratchDir dir;
  const auto limit = static_cast<std::size_t>(uploadPayloadLimit);
  dir.write("exact.zip", zipOfSize(limit));
  dir.write("over.zip", zipOfSize(limit + 1));
  // Random content does not compress: a directory of 50.1 MB cannot fit, and the archive
  // must stop growing at the limit instead of being measured afterwards.
  for (int i = 0; i < 6; ++i) {
    dir.write("over/" + std::to_string(i) + ".bin", randomBytes(8000000, i));
  }
  dir.write("over/case-result.json", "{}");
  dir.write("over/tail.bin", randomBytes(2100000, 99));

  struct Case {
    std::string path;
    bool ok;
  };
  for (const auto& c :
       std::vector<Case>{{"exact.zip", true}, {"over.zip", false}, {"over", false}}) {
    SCOPED_TRACE(c.path);
    auto r = prepareReportArchive(dir.file(c.path), "auto");
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_LE(r->archive.size(), limit);
      EXPECT_EQ(r->type, "allure");
    } else {
      ASSERT_FALSE(r);
      // The sentinel itself, not a copy or a wrapping of it.
      EXPECT_TRUE(r.error().is(errUploadPayloadTooLarge()));
      EXPECT_EQ(r.error().message(), "upload payload exceeds the 50 MB limit");
    }
  }
}

// Files are archived while the walk goes on; a walk error in the middle still ends the archive
// with that error.
TEST(PrepareReportArchive, WalkErrorsInTheMiddleFailInWalkOrder) {
  ScratchDir dir;
  for (int i = 0; i < 200; ++i) dir.write(fmt::format("r/a{:03}-result.json", i), "{}");
  dir.write("r/z-result.json", "{}");
  // A chain of directories deeper than a path may be long: the walk fails on its first entry
  // past the limit, after the "a" files and before "z".
  const std::string element(200, 'm');
  int fd = ::open(dir.file("r").c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<int> fds = {fd};
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(::mkdirat(fds.back(), element.c_str(), 0755), 0);
    fds.push_back(::openat(fds.back(), element.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(fds.back(), 0);
  }
  auto r = prepareReportArchive(dir.file("r"), "auto");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("lstat " + dir.file("r/" + element)))
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with(": file name too long")) << r.error().message();

  for (std::size_t i = fds.size() - 1; i-- > 0;) {
    ::close(fds[i + 1]);
    ::unlinkat(fds[i], element.c_str(), AT_REMOVEDIR);
  }
  ::close(fds[0]);
}

}  // namespace
}  // namespace vexactl

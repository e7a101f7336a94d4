// In-memory ZIP writing and reading: archives read back entry by entry, checked by the system
// unzip as well, growth stopped by the appender, damaged archives refused, and compression on
// threads that end straight after.
#include "platform/formats/zip.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace vexactl::platform {
namespace {

// Appends to a string but refuses to let it grow past `max` bytes, keeping what fits.
class CappedWriter : public Writer {
 public:
  CappedWriter(std::string* buf, std::size_t max) : buf_(buf), max_(max) {}
  WriteResult Write(std::string_view p) override {
    std::size_t room = max_ - buf_->size();
    std::size_t n = std::min(room, p.size());
    buf_->append(p.substr(0, n));
    if (n < p.size()) return {n, Error("full")};
    return {n, std::nullopt};
  }

 private:
  std::string* buf_;
  std::size_t max_;
};

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xff);
  return s;
}

// Runs the system unzip's integrity test on `archive`; true when it reports no error.
bool systemUnzipAccepts(const std::string& archive) {
  auto path =
      std::filesystem::temp_directory_path() / ("zip_test_" + std::to_string(::getpid()) + ".zip");
  std::ofstream(path, std::ios::binary) << archive;
  int rc = std::system(("unzip -tqq " + path.string() + " >/dev/null 2>&1").c_str());
  std::filesystem::remove(path);
  return rc == 0;
}

TEST(ZipWriter, EntriesReadBackInOrderWithMetadata) {
  struct Case {
    std::string name;
    std::string content;
    unsigned mode;
    std::int64_t mtime;
    bool streamed;  // compressed while written instead of ahead of time
  };
  const std::vector<Case> cases = {
      {"b-result.json", R"({"status":"passed"})", 0644, 1700000000, false},
      {"a/report.xml", std::string(100000, 'x'), 0600, 1600000000, false},
      {"empty.txt", "", 0444, 1500000000, false},
      {"bin/random.dat", randomBytes(300000, 7), 0755, 1650000000, true},
      {"caf\xc3\xa9.txt", "accented name", 0644, 1700000001, true},
  };
  std::string buf;
  StringWriter out(&buf);
  {
    ZipWriter zw(&buf, &out);
    for (const auto& c : cases) {
      ZipEntryInfo info{c.name, c.mode, c.mtime};
      if (c.streamed) {
        ASSERT_TRUE(zw.beginEntry(info));
        // Uneven pieces, so buffering inside the writer is crossed.
        for (std::size_t i = 0; i < c.content.size(); i += 70001) {
          ASSERT_TRUE(zw.write(std::string_view(c.content).substr(i, 70001)));
        }
        ASSERT_TRUE(zw.endEntry());
      } else {
        ASSERT_TRUE(zw.addDeflated(info, deflateRaw(c.content)));
      }
    }
    ASSERT_TRUE(zw.addDirectory({"dir", 0755, 1700000000}));
    ASSERT_TRUE(zw.close());
  }
  EXPECT_TRUE(systemUnzipAccepts(buf));

  auto r = ZipReader::open(buf);
  ASSERT_TRUE(r) << r.error().message();
  const auto& entries = (*r)->entries();
  ASSERT_EQ(entries.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto& e = entries[i];
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.method, 8);
    EXPECT_EQ(e.size, c.content.size());
    EXPECT_EQ(e.mode, c.mode);
    EXPECT_EQ(e.mtimeSec, c.mtime);
    EXPECT_FALSE(e.isDir);
    auto content = (*r)->read(i);
    ASSERT_TRUE(content) << content.error().message();
    EXPECT_EQ(*content, c.content);
  }
  EXPECT_EQ(entries.back().name, "dir/");
  EXPECT_TRUE(entries.back().isDir);
  EXPECT_EQ(entries.back().method, 0);
  // Random data does not shrink, text does.
  EXPECT_LT(entries[1].compressedSize, 1000u);
  EXPECT_GE(entries[3].compressedSize, 300000u);
}

TEST(ZipWriter, EmptyArchiveIsValid) {
  std::string buf;
  StringWriter out(&buf);
  ZipWriter zw(&buf, &out);
  ASSERT_TRUE(zw.close());
  EXPECT_EQ(buf.size(), 22u);  // the end-of-central-directory record alone
  auto r = ZipReader::open(buf);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE((*r)->entries().empty());
}

TEST(ZipWriter, GrowthStopsAtTheAppendersLimit) {
  // Where the limit falls: inside the first entry's data, inside a later entry, and in the
  // central directory written by close.
  const std::string a = randomBytes(5000, 1), b = randomBytes(5000, 2);
  std::string full;
  {
    StringWriter out(&full);
    ZipWriter zw(&full, &out);
    ASSERT_TRUE(zw.addDeflated({"a", 0644, 0}, deflateRaw(a)));
    ASSERT_TRUE(zw.addDeflated({"b", 0644, 0}, deflateRaw(b)));
    ASSERT_TRUE(zw.close());
  }
  struct Case {
    std::size_t limit;
    const char* failsAt;
  };
  const std::vector<Case> cases = {
      {1000, "add a"}, {8000, "add b"}, {full.size() - 1, "close"}, {full.size(), ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::string buf;
    CappedWriter capped(&buf, c.limit);
    ZipWriter zw(&buf, &capped);
    std::string failedAt;
    auto ra = zw.addDeflated({"a", 0644, 0}, deflateRaw(a));
    if (!ra) {
      failedAt = "add a";
      EXPECT_EQ(ra.error().message(), "full");
    }
    if (failedAt.empty()) {
      auto rb = zw.addDeflated({"b", 0644, 0}, deflateRaw(b));
      if (!rb) {
        failedAt = "add b";
        EXPECT_EQ(rb.error().message(), "full");
      }
    }
    if (failedAt.empty()) {
      auto rc = zw.close();
      if (!rc) {
        failedAt = "close";
        EXPECT_EQ(rc.error().message(), "full");
      }
    }
    EXPECT_EQ(failedAt, c.failsAt);
    EXPECT_LE(buf.size(), c.limit);
  }
}

TEST(ZipReader, ReadsArchivesOfTheSystemZipInCentralDirectoryOrder) {
  auto dir =
      std::filesystem::temp_directory_path() / ("zip_test_dir_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "out");
  std::ofstream(dir / "out" / "case-result.json") << R"({"status":"passed"})";
  std::ofstream(dir / "z.xml") << "<testsuite/>";
  std::string zipPath = (dir / "a.zip").string();
  // Listed order on the command line decides the central-directory order: z.xml first.
  std::string cmd = "cd " + dir.string() + " && zip -q a.zip z.xml out/ out/case-result.json";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string data(std::filesystem::file_size(zipPath), '\0');
  std::ifstream(zipPath, std::ios::binary).read(data.data(), static_cast<long>(data.size()));
  std::filesystem::remove_all(dir);

  auto r = ZipReader::open(data);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> names;
  for (const auto& e : (*r)->entries()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z.xml", "out/", "out/case-result.json"}));
  EXPECT_TRUE((*r)->entries()[1].isDir);
  auto content = (*r)->read(2);
  ASSERT_TRUE(content);
  EXPECT_EQ(*content, R"({"status":"passed"})");
  // A bounded read stops early.
  auto part = (*r)->read(2, 5);
  ASSERT_TRUE(part);
  EXPECT_EQ(*part, R"({"sta)");
}

TEST(ZipReader, RefusesDamagedArchives) {
  std::string good;
  {
    StringWriter out(&good);
    ZipWriter zw(&good, &out);
    ASSERT_TRUE(zw.addDeflated({"x.xml", 0644, 0}, deflateRaw(std::string(4000, 'q'))));
    ASSERT_TRUE(zw.close());
  }
  std::string flippedData = good;
  // The data starts after the 30-byte header, the 5-byte name and the 9-byte timestamp.
  flippedData[46] = static_cast<char>(flippedData[46] ^ 0x55);
  std::string badCRC = good;
  // The CRC in the central directory (offset 16 of its header) no longer matches.
  std::size_t cd = badCRC.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(cd, std::string::npos);
  badCRC[cd + 16] = static_cast<char>(badCRC[cd + 16] ^ 0xff);
  // Both headers record one byte more than the data holds, so the stream ends early.
  std::string longerSize = good;
  longerSize[22] = static_cast<char>(longerSize[22] + 1);
  longerSize[cd + 24] = static_cast<char>(longerSize[cd + 24] + 1);

  struct Case {
    const char* name;
    std::string data;
    const char* openError;  // nullptr: opens, reading fails
  };
  const std::vector<Case> cases = {
      {"empty", "", "zip: not a valid zip file"},
      {"text", "not a zip at all", "zip: not a valid zip file"},
      {"truncated", good.substr(0, good.size() - 10), "zip: not a valid zip file"},
      {"head only", good.substr(0, 100), "zip: not a valid zip file"},
      {"corrupt data", flippedData, nullptr},
      {"wrong checksum", badCRC, nullptr},
      {"recorded size beyond the data", longerSize, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ZipReader::open(c.data);
    if (c.openError != nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.openError);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    auto content = (*r)->read(0);
    EXPECT_FALSE(content);
  }
}

// The archiver's workers compress and then end. Ending a thread must leave the compressors it
// used intact: each round's output still inflates to its input, and no thread exit crashes.
TEST(DeflateRaw, CompressesOnThreadsThatEnd) {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> inputs, outputs(4);
    for (unsigned i = 0; i < outputs.size(); ++i) {
      inputs.push_back(std::string(20000 + i, 'a' + static_cast<char>(i)) +
                       randomBytes(3000, i + round * 10u));
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      threads.emplace_back([&, i] { outputs[i] = deflateRaw(inputs[i]).data; });
    }
    for (auto& t : threads) t.join();
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      std::string back(inputs[i].size(), '\0');
      std::size_t n = 0;
      EXPECT_EQ(libdeflate_deflate_decompress(d, outputs[i].data(), outputs[i].size(), back.data(),
                                              back.size(), &n),
                LIBDEFLATE_SUCCESS);
      EXPECT_EQ(back.substr(0, n), inputs[i]);
    }
    libdeflate_free_decompressor(d);
  }
}

}  // namespace
}  // namespace vexactl::platform

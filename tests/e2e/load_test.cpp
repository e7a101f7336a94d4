// Large inputs end to end, measuring the program's peak resident memory against the payload:
// `watch` with twenty thousand results, `watch` with results whose attachments come near the
// budget of one result, and `upload` of a report near the upload limit. Nothing may be lost.
// These are the heavy tests of the suite (their names start with "Load"), for runs that skip
// them such as sanitizer builds.
#include "platform/formats/zip.h"
#include "tests/support/child_process.h"
#include "tests/support/local_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vexactl {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

constexpr const char* kTimeProgram = "/usr/bin/time";

// The program run under time(1), which reports its peak resident set in KiB as the last line
// of standard error; that line is taken off `err` and returned in `peakKiB`.
struct Measured {
  ProcResult result;
  long peakKiB = -1;
};

Measured runMeasured(const std::vector<std::string>& args, const Env& env, const std::string& cwd,
                     const std::string& home) {
  std::vector<std::string> argv = {kTimeProgram, "-f", "peak-rss-kib=%M", VEXACTL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  Measured m;
  m.result =
      runProcess(argv, cleanEnvironment(home, env), std::nullopt, cwd, std::chrono::seconds(280));
  std::string& err = m.result.err;
  auto at = err.rfind("peak-rss-kib=");
  if (at != std::string::npos) {
    m.peakKiB = std::stol(err.substr(at + 13));
    err.erase(at);
  }
  return m;
}

// Writes `size` bytes that do not compress to `path`.
void writeNoise(const std::string& path, std::size_t size, std::uint64_t seed) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 rng(seed);
  std::string chunk(1 << 20, '\0');
  while (size > 0) {
    for (std::size_t i = 0; i + 8 <= chunk.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(chunk.data() + i, &v, 8);
    }
    std::size_t n = std::min(size, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    size -= n;
  }
}

void report(const std::string& what, long peakKiB, double payloadBytes) {
  std::cout << "[ memory ] " << what << ": peak " << peakKiB / 1024 << " MiB for "
            << payloadBytes / (1024 * 1024) << " MiB of payload, ratio "
            << (peakKiB * 1024.0) / payloadBytes << "\n";
}

class LoadE2E : public LocalServiceTest {
 protected:
  void SetUp() override {
    if (::access(kTimeProgram, X_OK) != 0) GTEST_SKIP() << "time(1) is not installed";
  }
  Env env() { return service.spaceEnv(); }
  std::map<std::string, int> deliveries(const std::string& run) {
    std::map<std::string, int> n;
    std::lock_guard lock(service->mutex());
    for (const auto& r : service->state("streaming")["runs"][run]["results"]) {
      ++n[r["uuid"].get<std::string>()];
    }
    return n;
  }
  ScratchDir project;
};

TEST_F(LoadE2E, WatchTwentyThousandResults) {
  constexpr int kResults = 20000;
  std::size_t payload = 0;
  for (int i = 0; i < kResults; ++i) {
    std::string body = R"({"uuid":"u)" + std::to_string(i) + R"(","name":"test )" +
                       std::to_string(i) + R"(","status":"passed"})";
    payload += body.size();
    project.write("allure-results/r" + std::to_string(i) + "-result.json", body);
  }
  // The suite has already written its results; the final collection takes them all.
  Measured m = runMeasured({"watch", "--no-clean", "--fixture-wait", "0", "--", "true"}, env(),
                           project.path(), project.path());
  EXPECT_EQ(m.result.status, 0) << m.result.err;
  EXPECT_EQ(m.result.err, "");
  EXPECT_TRUE(m.result.out.ends_with("vexactl: streamed " + std::to_string(kResults) +
                                     " Allure result(s) to run 2001\n"));
  auto got = deliveries("2001");
  EXPECT_EQ(got.size(), static_cast<std::size_t>(kResults));
  for (const auto& [uuid, n] : got) ASSERT_EQ(n, 1) << uuid;
  ASSERT_GT(m.peakKiB, 0);
  report("watch, 20000 results", m.peakKiB, static_cast<double>(payload));
  // The streamer keeps a small record per file, never the files themselves.
  EXPECT_LT(m.peakKiB, 200 * 1024);
}

TEST_F(LoadE2E, WatchAttachmentsNearTheBudget) {
  // Two results of 99 MiB of attachments each; the second also names one that does not fit.
  // The files are sparse: their bytes do not matter to a multipart form, only their number.
  constexpr std::size_t kMiB = 1024 * 1024;
  for (const auto& [name, size] :
       std::vector<std::pair<std::string, std::size_t>>{{"a1.bin", 60 * kMiB},
                                                        {"a2.bin", 39 * kMiB},
                                                        {"b1.bin", 99 * kMiB},
                                                        {"b2.bin", 2 * kMiB}}) {
    fs::resize_file(project.write("allure-results/" + name, ""), size);
  }
  project.write("allure-results/a-result.json",
                R"({"uuid":"a","attachments":[{"source":"a1.bin"},{"source":"a2.bin"}]})");
  project.write("allure-results/b-result.json",
                R"({"uuid":"b","attachments":[{"source":"b1.bin"},{"source":"b2.bin"}]})");
  Measured m = runMeasured({"watch", "--no-clean", "--fixture-wait", "0", "--", "true"}, env(),
                           project.path(), project.path());
  EXPECT_EQ(m.result.status, 0) << m.result.err;
  EXPECT_NE(m.result.out.find("vexactl: b-result.json: attachment b2.bin does not fit the 100 MB "
                              "attachment limit of one result \u2014 Vexa will mark it as not "
                              "received\n"),
            std::string::npos)
      << m.result.out;
  EXPECT_TRUE(m.result.out.ends_with("vexactl: streamed 2 Allure result(s) to run 2001\n"));
  std::map<std::string, std::vector<std::size_t>> sizes;
  {
    std::lock_guard lock(service->mutex());
    for (const auto& r : service->state("streaming")["runs"]["2001"]["results"]) {
      for (const auto& a : r["attachments"]) {
        sizes[r["uuid"].get<std::string>()].push_back(a["size"].get<std::size_t>());
      }
    }
  }
  EXPECT_EQ(sizes, (std::map<std::string, std::vector<std::size_t>>{{"a", {60 * kMiB, 39 * kMiB}},
                                                                    {"b", {99 * kMiB}}}));
  ASSERT_GT(m.peakKiB, 0);
  report("watch, 99 MiB of attachments per result", m.peakKiB, 99.0 * kMiB);
  // One result's attachments and its form at a time.
  EXPECT_LT(m.peakKiB * 1024.0, 4.0 * 99 * kMiB);
}

TEST_F(LoadE2E, UploadNearTheLimit) {
  // Noise does not compress, so the archive ends up close to the files' size.
  constexpr std::size_t kNoise = 49800000;
  project.write("allure/a-result.json", R"({"uuid":"a","status":"passed"})");
  writeNoise(project.file("allure/blob.bin"), kNoise, 5);
  Measured m =
      runMeasured({"upload", project.file("allure")}, env(), project.path(), project.path());
  EXPECT_EQ(m.result.status, 0) << m.result.err;
  EXPECT_EQ(m.result.out, "Report accepted: runId=1001\n");
  auto uploads = service->requestsFor("/api/autotests/report");
  ASSERT_EQ(uploads.size(), 1u);
  const auto* file = uploads[0].part("file");
  ASSERT_NE(file, nullptr);
  EXPECT_GT(file->content.size(), kNoise);
  EXPECT_LT(uploads[0].body.size(), 50000000u);
  auto zip = platform::ZipReader::open(file->content);
  ASSERT_TRUE(zip);
  std::map<std::string, std::uint64_t> entries;
  for (const auto& e : (*zip)->entries()) entries[e.name] = e.size;
  EXPECT_EQ(entries["blob.bin"], kNoise);
  ASSERT_GT(m.peakKiB, 0);
  report("upload near the 50 MB limit", m.peakKiB, static_cast<double>(uploads[0].body.size()));
  EXPECT_LT(m.peakKiB * 1024.0, 4.0 * 50000000);
}

}  // namespace
}  // namespace vexactl

// Fuzzes the archive writer against the archive reader: entries described by the input
// (names, modes, times, contents, written ahead of time or streamed, directories) are written
// and must read back exactly; properties members among them give the CI context their text
// says.
#include "cli/upload/upload.h"
#include "fuzz/fuzz_check.h"
#include "platform/formats/java_properties.h"
#include "platform/formats/zip.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

using namespace vexactl;
using platform::ZipEntryInfo;

namespace {

// Each input becomes a plan of up to six entries that is written to an in-memory archive, read
// back and compared with the plan. The plan is the only record of what is expected, so any
// adjustment to a name or content has to happen before the entry joins it. The last stage works
// out the CI context from the planned properties members on its own and compares that with what
// the upload code reads from the same bytes.
struct plannedEntry {
  ZipEntryInfo info;
  std::string content;
  bool isDir = false;
  bool streamed = false;
};

constexpr const char* kContextKeys[] = {"pipelineId", "ciRunId", "sourceKey", "correlationId",
                                        "branch"};

// A name the archive can carry: non-empty, no NUL (names are C strings to the writer).
std::string entryName(FuzzedDataProvider& in) {
  if (in.ConsumeBool())
    return in.ConsumeBool() ? "vexa-reporting.properties" : "sub/vexa-reporting.properties";
  // Removing NULs can leave nothing, so the empty check has to come after the erase.
  std::string name = in.ConsumeRandomLengthString(80);
  std::erase(name, '\0');
  if (name.empty()) name = "x";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<plannedEntry> plan;
  // Zero is in the range, so an archive without entries is also written and read.
  const int count = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < count; ++i) {
    plannedEntry e;
    e.info.name = entryName(in);
    // The mask keeps the nine permission bits, which the reader must return unchanged.
    e.info.mode = in.ConsumeIntegral<unsigned>() & 0777;
    // Times the DOS date can also hold (1980 to 2038), so both stamps agree.
    e.info.mtimeSec = in.ConsumeIntegralInRange<std::int64_t>(315532800, 2147483647);
    e.isDir = in.ConsumeIntegralInRange(0, 7) == 0;
    if (!e.isDir) {
      // A trailing slash marks a directory in a zip, so a file drawn as "a/" becomes "a/f" to keep
      // its kind when read back.
      if (e.info.name.back() == '/') e.info.name.push_back('f');
      e.streamed = in.ConsumeBool();
      e.content = in.ConsumeRandomLengthString(4096);
    }
    plan.push_back(std::move(e));
  }

  std::string buf;
  {
    platform::StringWriter out(&buf);
    platform::ZipWriter zw(&buf, &out);
    for (const auto& e : plan) {
      if (e.isDir) {
        fuzz::check(zw.addDirectory(e.info).has_value(), "add directory", e.info.name);
      } else if (e.streamed) {
        fuzz::check(zw.beginEntry(e.info).has_value(), "begin entry", e.info.name);
        // Two writes make the streamed entry span calls: 5 bytes go as 2 and 3, and empty content
        // as two empty writes.
        const std::size_t half = e.content.size() / 2;
        fuzz::check(zw.write(std::string_view(e.content).substr(0, half)).has_value() &&
                        zw.write(std::string_view(e.content).substr(half)).has_value(),
                    "write entry", e.info.name);
        fuzz::check(zw.endEntry().has_value(), "end entry", e.info.name);
      } else {
        fuzz::check(zw.addDeflated(e.info, platform::deflateRaw(e.content)).has_value(),
                    "add deflated entry", e.info.name);
      }
    }
    fuzz::check(zw.close().has_value(), "close archive");
  }

  auto reader = platform::ZipReader::open(buf);
  fuzz::check(reader.has_value(), "written archive opens", reader ? "" : reader.error().message());
  const auto& entries = (*reader)->entries();
  fuzz::check(entries.size() == plan.size(), "every entry is listed");
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const auto& want = plan[i];
    // Entries are matched by position, because the plan may hold the same name twice; the reader
    // must therefore list them in the order written.
    const auto& got = entries[i];
    std::string wantName = want.info.name;
    // A directory planned as "sub" is expected as "sub/", while "sub/" gets no second slash.
    if (want.isDir && wantName.back() != '/') wantName.push_back('/');
    fuzz::checkEqual(got.name, wantName, "entry name");
    fuzz::check(got.isDir == want.isDir, "entry kind", got.name);
    fuzz::check(got.mode == want.info.mode, "entry mode", got.name);
    fuzz::check(got.mtimeSec == want.info.mtimeSec, "entry time", got.name);
    if (want.isDir) continue;
    auto content = (*reader)->read(i);
    fuzz::check(content.has_value(), "entry reads", got.name);
    fuzz::checkEqual(*content, want.content, "entry content");
  }

  // The CI context: every properties member that carries one agrees, or the read fails.
  auto ctx = reportContextFromArchive(buf);
  std::optional<reportCIContext> want;
  bool conflict = false;
  for (const auto& e : plan) {
    if (e.isDir || !e.info.name.ends_with("vexa-reporting.properties")) continue;
    const std::string_view n = e.info.name;
    // The file name is 25 characters long, so this looks at the character before it.
    // "sub/vexa-reporting.properties" has 29, and index 3 is the slash, so it counts;
    // "xvexa-reporting.properties" has 'x' at index 0 and is skipped.
    if (n.size() > 25 && n[n.size() - 26] != '/') continue;
    reportCIContext c;
    for (const char* key : kContextKeys) {
      if (std::string v = platform::javaPropertyValue(e.content, key); !v.empty()) c[key] = v;
    }
    // A member with none of the keys set has no say, so it can neither conflict nor replace an
    // earlier context.
    if (c.empty()) continue;
    // Comparing with the latest context is enough: if any two differ, some neighbouring pair
    // differs too, and the flag is never cleared.
    if (want && *want != c) conflict = true;
    want = c;
  }
  if (conflict) {
    fuzz::check(!ctx.has_value(), "conflicting contexts are refused");
  } else {
    fuzz::check(ctx.has_value(), "context reads", ctx ? "" : ctx.error().message());
    // With no contributing member `want` is still empty, and the reader must then succeed with no
    // context.
    fuzz::check(*ctx == want, "context is what the properties say");
  }
  return 0;
}

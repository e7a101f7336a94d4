// Reading `vexa-reporting.properties` members out of a report archive: each is read through
// a bound, so an oversized member is caught without decompressing it whole, and all members
// that carry a context must agree.
#include "cli/upload/upload.h"
#include "platform/formats/java_properties.h"
#include "platform/formats/zip.h"

namespace vexactl {
namespace {

constexpr const char* kPropertiesName = "vexa-reporting.properties";
constexpr std::size_t kMaxContextBytes = 65536;
constexpr const char* kContextKeys[] = {"pipelineId", "ciRunId", "sourceKey", "correlationId",
                                        "branch"};

// The part of `name` after the last "/", once trailing "/" characters are removed.
std::string_view entryBaseName(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

Result<std::optional<reportCIContext>> reportContextFromArchive(std::string_view archive) {
  TRY_ASSIGN(auto reader, platform::ZipReader::open(archive));
  std::optional<reportCIContext> found;
  const auto& entries = reader->entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isDir || entryBaseName(entries[i].name) != kPropertiesName) continue;
    auto text = reader->read(i, kMaxContextBytes + 1);
    if (!text) return platform::fail(platform::wrap("read report CI context", text.error()));
    if (text->size() > kMaxContextBytes) {
      return platform::fail(Error("report CI context exceeds 64 KiB"));
    }
    reportCIContext ctx;
    for (const char* key : kContextKeys) {
      std::string v = platform::javaPropertyValue(*text, key);
      if (!v.empty()) ctx[key] = std::move(v);
    }
    if (ctx.empty()) continue;
    if (found && *found != ctx) {
      return platform::fail(Error(
          "report contains conflicting CI contexts; upload each pipeline's results separately"));
    }
    found = std::move(ctx);
  }
  return found;
}

}  // namespace vexactl

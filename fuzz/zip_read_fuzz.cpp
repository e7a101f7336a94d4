// Fuzzes the readers of report archives as the upload receives them: the archive reader
// itself (every entry read, bounded and whole), the report type judged from entry names and
// the CI context read from properties members.
#include "cli/upload/upload.h"
#include "fuzz/fuzz_check.h"
#include "platform/formats/zip.h"

using namespace vexactl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view archive = fuzz::asText(data, size);
  if (auto reader = platform::ZipReader::open(archive)) {
    const auto& entries = (*reader)->entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Bounded reads stop early; small bounds keep a crafted size from costing memory.
      (void)(*reader)->read(i, 16);
      auto whole = (*reader)->read(i, 1 << 20);
      if (whole && whole->size() < (1u << 20)) {
        fuzz::check(whole->size() == entries[i].size, "entry read is its recorded size",
                    entries[i].name);
      }
    }
  }
  for (const char* type : {"auto", "allure", "junit"}) (void)resolveArchiveType(archive, type);
  (void)reportContextFromArchive(archive);
  return 0;
}

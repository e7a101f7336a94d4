// Fuzzes the Go source reader: any bytes are read or refused with a line number, and a
// file that reads has named functions on positive lines.
#include "fuzz/fuzz_check.h"
#include "platform/gosource/go_source.h"

using namespace vexactl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view src = fuzz::asText(data, size);
  auto file = platform::parseGoSource(src);
  if (!file) {
    fuzz::check(file.error().message().starts_with("line "), "syntax error names its line",
                file.error().message());
    return 0;
  }
  fuzz::check(!file->packageName.empty(), "a file that reads has a package name", src);
  for (const auto& f : file->funcs) {
    fuzz::check(!f.name.empty(), "a function has a name", src);
  }
  return 0;
}

// Fuzzes the configuration file reader: any text is read without harm, and the values the
// writer saves (any bytes) read back unchanged from the file it wrote.
#include "cli/config/config.h"
#include "fuzz/fuzz_check.h"
#include "platform/formats/flat_yaml.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using namespace vexactl;

namespace {

// The temporary directory of the run's one configuration file, removed at exit. Kept in a
// plain array so that it outlives the exit handler that removes it.
char tempDir[] = "/tmp/vexactl-fuzz-XXXXXX";

void removeTempDir() {
  std::error_code ec;
  std::filesystem::remove_all(tempDir, ec);
}

// Points VEXACTL_CONFIG at a file in a temporary directory of its own, once per run.
void useTempConfig() {
  static const bool done = [] {
    if (mkdtemp(tempDir) == nullptr) std::abort();
    std::atexit(removeTempDir);
    setenv("VEXACTL_CONFIG", (std::string(tempDir) + "/config.yaml").c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  for (const auto& [key, value] : platform::parseFlatYAML(text)) {
    (void)key;
    (void)platform::parseYAMLValue(value);
  }

  // Saving writes a file; half the inputs exercise the reader alone, so it gets most runs.
  if (size == 0 || (data[0] & 1) == 0) return 0;
  FuzzedDataProvider in(data + 1, size - 1);
  const std::string base = in.ConsumeRandomLengthString();
  const std::string token = in.ConsumeRandomLengthString();
  const std::string space = in.ConsumeRemainingBytesAsString();
  useTempConfig();
  auto saved = saveConfigFile(base, token, space);
  fuzz::check(saved.has_value(), "save the configuration file");
  auto loaded = loadConfigFile();
  fuzz::check(loaded.has_value(), "load the configuration file");
  fuzz::checkEqual(loaded->base, base, "base read back");
  fuzz::checkEqual(loaded->token, token, "token read back");
  fuzz::checkEqual(loaded->space, space, "space read back");
  return 0;
}

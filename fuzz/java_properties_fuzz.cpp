// Fuzzes the Java properties reader (the TeamCity build properties file): key lookup, line
// splitting and escape resolution over any text.
#include "fuzz/fuzz_check.h"
#include "platform/formats/java_properties.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

using namespace vexactl::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string key = in.ConsumeRandomLengthString(64);
  const std::string text = in.ConsumeRemainingBytesAsString();
  (void)javaPropertyValue(text, key);
  (void)javaPropertyValue(text, "teamcity.build.id");
  const auto [k, v, hasSeparator] = splitJavaProperty(text);
  (void)hasSeparator;
  (void)unescapeJavaProperty(k);
  (void)unescapeJavaProperty(v);
  (void)unescapeJavaProperty(text);
  return 0;
}

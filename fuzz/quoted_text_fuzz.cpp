// Fuzzes the double-quoted escaped text form: any bytes quoted read back unchanged, and any
// text the reader accepts, quoted again, reads back as the same bytes.
#include "fuzz/fuzz_check.h"
#include "platform/text/text.h"

using namespace vexactl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  const std::string quoted = platform::quote(text);
  const auto back = platform::unquote(quoted);
  fuzz::check(back.has_value(), "quoted text is read", quoted);
  fuzz::checkEqual(*back, text, "quote then unquote");

  if (const auto read = platform::unquote(text)) {
    const auto again = platform::unquote(platform::quote(*read));
    fuzz::check(again.has_value(), "re-quoted text is read", *read);
    fuzz::checkEqual(*again, *read, "unquote, quote, unquote");
  }
  (void)platform::trimSpace(text);
  (void)platform::toValidUTF8(text);
  return 0;
}

// What the fuzz programs share: the input as text, and the check that stops the run with
// both sides printed when a round trip does not give back what went in.
#pragma once

#include "platform/text/text.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vexactl::fuzz {

// The fuzzer's `data` of `size` bytes as text.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Aborts (so the fuzzer keeps the input) when `ok` is false, printing `what` with `got` and
// `want` in their quoted forms.
inline void check(bool ok, const char* what, std::string_view got = {},
                  std::string_view want = {}) {
  if (ok) return;
  std::fprintf(stderr, "round trip broken: %s\n  got:  %s\n  want: %s\n", what,
               platform::quote(got).c_str(), platform::quote(want).c_str());
  std::abort();
}

// Aborts unless `got` equals `want`.
inline void checkEqual(std::string_view got, std::string_view want, const char* what) {
  check(got == want, what, got, want);
}

}  // namespace vexactl::fuzz

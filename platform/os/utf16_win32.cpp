// UTF-8 <-> UTF-16 conversion through the system's converters. Both directions measure first
// and then convert into a string of exactly that size; without MB_ERR_INVALID_CHARS the system
// replaces what cannot be converted instead of failing.
#include "platform/os/utf16.h"

#include <windows.h>

#include <climits>

namespace vexactl::platform {
namespace {

// The converters take int lengths; longer input is converted in pieces that never split a
// UTF-8 sequence or a surrogate pair.
constexpr std::size_t kPiece = INT_MAX / 4;

void appendWide(std::wstring& out, std::string_view text) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data() + at, n);
}

void appendNarrow(std::string& out, std::wstring_view text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(n));
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data() + at, n,
                        nullptr, nullptr);
}

}  // namespace

std::wstring toWide(std::string_view text) {
  std::wstring out;
  while (text.size() > kPiece) {
    std::size_t cut = kPiece;
    // Back up to the start of a UTF-8 sequence (continuation bytes are 10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    appendWide(out, text.substr(0, cut));
    text.remove_prefix(cut);
  }
  appendWide(out, text);
  return out;
}

std::string fromWide(std::wstring_view text) {
  std::string out;
  while (text.size() > kPiece) {
    std::size_t cut = kPiece;
    // Never end a piece between a high and a low surrogate.
    if (text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    appendNarrow(out, text.substr(0, cut));
    text.remove_prefix(cut);
  }
  appendNarrow(out, text);
  return out;
}

}  // namespace vexactl::platform

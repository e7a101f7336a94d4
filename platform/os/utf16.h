// UTF-8 text to and from the UTF-16 the Windows wide-character functions take, in one place so
// that every path, argument and message crosses that boundary the same way. Windows only.
#pragma once

#include <string>
#include <string_view>

namespace vexactl::platform {

// `text` (UTF-8) as UTF-16; bytes that are not valid UTF-8 become U+FFFD.
std::wstring toWide(std::string_view text);
// `text` (UTF-16) as UTF-8; unpaired surrogates become U+FFFD.
std::string fromWide(std::wstring_view text);

}  // namespace vexactl::platform

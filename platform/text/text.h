// Text forms used by messages and files: the double-quoted escaped form (`quote`, written
// %q in messages) and its reader, with the escape reader that source readers share, number
// forms, durations, trimming and UTF-8 checks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexactl::platform {

// `s` in double quotes with backslash escapes: \a \b \f \n \r \t \v \\ \", \xNN for other
// control bytes, 0x7F and invalid UTF-8, \uNNNN / \UNNNNNNNN for non-printable characters;
// printable characters (non-ASCII letters included) unchanged.
std::string quote(std::string_view s);

// Reads the whole of `s` as one double-quoted escaped string (the inverse of `quote`, also
// accepting octal \NNN up to \377); nothing when `s` is not exactly one such string.
std::optional<std::string> unquote(std::string_view s);

// One backslash escape of a quoted literal, as `readEscape` reads it.
struct EscapeSequence {
  enum class Status {
    Valid,
    Unknown,       // no escape begins with the first byte
    Unterminated,  // the text ends inside the escape
    IllegalDigit,  // a byte that is no digit of the escape's number
    OutOfRange,    // octal past \377, or a code point past U+10FFFF or a surrogate
  };
  Status status = Status::Unknown;
  std::uint32_t value = 0;  // a valid escape's byte, or its code point when `codePoint`
  bool codePoint = false;   // \u and \U: `value` is written as UTF-8, not as one byte
  // The bytes read: the whole escape when Valid or OutOfRange, else those before the end or
  // the byte in error (none for Unknown).
  std::size_t length = 0;
};

// Reads the escape at the start of `s`, the text after a backslash: \a \b \f \n \r \t \v \\,
// `quote` (the literal's own quote character) escaped, \NNN in octal up to \377, \xNN, and
// \uNNNN / \UNNNNNNNN naming a Unicode scalar value.
EscapeSequence readEscape(std::string_view s, char quote);

// Trims Unicode white space at both ends of `s`.
std::string_view trimSpace(std::string_view s);

// True when `s` is valid UTF-8.
bool validUTF8(std::string_view s);
// Appends the UTF-8 encoding of code point `r` to `out`.
void appendUTF8(std::string& out, char32_t r);
// `s` with each byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string toValidUTF8(std::string_view s);

// `v` as a JSON number: the shortest text that reads back as `v`, plain decimal unless the
// magnitude is below 1e-6 or at least 1e21 ("85.5", "1e+21", "1e-7"); "null" for NaN and
// the infinities, which JSON cannot carry.
std::string formatFloatJSON(double v);

// `v` as %g/%v print it: shortest digits, exponent form when the exponent is < -4 or >= 6
// with at least two exponent digits ("85.5", "123456", "1e+06", "1.234567e+06", "1e-05").
std::string formatFloatG(double v);

// A duration as "1m30s", "300ms", "2s", "0s".
std::string formatDuration(std::chrono::nanoseconds d);

// The query-escaped form of `s`: space as "+", unreserved bytes kept, the rest %XX.
std::string queryEscape(std::string_view s);

// `s` with the ASCII letters A-Z lowered; other bytes unchanged.
std::string asciiLower(std::string_view s);
// `s` with every occurrence of `from` (non-empty) replaced by `to`, left to right.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
// The signed 64-bit decimal `s` (optional sign, digits only); nothing when malformed or out of
// range.
std::optional<std::int64_t> parseInt64(std::string_view s);

}  // namespace vexactl::platform

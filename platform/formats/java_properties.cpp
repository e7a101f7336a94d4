// The Java properties reader: "key=value" and "key: value" lines, comments after "#" or "!",
// backslash escapes (with \uXXXX and surrogate pairs) resolved in keys and values.
#include "platform/formats/java_properties.h"

#include "platform/formats/line_scan.h"
#include "platform/text/text.h"

#include <cstdint>

namespace vexactl::platform {
namespace {

// The value of "\uXXXX" at `s[i]` (i at the backslash), or -1 when it is not one.
std::int32_t unicodeEscapeAt(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  std::int32_t v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string javaPropertyValue(std::string_view data, std::string_view key) {
  std::string found;
  forEachLine(data, [&](std::string_view raw) {
    const std::string_view line = trimSpace(raw);
    if (line.empty() || line.front() == '#' || line.front() == '!') return true;
    auto [k, v, ok] = splitJavaProperty(line);
    if (!ok || unescapeJavaProperty(k) != key) return true;
    found = unescapeJavaProperty(v);
    return false;  // the first occurrence wins
  });
  return found;
}

std::tuple<std::string, std::string, bool> splitJavaProperty(std::string_view line) {
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\') {
      ++i;  // the escaped character is never a separator
      continue;
    }
    if (c == ':' || c == '=') {
      return {std::string(trimSpace(line.substr(0, i))), std::string(trimSpace(line.substr(i + 1))),
              true};
    }
  }
  return {"", "", false};
}

std::string unescapeJavaProperty(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == s.size()) {
      out.push_back('\\');
      break;
    }
    const char e = s[i + 1];
    switch (e) {
      case 't':
        out.push_back('\t');
        i += 2;
        continue;
      case 'n':
        out.push_back('\n');
        i += 2;
        continue;
      case 'r':
        out.push_back('\r');
        i += 2;
        continue;
      case 'f':
        out.push_back('\f');
        i += 2;
        continue;
      case 'u':
        break;
      default:
        out.push_back(e);
        i += 2;
        continue;
    }
    const std::int32_t v = unicodeEscapeAt(s, i);
    if (v < 0) {
      // Not four hex digits: the "u" stands for itself and what follows is read as text.
      out.push_back('u');
      i += 2;
      continue;
    }
    i += 6;
    if (v >= 0xD800 && v <= 0xDBFF) {
      const std::int32_t low = unicodeEscapeAt(s, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendUTF8(out, 0x10000 + ((static_cast<char32_t>(v) - 0xD800) << 10) +
                            (static_cast<char32_t>(low) - 0xDC00));
        i += 6;
      } else {
        // An unpaired high surrogate; a following escape stands alone.
        appendUTF8(out, 0xFFFD);
      }
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      appendUTF8(out, 0xFFFD);  // unpaired low surrogate
    } else {
      appendUTF8(out, static_cast<char32_t>(v));
    }
  }
  return out;
}

}  // namespace vexactl::platform

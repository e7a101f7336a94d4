// JSON reading and writing on nlohmann/json. The writer is our own walk over the value so that
// the text matches what the service and the test frameworks expect from a Go-style encoder:
// <, >, &, U+2028 and U+2029 escaped, invalid UTF-8 replaced byte by byte, floats in their
// shortest form. The reader accepts invalid UTF-8 inside strings (replaced) and bounds nesting.
#include "platform/formats/json.h"

#include "platform/text/text.h"

#include <cmath>
#include <cstdint>

namespace vexactl::platform {

namespace {

// Deeper documents are refused before parsing; nothing the program reads comes close, and it
// keeps hostile input from driving recursion elsewhere.
constexpr int kMaxDepth = 10000;

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes one UTF-8 sequence at `s[i]`; returns its length and code point, or length 0 when the
// bytes there are not a valid sequence (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t decodeUTF8(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// `s` with each byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decodeUTF8(s, i, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void writeString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  auto flush = [&](std::size_t upto) { out.append(s.substr(start, upto - start)); };
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      std::size_t n = decodeUTF8(s, i, cp);
      if (n == 0 || cp == 0x2028 || cp == 0x2029) {
        flush(i);
        out += n == 0 ? "\\ufffd" : (cp == 0x2028 ? "\\u2028" : "\\u2029");
        i += n == 0 ? 1 : n;
        start = i;
      } else {
        i += n;
      }
      continue;
    }
    const char* esc = nullptr;
    switch (c) {
      case '"':
        esc = "\\\"";
        break;
      case '\\':
        esc = "\\\\";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      case '\t':
        esc = "\\t";
        break;
      case '\b':
        esc = "\\b";
        break;
      case '\f':
        esc = "\\f";
        break;
      default:
        break;
    }
    if (esc || c < 0x20 || c == '<' || c == '>' || c == '&') {
      flush(i);
      if (esc) {
        out += esc;
      } else {
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
      start = i + 1;
    }
    ++i;
  }
  flush(s.size());
  out.push_back('"');
}

template <typename J>
void writeValue(std::string& out, const J& v, int indent, int depth) {
  auto newline = [&](int level) {
    if (indent <= 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float: {
      double d = v.template get<double>();
      // JSON has no NaN or infinities; null is the least surprising stand-in.
      out += std::isfinite(d) ? formatFloatJSON(d) : "null";
      return;
    }
    case nlohmann::json::value_t::string:
      writeString(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeValue(out, e, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        writeString(out, it.key());
        out += indent > 0 ? ": " : ":";
        writeValue(out, it.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      return;
    }
  }
}

// True when brackets in `text` (outside strings) nest deeper than `limit`.
bool nestsTooDeep(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The reason part of a nlohmann parse error ("syntax error while parsing value - ...").
std::string parseReason(const nlohmann::json::parse_error& e) {
  std::string_view what = e.what();
  if (auto at = what.find("parse error"); at != std::string_view::npos) {
    if (auto colon = what.find(": ", at); colon != std::string_view::npos) {
      return std::string(what.substr(colon + 2));
    }
  }
  return std::string(what);
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<Json> parseJSON(std::string_view text) {
  if (nestsTooDeep(text, kMaxDepth)) {
    return fail(errorf("exceeded max depth of {} nested values", kMaxDepth));
  }
  // nlohmann refuses invalid UTF-8 in strings; a lenient reader keeps the document and marks
  // the bad bytes instead, so a report with one mangled message is not lost.
  std::string repaired;
  if (!validUTF8(text)) {
    repaired = replaceInvalidUTF8(text);
    text = repaired;
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    if (e.byte > text.size()) return fail(Error("unexpected end of JSON input"));
    return fail(errorf("invalid JSON at offset {}: {}", e.byte, parseReason(e)));
  } catch (const nlohmann::json::exception& e) {
    // Out-of-range numbers and the like: keep the reason, drop the library's tag.
    std::string_view what = e.what();
    if (auto close = what.find("] "); what.starts_with("[") && close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
    return fail(errorf("invalid JSON: {}", what));
  }
}

namespace {

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The four hex digits at `p` (already known to be there) as a number.
unsigned hexValue(const char* p) {
  unsigned v = 0;
  for (int k = 0; k < 4; ++k) {
    char c = p[k];
    v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// Just past the string whose opening quote is at `p`, or null when it is not one the reader
// takes: raw control characters, unknown escapes and unpaired surrogate escapes fail. Bytes
// from 0x80 up pass; the reader replaces invalid UTF-8 rather than refusing it.
const char* skipValidString(const char* p, const char* end) {
  ++p;
  while (true) {
    while (p < end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
    if (p == end || static_cast<unsigned char>(*p) < 0x20) return nullptr;
    if (*p == '"') return p + 1;
    if (end - p < 2) return nullptr;
    char e = p[1];
    if (e != 'u') {
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
          e != 't') {
        return nullptr;
      }
      p += 2;
      continue;
    }
    auto hexAt = [&](const char* q) {
      return end - q >= 4 && isHexDigit(q[0]) && isHexDigit(q[1]) && isHexDigit(q[2]) &&
             isHexDigit(q[3]);
    };
    if (!hexAt(p + 2)) return nullptr;
    unsigned cp = hexValue(p + 2);
    p += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return nullptr;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hexAt(p + 2)) return nullptr;
      unsigned low = hexValue(p + 2);
      if (low < 0xDC00 || low > 0xDFFF) return nullptr;
      p += 6;
    }
  }
}

// Just past the number at `p`, or null when it is not one. A literal long enough, or with an
// exponent, to leave the range of a double is read the way the reader reads it, which refuses
// one that overflows.
const char* skipValidNumber(const char* p, const char* end) {
  const char* start = p;
  if (*p == '-') ++p;
  if (p == end || !isDigit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    while (p < end && isDigit(*p)) ++p;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !isDigit(*p)) return nullptr;
    while (p < end && isDigit(*p)) ++p;
  }
  bool exponent = false;
  if (p < end && (*p == 'e' || *p == 'E')) {
    exponent = true;
    ++p;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (p == end || !isDigit(*p)) return nullptr;
    while (p < end && isDigit(*p)) ++p;
  }
  // Below 300 characters without an exponent the value stays far below the largest double.
  if ((exponent || p - start >= 300) &&
      !parseJSON(std::string_view(start, static_cast<std::size_t>(p - start)))) {
    return nullptr;
  }
  return p;
}

// Just past the literal `word` at `p`, or null.
const char* skipWord(const char* p, const char* end, std::string_view word) {
  if (static_cast<std::size_t>(end - p) < word.size() || std::string_view(p, word.size()) != word) {
    return nullptr;
  }
  return p + word.size();
}

}  // namespace

bool validJSON(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // A byte order mark may open the document.
  if (text.starts_with("\xEF\xBB\xBF")) p += 3;
  auto skipSpace = [&] {
    while (p < end && isJSONSpace(*p)) ++p;
  };
  // The open arrays and objects, innermost last; deeper nesting fails as the reader's does.
  static_assert(kMaxDepth < 20000);
  char open[kMaxDepth];
  int depth = 0;
  // Reads a member name and its colon, leaving `p` at the value; false when they are not there.
  auto memberName = [&] {
    skipSpace();
    if (p == end || *p != '"' || (p = skipValidString(p, end)) == nullptr) return false;
    skipSpace();
    if (p == end || *p != ':') return false;
    ++p;
    return true;
  };
  while (true) {
    // A value.
    skipSpace();
    if (p == end) return false;
    switch (*p) {
      case '{':
      case '[': {
        if (depth == kMaxDepth) return false;
        const char kind = *p;
        open[depth++] = kind;
        ++p;
        skipSpace();
        if (p < end && *p == (kind == '{' ? '}' : ']')) {
          ++p;
          --depth;
          break;
        }
        if (kind == '{' && !memberName()) return false;
        continue;  // the first element or member value
      }
      case '"':
        p = skipValidString(p, end);
        break;
      case 't':
        p = skipWord(p, end, "true");
        break;
      case 'f':
        p = skipWord(p, end, "false");
        break;
      case 'n':
        p = skipWord(p, end, "null");
        break;
      default:
        p = (*p == '-' || isDigit(*p)) ? skipValidNumber(p, end) : nullptr;
    }
    if (p == nullptr) return false;
    // What follows a value: the end of the document, a separator, or closing brackets.
    while (true) {
      skipSpace();
      // The reader takes a NUL byte where a token may start as the end of its input, so
      // whatever follows one at the top level is never looked at.
      if (depth == 0) return p == end || *p == '\0';
      if (p == end) return false;
      const char kind = open[depth - 1];
      if (*p == ',') {
        ++p;
        if (kind == '{' && !memberName()) return false;
        break;
      }
      if (*p != (kind == '{' ? '}' : ']')) return false;
      ++p;
      --depth;
    }
  }
}

const Json* member(const Json& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFoldASCII(it.key(), name)) return &it.value();
  }
  return nullptr;
}

std::string toJSON(const Json& v) {
  std::string out;
  writeValue(out, v, 0, 0);
  return out;
}

std::string toJSON(const OrderedJson& v) {
  std::string out;
  writeValue(out, v, 0, 0);
  return out;
}

std::string toJSONIndent(const Json& v, int indent) {
  std::string out;
  writeValue(out, v, indent, 0);
  return out;
}

std::string toJSONIndent(const OrderedJson& v, int indent) {
  std::string out;
  writeValue(out, v, indent, 0);
  return out;
}

std::optional<std::size_t> endOfFirstValue(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  if (i == s.size()) return std::nullopt;
  auto skipString = [&](std::size_t at) -> std::optional<std::size_t> {
    // `at` is the opening quote; returns the index just past the closing quote.
    for (std::size_t j = at + 1; j < s.size(); ++j) {
      if (s[j] == '\\') {
        ++j;
      } else if (s[j] == '"') {
        return j + 1;
      }
    }
    return std::nullopt;
  };
  char c = s[i];
  if (c == '"') return skipString(i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        auto next = skipString(i);
        if (!next) return std::nullopt;
        i = *next;
        continue;
      }
      if (d == '{' || d == '[') ++depth;
      if (d == '}' || d == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return std::nullopt;
  }
  // A bare token (number or literal) runs to the next white space or structural character.
  constexpr std::string_view kDelimiters = "{}[],:\"";
  while (i < s.size() && !isJSONSpace(s[i]) && kDelimiters.find(s[i]) == std::string_view::npos) {
    ++i;
  }
  return i;
}

}  // namespace vexactl::platform

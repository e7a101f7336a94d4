// Raw JSON: members and elements of a document taken as the text they were written as. The
// platform reader turns numbers into machine values, which loses their literal form (1.50
// would come back as 1.5) and would re-encode nested values the streamer only passes on; these
// scanners slice the already-validated text instead.
#include "platform/formats/raw_json.h"

#include "platform/formats/json.h"
#include "platform/text/text.h"

namespace vexactl::platform {

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The bytes inside a string that `compactRawJSON` does more with than copy.
bool isStringSpecial(char c) {
  return c == '\\' || c == '"' || c == '<' || c == '>' || c == '&' || c == '\xE2';
}

std::size_t skipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  return i;
}

// Just past the closing quote of the string whose opening quote is `s[i]`.
std::size_t stringEnd(std::string_view s, std::size_t i) {
  for (std::size_t j = i + 1; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == '"') {
      return j + 1;
    }
  }
  return s.size();
}

// Just past the value that starts at `s[i]` (not white space). Every loop moves forward and
// stops at the end of `s`, so text that is not valid JSON cannot hang or overrun it.
std::size_t valueEnd(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  char c = s[i];
  if (c == '"') return stringEnd(s, i);
  if (c == '{' || c == '[') {
    int depth = 0;
    while (i < s.size()) {
      char d = s[i];
      if (d == '"') {
        i = stringEnd(s, i);
        continue;
      }
      if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return s.size();
  }
  while (i < s.size() && !isJSONSpace(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']' &&
         s[i] != ':') {
    ++i;
  }
  return i;
}

// The decoded text of the JSON string literal `raw` (quotes included).
std::string decodeKey(std::string_view raw) {
  std::string_view inner = raw.size() >= 2 ? raw.substr(1, raw.size() - 2) : std::string_view();
  if (inner.find('\\') == std::string_view::npos) return std::string(inner);
  auto v = parseJSON(raw);
  if (v && v->is_string()) return v->get<std::string>();
  return std::string(inner);
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// `raw` without the byte order mark a document may open with (the reader skips it too).
std::string_view withoutBOM(std::string_view raw) {
  return raw.starts_with("\xEF\xBB\xBF") ? raw.substr(3) : raw;
}

}  // namespace

JsonKind rawJSONKind(std::string_view raw) {
  raw = withoutBOM(raw);
  std::size_t i = skipSpace(raw, 0);
  if (i >= raw.size()) return JsonKind::Nothing;
  switch (raw[i]) {
    case '"':
      return JsonKind::String;
    case '{':
      return JsonKind::Object;
    case '[':
      return JsonKind::Array;
    case 't':
    case 'f':
      return JsonKind::Boolean;
    case 'n':
      return JsonKind::Null;
    default:
      return JsonKind::Number;
  }
}

rawMembers rawObjectMembers(std::string_view raw) {
  rawMembers out;
  raw = withoutBOM(raw);
  std::size_t i = skipSpace(raw, 0);
  if (i >= raw.size() || raw[i] != '{') return out;
  i = skipSpace(raw, i + 1);
  while (i < raw.size() && raw[i] == '"') {
    std::size_t keyEnd = stringEnd(raw, i);
    std::string key = decodeKey(raw.substr(i, keyEnd - i));
    i = skipSpace(raw, keyEnd);
    if (i >= raw.size() || raw[i] != ':') break;
    i = skipSpace(raw, i + 1);
    std::size_t end = valueEnd(raw, i);
    out.emplace_back(std::move(key), raw.substr(i, end - i));
    i = skipSpace(raw, end);
    if (i >= raw.size() || raw[i] != ',') break;
    i = skipSpace(raw, i + 1);
  }
  return out;
}

std::vector<std::string_view> rawArrayElements(std::string_view raw) {
  std::vector<std::string_view> out;
  raw = withoutBOM(raw);
  std::size_t i = skipSpace(raw, 0);
  if (i >= raw.size() || raw[i] != '[') return out;
  i = skipSpace(raw, i + 1);
  while (i < raw.size() && raw[i] != ']') {
    std::size_t end = valueEnd(raw, i);
    if (end == i) break;
    out.push_back(raw.substr(i, end - i));
    i = skipSpace(raw, end);
    if (i >= raw.size() || raw[i] != ',') break;
    i = skipSpace(raw, i + 1);
  }
  return out;
}

std::optional<std::string_view> rawMember(const rawMembers& members, std::string_view name) {
  std::optional<std::string_view> folded;
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == name) return it->second;
    if (!folded && equalFoldASCII(it->first, name)) folded = it->second;
  }
  return folded;
}

std::optional<std::string_view> rawParsedMember(std::string_view raw, std::string_view name) {
  raw = withoutBOM(raw);
  std::size_t i = skipSpace(raw, 0);
  if (i >= raw.size() || raw[i] != '{') return std::nullopt;
  std::optional<std::string_view> exact;
  std::optional<std::string_view> folded;
  std::string foldedName;  // the decoded name of `folded`
  std::string decoded;
  i = skipSpace(raw, i + 1);
  while (i < raw.size() && raw[i] == '"') {
    std::size_t keyEnd = stringEnd(raw, i);
    std::string_view key = raw.substr(i + 1, keyEnd - i - 2);
    // Names without escapes are compared where they stand; only escaped ones are decoded.
    if (key.find('\\') != std::string_view::npos) {
      decoded = decodeKey(raw.substr(i, keyEnd - i));
      key = decoded;
    }
    i = skipSpace(raw, keyEnd);
    if (i >= raw.size() || raw[i] != ':') break;
    i = skipSpace(raw, i + 1);
    std::size_t end = valueEnd(raw, i);
    std::string_view value = raw.substr(i, end - i);
    if (key == name) {
      exact = value;
    } else if (!exact && equalFoldASCII(key, name) && (!folded || key <= foldedName)) {
      // The parsed document keeps one value per name (the last) in sorted name order, and the
      // lenient lookup takes the first name there that matches.
      folded = value;
      foldedName.assign(key);
    }
    i = skipSpace(raw, end);
    if (i >= raw.size() || raw[i] != ',') break;
    i = skipSpace(raw, i + 1);
  }
  return exact ? exact : folded;
}

std::optional<std::string> rawStringValue(std::string_view raw) {
  if (rawJSONKind(raw) != JsonKind::String) return std::nullopt;
  std::string_view inner = trimSpace(raw);
  inner = inner.substr(1, inner.size() - 2);
  bool plain = inner.find('\\') == std::string_view::npos;
  if (plain && validUTF8(inner)) return std::string(inner);
  auto v = parseJSON(raw);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string compactRawJSON(std::string_view raw) {
  std::string repaired;
  std::string_view valid = raw;
  if (!validUTF8(raw)) {
    repaired = toValidUTF8(raw);
    valid = repaired;
  }
  std::string out;
  out.reserve(valid.size());
  const std::size_t n = valid.size();
  bool inString = false;
  std::size_t i = 0;
  while (i < n) {
    // Runs of bytes that need nothing done go over in one append: results are sent by the
    // thousand, and copying them byte by byte was most of the cost of a delivery.
    std::size_t run = i;
    if (!inString) {
      while (run < n && valid[run] != '"' && !isJSONSpace(valid[run])) ++run;
    } else {
      while (run < n && !isStringSpecial(valid[run])) ++run;
    }
    out.append(valid.substr(i, run - i));
    i = run;
    if (i == n) break;
    char c = valid[i];
    if (!inString) {
      if (c == '"') {
        inString = true;
        out.push_back(c);
      }
      ++i;
      continue;
    }
    switch (c) {
      case '\\':
        // An escape sequence is copied as it stands; its second byte is never a delimiter.
        out.push_back(c);
        if (i + 1 < n) out.push_back(valid[++i]);
        break;
      case '"':
        inString = false;
        out.push_back(c);
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:  // '\xE2'
        if (i + 2 < n && valid[i + 1] == '\x80' &&
            (valid[i + 2] == '\xA8' || valid[i + 2] == '\xA9')) {
          out += valid[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out.push_back(c);
        }
    }
    ++i;
  }
  return out;
}

Result<void> readRawString(std::string_view raw, std::string_view label, std::string& out) {
  const JsonKind kind = rawJSONKind(raw);
  if (kind == JsonKind::Null) return {};
  if (kind != JsonKind::String) return fail(jsonKindError(label, JsonKind::String, kind));
  TRY_ASSIGN(auto v, parseJSON(raw));
  out = v.get<std::string>();
  return {};
}

Result<void> readRawBool(std::string_view raw, std::string_view label, bool& out) {
  const JsonKind kind = rawJSONKind(raw);
  if (kind == JsonKind::Null) return {};
  if (kind != JsonKind::Boolean) return fail(jsonKindError(label, JsonKind::Boolean, kind));
  out = raw[raw.find_first_not_of(" \t\r\n")] == 't';
  return {};
}

Result<std::vector<std::string_view>> readRawList(std::string_view raw, std::string_view label) {
  const JsonKind kind = rawJSONKind(raw);
  if (kind == JsonKind::Null) return std::vector<std::string_view>{};
  if (kind != JsonKind::Array) return fail(jsonKindError(label, JsonKind::Array, kind));
  return rawArrayElements(raw);
}

}  // namespace vexactl::platform

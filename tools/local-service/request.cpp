// The stand-in's view of a received request: query and multipart parsing (strict, so that a
// malformed form written by the program shows up as a failure), and the JSON form of the
// request log that the control endpoints serve.
#include "platform/text/text.h"
#include "tools/local-service/service.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vexalocal {
namespace {

// Compares ASCII text without regard to case. The size check has to come first: std::equal is
// given no end for `b`, so it would read past a shorter one.
bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, and a plain char may be
           // negative for bytes from 0x80 up, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns -1 for a non-digit, because 0 is the valid value of '0'; callers test for >= 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%XX" a byte; a broken escape is kept as it stands.
std::string decodeComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal "+". It goes straight to the output, so it is not
      // turned into a space as a raw "+" would be.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Strips spaces and tabs only. The result is a view into the caller's text and lives no longer
// than that text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Parameters of a header value such as `form-data; name="a"; filename="b"`, names lower-cased.
// Quoted values may escape `"` and `\` with a backslash.
std::map<std::string, std::string> headerParams(std::string_view value) {
  std::map<std::string, std::string> params;
  // Whatever precedes the first ";" (such as form-data) is skipped; a value without ";" yields an
  // empty map.
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string key(trim(value.substr(i, eq - i)));
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    size_t j = eq + 1;
    std::string val;
    if (j < value.size() && value[j] == '"') {
      for (++j; j < value.size() && value[j] != '"'; ++j) {
        if (value[j] == '\\' && j + 1 < value.size()) ++j;
        val += value[j];
      }
      // The search resumes at the closing quote, so a ";" inside a quoted value, as in
      // filename="a;b", does not split it.
      i = value.find(';', j);
    } else {
      size_t end = value.find(';', j);
      val = std::string(trim(value.substr(j, end == std::string_view::npos ? end : end - j)));
      i = end;
    }
    // A repeated parameter keeps its last value.
    params[key] = val;
  }
  return params;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view in) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // Packs three bytes into 24 bits and cuts them into four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46, or "TWFu". The uint8_t casts keep bytes from 0x80 up from
    // sign-extending over their neighbours.
    uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                 static_cast<uint8_t>(in[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < in.size()) {
    // One or two bytes remain. The missing ones count as zero bits and "=" fills the group to four
    // characters: "M" becomes "TQ==", "Ma" becomes "TWE=".
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Accumulates 6 bits per character and emits a byte whenever 8 are pending. For "TQ==", 19 * 64 +
// 16 = 1232 holds 12 bits; shifting out the low 4 leaves 77, "M", and those 4 bits are dropped at
// the end.
std::string base64Decode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    // The range stops at 64 so that the array's terminating NUL does not count as a digit.
    const char* p = std::find(kBase64, kBase64 + 64, c);
    if (p == kBase64 + 64) continue;  // padding and anything else
    acc = (acc << 6) | static_cast<uint32_t>(p - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// Text members hold valid UTF-8 as is; anything else goes base64-encoded under `name`Base64.
void putBytes(nlohmann::json& j, const std::string& name, const std::string& bytes) {
  if (vexactl::platform::validUTF8(bytes)) {
    j[name] = bytes;
  } else {
    // nlohmann's dump() throws by default on a string that is not valid UTF-8, so raw bytes cannot
    // be stored directly.
    j[name + "Base64"] = base64Encode(bytes);
  }
}

// Reverses putBytes. The plain member wins if both are present, and a member that is not a string
// counts as absent.
std::string getBytes(const nlohmann::json& j, const std::string& name) {
  if (auto it = j.find(name); it != j.end() && it->is_string()) return it->get<std::string>();
  if (auto it = j.find(name + "Base64"); it != j.end() && it->is_string()) {
    return base64Decode(it->get<std::string>());
  }
  return "";
}

std::string getString(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json multimapToJSON(const std::multimap<std::string, std::string>& m) {
  nlohmann::json j = nlohmann::json::object();
  // j[k] starts as null and push_back turns it into an array, so even a single value is stored as
  // a list: a=1&a=2 becomes {"a": ["1", "2"]}.
  for (const auto& [k, v] : m) j[k].push_back(v);
  return j;
}

// Lenient counterpart of multimapToJSON: members that are not arrays, and array items that are not
// strings, are skipped without an error.
std::multimap<std::string, std::string> multimapFromJSON(const nlohmann::json& j) {
  std::multimap<std::string, std::string> m;
  if (!j.is_object()) return m;
  for (const auto& [k, vs] : j.items()) {
    if (!vs.is_array()) continue;
    for (const auto& v : vs) {
      if (v.is_string()) m.emplace(k, v.get<std::string>());
    }
  }
  return m;
}

}  // namespace

// Scans linearly because the map's own lookup is case-sensitive. An absent header and an empty one
// both return "".
std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

// nullopt means the key is absent, while a key sent without a value gives "". For a repeated key,
// multimap::find does not specify which value is returned.
std::optional<std::string> RecordedRequest::param(const std::string& key) const {
  auto it = query.find(key);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

// The pointer refers into `form`, so it is invalidated when that vector is changed or destroyed.
// The first part of that name wins.
const FormPart* RecordedRequest::part(const std::string& name) const {
  for (const auto& p : form) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::multimap<std::string, std::string> parseQuery(const std::string& raw) {
  std::multimap<std::string, std::string> out;
  std::string_view rest = raw;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    // Splitting happens before decoding, so an encoded "%26" or "%3D" stays part of its key or
    // value.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives key "a" and value "b=c".
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.emplace(decodeComponent(pair), "");
    } else {
      out.emplace(decodeComponent(pair.substr(0, eq)), decodeComponent(pair.substr(eq + 1)));
    }
  }
  return out;
}

bool parseMultipart(const std::string& body, const std::string& boundary,
                    std::vector<FormPart>& parts) {
  // On a false return `parts` may still hold the parts completed before the error, so callers must
  // check the result.
  parts.clear();
  if (boundary.empty()) return false;
  const std::string delim = "--" + boundary;
  // The first delimiter may follow a preamble; later ones always follow a CRLF.
  size_t pos;
  if (body.compare(0, delim.size(), delim) == 0) {
    pos = delim.size();
  } else {
    size_t at = body.find("\r\n" + delim);
    if (at == std::string::npos) return false;
    pos = at + 2 + delim.size();
  }
  // At the top of each pass `pos` is just past a delimiter. Either "--" ends the form, with
  // anything after it ignored, or a CRLF introduces the next part; any other text, such as a
  // longer boundary, fails the parse.
  while (true) {
    if (body.compare(pos, 2, "--") == 0) return true;  // closing delimiter
    if (body.compare(pos, 2, "\r\n") != 0) return false;
    pos += 2;
    size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string::npos) return false;
    FormPart part;
    bool formData = false;
    std::string_view headerBlock(body.data() + pos, headersEnd - pos);
    while (!headerBlock.empty()) {
      size_t eol = headerBlock.find("\r\n");
      std::string_view line = headerBlock.substr(0, eol);
      headerBlock =
          eol == std::string_view::npos ? std::string_view() : headerBlock.substr(eol + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) return false;
      std::string_view name = trim(line.substr(0, colon));
      std::string_view value = trim(line.substr(colon + 1));
      if (equalFold(name, "Content-Disposition")) {
        if (!equalFold(value.substr(0, value.find(';')), "form-data")) return false;
        auto params = headerParams(value);
        if (!params.contains("name")) return false;
        part.name = params["name"];
        // operator[] yields an empty filename when the parameter is absent; unlike the name, it is
        // optional.
        part.filename = params["filename"];
        formData = true;
      } else if (equalFold(name, "Content-Type")) {
        part.contentType = std::string(value);
      }
    }
    if (!formData) return false;
    size_t contentStart = headersEnd + 4;
    // The CRLF before a delimiter belongs to the delimiter, not to the content. With boundary "X"
    // and a match at 10, the content ends at 10 and `pos` becomes 10 + 2 + 3 = 15.
    size_t next = body.find("\r\n" + delim, contentStart);
    if (next == std::string::npos) return false;
    part.content = body.substr(contentStart, next - contentStart);
    parts.push_back(std::move(part));
    pos = next + 2 + delim.size();
  }
}

nlohmann::json requestToJSON(const RecordedRequest& r) {
  nlohmann::json j = {{"method", r.method},
                      {"path", r.path},
                      {"query", multimapToJSON(r.query)},
                      {"headers", multimapToJSON(r.headers)}};
  putBytes(j, "body", r.body);
  nlohmann::json form = nlohmann::json::array();
  for (const auto& p : r.form) {
    nlohmann::json pj = {
        {"name", p.name}, {"filename", p.filename}, {"contentType", p.contentType}};
    putBytes(pj, "content", p.content);
    form.push_back(std::move(pj));
  }
  j["form"] = std::move(form);
  j["clientPort"] = r.clientPort;
  return j;
}

// Never reports an error: members missing or of the wrong type leave empty values or the defaults
// of RecordedRequest.
RecordedRequest requestFromJSON(const nlohmann::json& j) {
  RecordedRequest r;
  if (!j.is_object()) return r;
  r.method = getString(j, "method");
  r.path = getString(j, "path");
  if (auto it = j.find("query"); it != j.end()) r.query = multimapFromJSON(*it);
  if (auto it = j.find("headers"); it != j.end()) r.headers = multimapFromJSON(*it);
  r.body = getBytes(j, "body");
  if (auto it = j.find("clientPort"); it != j.end() && it->is_number_integer()) {
    r.clientPort = it->get<int>();
  }
  if (auto it = j.find("form"); it != j.end() && it->is_array()) {
    for (const auto& pj : *it) {
      if (!pj.is_object()) continue;
      // Positional initialisation: the order must match the member order of FormPart.
      r.form.push_back({getString(pj, "name"), getString(pj, "filename"),
                        getString(pj, "contentType"), getBytes(pj, "content")});
    }
  }
  return r;
}

// `error` must be empty on entry, since the check after the fields treats any text in it as a
// failure.
std::optional<Fault> faultFromJSON(const nlohmann::json& j, std::string& error) {
  if (!j.is_object()) {
    error = "a fault is a JSON object";
    return std::nullopt;
  }
  Fault f;
  // Returns null both for an absent or null member, which keeps the default of Fault, and for a
  // wrong type, which also sets `error`. The casts give every return the same type, as the
  // lambda's deduction requires.
  auto field = [&](const char* name, auto check) {
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) return static_cast<const nlohmann::json*>(nullptr);
    if (!check(*it)) {
      error = std::string("fault member \"") + name + "\" has the wrong type";
      return static_cast<const nlohmann::json*>(nullptr);
    }
    return &*it;
  };
  auto isStr = [](const nlohmann::json& v) { return v.is_string(); };
  auto isInt = [](const nlohmann::json& v) { return v.is_number_integer(); };
  auto isBool = [](const nlohmann::json& v) { return v.is_boolean(); };
  if (auto v = field("path", isStr)) f.path = v->get<std::string>();
  if (auto v = field("count", isInt)) f.count = v->get<int>();
  if (auto v = field("status", isInt)) f.status = v->get<int>();
  if (auto v = field("body", isStr)) f.body = v->get<std::string>();
  if (auto v = field("delayMs", isInt)) f.delay = std::chrono::milliseconds(v->get<int64_t>());
  if (auto v = field("drop", isBool)) f.drop = v->get<bool>();
  if (auto v = field("dropBeforeRead", isBool)) f.dropBeforeRead = v->get<bool>();
  if (auto v = field("multipartOnly", isBool)) f.multipartOnly = v->get<bool>();
  if (auto v = field("reusedOnly", isBool)) f.reusedOnly = v->get<bool>();
  auto isStringObject = [](const nlohmann::json& v) {
    if (!v.is_object()) return false;
    for (const auto& [k, val] : v.items()) {
      if (!val.is_string()) return false;
    }
    return true;
  };
  if (auto v = field("headers", isStringObject)) {
    for (const auto& [k, val] : v->items()) f.headers.emplace_back(k, val.get<std::string>());
  }
  if (!error.empty()) return std::nullopt;
  // Ranges are checked only after all types have passed, and the check covers defaults as well as
  // given values.
  if (f.count < 1 || f.delay.count() < 0 || f.status < 0 || f.status > 999) {
    error = "fault needs count >= 1, delayMs >= 0 and a status between 0 and 999";
    return std::nullopt;
  }
  return f;
}

}  // namespace vexalocal

// URL parsing and building on libcurl's CURLU handle. A light syntactic pass runs before
// libcurl so that relative texts and empty authorities are refused the way users expect
// ("example.com" has no scheme; "http:/x" has no host) instead of being guessed at.
#include "platform/net/url.h"

#include "platform/net/curl_lib.h"
#include "platform/text/text.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace vexactl::platform {

namespace {

constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE;

bool isSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Error parseError(std::string_view text, UrlProblem problem, std::string_view reason) {
  return Error::withPayload(fmt::format("parse {}: {}", quote(text), reason), problem);
}

// The host of the authority that follows "scheme://" in `rest` (user info and port removed).
std::string_view authorityHost(std::string_view rest) {
  auto end = rest.find_first_of("/?#");
  std::string_view auth = rest.substr(0, end);
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    return close == std::string_view::npos ? auth : auth.substr(0, close + 1);
  }
  if (auto colon = auth.rfind(':'); colon != std::string_view::npos) auth = auth.substr(0, colon);
  return auth;
}

}  // namespace

void Url::Deleter::operator()(Curl_URL* u) const { boundCurlLib().url_cleanup(u); }

Url::Url(Curl_URL* u) : u_(u) {}
// A Url holding a handle proves the library bound; a moved-from one copies as empty.
Url::Url(const Url& other) : u_(other.u_ ? boundCurlLib().url_dup(other.u_.get()) : nullptr) {}
Url& Url::operator=(const Url& other) {
  if (this != &other) u_.reset(other.u_ ? boundCurlLib().url_dup(other.u_.get()) : nullptr);
  return *this;
}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

std::string schemeOf(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':' && i > 0) {
      std::string s(text.substr(0, i));
      std::transform(s.begin(), s.end(), s.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      return s;
    }
    if (!isSchemeChar(c, i == 0)) return "";
  }
  return "";
}

Result<Url> Url::parse(std::string_view text) {
  std::string scheme = schemeOf(text);
  if (scheme.empty())
    return fail(parseError(text, UrlProblem::NoScheme, "missing protocol scheme"));
  std::string_view rest = text.substr(scheme.size() + 1);
  if (!rest.starts_with("//") || authorityHost(rest.substr(2)).empty()) {
    return fail(parseError(text, UrlProblem::NoHost, "missing host"));
  }
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      return fail(parseError(text, UrlProblem::Malformed, "invalid control character in URL"));
    }
  }

  TRY_ASSIGN(auto lib, curlLib());
  Url url(lib->url());
  if (!url.u_) return fail(Error("out of memory"));
  std::string owned(text);  // libcurl wants a NUL-terminated string
  if (CURLUcode rc = lib->url_set(url.u_.get(), CURLUPART_URL, owned.c_str(), kParseFlags)) {
    std::string reason = lib->url_strerror(rc);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(reason[0]));
    UrlProblem problem = rc == CURLUE_NO_HOST ? UrlProblem::NoHost : UrlProblem::Malformed;
    return fail(parseError(text, problem, reason));
  }
  // The decoded path must be obtainable; a stray "%" that starts no escape is refused here
  // rather than surfacing later as a different URL.
  if (!unescapePercent(url.rawPath())) {
    return fail(parseError(text, UrlProblem::Malformed, "invalid URL escape in path"));
  }
  // A host name takes no escapes at all: libcurl keeps a stray "%" by writing it as "%25"
  // and decodes a valid escape when the host is read, so either would read back as another
  // host. (An IPv6 zone in brackets is left to libcurl.)
  if (std::string_view host = authorityHost(rest.substr(2));
      !host.starts_with('[') && host.find('%') != std::string_view::npos) {
    return fail(parseError(text, UrlProblem::Malformed, "invalid URL escape in host"));
  }
  return url;
}

std::string Url::part(int which) const {
  if (!u_) return "";
  char* out = nullptr;
  if (boundCurlLib().url_get(u_.get(), static_cast<CURLUPart>(which), &out, 0) != CURLUE_OK ||
      !out) {
    return "";
  }
  std::string s(out);
  boundCurlLib().free(out);
  return s;
}

std::string Url::scheme() const { return part(CURLUPART_SCHEME); }
std::string Url::host() const { return part(CURLUPART_HOST); }
std::string Url::port() const { return part(CURLUPART_PORT); }
std::string Url::hostPort() const {
  std::string p = port();
  return p.empty() ? host() : host() + ":" + p;
}
std::string Url::rawPath() const { return part(CURLUPART_PATH); }
std::string Url::path() const { return unescapePercent(rawPath()).value_or(rawPath()); }
std::string Url::rawQuery() const { return part(CURLUPART_QUERY); }
std::string Url::fragment() const { return part(CURLUPART_FRAGMENT); }

// Replaces the part of the URL text `text` that starts at the first of `startChars` after the
// authority (or at the end) and runs to the next of `endChars` (or the end) with `part`, and
// gives the whole text back to libcurl, which keeps it as written.
void Url::spliceIntoURL(std::string text, std::string_view startChars, std::string_view endChars,
                        std::string_view part) {
  std::size_t authority = text.find("://") + 3;
  std::size_t start = text.find_first_of(startChars, authority);
  if (start == std::string::npos) start = text.size();
  std::size_t end = text.find_first_of(endChars, start);
  if (end == std::string::npos) end = text.size();
  text.replace(start, end - start, part);
  if (u_) boundCurlLib().url_set(u_.get(), CURLUPART_URL, text.c_str(), kParseFlags);
}

void Url::setPath(std::string_view path) {
  // Setting CURLUPART_PATH on its own would lower-case the hex digits of our escapes, so the
  // path is spliced into the whole URL text, which libcurl keeps as written.
  std::string escaped = escapePath(path);
  if (!escaped.starts_with('/')) escaped.insert(0, "/");
  spliceIntoURL(str(), "/?#", "?#", escaped);
}

void Url::setRawQuery(std::string_view rawQuery) {
  if (rawQuery.empty()) return clearQuery();
  // Setting CURLUPART_QUERY on its own lower-cases the hex digits of escapes ("%2F" becomes
  // "%2f"), so the query is spliced into the whole URL text, which libcurl keeps as written.
  spliceIntoURL(str(), "?#", "#", "?" + std::string(rawQuery));
}

void Url::clearQuery() {
  if (u_) boundCurlLib().url_set(u_.get(), CURLUPART_QUERY, nullptr, 0);
}
void Url::clearFragment() {
  if (u_) boundCurlLib().url_set(u_.get(), CURLUPART_FRAGMENT, nullptr, 0);
}

std::string Url::str() const { return part(CURLUPART_URL); }

std::string escapePath(std::string_view s) {
  static constexpr std::string_view kKeep = "-._~$&+,/:;=@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> unescapePercent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> values) {
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out.push_back('&');
    out += queryEscape(k);
    out.push_back('=');
    out += queryEscape(v);
  }
  return out;
}

}  // namespace vexactl::platform

// Absolute URLs on libcurl's URL API: parsing, access to the parts, setting a path with the
// percent-encoding URL syntax requires, and the query-string encoder.
#pragma once

#include "platform/base/error.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Curl_URL;  // libcurl's CURLU, kept out of this header

namespace vexactl::platform {

// Why a text is not an absolute URL; carried as the payload of `Url::parse` errors.
enum class UrlProblem {
  NoScheme,   // no "scheme:" in front
  NoHost,     // no "//authority", or an empty host
  Malformed,  // anything else the parser rejects
};

class Url {
 public:
  // Parses absolute `text` ("scheme://[user@]host[:port][/path][?query][#fragment]"). Paths
  // stay as written (no dot-segment removal). Errors read `parse "TEXT": reason` and carry a
  // `UrlProblem` payload.
  static Result<Url> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  // The scheme in lower case.
  std::string scheme() const;
  // The host as written (IPv6 literals in brackets), without the port.
  std::string host() const;
  // The port as given, or "" when the URL names none.
  std::string port() const;
  // `host()` followed by ":" and the port when one is given.
  std::string hostPort() const;
  // The path with percent-escapes decoded ("" when empty).
  std::string path() const;
  // The path as written, escapes kept.
  std::string rawPath() const;
  // The query without "?", as written ("" when absent).
  std::string rawQuery() const;
  // The fragment without "#" ("" when absent).
  std::string fragment() const;

  // Replaces the path with decoded `path`, percent-encoding every byte the path syntax needs
  // escaped (a space as %20, "?" and "#" and non-ASCII bytes included).
  void setPath(std::string_view path);
  // Replaces the query with already-encoded `rawQuery` ("" removes it).
  void setRawQuery(std::string_view rawQuery);
  void clearQuery();
  void clearFragment();

  // The URL as text.
  std::string str() const;

 private:
  struct Deleter {
    void operator()(Curl_URL* u) const;
  };
  explicit Url(Curl_URL* u);
  std::string part(int which) const;
  // Puts `part` in place of a span of the URL text: setting a part through libcurl alone would
  // lower-case the hex digits of escapes.
  void spliceIntoURL(std::string text, std::string_view startChars, std::string_view endChars,
                     std::string_view part);
  std::unique_ptr<Curl_URL, Deleter> u_;
};

// The scheme that `text` starts with ("scheme:"), in lower case; "" when it has none.
std::string schemeOf(std::string_view text);

// `values` as a query string: pairs sorted by key (stable for equal keys), "key=value" joined
// with "&", keys and values query-escaped.
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> values);

// `s` percent-encoded for a URL path: letters, digits, "-._~" and "$&+,/:;=@" stay.
std::string escapePath(std::string_view s);

// `s` with every "%XX" escape decoded; nothing when an escape is malformed.
std::optional<std::string> unescapePercent(std::string_view s);

}  // namespace vexactl::platform

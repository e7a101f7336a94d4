// Proxy selection: the standard proxy variables and the no_proxy exception list, matched by
// host name, domain suffix, IP address or range, and port.
#include "platform/net/http_proxy.h"

#include "platform/net/ip_address.h"
#include "platform/net/url.h"
#include "platform/os/env.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace vexactl::platform {

namespace {

// Works out which proxy, if any, a URL's request uses. environmentProxySettings gathers the
// variables into a plain struct; proxyForURL picks a setting by scheme, then lets bypassesProxy
// cancel it. That function normalises the host, parses it as an address once, and tries the list
// entry by entry through entryMatches until one hits. No state is kept between calls, and an
// unparsable URL or range gives an empty result or a non-match.
std::string firstSet(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    if (std::string v = getEnv(name); !v.empty()) return v;
  }
  return "";
}

std::string lowerTrimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view stripBrackets(std::string_view h) {
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

// An IPv4 or IPv6 address as 16 bytes (IPv4 mapped into ::ffff:0:0/96) and its family width.
struct Address {
  std::array<unsigned char, 16> bytes{};
  int bits = 0;  // 32 or 128
};

std::optional<Address> parseAddress(std::string_view text) {
  auto raw = parseIPAddress(stripBrackets(text));
  if (!raw) return std::nullopt;
  Address a;
  if (raw->size() == 4) {
    a.bytes[10] = a.bytes[11] = 0xff;
    std::copy(raw->begin(), raw->end(), a.bytes.begin() + 12);
    a.bits = 32;
    return a;
  }
  std::copy(raw->begin(), raw->end(), a.bytes.begin());
  a.bits = 128;
  return a;
}

bool inRange(const Address& ip, const Address& net, int prefix) {
  // Refusing a prefix wider than the family keeps the bit loop inside the 16 bytes; a prefix of 0
  // matches every address of the same family.
  if (ip.bits != net.bits || prefix < 0 || prefix > net.bits) return false;
  int offset = 128 - net.bits;  // IPv4 lives in the last 32 bits
  int total = offset + prefix;
  for (int i = 0; i < total; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((ip.bytes[byte] >> bit) & 1) != ((net.bytes[byte] >> bit) & 1)) return false;
  }
  return true;
}

// Splits a no_proxy entry into host and port ("" when the entry names none).
std::pair<std::string, std::string> splitEntry(const std::string& entry) {
  if (!entry.empty() && entry.front() == '[') {
    auto close = entry.find(']');
    if (close == std::string::npos) return {entry, ""};
    std::string rest = entry.substr(close + 1);
    // "[::1]:8080" yields "::1" and "8080".
    return {entry.substr(1, close - 1), rest.starts_with(":") ? rest.substr(1) : ""};
  }
  auto colon = entry.find(':');
  // Exactly one colon means host:port; with two or more the entry is taken as a bare IPv6 address
  // such as ::1 and stays whole.
  if (colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
    return {entry.substr(0, colon), entry.substr(colon + 1)};
  }
  return {entry, ""};
}

bool entryMatches(const std::string& entry, const std::string& host, std::string_view port,
                  const std::optional<Address>& hostIP) {
  if (auto slash = entry.find('/'); slash != std::string::npos) {
    auto net = parseAddress(entry.substr(0, slash));
    if (!net || !hostIP) return false;
    try {
      std::size_t used = 0;
      int prefix = std::stoi(entry.substr(slash + 1), &used);
      // stoi stops at the first non-digit, so the count of characters used is checked to keep "8x"
      // from passing as 8. Empty or overflowing text throws and ends as a non-match.
      if (used != entry.size() - slash - 1) return false;
      return inRange(*hostIP, *net, prefix);
    } catch (const std::exception&) {
      return false;
    }
  }
  auto [name, entryPort] = splitEntry(entry);
  if (!entryPort.empty() && entryPort != port) return false;
  if (name.empty()) return false;
  // An address entry is settled here by its bytes and never falls through to the suffix match
  // below.
  if (auto ip = parseAddress(name)) return hostIP && hostIP->bytes == ip->bytes;
  if (name.starts_with("*.")) name.erase(0, 1);
  if (name.starts_with(".")) name.erase(0, 1);
  if (name.empty()) return false;
  // The dot check keeps example.com from matching badexample.com; for api.example.com the
  // character at 15 - 11 - 1 = 3 is the dot.
  return host == name || (host.size() > name.size() && host.ends_with(name) &&
                          host[host.size() - name.size() - 1] == '.');
}

}  // namespace

ProxySettings environmentProxySettings() {
  return ProxySettings{firstSet("http_proxy", "HTTP_PROXY"), firstSet("https_proxy", "HTTPS_PROXY"),
                       firstSet("no_proxy", "NO_PROXY")};
}

bool bypassesProxy(std::string_view host, std::string_view port, std::string_view noProxy) {
  std::string h = lowerTrimmed(stripBrackets(host));
  while (!h.empty() && h.back() == '.') h.pop_back();  // "example.com." is example.com
  auto hostIP = parseAddress(h);
  std::size_t start = 0;
  // start may equal the size after a trailing comma; substr then gives an empty entry, which is
  // skipped.
  while (start <= noProxy.size()) {
    auto comma = noProxy.find(',', start);
    std::string entry = lowerTrimmed(noProxy.substr(start, comma - start));
    if (entry == "*") return true;
    if (!entry.empty() && entryMatches(entry, h, port, hostIP)) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}

std::string proxyForURL(std::string_view url, const ProxySettings& settings) {
  auto parsed = Url::parse(url);
  if (!parsed) return "";
  std::string scheme = parsed->scheme();
  // The empty-string branch makes the whole expression a temporary copy, which the const reference
  // keeps alive until the function returns.
  const std::string& proxy = scheme == "https"  ? settings.httpsProxy
                             : scheme == "http" ? settings.httpProxy
                                                : std::string();
  if (proxy.empty()) return "";
  std::string port = parsed->port();
  // Ports are compared as text, so the scheme's default is filled in for an entry like
  // example.com:443 to match a URL that names no port.
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  if (bypassesProxy(parsed->host(), port, settings.noProxy)) return "";
  return proxy;
}

}  // namespace vexactl::platform

// Proxy choice from the standard environment variables: which proxy, if any, a request to a
// given URL goes through.
#pragma once

#include <string>
#include <string_view>

namespace vexactl::platform {

struct ProxySettings {
  std::string httpProxy;   // for http:// URLs
  std::string httpsProxy;  // for https:// URLs (tunnelled with CONNECT)
  std::string noProxy;     // comma-separated exceptions
};

// The settings from http_proxy / HTTP_PROXY, https_proxy / HTTPS_PROXY and no_proxy /
// NO_PROXY; where both spellings are set and non-empty, the lower-case one wins.
ProxySettings environmentProxySettings();

// The proxy for a request to `url` under `settings` ("" = connect directly).
std::string proxyForURL(std::string_view url, const ProxySettings& settings);

// True when `host` (a name or IP literal, IPv6 with or without brackets) on `port` matches
// an entry of the `noProxy` list: "*", a host name (which also covers its subdomains), a
// domain with a leading "." or "*.", an IP address, a CIDR range; any of them with ":port"
// to match that port only.
bool bypassesProxy(std::string_view host, std::string_view port, std::string_view noProxy);

}  // namespace vexactl::platform

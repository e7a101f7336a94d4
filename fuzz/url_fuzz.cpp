// Fuzzes URL handling and the proxy choice. A parsed URL written out parses to the same parts;
// a path set on it reads back decoded as it was given; the path and query escapes read back;
// the proxy chosen for a URL is one of the configured ones or none.
#include "fuzz/fuzz_check.h"
#include "platform/net/http_proxy.h"
#include "platform/net/url.h"

#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <utility>
#include <vector>

using namespace vexactl;
using platform::Url;

namespace {

// True when `a` and `b` name the same IPv4 address in the classic forms ("3" is 0.0.0.3),
// which libcurl writes out in dotted form while the host part keeps the text as given.
bool sameIPv4(const std::string& a, const std::string& b) {
  in_addr x{}, y{};
  return inet_aton(a.c_str(), &x) != 0 && inet_aton(b.c_str(), &y) != 0 && x.s_addr == y.s_addr;
}

void checkSameParts(const Url& got, const Url& want, const char* what) {
  fuzz::checkEqual(got.scheme(), want.scheme(), what);
  if (!sameIPv4(got.host(), want.host())) fuzz::checkEqual(got.host(), want.host(), what);
  fuzz::checkEqual(got.port(), want.port(), what);
  fuzz::checkEqual(got.rawPath(), want.rawPath(), what);
  fuzz::checkEqual(got.rawQuery(), want.rawQuery(), what);
  fuzz::checkEqual(got.fragment(), want.fragment(), what);
}

// The pairs of the query string `q` as `encodeQuery` writes it.
std::vector<std::pair<std::string, std::string>> decodeQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  if (q.empty()) return out;
  auto unescape = [](std::string_view s) {
    std::string t(s);
    for (char& c : t) {
      if (c == '+') c = ' ';
    }
    auto v = platform::unescapePercent(t);
    fuzz::check(v.has_value(), "query escape reads back", t);
    return *v;
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t amp = q.find('&', start);
    const std::string_view pair =
        q.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const std::size_t eq = pair.find('=');
    fuzz::check(eq != std::string_view::npos, "query pair has '='", pair);
    out.emplace_back(unescape(pair.substr(0, eq)), unescape(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string text = in.ConsumeRandomLengthString(512);
  const std::string path = "/" + in.ConsumeRandomLengthString(256);
  platform::ProxySettings proxy;
  proxy.httpProxy = in.ConsumeRandomLengthString(64);
  proxy.httpsProxy = in.ConsumeRandomLengthString(64);
  proxy.noProxy = in.ConsumeRandomLengthString(256);
  std::vector<std::pair<std::string, std::string>> query;
  while (in.remaining_bytes() > 0 && query.size() < 8) {
    std::string k = in.ConsumeRandomLengthString(32);
    query.emplace_back(std::move(k), in.ConsumeRandomLengthString(32));
  }

  (void)platform::schemeOf(text);
  if (auto u = Url::parse(text)) {
    const std::string written = u->str();
    auto again = Url::parse(written);
    fuzz::check(again.has_value(), "written URL parses", written, text);
    checkSameParts(*again, *u, "written URL has the same parts");
    if (again->host() == u->host())
      fuzz::checkEqual(again->str(), written, "written URL is stable");
    (void)u->hostPort();
    (void)u->path();

    Url withPath = *u;
    withPath.setPath(path);
    fuzz::checkEqual(withPath.path(), path, "set path reads back");
    auto reparsed = Url::parse(withPath.str());
    fuzz::check(reparsed.has_value(), "URL with a set path parses", withPath.str());
    fuzz::checkEqual(reparsed->path(), path, "set path survives writing");
    if (!sameIPv4(reparsed->host(), u->host())) {
      fuzz::checkEqual(reparsed->host(), u->host(), "setting the path keeps the host");
    }
    fuzz::checkEqual(reparsed->rawQuery(), u->rawQuery(), "setting the path keeps the query");

    const std::string chosen = platform::proxyForURL(text, proxy);
    fuzz::check(chosen.empty() || chosen == proxy.httpProxy || chosen == proxy.httpsProxy,
                "proxy is a configured one", chosen, text);
    if (!chosen.empty()) {
      fuzz::check(platform::proxyForURL(text, {proxy.httpProxy, proxy.httpsProxy, "*"}).empty(),
                  "'*' bypasses every proxy", text);
    }
  }
  (void)platform::bypassesProxy(text, "443", proxy.noProxy);

  auto unescaped = platform::unescapePercent(platform::escapePath(path));
  fuzz::check(unescaped.has_value(), "escaped path reads", path);
  fuzz::checkEqual(*unescaped, path, "path escape reads back");
  (void)platform::unescapePercent(text);

  auto sorted = query;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  fuzz::check(decodeQuery(platform::encodeQuery(query)) == sorted, "query reads back",
              platform::encodeQuery(query));
  return 0;
}

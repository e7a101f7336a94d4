// The HTTP library (libcurl) as a table of its functions. On POSIX the library is loaded by its
// fixed soname on first use, so commands that make no request start without it and the dozens
// of libraries it pulls in; on Windows and in the portable Linux build it is linked in and the
// table points at it directly.
#pragma once

#include "platform/base/error.h"

#include <curl/curl.h>

#include <string>
#include <utility>

namespace vexactl::platform {

// The soname the library is loaded by.
inline constexpr const char* kCurlSoname = "libcurl.so.4";

// The library's functions the program calls, named after them without the "curl_" prefix.
struct CurlLib {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_strerror) multi_strerror = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_dup) url_dup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// The library, bound and globally initialised once, on the first call from any thread; when it
// cannot be loaded every call fails with "cannot load the HTTP library libcurl.so.4: REASON".
Result<const CurlLib*> curlLib();
// The table `curlLib` bound; only for code holding a handle the library made, which proves the
// binding succeeded.
const CurlLib& boundCurlLib();
// Binds the library named `soname` without initialising it; fails as `curlLib` does when it is
// missing or lacks one of the functions.
Result<CurlLib> bindCurlLib(const std::string& soname);

// The trust store requests through `lib` use when the program names none: {bundle file,
// directory}, either of which may be "" (then the TLS library's own default applies).
std::pair<std::string, std::string> libraryTrustStore(const CurlLib& lib);
// The bundle file and directory `lib` was built to use, as it reports them ("" where none).
std::pair<std::string, std::string> builtInTrustStore(const CurlLib& lib);

}  // namespace vexactl::platform

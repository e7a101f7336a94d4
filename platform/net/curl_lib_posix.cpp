// POSIX side of the HTTP library table: dlopen of the fixed soname (never a path from outside),
// then dlsym of each function. The library stays loaded until the process ends.
#include "platform/net/curl_lib.h"

#include <dlfcn.h>

#include <mutex>

namespace vexactl::platform {
namespace {

Error loadError(const std::string& soname, std::string_view reason) {
  return errorf("cannot load the HTTP library {}: {}", soname, reason);
}

// `F` is deduced from the table field that `out` points to, so the cast takes the type libcurl's
// own header declares. When the symbol is missing, `*out` stays as it was.
template <typename F>
bool bind(void* handle, const char* name, F* out) {
  void* sym = ::dlsym(handle, name);
  if (sym == nullptr) return false;
  *out = reinterpret_cast<F>(sym);
  return true;
}

// Filled once, inside the `call_once` of `curlLib`; until then every pointer in it is null.
CurlLib gBound;

}  // namespace

Result<CurlLib> bindCurlLib(const std::string& soname) {
  // RTLD_NOW resolves the library's undefined symbols here, so an unusable one fails now and not
  // at some later call. RTLD_LOCAL keeps its symbols from resolving references in libraries loaded
  // afterwards.
  void* h = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    const char* why = ::dlerror();
    return fail(loadError(soname, why != nullptr ? why : "not found"));
  }
  CurlLib lib;
  const char* missing = nullptr;
  // After the first failure the remaining calls do nothing, so the error names the first absent
  // function in the order below.
  auto need = [&](const char* name, auto* slot) {
    if (missing == nullptr && !bind(h, name, slot)) missing = name;
  };
  need("curl_global_init", &lib.global_init);
  need("curl_easy_init", &lib.easy_init);
  need("curl_easy_cleanup", &lib.easy_cleanup);
  need("curl_easy_reset", &lib.easy_reset);
  need("curl_easy_setopt", &lib.easy_setopt);
  need("curl_easy_getinfo", &lib.easy_getinfo);
  need("curl_easy_perform", &lib.easy_perform);
  need("curl_easy_strerror", &lib.easy_strerror);
  need("curl_multi_init", &lib.multi_init);
  need("curl_multi_cleanup", &lib.multi_cleanup);
  need("curl_multi_add_handle", &lib.multi_add_handle);
  need("curl_multi_remove_handle", &lib.multi_remove_handle);
  need("curl_multi_perform", &lib.multi_perform);
  need("curl_multi_poll", &lib.multi_poll);
  need("curl_multi_info_read", &lib.multi_info_read);
  need("curl_multi_strerror", &lib.multi_strerror);
  need("curl_share_init", &lib.share_init);
  need("curl_share_cleanup", &lib.share_cleanup);
  need("curl_share_setopt", &lib.share_setopt);
  need("curl_slist_append", &lib.slist_append);
  need("curl_slist_free_all", &lib.slist_free_all);
  need("curl_url", &lib.url);
  need("curl_url_cleanup", &lib.url_cleanup);
  need("curl_url_dup", &lib.url_dup);
  need("curl_url_set", &lib.url_set);
  need("curl_url_get", &lib.url_get);
  need("curl_url_strerror", &lib.url_strerror);
  need("curl_free", &lib.free);
  if (missing != nullptr) {
    ::dlclose(h);
    return fail(loadError(soname, fmt::format("{} is missing (the library is too old)", missing)));
  }
  // The handle is dropped without `dlclose`: the table's pointers lead into the library and would
  // dangle if it were unloaded.
  return lib;
}

Result<const CurlLib*> curlLib() {
  static std::once_flag once;
  static Result<const CurlLib*> bound = fail(Error("unbound"));
  // Threads arriving during the binding wait for it. A failure is kept as well: later calls return
  // the same error without trying to load again.
  std::call_once(once, [] {
    auto lib = bindCurlLib(kCurlSoname);
    if (!lib) {
      bound = fail(lib.error());
      return;
    }
    // The table is copied to its lasting place first, since callers keep the address returned
    // here.
    gBound = *lib;
    gBound.global_init(CURL_GLOBAL_DEFAULT);
    bound = &gBound;
  });
  return bound;
}

// Calling through this table before `curlLib` has succeeded would call a null pointer.
const CurlLib& boundCurlLib() { return gBound; }

// Debian's library was built with its distribution's bundle and directory, so it is asked.
std::pair<std::string, std::string> libraryTrustStore(const CurlLib& lib) {
  return builtInTrustStore(lib);
}

}  // namespace vexactl::platform

// The HTTP library's functions as linked into the program, for the builds that link it
// statically (Windows, the portable Linux build); only their binding sources include this.
#pragma once

#include "platform/net/curl_lib.h"

namespace vexactl::platform {

// The table of the statically linked library's functions.
inline CurlLib linkedCurlLib() {
  CurlLib lib;
  lib.global_init = &::curl_global_init;
  lib.easy_init = &::curl_easy_init;
  lib.easy_cleanup = &::curl_easy_cleanup;
  lib.easy_reset = &::curl_easy_reset;
  lib.easy_setopt = &::curl_easy_setopt;
  lib.easy_getinfo = &::curl_easy_getinfo;
  lib.easy_perform = &::curl_easy_perform;
  lib.easy_strerror = &::curl_easy_strerror;
  lib.multi_init = &::curl_multi_init;
  lib.multi_cleanup = &::curl_multi_cleanup;
  lib.multi_add_handle = &::curl_multi_add_handle;
  lib.multi_remove_handle = &::curl_multi_remove_handle;
  lib.multi_perform = &::curl_multi_perform;
  lib.multi_poll = &::curl_multi_poll;
  lib.multi_info_read = &::curl_multi_info_read;
  lib.multi_strerror = &::curl_multi_strerror;
  lib.share_init = &::curl_share_init;
  lib.share_cleanup = &::curl_share_cleanup;
  lib.share_setopt = &::curl_share_setopt;
  lib.slist_append = &::curl_slist_append;
  lib.slist_free_all = &::curl_slist_free_all;
  lib.url = &::curl_url;
  lib.url_cleanup = &::curl_url_cleanup;
  lib.url_dup = &::curl_url_dup;
  lib.url_set = &::curl_url_set;
  lib.url_get = &::curl_url_get;
  lib.url_strerror = &::curl_url_strerror;
  lib.free = &::curl_free;
  return lib;
}

}  // namespace vexactl::platform

/* For the test that the WebSocket targets refuse to run without libcurl's
   WebSocket support (fuzz/CMakeLists.txt): built as a "libcurl.so.4" of
   its own folder, which the network stack loads in place of libcurl when
   that folder is in LD_LIBRARY_PATH. Every function comes from the real
   libcurl, its dependency, except curl_version_info, whose protocol list
   lacks ws and wss. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

#include <curl/curl.h>

curl_version_info_data *curl_version_info(CURLversion version) {
  static curl_version_info_data copy;
  static const char *protocols[128];
  curl_version_info_data *(*real)(CURLversion) =
      (curl_version_info_data * (*)(CURLversion)) dlsym(RTLD_NEXT, "curl_version_info");
  curl_version_info_data *data = real ? real(version) : NULL;
  if (!data) return NULL;
  copy = *data;
  int n = 0;
  for (const char *const *p = data->protocols; p && *p && n < 127; p++)
    if (strcmp(*p, "ws") != 0 && strcmp(*p, "wss") != 0) protocols[n++] = *p;
  protocols[n] = NULL;
  copy.protocols = protocols;
  return &copy;
}

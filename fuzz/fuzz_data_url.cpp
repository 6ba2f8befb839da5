// data: URLs: the bytes (with "data:" put before them when they lack it)
// are answered as a local fetch answers them, decoded again under a small
// byte cap chosen by the first byte, and the body is decoded as a response
// body's text.
#include <string>

#include "core/kx_core.h"
#include "fuzz/fuzz_support.h"
#include "net/kx_net.h"
#include "net/net_internal.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  kx_fuzz_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  uint64_t cap = (uint64_t)(data[0] % 64) * 3;
  std::string url((const char *)data + 1, size - 1);
  url = url.substr(0, url.find('\0'));
  if (url.compare(0, 5, "data:") != 0) url = "data:" + url;

  kx_response *response = g_new0(kx_response, 1);
  response->body = g_byte_array_new();
  if (kx_fetch_local(url.c_str(), NULL, response) && response->body->len) {
    char *text = kx_html_decode_body((const char *)response->body->data, response->body->len);
    g_free(text);
  }
  kx_response_free(response);

  GByteArray *out = g_byte_array_new();
  char *type = NULL;
  int overflow = 0;
  kx_data_url_decode(url.c_str(), out, cap, &type, &overflow);
  if (out->len > cap) abort();  // the cap bounds what is appended
  g_free(type);
  g_byte_array_unref(out);
  return 0;
}

// The HTTP disk cache's ".meta" files as a crash, a full disk or another
// program may leave them: an entry is stored through the cache at start,
// then for every input its ".meta" file is replaced and the entry looked up
// as a request looks it up (kx_cache_get). The first byte chooses the file:
//   0  the rest as it is;
//   1  the rest, then the lines the stored entry was written with for its
//      key, body size and body check (so that the other lines are read);
//   2  the file the entry was written with, then the rest;
//   3  the file the entry was written with, with one byte of its key, body
//      size or body check line changed (the rest chooses which and to what).
//
// Checks: an entry served has its own body and a status the cache serves,
// and reading it again gives the same entry; a file whose key, body size or
// body check was changed is never served.
#include <dirent.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "core/kx_core.h"
#include "net/kx_net.h"

static const char kUrl[] = "https://fuzz.test/cached.css";
static const char kPartition[] = "https://fuzz.test";
static const char kBody[] = "body { color: green } /* the cached body */\n";
static std::string g_meta_path, g_body_path, g_meta;

static void fail(const char *what) {
  fprintf(stderr, "cache_meta: %s\n", what);
  abort();
}

// The one file in the cache's folders whose name ends in `suffix`.
static std::string find_file(const std::string &dir, const char *suffix) {
  std::string found;
  GDir *top = g_dir_open(dir.c_str(), 0, NULL);
  const char *sub;
  while (top && (sub = g_dir_read_name(top))) {
    std::string path = dir + "/" + sub;
    GDir *inner = g_dir_open(path.c_str(), 0, NULL);
    const char *name;
    while (inner && (name = g_dir_read_name(inner)))
      if (g_str_has_suffix(name, suffix)) found = path + "/" + name;
    if (inner) g_dir_close(inner);
  }
  if (top) g_dir_close(top);
  return found;
}

static std::string field(const char *s) { return s ? s : "(none)"; }

static std::string describe(const kx_cache_entry *e) {
  std::string out = std::to_string(e->status) + " " + std::to_string(e->expires_at) + " " +
                    std::to_string(e->fetched_at);
  for (const char *s : {e->final_url, e->content_type, e->cors_allow_origin, e->content_disposition,
                        e->content_security_policy, e->x_frame_options, e->refresh, e->etag,
                        e->last_modified})
    out += "\n" + field(s);
  if (e->body) out += "\n" + std::string((const char *)e->body->data, e->body->len);
  return out;
}

// The stored file with one byte of its key, body size or body check line
// changed, as the bytes choose.
static std::string changed_meta(kx_fuzz_bytes &in) {
  static const char *const kLines[] = {"\nkey: ", "\nbody_size: ", "\nbody_check: "};
  const char *line = kLines[in.pick(3)];
  size_t start = g_meta.find(line);
  if (start == std::string::npos) abort();
  start += strlen(line);
  size_t end = g_meta.find('\n', start);
  std::string meta = g_meta;
  size_t at = start + in.u8() % (end - start);
  char old = meta[at];
  char c = (char)in.u8();
  // Bytes that leave the value read the same: the same letter in the other
  // case (hexadecimal digits), a sign or a blank the number reader skips.
  if (g_ascii_tolower(c) == g_ascii_tolower(old) || c == '+' || c == ' ' || c == '\t' || c == '\n')
    c = old == '0' ? '1' : '0';
  meta[at] = c;
  return meta;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::string home = kx_fuzz_home();
  kx_config_init();
  kx_cache_init();
  kx_response r = {};
  r.status = 200;
  r.final_url = (char *)kUrl;
  r.content_type = (char *)"text/css";
  r.body = g_byte_array_new();
  g_byte_array_append(r.body, (const guint8 *)kBody, sizeof kBody - 1);
  kx_cache_put(kUrl, kPartition, &r, "\"v1\"", NULL, "max-age=3600", NULL, NULL, NULL);
  g_byte_array_unref(r.body);
  std::string dir = home + "/cache/kestrava/cache";
  g_meta_path = find_file(dir, ".meta");
  g_body_path = find_file(dir, ".body");
  gchar *text = NULL;
  gsize length = 0;
  if (g_meta_path.empty() || !g_file_get_contents(g_meta_path.c_str(), &text, &length, NULL))
    abort();
  g_meta.assign(text, length);
  g_free(text);
  kx_cache_entry *e = kx_cache_get(kUrl, kPartition);
  if (!e) abort();
  kx_cache_entry_free(e);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  kx_fuzz_bytes in(data + 1, size - 1);
  int mode = data[0] % 4;
  std::string meta;
  if (mode == 0) {
    meta = in.rest();
  } else if (mode == 1) {
    meta = in.rest() + "\n" + g_meta.substr(g_meta.find("\nkey: ") + 1);
  } else if (mode == 2) {
    meta = g_meta + in.rest();
  } else {
    meta = changed_meta(in);
  }
  if (!kx_fuzz_write_file(g_body_path, kBody, sizeof kBody - 1) ||
      !kx_fuzz_write_file(g_meta_path, meta.data(), meta.size()))
    abort();
  kx_cache_entry *e = kx_cache_get(kUrl, kPartition);
  if (e) {
    if (mode == 3) fail("an entry whose key, body size or check was changed was served");
    if (!e->body || e->body->len != sizeof kBody - 1 || memcmp(e->body->data, kBody, e->body->len))
      fail("an entry was served with another body");
    if (e->status != 200 && e->status != 203 && e->status != 301 && e->status != 410)
      fail("an entry was served with a status the cache does not serve");
    if (!e->final_url) fail("an entry was served without its URL");
    kx_cache_is_fresh(e);
    kx_cache_entry *again = kx_cache_get(kUrl, kPartition);
    if (!again || describe(again) != describe(e)) fail("reading the entry again gave another entry");
    kx_cache_entry_free(again);
  }
  kx_cache_entry_free(e);
  return 0;
}

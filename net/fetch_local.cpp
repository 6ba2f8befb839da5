// The schemes the request routine answers without a transfer: about:,
// data: and file:.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/net_internal.h"

static gint g_allow_file_urls = 0;

void kx_net_set_allow_file_urls(int allow) { g_atomic_int_set(&g_allow_file_urls, allow ? 1 : 0); }

char *kx_net_exhaust_message(uint64_t mib) {
  return g_strdup_printf("response would exhaust available memory (stopped at %llu MiB)",
                         (unsigned long long)mib);
}

static const char kBlank[] = "<!doctype html><title>Blank</title>";
static const char kGeneric[] = "<!doctype html><title>Kestrava</title>";

static void answer_about(const char *url, kx_response *r) {
  const char *what = url + 6;
  char *page = NULL;
  if (!*what || strcmp(what, "blank") == 0)
    page = g_strdup(kBlank);
  else if (strcmp(what, "start") == 0 || strcmp(what, "home") == 0 || strcmp(what, "newtab") == 0)
    page = kx_about_start_page();
  else if (strcmp(what, "license") == 0 || strcmp(what, "licence") == 0)
    page = kx_about_license_page();
  else
    page = g_strdup(kGeneric);
  r->status = 200;
  r->final_url = g_strdup(url);
  r->content_type = g_strdup("text/html; charset=utf-8");
  g_byte_array_append(r->body, (const guint8 *)page, (guint)strlen(page));
  g_free(page);
}

static int answer_data(const char *url, kx_response *r) {
  char *type = NULL;
  int overflow = 0;
  int ok = kx_data_url_decode(url, r->body, KX_NET_BODY_CAP, &type, &overflow);
  if (!ok && !type) {
    g_byte_array_set_size(r->body, 0);
    return 0;
  }
  if (!ok) g_byte_array_set_size(r->body, 0);
  r->status = 200;
  r->final_url = g_strdup(url);
  r->content_type = type;
  if (overflow) r->error = kx_net_exhaust_message(KX_NET_BODY_CAP / (1024 * 1024));
  return 1;
}

static int has_scheme_ci(const char *url, const char *scheme) {
  size_t n = strlen(scheme);
  return url && g_ascii_strncasecmp(url, scheme, n) == 0;
}

// Local files are for the user's own navigations and for documents that
// are local themselves. A page from the network never reads them, whatever
// the setting: a remote page must not be able to probe the disk.
static int file_access_allowed(const char *initiator) {
  if (!initiator || !*initiator) return 1;
  if (has_scheme_ci(initiator, "file:")) return 1;
  if (has_scheme_ci(initiator, "http:") || has_scheme_ci(initiator, "https:") ||
      has_scheme_ci(initiator, "ws:") || has_scheme_ci(initiator, "wss:") ||
      has_scheme_ci(initiator, "blob:"))
    return 0;
  return g_atomic_int_get(&g_allow_file_urls);
}

// Reads a regular file: opened without blocking and checked on the open
// descriptor, so a FIFO, a device or a directory is an error rather than a
// wait, and a file swapped between a check and the open cannot slip past.
static char *read_regular_file(const char *path, GByteArray *body) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return g_strdup(g_strerror(errno));
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close(fd);
    return g_strdup(g_strerror(e));
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return g_strdup(g_strerror(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return g_strdup("not a regular file");
  }
  if ((uint64_t)st.st_size > KX_NET_BODY_CAP) {
    close(fd);
    return kx_net_exhaust_message((uint64_t)st.st_size / (1024 * 1024));
  }
  enum { kChunk = 65536 };
  guint8 *chunk = (guint8 *)g_malloc(kChunk);
  char *error = NULL;
  for (;;) {
    ssize_t n = read(fd, chunk, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = g_strdup(g_strerror(errno));
      break;
    }
    if (n == 0) break;
    if ((uint64_t)body->len + (uint64_t)n > KX_NET_BODY_CAP) {
      error = kx_net_exhaust_message((uint64_t)body->len / (1024 * 1024));
      break;
    }
    g_byte_array_append(body, chunk, (guint)n);
  }
  g_free(chunk);
  close(fd);
  return error;
}

static void answer_file(const char *url, const char *initiator, kx_response *r) {
  r->final_url = g_strdup(url);
  if (!file_access_allowed(initiator)) {
    r->status = 0;
    r->error = g_strdup("local file access is not allowed from a remote page");
    return;
  }
  // The query and the fragment name no part of the file (a page's anchor,
  // a version tag that documentation tools add to their style sheets); the
  // path before them is percent-decoded as usual.
  char *bare = g_strndup(url, strcspn(url, "?#"));
  char *path = g_filename_from_uri(bare, NULL, NULL);
  g_free(bare);
  if (!path) {
    r->status = 400;
    r->error = g_strdup("invalid file URL");
    return;
  }
  char *error = read_regular_file(path, r->body);
  if (error) {
    g_byte_array_set_size(r->body, 0);
    r->status = g_str_has_prefix(error, "response would exhaust") ? 0 : 404;
    r->error = error;
  } else {
    r->status = 200;
  }
  char *guess = g_content_type_guess(path, NULL, 0, NULL);
  char *mime = guess ? g_content_type_get_mime_type(guess) : NULL;
  if (!mime || !*mime || g_content_type_is_unknown(guess)) {
    g_free(mime);
    mime = g_strdup("application/octet-stream");
  }
  r->content_type = g_str_has_prefix(mime, "text/") ? g_strdup_printf("%s; charset=utf-8", mime)
                                                    : g_strdup(mime);
  g_free(mime);
  g_free(guess);
  g_free(path);
}

int kx_fetch_local(const char *url, const char *initiator, kx_response *r) {
  size_t len = strlen(url);
  if (len >= 6 && strncmp(url, "about:", 6) == 0) {
    answer_about(url, r);
    return 1;
  }
  if (len >= 5 && strncmp(url, "data:", 5) == 0) return answer_data(url, r);
  if (len >= 5 && strncmp(url, "file:", 5) == 0) {
    answer_file(url, initiator, r);
    return 1;
  }
  return 0;
}

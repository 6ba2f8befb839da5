// The document.cookie text of a page, read from its site's cookie jar.
#include <string.h>

#include "net/net_internal.h"

static int domain_matches(const char *domain, const char *host) {
  if (domain[0] == '.') {
    size_t dl = strlen(domain), hl = strlen(host);
    if (hl >= dl && g_ascii_strcasecmp(host + hl - dl, domain) == 0) return 1;
    return g_ascii_strcasecmp(host, domain + 1) == 0;
  }
  return g_ascii_strcasecmp(domain, host) == 0;
}

static int path_matches(const char *cookie_path, const char *path) {
  size_t n = strlen(cookie_path);
  if (n == 0) return 1;
  if (strncmp(path, cookie_path, n) != 0) return 0;
  return path[n] == 0 || path[n] == '/' || cookie_path[n - 1] == '/';
}

char *kx_net_cookies_for_js(const char *url) {
  kx_url_parts *parts = kx_url_parts_new(url);
  if (!parts) return NULL;
  if (!*parts->hostname) {
    kx_url_parts_free(parts);
    return NULL;
  }
  const char *path = *parts->pathname ? parts->pathname : "/";
  int secure = g_ascii_strcasecmp(parts->protocol, "https:") == 0;
  char *site = kx_url_site_from(url);
  char *text = NULL;
  if (site && *site) {
    char *jar = kx_net_cookie_path_for_partition(site);
    text = kx_state_file_read(jar);
    g_free(jar);
  }
  g_free(site);
  GString *out = NULL;
  if (text) {
    gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    out = g_string_new(NULL);
    char **lines = g_strsplit(text, "\n", -1);
    for (char **l = lines; *l; l++) {
      char *line = *l;
      size_t len = strlen(line);
      if (len && line[len - 1] == '\r') line[len - 1] = 0;
      // "#" also starts HttpOnly cookies, which scripts never see.
      if (!*line || line[0] == '#') continue;
      char **f = g_strsplit(line, "\t", 7);
      if (g_strv_length(f) == 7 && domain_matches(f[0], parts->hostname) && path_matches(f[2], path) &&
          (secure || g_ascii_strcasecmp(f[3], "TRUE") != 0)) {
        gint64 expiry = g_ascii_strtoll(f[4], NULL, 10);
        if ((expiry == 0 || expiry >= now) && *f[5])
          g_string_append_printf(out, "%s%s=%s", out->len ? "; " : "", f[5], f[6]);
      }
      g_strfreev(f);
    }
    g_strfreev(lines);
    g_free(text);
  }
  kx_url_parts_free(parts);
  if (!out) return NULL;
  if (!out->len) {
    g_string_free(out, TRUE);
    return NULL;
  }
  return g_string_free(out, FALSE);
}

// Locale-derived request defaults and proxy display.
#include "url/kx_url.h"

#include <string.h>

#include <string>
#include <vector>

// Cuts ".codeset" and "@modifier" off a locale name and writes "_" as "-".
static std::string lang_from_locale_name(const char *name) {
  std::string s(name);
  // The earlier of the two marks ends the name, so "sr_RS.UTF-8@latin" becomes "sr_RS" here and
  // "sr-RS" after the loop.
  size_t cut = s.find_first_of(".@");
  if (cut != std::string::npos) s.resize(cut);
  for (char &c : s)
    if (c == '_') c = '-';
  return s;
}

char *kx_net_accept_language_from_names(const char *const *names) {
  std::vector<std::string> taken;  // lower-cased, for the duplicate test
  GString *out = g_string_new(NULL);
  // The limit counts languages kept, not names read, so skipped names use up no place. NULL names
  // end the loop at once.
  for (size_t i = 0; names && names[i] && taken.size() < 6; i++) {
    std::string lang = lang_from_locale_name(names[i]);
    if (lang.empty() || g_ascii_strcasecmp(lang.c_str(), "C") == 0 ||
        g_ascii_strcasecmp(lang.c_str(), "POSIX") == 0)
      continue;
    // Only the duplicate test uses lower case; the output keeps the name's own case. "en_US.UTF-8"
    // and "en_US" both become "en-US", and the second is dropped.
    char *lower = g_ascii_strdown(lang.c_str(), -1);
    bool dup = false;
    for (const std::string &t : taken)
      if (t == lower) dup = true;
    if (!dup) {
      size_t pos = taken.size();
      taken.emplace_back(lower);
      if (pos == 0) {
        g_string_append(out, lang.c_str());
      } else {
        // The second language (pos 1) gets 0.9 and the sixth (pos 5) gets 0.5.
        double q = 1.0 - 0.1 * (double)pos;
        if (q < 0.1) q = 0.1;
        char qbuf[G_ASCII_DTOSTR_BUF_SIZE];
        // Locale-independent: always "0.9", never "0,9".
        g_ascii_formatd(qbuf, sizeof qbuf, "%.1f", q);
        g_string_append_printf(out, ",%s;q=%s", lang.c_str(), qbuf);
      }
    }
    g_free(lower);
  }
  if (out->len == 0) g_string_assign(out, "en-US,en;q=0.9");
  return g_string_free(out, FALSE);
}

const char *kx_net_default_accept_language(void) {
  static char *cached = NULL;
  // g_once_init_leave needs a non-zero value, which holds because the builder falls back to a
  // fixed list instead of returning NULL.
  if (g_once_init_enter(&cached)) g_once_init_leave(&cached, kx_net_accept_language_from_names(g_get_language_names()));
  return cached;
}

int kx_net_proxy_password_span(const char *proxy_url, const char **start, const char **end) {
  if (!proxy_url || !*proxy_url) return 0;
  const char *scheme_end = strstr(proxy_url, "://");
  const char *auth = scheme_end ? scheme_end + 3 : proxy_url;
  // The password may itself hold "@": the user part ends at the last "@"
  // before the path.
  size_t auth_len = strcspn(auth, "/?#");
  const char *at = NULL;
  for (size_t i = 0; i < auth_len; i++)
    if (auth[i] == '@') at = auth + i;
  if (!at) return 0;
  const char *colon = (const char *)memchr(auth, ':', (size_t)(at - auth));
  if (!colon) return 0;
  if (start) *start = colon + 1;
  if (end) *end = at;
  return 1;
}

char *kx_net_proxy_mask(const char *proxy_url) {
  if (!proxy_url || !*proxy_url) return g_strdup("");
  const char *pw = NULL, *at = NULL;
  if (!kx_net_proxy_password_span(proxy_url, &pw, &at)) return g_strdup(proxy_url);
  return g_strdup_printf("%.*s***%s", (int)(pw - proxy_url), proxy_url, at);
}

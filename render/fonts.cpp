// Web-font requests. This form records each request (family, resolved URL)
// as pending and fetches nothing, so text keeps using installed fonts.
#include <string.h>

#include "net/kx_net.h"
#include "render/kx_resources.h"

struct font_family {
  char *url;  // owned: the last URL requested for the family
  int32_t loaded;
  int32_t pending;
};

static GHashTable *g_families;  // owned family name -> font_family

static void family_free(gpointer data) {
  font_family *f = (font_family *)data;
  g_free(f->url);
  g_free(f);
}

int kx_font_available(void) { return 1; }

void kx_font_request(const char *family, const char *url, const char *base) {
  if (!family || !*family || !url || !*url) return;
  char *resolved = base ? kx_url_resolve(base, url) : g_strdup(url);
  if (!resolved) return;
  if (!g_families)
    g_families = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, family_free);
  font_family *f = (font_family *)g_hash_table_lookup(g_families, family);
  if (f && (f->loaded || f->pending || strcmp(f->url, resolved) == 0)) {
    g_free(resolved);
    return;
  }
  if (!f) {
    f = g_new0(font_family, 1);
    g_hash_table_insert(g_families, g_strdup(family), f);
  }
  g_free(f->url);
  f->url = resolved;
  f->pending = 1;
}

const char *kx_font_requested_url(const char *family) {
  if (!g_families || !family) return NULL;
  font_family *f = (font_family *)g_hash_table_lookup(g_families, family);
  return f ? f->url : NULL;
}

void kx_font_shutdown(void) {
  if (g_families) g_hash_table_destroy(g_families);
  g_families = NULL;
}

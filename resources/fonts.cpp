// Web fonts: the process-wide registry of @font-face downloads. Each font
// URL is fetched once through the request queue; the bytes are checked,
// WOFF and WOFF2 are rewritten as plain SFNT files, the file is written to
// the per-user cache and added to fontconfig as an application font.
//
// Pages never share families. Every family a page defines lives in the
// page's scope (its document) and is added to fontconfig under a name of
// its own ("kx-webfont-" and two numbers), never under the name inside the
// file; the style engine's family alias maps the page's name to it only
// for lookups made for that page (the document travels with the page's
// style record into every lookup). So a page can neither replace an
// installed family nor see another page's fonts, and the reserved names
// themselves are refused when a page writes them.
//
// Process-wide cache: the registry holds every page's families, keyed by
// the page's scope number, and the fetches in flight, so that one URL is
// fetched once whatever pages ask for it. It keeps no "current page": every
// call names its page. Main thread only (fetches complete on the main
// loop), without a lock; the fetching switch is for tests.
#include <fontconfig/fontconfig.h>
#include <inttypes.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <string.h>

#include <vector>

#include "net/kx_net.h"
#include "resources/kx_resources.h"
#include "style/kx_style.h"

namespace {

constexpr const char *kReservedPrefix = "kx-webfont-";

struct font_family {
  char *name;        // owned: the family as the page wrote it
  char *url;         // owned: the last URL requested for it
  char *registered;  // owned: the fontconfig family once loaded, else NULL
  uint64_t scope;
  int32_t loaded;
  int32_t pending;
  GCancellable *cancellable;  // one reference while a fetch is in flight
};

struct font_pending {
  GPtrArray *waiting;  // owned family keys, no duplicates
  GCancellable *cancellable;
  uint64_t serial;
};

struct font_registry {
  GHashTable *families;  // owned key "scope/lower-cased family" -> font_family
  GHashTable *pending;   // owned URL -> font_pending
  GHashTable *scopes;    // document node -> owned uint64_t scope number
  char *cache_dir;       // owned
  kx_font_loaded_cb loaded_cb;
  void *loaded_data;
  guint free_hook;
  uint64_t next_scope;
  uint64_t next_serial;
};

font_registry *g_reg;
int g_fetching = 1;

void family_free(gpointer data) {
  font_family *f = (font_family *)data;
  if (f->cancellable) g_object_unref(f->cancellable);
  g_free(f->name);
  g_free(f->url);
  g_free(f->registered);
  g_free(f);
}

void pending_free(gpointer data) {
  font_pending *p = (font_pending *)data;
  g_ptr_array_free(p->waiting, TRUE);
  if (p->cancellable) g_object_unref(p->cancellable);
  g_free(p);
}

char *family_key(uint64_t scope, const char *family) {
  char *lower = g_ascii_strdown(family, -1);
  char *key = g_strdup_printf("%" PRIu64 "/%s", scope, lower);
  g_free(lower);
  return key;
}

char *cache_dir_path(void) {
  const char *xdg = g_getenv("XDG_CACHE_HOME");
  if (xdg && *xdg) return g_build_filename(xdg, "kestrava", "webfonts", NULL);
  return g_build_filename(g_get_home_dir(), ".cache", "kestrava", "webfonts", NULL);
}

// A document that goes away takes its families with it; its fontconfig
// names are never handed out again, since scope numbers are not reused.
void on_node_freed(kx_node *node, void *user_data) {
  (void)user_data;
  if (!g_reg || node->kind != KX_NODE_DOCUMENT) return;
  gpointer value = g_hash_table_lookup(g_reg->scopes, node);
  if (!value) return;
  uint64_t scope = *(uint64_t *)value;
  g_hash_table_remove(g_reg->scopes, node);
  char *prefix = g_strdup_printf("%" PRIu64 "/", scope);
  GHashTableIter it;
  gpointer key;
  g_hash_table_iter_init(&it, g_reg->families);
  while (g_hash_table_iter_next(&it, &key, NULL))
    if (g_str_has_prefix((const char *)key, prefix)) g_hash_table_iter_remove(&it);
  g_free(prefix);
  kx_css_font_sources_changed();
}

// The scope number of a page (NULL: 0, no page), made on first use when
// `create` is set; 0 with `found` cleared when it has none.
uint64_t scope_of(kx_node *document, int create, int *found) {
  *found = 1;
  if (!document) return 0;
  uint64_t *scope = (uint64_t *)g_hash_table_lookup(g_reg->scopes, document);
  if (!scope && create) {
    scope = g_new(uint64_t, 1);
    *scope = g_reg->next_scope++;
    g_hash_table_insert(g_reg->scopes, document, scope);
  }
  if (!scope) *found = 0;
  return scope ? *scope : 0;
}

// The family of a page, or NULL.
font_family *family_of(kx_node *document, const char *family) {
  int found = 0;
  uint64_t scope = scope_of(document, 0, &found);
  if (!found) return NULL;
  char *key = family_key(scope, family);
  font_family *f = (font_family *)g_hash_table_lookup(g_reg->families, key);
  g_free(key);
  return f;
}

// The style engine's family alias: a page's own loaded family gives its
// fontconfig name, a reserved name is passed over, anything else goes on
// as an installed family.
char *family_alias(kx_node *document, const char *family) {
  if (!family) return NULL;
  if (g_ascii_strncasecmp(family, kReservedPrefix, strlen(kReservedPrefix)) == 0)
    return g_strdup("");
  if (!g_reg || g_hash_table_size(g_reg->families) == 0) return NULL;
  font_family *f = family_of(document, family);
  return f && f->loaded && f->registered ? g_strdup(f->registered) : NULL;
}

font_registry *registry(void) {
  if (g_reg) return g_reg;
  g_reg = g_new0(font_registry, 1);
  g_reg->families = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, family_free);
  g_reg->pending = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, pending_free);
  g_reg->scopes = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, g_free);
  g_reg->cache_dir = cache_dir_path();
  g_reg->next_scope = 1;
  g_reg->free_hook = kx_node_free_hook_add(on_node_freed, NULL);
  kx_css_set_font_alias_cb(family_alias);
  return g_reg;
}

// The extension of a font stored as received: from the URL's last segment.
char *url_extension(const char *url) {
  size_t len = strcspn(url, "?");
  len = MIN(len, strcspn(url, "#"));
  size_t i = len;
  while (i > 0 && url[i - 1] != '.' && url[i - 1] != '/') i--;
  if (i == 0 || url[i - 1] != '.' || len - i > 10) return g_strdup(".bin");
  char *tail = g_strndup(url + i, len - i);
  char *lower = g_ascii_strdown(tail, -1);
  char *ext = g_strconcat(".", lower, NULL);
  g_free(tail);
  g_free(lower);
  return ext;
}

// A fontconfig pattern of the file renamed to `registered`, added to the
// application fonts. The family, full and PostScript names inside the file
// are dropped, so no request for them can reach this font.
int register_file(const char *path, const char *registered) {
  FcConfig *config = FcConfigGetCurrent();
  if (!config) return 0;
  int count = 0;
  FcPattern *pattern = FcFreeTypeQuery((const FcChar8 *)path, 0, NULL, &count);
  if (!pattern) return 0;
  for (const char *object :
       {FC_FAMILY, FC_FAMILYLANG, FC_FULLNAME, FC_FULLNAMELANG, FC_POSTSCRIPT_NAME})
    FcPatternDel(pattern, object);
  FcPatternAddString(pattern, FC_FAMILY, (const FcChar8 *)registered);
  FcFontSet *set = FcConfigGetFonts(config, FcSetApplication);
  if (!set) {
    // fontconfig makes the application set on the first added file; a file
    // it cannot read adds nothing but leaves the empty set behind.
    FcConfigAppFontAddFile(config, (const FcChar8 *)"/dev/null");
    set = FcConfigGetFonts(config, FcSetApplication);
  }
  if (!set || !FcFontSetAdd(set, pattern)) {
    FcPatternDestroy(pattern);
    return 0;
  }
  PangoFontMap *map = pango_cairo_font_map_get_default();
  if (PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
  return 1;
}

struct fetch_data {
  char *url;
  uint64_t serial;
};

void store_for_family(font_family *f, const char *key_url, const void *data, size_t size,
                      const char *ext) {
  GString *safe = g_string_new(NULL);
  for (const char *p = f->name; *p; p++)
    g_string_append_c(safe, g_ascii_isalnum(*p) || *p == '-' || *p == '_' ? *p : '_');
  char *digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key_url, -1);
  char *file = g_strdup_printf("%s-%s%s", safe->str, digest ? digest : "0", ext);
  char *path = g_build_filename(g_reg->cache_dir, file, NULL);
  g_string_free(safe, TRUE);
  g_free(digest);
  g_free(file);
  // The folder is made at start-up, and again here should it have gone.
  g_mkdir_with_parents(g_reg->cache_dir, 0700);
  if (g_file_set_contents(path, (const char *)data, (gssize)size, NULL)) {
    char *registered =
        g_strdup_printf("%s%" PRIu64 "-%" PRIu64, kReservedPrefix, f->scope, ++g_reg->next_serial);
    if (register_file(path, registered)) {
      g_free(f->registered);
      f->registered = registered;
      f->loaded = 1;
      kx_css_font_sources_changed();
      if (g_reg->loaded_cb) g_reg->loaded_cb(f->name, g_reg->loaded_data);
    } else {
      g_free(registered);
    }
  }
  g_free(path);
}

void on_fetched(GObject *source, GAsyncResult *result, gpointer user_data) {
  (void)source;
  fetch_data *fd = (fetch_data *)user_data;
  GError *error = NULL;
  kx_response *r = kx_net_fetch_finish(result, &error);
  font_pending *p = g_reg ? (font_pending *)g_hash_table_lookup(g_reg->pending, fd->url) : NULL;
  if (p && p->serial == fd->serial) {
    std::vector<font_family *> waiting;
    for (guint i = 0; i < p->waiting->len; i++) {
      font_family *f =
          (font_family *)g_hash_table_lookup(g_reg->families, g_ptr_array_index(p->waiting, i));
      if (!f) continue;  // its page has gone
      g_clear_object(&f->cancellable);
      f->pending = 0;
      waiting.push_back(f);
    }
    const unsigned char *body = r && r->body ? r->body->data : NULL;
    size_t len = r && r->body ? r->body->len : 0;
    if (r && !r->error && r->status <= 399 && kx_font_bytes_look_like_font(body, len)) {
      size_t size = len;
      int cff = 0;
      unsigned char *converted = NULL;
      if (memcmp(body, "wOFF", 4) == 0 || memcmp(body, "wOF2", 4) == 0)
        converted = kx_font_woff_to_sfnt(body, len, &size, &cff);
      const void *data = converted ? (const void *)converted : (const void *)body;
      if (!converted) size = len;
      if (kx_font_bytes_check(data, size)) {
        char *ext = converted ? g_strdup(cff ? ".otf" : ".ttf") : url_extension(fd->url);
        for (font_family *f : waiting) {
          const char *key_url =
              f->url ? f->url : (r->final_url && *r->final_url ? r->final_url : fd->url);
          store_for_family(f, key_url, data, size, ext);
        }
        g_free(ext);
      }
      g_free(converted);
    }
    g_hash_table_remove(g_reg->pending, fd->url);
  }
  kx_response_free(r);
  if (error) g_error_free(error);
  g_free(fd->url);
  g_free(fd);
}

}  // namespace

void kx_font_init(void) { g_mkdir_with_parents(registry()->cache_dir, 0700); }

void kx_font_shutdown(void) {
  if (!g_reg) return;
  GHashTableIter it;
  gpointer value;
  g_hash_table_iter_init(&it, g_reg->families);
  while (g_hash_table_iter_next(&it, NULL, &value)) {
    font_family *f = (font_family *)value;
    if (f->cancellable) g_cancellable_cancel(f->cancellable);
  }
  if (kx_css_font_alias_cb() == family_alias) kx_css_set_font_alias_cb(NULL);
  kx_node_free_hook_remove(g_reg->free_hook);
  g_hash_table_destroy(g_reg->families);
  g_hash_table_destroy(g_reg->pending);
  g_hash_table_destroy(g_reg->scopes);
  g_free(g_reg->cache_dir);
  g_free(g_reg);
  g_reg = NULL;
}

int kx_font_available(void) { return 1; }

void kx_font_set_loaded_cb(kx_font_loaded_cb callback, void *user_data) {
  font_registry *reg = registry();
  reg->loaded_cb = callback;
  reg->loaded_data = user_data;
}

void kx_font_request(kx_node *document, const char *family, const char *url, const char *base) {
  if (!family || !*family || !url || !*url) return;
  if (strlen(family) > KX_FONT_FAMILY_MAX) return;
  font_registry *reg = registry();
  char *resolved = base ? kx_url_resolve(base, url) : g_strdup(url);
  if (!resolved) return;
  int found = 0;
  uint64_t scope = scope_of(document, 1, &found);
  char *key = family_key(scope, family);
  font_family *f = (font_family *)g_hash_table_lookup(reg->families, key);
  if (f && (f->loaded || f->pending || strcmp(f->url, resolved) == 0)) {
    g_free(key);
    g_free(resolved);
    return;
  }
  if (!f) {
    f = g_new0(font_family, 1);
    f->name = g_strdup(family);
    f->scope = scope;
    g_hash_table_insert(reg->families, g_strdup(key), f);
    kx_css_font_sources_changed();
  }
  g_free(f->url);
  f->url = resolved;

  font_pending *p = (font_pending *)g_hash_table_lookup(reg->pending, resolved);
  if (p) {
    int present = 0;
    for (guint i = 0; i < p->waiting->len && !present; i++)
      present = strcmp((const char *)g_ptr_array_index(p->waiting, i), key) == 0;
    if (!present) g_ptr_array_add(p->waiting, g_strdup(key));
    f->pending = 1;
    if (!f->cancellable) f->cancellable = (GCancellable *)g_object_ref(p->cancellable);
    g_free(key);
    return;
  }
  p = g_new0(font_pending, 1);
  p->waiting = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_add(p->waiting, key);
  p->cancellable = g_cancellable_new();
  p->serial = ++reg->next_serial;
  g_hash_table_insert(reg->pending, g_strdup(resolved), p);
  f->pending = 1;
  f->cancellable = (GCancellable *)g_object_ref(p->cancellable);
  if (!g_fetching) return;
  fetch_data *fd = g_new0(fetch_data, 1);
  fd->url = g_strdup(resolved);
  fd->serial = p->serial;
  kx_net_fetch_async(resolved, base, p->cancellable, on_fetched, fd);
}

const char *kx_font_requested_url(kx_node *document, const char *family) {
  if (!g_reg || !family) return NULL;
  font_family *f = family_of(document, family);
  return f ? f->url : NULL;
}

int kx_font_is_loaded(kx_node *document, const char *family) {
  if (!g_reg || !family) return 0;
  font_family *f = family_of(document, family);
  return f && f->loaded ? 1 : 0;
}

int kx_font_pending_count(void) { return g_reg ? (int)g_hash_table_size(g_reg->pending) : 0; }

void kx_font_set_fetching_for_testing(int on) { g_fetching = on ? 1 : 0; }

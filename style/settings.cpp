// Engine settings: the process-wide values the style engine reads while it
// computes styles and matches selectors. Main thread only, except the
// container size, which each thread keeps for itself.
#include "style/kx_style.h"

static double g_viewport_w = 1000.0;
static double g_viewport_h = 800.0;
static thread_local double g_cq_unit_w = 0.0;
static thread_local double g_cq_unit_h = 0.0;
static char *g_target_fragment = NULL;        // owned
static kx_node *g_focus_node = NULL;          // borrowed
static kx_node *g_match_scope = NULL;         // borrowed
static GHashTable *g_defined_elements = NULL; // set of owned lower-case names
static kx_font_available_fn g_font_available_cb = NULL;

void kx_css_set_viewport(double width, double height) {
  if (width > 0)
    g_viewport_w = width;
  if (height > 0)
    g_viewport_h = height;
}

double kx_css_viewport_w(void) { return g_viewport_w; }
double kx_css_viewport_h(void) { return g_viewport_h; }

void kx_css_set_container_dims(double width, double height) {
  g_cq_unit_w = width;
  g_cq_unit_h = height;
}

double kx_css_container_w(void) { return g_cq_unit_w; }
double kx_css_container_h(void) { return g_cq_unit_h; }

void kx_css_set_target_fragment(const char *fragment) {
  g_free(g_target_fragment);
  g_target_fragment = (fragment && *fragment) ? g_strdup(fragment) : NULL;
}

const char *kx_css_target_fragment(void) { return g_target_fragment; }

kx_node *kx_css_set_focus_node(kx_node *node) {
  kx_node *previous = g_focus_node;
  g_focus_node = node;
  return previous;
}

kx_node *kx_css_focus_node(void) { return g_focus_node; }

kx_node *kx_css_set_match_scope(kx_node *node) {
  kx_node *previous = g_match_scope;
  g_match_scope = node;
  return previous;
}

kx_node *kx_css_match_scope(void) { return g_match_scope; }

void kx_css_register_defined_element(const char *name) {
  if (!name || !*name)
    return;
  if (!g_defined_elements)
    g_defined_elements = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  char *lower = g_ascii_strdown(name, -1);
  if (g_hash_table_contains(g_defined_elements, lower))
    g_free(lower);
  else
    g_hash_table_add(g_defined_elements, lower);
}

void kx_css_clear_defined_elements(void) {
  if (g_defined_elements)
    g_hash_table_destroy(g_defined_elements);
  g_defined_elements = NULL;
}

int kx_css_is_defined_element(const char *name) {
  if (!g_defined_elements || !name)
    return 0;
  char *lower = g_ascii_strdown(name, -1);
  int found = g_hash_table_contains(g_defined_elements, lower) ? 1 : 0;
  g_free(lower);
  return found;
}

static gint g_font_generation = 0;

void kx_css_font_sources_changed(void) { g_atomic_int_inc(&g_font_generation); }

guint kx_css_font_sources_generation(void) { return (guint)g_atomic_int_get(&g_font_generation); }

void kx_css_set_font_available_cb(kx_font_available_fn callback) {
  g_font_available_cb = callback;
  kx_css_font_sources_changed();
}

kx_font_available_fn kx_css_font_available_cb(void) { return g_font_available_cb; }

static kx_font_alias_fn g_font_alias_cb = NULL;

void kx_css_set_font_alias_cb(kx_font_alias_fn callback) {
  g_font_alias_cb = callback;
  kx_css_font_sources_changed();
}

kx_font_alias_fn kx_css_font_alias_cb(void) { return g_font_alias_cb; }

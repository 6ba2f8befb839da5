// The per-page style record (kx_style_env) and the engine's process-wide
// font hooks.
//
// Threading: a record belongs to its owner, who hands it to the style calls
// as an argument, on one thread at a time. The engine keeps no pointer to a
// record between calls and has no notion of a current page: every call that
// needs a page input is given the record.
#include "style/kx_style.h"
#include "style/sheet.h"

#include <string.h>

// What the readers see for a NULL record: the values of kx_style_env_init,
// never written.
static const kx_style_env kDefaults = {1000.0, 800.0, 0.0, 0.0, NULL, NULL, NULL, NULL, 0, 0, NULL, NULL};

static const kx_style_env *env_or_defaults(const kx_style_env *env) {
  return env ? env : &kDefaults;
}

void kx_style_env_init(kx_style_env *env) {
  if (env)
    *env = kDefaults;
}

void kx_style_env_clear(kx_style_env *env) {
  if (!env)
    return;
  g_free(env->target_fragment);
  if (env->defined_elements)
    g_hash_table_destroy(env->defined_elements);
  *env = kDefaults;
}

void kx_style_env_copy(kx_style_env *to, const kx_style_env *from) {
  if (!to || !from || to == from)
    return;
  kx_style_env_clear(to);
  *to = *from;
  to->target_fragment = g_strdup(from->target_fragment);
  to->defined_elements = NULL;
  if (from->defined_elements) {
    GHashTableIter it;
    gpointer name;
    g_hash_table_iter_init(&it, from->defined_elements);
    while (g_hash_table_iter_next(&it, &name, NULL))
      kx_style_env_define_element(to, (const char *)name);
  }
}

void kx_style_env_set_viewport(kx_style_env *env, double width, double height) {
  if (!env)
    return;
  if (width > 0)
    env->viewport_w = width;
  if (height > 0)
    env->viewport_h = height;
}

void kx_style_env_set_target_fragment(kx_style_env *env, const char *fragment) {
  if (!env)
    return;
  g_free(env->target_fragment);
  env->target_fragment = (fragment && *fragment) ? g_strdup(fragment) : NULL;
}

void kx_style_env_define_element(kx_style_env *env, const char *name) {
  if (!env || !name || !*name)
    return;
  if (!env->defined_elements)
    env->defined_elements = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  char *lower = g_ascii_strdown(name, -1);
  if (g_hash_table_contains(env->defined_elements, lower))
    g_free(lower);
  else
    g_hash_table_add(env->defined_elements, lower);
}

void kx_style_env_clear_defined_elements(kx_style_env *env) {
  if (!env || !env->defined_elements)
    return;
  g_hash_table_destroy(env->defined_elements);
  env->defined_elements = NULL;
}

int kx_style_env_is_defined_element(const kx_style_env *env, const char *name) {
  if (!env || !env->defined_elements || !name)
    return 0;
  char *lower = g_ascii_strdown(name, -1);
  int found = g_hash_table_contains(env->defined_elements, lower) ? 1 : 0;
  g_free(lower);
  return found;
}

const kx_style_env *kx_style_env_or_defaults(const kx_style_env *env) {
  return env_or_defaults(env);
}

double kx_css_viewport_w(const kx_style_env *env) { return env_or_defaults(env)->viewport_w; }
double kx_css_viewport_h(const kx_style_env *env) { return env_or_defaults(env)->viewport_h; }
double kx_css_container_w(const kx_style_env *env) { return env_or_defaults(env)->container_w; }
double kx_css_container_h(const kx_style_env *env) { return env_or_defaults(env)->container_h; }
const char *kx_css_target_fragment(const kx_style_env *env) {
  return env_or_defaults(env)->target_fragment;
}
kx_node *kx_css_focus_node(const kx_style_env *env) { return env_or_defaults(env)->focus; }
kx_node *kx_css_match_scope(const kx_style_env *env) { return env_or_defaults(env)->match_scope; }
int kx_css_get_reduced_motion(const kx_style_env *env) {
  return env_or_defaults(env)->reduced_motion ? 1 : 0;
}

int kx_css_is_defined_element(const kx_style_env *env, const char *name) {
  return kx_style_env_is_defined_element(env, name);
}

void kx_css_set_container_dims(kx_style_env *env, double width, double height) {
  if (!env)
    return;
  env->container_w = width;
  env->container_h = height;
}

kx_node *kx_css_set_match_scope(kx_style_env *env, kx_node *node) {
  if (!env)
    return NULL;
  kx_node *previous = env->match_scope;
  env->match_scope = node;
  return previous;
}

void kx_css_set_container_map(kx_style_env *env, kx_css_container_map *map) {
  if (env)
    env->container_map = map;
}

kx_css_container_map *kx_css_container_map_installed(const kx_style_env *env) {
  return env_or_defaults(env)->container_map;
}

void css_viewport_key(const kx_style_env *env, char out[CSS_VIEWPORT_KEY_SIZE]) {
  const kx_style_env *record = env_or_defaults(env);
  g_ascii_dtostr(out, G_ASCII_DTOSTR_BUF_SIZE, record->viewport_w);
  size_t n = strlen(out);
  out[n] = 'x';
  g_ascii_dtostr(out + n + 1, G_ASCII_DTOSTR_BUF_SIZE, record->viewport_h);
}

// Font hooks: process-wide, installed once by the embedder before any page
// is styled (the callbacks answer for the whole process's font set, which is
// why they are not per page) and read from any thread; the generation is an
// atomic counter that any thread may bump.
static gint g_font_generation = 0;
static kx_font_available_fn g_font_available_cb = NULL;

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

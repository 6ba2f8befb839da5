// Cascade-layer names of a sheet: registration in order of first mention,
// the full names of @layer blocks and statements, anonymous layers, and
// moving a whole sheet into a layer for @import ... layer().
#include "style/sheet.h"

#include <string.h>

namespace {

// Returns owned: parent.name, or name alone when parent is NULL or empty.
char *join_layer(const char *parent, const char *name, gsize name_len) {
  if (parent && *parent)
    return g_strdup_printf("%s.%.*s", parent, (int)MIN(name_len, (gsize)G_MAXINT), name);
  return g_strndup(name, name_len);
}

}  // namespace

void css_layer_register(kx_stylesheet *sheet, const char *name) {
  if (!sheet || !name || !*name)
    return;
  if (!sheet->layer_names) {
    sheet->layer_names = g_ptr_array_new_with_free_func(g_free);
    // The keys are the strings of layer_names, which own them.
    sheet->layer_order = g_hash_table_new(g_str_hash, g_str_equal);
  }
  if (g_hash_table_contains(sheet->layer_order, name))
    return;
  char *copy = g_strdup(name);
  g_ptr_array_add(sheet->layer_names, copy);
  g_hash_table_insert(sheet->layer_order, copy, GINT_TO_POINTER((gint)sheet->layer_names->len));
}

char *css_layer_name_from_range(kx_stylesheet *sheet, const char *parent, const char *start,
                                const char *end) {
  char *name;
  if (start && end && start < end)
    css_trim_range(&start, &end);
  if (start && end && start < end) {
    name = join_layer(parent, start, (gsize)(end - start));
  } else {
    // An anonymous layer is unique per sheet and per registration; it is
    // never prefixed with the enclosing layer's name.
    guint count = sheet && sheet->layer_names ? sheet->layer_names->len : 0;
    name = g_strdup_printf("@anon:%p:%u", (void *)sheet, count);
  }
  css_layer_register(sheet, name);
  return name;
}

void css_layer_register_list(kx_stylesheet *sheet, const char *parent, const char *start,
                             const char *end) {
  if (!sheet || !start || !end)
    return;
  const char *cursor = start, *ps, *pe;
  while (css_split_next(&cursor, end, ",", &ps, &pe, NULL)) {
    if (ps < pe) {
      char *name = join_layer(parent, ps, (gsize)(pe - ps));
      css_layer_register(sheet, name);
      g_free(name);
    }
  }
}

void kx_css_stylesheet_force_layer(kx_stylesheet *sheet, const char *layer) {
  if (!sheet || !layer || !*layer)
    return;
  GPtrArray *old_names = sheet->layer_names;
  GHashTable *old_order = sheet->layer_order;
  sheet->layer_names = NULL;
  sheet->layer_order = NULL;
  css_layer_register(sheet, layer);
  gsize layer_len = strlen(layer);
  if (old_names) {
    for (guint i = 0; i < old_names->len; i++) {
      const char *old = (const char *)g_ptr_array_index(old_names, i);
      char *name = g_strdup_printf("%s.%s", layer, old);
      css_layer_register(sheet, name);
      g_free(name);
    }
  }
  for (guint i = 0; i < sheet->rules->len; i++) {
    kx_css_rule *rule = (kx_css_rule *)g_ptr_array_index(sheet->rules, i);
    char *name = rule->layer ? g_strdup_printf("%s.%s", layer, rule->layer)
                             : g_strndup(layer, layer_len);
    g_free(rule->layer);
    rule->layer = name;
  }
  if (sheet->imports) {
    for (guint i = 0; i < sheet->imports->len; i++) {
      kx_css_import *record = &g_array_index(sheet->imports, kx_css_import, i);
      char *name = record->layer ? g_strdup_printf("%s.%s", layer, record->layer)
                                 : g_strndup(layer, layer_len);
      g_free(record->layer);
      record->layer = name;
      css_layer_register(sheet, name);
    }
  }
  if (old_order)
    g_hash_table_destroy(old_order);
  if (old_names)
    g_ptr_array_unref(old_names);
}

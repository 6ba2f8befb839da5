// Text of list markers placed inside their list item: the ::marker content,
// an ordinal label such as "3. " or "iv. ", a bullet, or the disclosure
// triangle of a `details` summary. Layout puts the
// text at the start of the item's first inline run. The painter asks here
// what an outside marker shows and draws it itself.
#include <string.h>

#include "resources/kx_resources.h"
#include "style/kx_style.h"

enum { LABEL_SIZE = 32 };

static int is_element_named(const kx_node *n, uint32_t tag) {
  return n && n->kind == KX_NODE_ELEMENT && n->tag_id == tag;
}

// 1 when `n` carries a list marker: an `li`, or a `summary` displayed as a
// list item (the built-in sheet does so for the summary of a `details`).
static int is_marker_owner(const kx_node *n, const kx_style *style) {
  if (is_element_named(n, KX_TAG_LI)) return 1;
  return is_element_named(n, KX_TAG_SUMMARY) &&
         kx_style_keyword_id(style, KX_PROP_DISPLAY) == KX_KW_LIST_ITEM;
}

// The disclosure triangle of disclosure-open and disclosure-closed, else NULL.
static const char *disclosure_glyph(kx_keyword_id kind) {
  if (kind == KX_KW_DISCLOSURE_OPEN) return "\u25BE";
  if (kind == KX_KW_DISCLOSURE_CLOSED) return "\u25B8";
  return NULL;
}

// The kind when it is an ordered list-style-type, else NULL.
static const char *ordered_marker_kind(const char *kind) {
  static const char *const kOrdered[] = {"decimal",     "decimal-leading-zero", "upper-alpha",
                                         "lower-alpha", "upper-latin",          "lower-latin",
                                         "upper-roman", "lower-roman",          "lower-greek"};
  if (!kind) return NULL;
  for (const char *k : kOrdered)
    if (strcmp(kind, k) == 0) return k;
  return NULL;
}

// The kind an `ol` type attribute asks for, or NULL when absent or empty.
static const char *ol_type_kind(const kx_node *ol) {
  const char *t = is_element_named(ol, KX_TAG_OL) ? kx_element_get_attr(ol, "type") : NULL;
  if (!t || !*t) return NULL;
  switch (t[0]) {
    case 'A': return "upper-alpha";
    case 'a': return "lower-alpha";
    case 'I': return "upper-roman";
    case 'i': return "lower-roman";
    default: return "decimal";
  }
}

// Numbers the `li` children of `list` in order, calling
// `fn(li, ordinal, step)` for each until it returns 0.
template <typename Fn>
static void number_list_items(const kx_node *list, Fn fn) {
  const char *start = kx_element_get_attr(list, "start");
  int reversed = kx_element_get_attr(list, "reversed") != NULL;
  int64_t current = 1, step = 1;
  if (start) {
    current = kx_parse_int(start, 1, -1000000, 1000000);
    step = reversed ? -1 : 1;
  } else if (reversed) {
    current = 0;
    for (const kx_node *c = list->first_child; c; c = c->next_sibling)
      if (is_element_named(c, KX_TAG_LI)) current++;
    step = -1;
  }
  for (const kx_node *c = list->first_child; c; c = c->next_sibling) {
    if (!is_element_named(c, KX_TAG_LI)) continue;
    const char *value = kx_element_get_attr(c, "value");
    if (value) current = kx_parse_int(value, current, -1000000, 1000000);
    if (!fn(c, current, step)) return;
    current += step;
  }
}

// Ordinals kept by a kx_marker_ordinals, per list element. Items are
// normally asked for in document order, so each list keeps a cursor (the
// item asked last and its ordinal) and the next item is found by stepping
// forward from it. An item before the cursor makes the list number all its
// items into a table once, so any order of asking stays linear.
struct list_ordinals {
  const kx_node *li;     // cursor: the item asked last, or NULL
  int64_t ordinal;       // its ordinal
  int64_t step;          // +1, or -1 for reversed lists
  GHashTable *items;     // li -> ordinal once numbered whole, else NULL
};

static void list_ordinals_free(void *data) {
  list_ordinals *lo = (list_ordinals *)data;
  if (lo->items) g_hash_table_destroy(lo->items);
  g_free(lo);
}

struct kx_marker_ordinals {
  GHashTable *lists;  // list element -> list_ordinals (owned)
};

kx_marker_ordinals *kx_marker_ordinals_new(void) {
  kx_marker_ordinals *o = g_new0(kx_marker_ordinals, 1);
  o->lists = g_hash_table_new_full(NULL, NULL, NULL, list_ordinals_free);
  return o;
}

void kx_marker_ordinals_free(kx_marker_ordinals *ordinals) {
  if (!ordinals) return;
  g_hash_table_destroy(ordinals->lists);
  g_free(ordinals);
}

static int64_t list_item_ordinal(const kx_node *li, kx_marker_ordinals *ordinals) {
  const kx_node *parent = li->parent;
  if (!parent || parent->kind != KX_NODE_ELEMENT) return 1;
  list_ordinals *lo =
      ordinals ? (list_ordinals *)g_hash_table_lookup(ordinals->lists, parent) : NULL;
  if (lo && lo->items) {
    gpointer n;
    return g_hash_table_lookup_extended(lo->items, li, NULL, &n) ? (int64_t)(gintptr)n : 1;
  }
  if (lo && lo->li) {
    // Step forward from the cursor; `value` resets the count as it does
    // when the list is numbered from its start.
    int64_t current = lo->ordinal;
    for (const kx_node *c = lo->li->next_sibling; c; c = c->next_sibling) {
      if (!is_element_named(c, KX_TAG_LI)) continue;
      current += lo->step;
      const char *value = kx_element_get_attr(c, "value");
      if (value) current = kx_parse_int(value, current, -1000000, 1000000);
      if (c == li) {
        lo->li = c;
        lo->ordinal = current;
        return current;
      }
    }
    // The item lies before the cursor: number the list whole, once.
    // NOTE: ordinals are kept in the value pointers: they start within
    // +-1000000 and move by one per item, far inside a pointer's range.
    lo->items = g_hash_table_new(NULL, NULL);
    number_list_items(parent, [&](const kx_node *c, int64_t n, int64_t) {
      g_hash_table_insert(lo->items, (gpointer)c, (gpointer)(gintptr)n);
      return 1;
    });
    gpointer n;
    return g_hash_table_lookup_extended(lo->items, li, NULL, &n) ? (int64_t)(gintptr)n : 1;
  }
  int64_t found = 1, found_step = 1;
  number_list_items(parent, [&](const kx_node *c, int64_t n, int64_t step) {
    found = n;
    found_step = step;
    return c != li;
  });
  if (ordinals) {
    lo = g_new0(list_ordinals, 1);
    lo->li = li;
    lo->ordinal = found;
    lo->step = found_step;
    g_hash_table_insert(ordinals->lists, (gpointer)parent, lo);
  }
  return found;
}

// The ordinal label of a marker, without punctuation, from the list
// formatter counters use too. Markers differ in one point: an alphabetic
// list has no letter for 0 or below and shows "?" there.
static void format_ordered_label(const char *kind, int64_t n, GString *out) {
  static const char *const kAlpha[] = {"upper-alpha", "lower-alpha", "upper-latin",
                                       "lower-latin"};
  if (n <= 0 && kind)
    for (const char *k : kAlpha)
      if (g_ascii_strcasecmp(kind, k) == 0) {
        g_string_append_c(out, '?');
        return;
      }
  char label[KX_LIST_ORDINAL_SIZE];
  kx_list_format_ordinal(label, sizeof label, n, kind);
  g_string_append(out, label);
}

struct marker_counter_data {
  const kx_node *li;
  const char *kind;  // the item's list-style-type
  kx_marker_ordinals *ordinals;
};

// counter(list-item) in ::marker content: the item's ordinal, in the style
// the call names, else the ordered list-style-type, else the list's type
// attribute. Other counters show nothing here.
static void marker_counter(GString *out, const char *name, const char *style, void *data) {
  const marker_counter_data *m = (const marker_counter_data *)data;
  if (g_ascii_strcasecmp(name, "list-item") != 0) return;
  const char *fmt = style ? style : ordered_marker_kind(m->kind);
  if (!fmt) fmt = ol_type_kind(m->li->parent);
  format_ordered_label(fmt, list_item_ordinal(m->li, m->ordinals), out);
}

static char *marker_custom_text(const kx_node *li, const kx_style *style, const char *kind,
                                kx_marker_ordinals *ordinals, int *suppressed) {
  *suppressed = 0;
  const kx_style *marker = style ? style->pseudo[KX_STYLE_SUB_MARKER] : NULL;
  if (!marker) return NULL;
  if (kx_css_keyword_of(marker->values[KX_PROP_DISPLAY]) == KX_KW_NONE) {
    *suppressed = 1;
    return NULL;
  }
  const char *content = kx_style_keyword(marker, KX_PROP_CONTENT);
  kx_keyword_id c = kx_style_keyword_id(marker, KX_PROP_CONTENT);
  if (!content || c == KX_KW_NORMAL) return NULL;
  if (c == KX_KW_NONE || c == KX_KW_NO_OPEN_QUOTE || c == KX_KW_NO_CLOSE_QUOTE) {
    *suppressed = 1;
    return NULL;
  }
  if (c == KX_KW_OPEN_QUOTE) return g_strdup("\u201C");
  if (c == KX_KW_CLOSE_QUOTE) return g_strdup("\u201D");
  marker_counter_data data = {li, kind, ordinals};
  return kx_content_resolve(content, li, marker_counter, NULL, &data);
}

// Copies text into buffer, cut to fit on a UTF-8 character boundary.
static void copy_cut(char *buffer, size_t size, const char *text) {
  size_t n = strlen(text);
  if (n >= size) {
    n = size - 1;
    while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
  }
  memcpy(buffer, text, n);
  buffer[n] = 0;
}

int kx_paint_li_is_inside(const kx_style *style) {
  kx_keyword_id pos = kx_style_keyword_id(style, KX_PROP_LIST_STYLE_POSITION);
  return pos == KX_KW_INSIDE;
}

int kx_paint_li_marker_text(kx_node *li, const kx_style *style, kx_marker_ordinals *ordinals,
                            char *buffer, size_t size) {
  if (!is_marker_owner(li, style) || !buffer || size < 8 || !li->parent ||
      li->parent->kind != KX_NODE_ELEMENT)
    return 0;
  const char *kind = kx_style_keyword(style, KX_PROP_LIST_STYLE_TYPE);
  kx_keyword_id kind_id = kx_style_keyword_id(style, KX_PROP_LIST_STYLE_TYPE);
  int suppressed = 0;
  char *custom = marker_custom_text(li, style, kind, ordinals, &suppressed);
  if (custom) {
    copy_cut(buffer, size, custom);
    g_free(custom);
    return 1;
  }
  if (suppressed || kind_id == KX_KW_NONE) {
    buffer[0] = 0;
    return 1;
  }
  GString *label = g_string_new(NULL);
  if (disclosure_glyph(kind_id)) {
    g_string_append(label, disclosure_glyph(kind_id));
    g_string_append_c(label, ' ');
  } else if (is_element_named(li->parent, KX_TAG_OL) || ordered_marker_kind(kind)) {
    const char *fmt = ordered_marker_kind(kind);
    if (!fmt) fmt = ol_type_kind(li->parent);
    format_ordered_label(fmt, list_item_ordinal(li, ordinals), label);
    g_string_append(label, ". ");
  } else if (kind_id == KX_KW_SQUARE) {
    g_string_append(label, "\u25AA ");
  } else if (kind_id == KX_KW_CIRCLE) {
    g_string_append(label, "\u25CB ");
  } else {
    g_string_append(label, "\u2022 ");
  }
  copy_cut(buffer, size, label->str);
  g_string_free(label, TRUE);
  return 1;
}

int kx_paint_li_outside_marker(kx_node *li, const kx_style *style, kx_marker_ordinals *ordinals,
                               char *buffer, size_t size) {
  if (!is_marker_owner(li, style) || !buffer || size < 8 || !li->parent ||
      li->parent->kind != KX_NODE_ELEMENT)
    return KX_MARKER_NONE;
  buffer[0] = 0;
  const char *kind = kx_style_keyword(style, KX_PROP_LIST_STYLE_TYPE);
  kx_keyword_id kind_id = kx_style_keyword_id(style, KX_PROP_LIST_STYLE_TYPE);
  int suppressed = 0;
  char *custom = marker_custom_text(li, style, kind, ordinals, &suppressed);
  if (custom) {
    copy_cut(buffer, size, custom);
    g_free(custom);
    return KX_MARKER_TEXT;
  }
  if (suppressed || kind_id == KX_KW_NONE) return KX_MARKER_NONE;
  if (disclosure_glyph(kind_id)) {
    copy_cut(buffer, size, disclosure_glyph(kind_id));
    return KX_MARKER_TEXT;
  }
  if (is_element_named(li->parent, KX_TAG_OL) || ordered_marker_kind(kind)) {
    const char *fmt = ordered_marker_kind(kind);
    if (!fmt) fmt = ol_type_kind(li->parent);
    GString *label = g_string_new(NULL);
    format_ordered_label(fmt, list_item_ordinal(li, ordinals), label);
    g_string_append_c(label, '.');
    copy_cut(buffer, size, label->str);
    g_string_free(label, TRUE);
    return KX_MARKER_TEXT;
  }
  if (kind_id == KX_KW_SQUARE) return KX_MARKER_SQUARE;
  if (kind_id == KX_KW_CIRCLE) return KX_MARKER_CIRCLE;
  return KX_MARKER_DISC;
}

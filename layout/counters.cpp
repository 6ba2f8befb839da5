// Generated content of ::before and ::after: the counters pre-pass with its
// per-element snapshots, the resolution of content values into text, and
// the inline run of a pseudo-element.
//
// Counter values are 64-bit and every change saturates at the ends of the
// range, so no page can make them overflow.
#include <string.h>

#include "layout/internal.h"

// ---------------------------------------------------------------------------
// Counter tables
// ---------------------------------------------------------------------------

GHashTable *counter_table_new(void) {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
}

int64_t counter_value(GHashTable *counters, const char *name) {
  const int64_t *v = counters && name ? (const int64_t *)g_hash_table_lookup(counters, name) : NULL;
  return v ? *v : 0;
}

static int64_t saturating_add(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? G_MAXINT64 : G_MININT64;
  return r;
}

static void counter_set(GHashTable *counters, const char *name, size_t len, int64_t value,
                        int increment) {
  char *key = g_strndup(name, len);
  int64_t *cell = (int64_t *)g_hash_table_lookup(counters, key);
  if (cell) {
    *cell = increment ? saturating_add(*cell, value) : value;
    g_free(key);
    return;
  }
  cell = g_new(int64_t, 1);
  *cell = value;  // a new counter starts at 0, so increment and reset agree
  g_hash_table_insert(counters, key, cell);
}

void counter_apply_decl(GHashTable *counters, const char *text, int increment) {
  if (!counters || !text) return;
  const char *p = text;
  for (;;) {
    while (css_is_ws(*p)) p++;
    if (!*p) return;
    const char *name = p;
    while (*p && !css_is_ws(*p)) p++;
    size_t len = (size_t)(p - name);
    if (len == 4 && memcmp(name, "none", 4) == 0) return;
    const char *q = p;
    while (css_is_ws(*q)) q++;
    int64_t amount = increment ? 1 : 0;
    // An integer may carry either sign ("c +10", "c -2").
    if (*q == '-' || *q == '+' || g_ascii_isdigit(*q)) {
      char *endp = NULL;
      // g_ascii_strtoll saturates at the range ends on overflow.
      gint64 n = g_ascii_strtoll(q, &endp, 10);
      if (endp && endp != q) {
        amount = n;
        p = endp;
      }
    }
    counter_set(counters, name, len, amount, increment);
  }
}

void counter_snapshot_destroy(void *snapshot) {
  if (snapshot) g_hash_table_destroy((GHashTable *)snapshot);
}

// Copies into `snap` the current value of every counter that `pseudo`'s
// content names in a counter() or counters() call. Only those names are ever
// read from a snapshot, so a page with thousands of counter names does not
// copy all of them at every element that shows one. A name inside a string
// may be copied too; that does no harm.
static void snapshot_named_counters(GHashTable *snap, GHashTable *counters,
                                    const kx_style *pseudo) {
  const kx_css_value *c = pseudo ? pseudo->values[KX_PROP_CONTENT] : NULL;
  if (!c || c->kind != KX_CSS_KEYWORD || !c->text) return;
  for (const char *p = strstr(c->text, "counter"); p; p = strstr(p, "counter")) {
    p += 7;
    if (*p == 's') p++;
    if (*p != '(') continue;
    p++;
    while (css_is_ws(*p)) p++;
    const char *name = p;
    while (*p && !css_is_ws(*p) && *p != ',' && *p != ')') p++;
    if (p == name) continue;
    char *key = g_strndup(name, (size_t)(p - name));
    const int64_t *v = (const int64_t *)g_hash_table_lookup(counters, key);
    if (v && !g_hash_table_contains(snap, key))
      g_hash_table_insert(snap, key, g_memdup2(v, sizeof(int64_t)));
    else
      g_free(key);
  }
}

static void apply_style_counters(GHashTable *counters, const kx_style *style) {
  if (!style) return;
  const kx_css_value *reset = style->values[KX_PROP_COUNTER_RESET];
  const kx_css_value *incr = style->values[KX_PROP_COUNTER_INCREMENT];
  if (reset && reset->kind == KX_CSS_KEYWORD) counter_apply_decl(counters, reset->text, 0);
  if (incr && incr->kind == KX_CSS_KEYWORD) counter_apply_decl(counters, incr->text, 1);
}

static int content_uses_counter(const kx_style *pseudo) {
  const kx_css_value *c = pseudo ? pseudo->values[KX_PROP_CONTENT] : NULL;
  return c && c->kind == KX_CSS_KEYWORD && c->text && strstr(c->text, "counter");
}

int counter_walk_needed(const kx_style *style) {
  return style && (content_uses_counter(style->pseudo[KX_STYLE_SUB_BEFORE]) ||
                   content_uses_counter(style->pseudo[KX_STYLE_SUB_AFTER]));
}

void counter_walk(kx_node *node, GHashTable *styles, GHashTable *counters,
                  GHashTable *snapshots, int depth) {
  if (!node || !counters || depth > KX_LAYOUT_MAX_DEPTH - 1) return;
  const kx_style *st = node->kind == KX_NODE_ELEMENT ? style_of(styles, node) : NULL;
  const kx_style *before = st ? st->pseudo[KX_STYLE_SUB_BEFORE] : NULL;
  const kx_style *after = st ? st->pseudo[KX_STYLE_SUB_AFTER] : NULL;
  if (st) {
    apply_style_counters(counters, st);
    apply_style_counters(counters, before);
    if (snapshots && (content_uses_counter(before) || content_uses_counter(after))) {
      GHashTable *snap = counter_table_new();
      snapshot_named_counters(snap, counters, before);
      snapshot_named_counters(snap, counters, after);
      g_hash_table_insert(snapshots, node, snap);
    }
  }
  // A frame's document counts on its own (its root starts a walk of its
  // own); the page's counters never reach it nor it the page's.
  for (kx_node *c = node->first_child; c; c = c->next_sibling)
    if (!kx_node_is_frame_root(c)) counter_walk(c, styles, counters, snapshots, depth + 1);
  if (st) apply_style_counters(counters, after);
}

// ---------------------------------------------------------------------------
// Content resolution
// ---------------------------------------------------------------------------

// A counter's value from the snapshot the counters pre-pass kept for the
// element (0 when none); the images named, when they are wanted.
struct counter_source {
  layout_pass *pass;
  kx_node *element;
  GArray *images;  // generated_image, or NULL
};

static void append_counter(GString *out, const char *name, const char *style, void *data) {
  const counter_source *source = (const counter_source *)data;
  kx_node *element = source->element;
  GHashTable *snaps = source->pass->counter_snapshots;
  GHashTable *snap = snaps ? (GHashTable *)g_hash_table_lookup(snaps, element) : NULL;
  char label[KX_LIST_ORDINAL_SIZE];
  kx_list_format_ordinal(label, sizeof label, counter_value(snap, name), style);
  g_string_append(out, label);
}

// An image stands in the text as an atomic box's placeholder.
static void append_image(GString *out, const char *url, void *data) {
  const counter_source *source = (const counter_source *)data;
  if (!source->images) return;
  generated_image g = {out->len, g_strdup(url)};
  g_array_append_val(source->images, g);
  g_string_append(out, "\xEF\xBF\xBC");  // U+FFFC
}

char *resolve_pseudo_content(layout_pass *pass, const char *text, kx_node *element) {
  counter_source source = {pass, element, NULL};
  return kx_content_resolve(text, element, append_counter, append_image, &source);
}

char *pseudo_content_text(layout_pass *pass, const kx_style *pseudo, kx_node *element,
                          GArray *images) {
  const kx_css_value *c = pseudo ? pseudo->values[KX_PROP_CONTENT] : NULL;
  if (!c || c->kind != KX_CSS_KEYWORD || !c->text) return NULL;
  // content: "" generates an empty text (the box still exists: a clearfix,
  // a drawn shape), which the value keeps as an empty keyword text.
  if (!c->text[0]) return g_strdup("");
  counter_source source = {pass, element, images};
  char *t = kx_content_resolve(c->text, element, append_counter, append_image, &source);
  if (!t) return NULL;
  const char *mapped = NULL;
  if (strcmp(t, "open-quote") == 0) mapped = "\u201C";
  if (strcmp(t, "close-quote") == 0) mapped = "\u201D";
  if (strcmp(t, "no-open-quote") == 0 || strcmp(t, "no-close-quote") == 0) {
    g_free(t);
    return NULL;
  }
  if (mapped) {
    g_free(t);
    t = g_strdup(mapped);
  }
  return t;
}

int pseudo_content_may_show_image(const kx_style *pseudo) {
  const kx_css_value *c = pseudo ? pseudo->values[KX_PROP_CONTENT] : NULL;
  if (!c || c->kind != KX_CSS_KEYWORD || !c->text) return 0;
  for (const char *p = strchr(c->text, '('); p; p = strchr(p + 1, '('))
    if (p - c->text >= 3 && g_ascii_strncasecmp(p - 3, "url", 3) == 0) return 1;
  return 0;
}

static void push_span(kx_box_array **spans, const kx_style_span &s) {
  if (s.len > 0) kx_box_array_append(spans, &s, 1, sizeof s);
}

kx_box *build_pseudo_inline_for(layout_pass *pass, const kx_style *pseudo, kx_node *element) {
  GArray *images = pseudo_content_may_show_image(pseudo)
                       ? g_array_new(FALSE, FALSE, sizeof(generated_image))
                       : NULL;
  char *text = pseudo_content_text(pass, pseudo, element, images);
  if (!text) {
    if (images) g_array_free(images, TRUE);
    return NULL;
  }
  kx_box *box = box_new(KX_BOX_INLINE);
  box->style = pseudo;
  box->text = text;
  box->spans = span_array_new();
  for (guint i = 0; images && i < images->len; i++) {
    generated_image &g = g_array_index(images, generated_image, i);
    kx_atomic_inline a = {g.offset, build_content_image_box(pass, g.url)};
    kx_box_array_append(&box->atomics, &a, 1, sizeof a);
    g_free(g.url);
  }
  if (images) g_array_free(images, TRUE);
  size_t n = strlen(text);
  const kx_css_value *color = pseudo->values[KX_PROP_COLOR];
  const kx_css_value *bg = pseudo->values[KX_PROP_BACKGROUND_COLOR];
  const kx_css_value *size = pseudo->values[KX_PROP_FONT_SIZE];
  kx_style_span s;
  if (color && color->kind == KX_CSS_COLOR) {
    s = {};
    s.kind = KX_SPAN_COLOR, s.len = n;
    memcpy(s.rgba, &color->color, 4);
    push_span(&box->spans, s);
  }
  if (bg && bg->kind == KX_CSS_COLOR) {
    s = {};
    s.kind = KX_SPAN_BACKGROUND, s.len = n;
    memcpy(s.rgba, &bg->color, 4);
    // Over the content area of the pseudo-element's font.
    int ascent = 0, descent = 0;
    inline_font_extent(pass->env, pseudo, &ascent, &descent);
    s.weight = ascent;
    s.value = descent;
    push_span(&box->spans, s);
  }
  if (size && size->kind == KX_CSS_LENGTH && size->length.unit == KX_UNIT_PX) {
    s = {};
    s.kind = KX_SPAN_SIZE, s.len = n, s.value = layout_clamp_px(size->length.number, 0);
    push_span(&box->spans, s);
  }
  int w = kx_css_font_weight_number(pseudo->values[KX_PROP_FONT_WEIGHT], -1);
  if (w > 0) {
    s = {};
    s.kind = KX_SPAN_WEIGHT, s.len = n, s.weight = w;
    push_span(&box->spans, s);
  }
  const kx_css_value *fs = pseudo->values[KX_PROP_FONT_STYLE];
  if (kx_css_keyword_of(fs) == KX_KW_ITALIC || kx_css_keyword_of(fs) == KX_KW_OBLIQUE) {
    s = {};
    s.kind = KX_SPAN_ITALIC, s.len = n;
    push_span(&box->spans, s);
  }
  return box;
}

// 1 when the pseudo-element generates a box (its content gives a text).
static int pseudo_generates_box(layout_pass *pass, const kx_style *pseudo, kx_node *element) {
  char *text = pseudo_content_text(pass, pseudo, element, NULL);
  g_free(text);
  return text != NULL;
}

// 1 when a positioned pseudo-element is set aside for the positioned pass
// (queued once), 0 when it is built now: the pass is placing it.
static int defer_positioned_pseudo(layout_pass *pass, const kx_style *pseudo, kx_node *element) {
  if (pass->building_deferred) {
    pass->building_deferred = 0;
    return 0;
  }
  GHashTable *queued = pass->deferred_nodes;
  if (pass->deferred && (!queued || g_hash_table_add(queued, (gpointer)pseudo))) {
    deferred_positioned d = {element, kx_style_keyword_id(pseudo, KX_PROP_POSITION) == KX_KW_FIXED,
                             pseudo};
    g_array_append_val(pass->deferred, d);
  }
  return 1;
}

kx_box *build_pseudo_box_for(layout_pass *pass, const kx_style *pseudo, kx_node *element) {
  // An absolutely or fixed positioned pseudo-element is out of the flow:
  // placed later against its containing block, like a positioned element.
  int positioned = pseudo && style_is_absolute_or_fixed(pseudo);
  if (positioned && pseudo_generates_box(pass, pseudo, element) &&
      defer_positioned_pseudo(pass, pseudo, element))
    return NULL;
  kx_box *run = build_pseudo_inline_for(pass, pseudo, element);
  if (!run) return NULL;
  const kx_css_value *display = pseudo->values[KX_PROP_DISPLAY];
  kx_keyword_id d = kx_css_keyword_of(display);
  int atomic = !positioned && (d == KX_KW_INLINE_BLOCK || d == KX_KW_INLINE_FLEX ||
                               d == KX_KW_INLINE_GRID || d == KX_KW_INLINE_TABLE);
  if (!atomic && !positioned && !style_is_block_level(display) && !style_is_floated(pseudo))
    return run;
  // A box of its own, with the pseudo-element's edges, sizes and
  // background, holding the generated text (as a flex or grid item when it
  // is such a container).
  kx_box *box = box_new(KX_BOX_BLOCK);
  box->style = pseudo;
  collect_box_bg_image(pass, box, pseudo);
  // The box paints the background: the text does not paint it again.
  for (guint i = run->spans->len; i > 0; i--)
    if (g_array_index(run->spans, kx_style_span, i - 1).kind == KX_SPAN_BACKGROUND)
      kx_box_array_remove(run->spans, i - 1, sizeof(kx_style_span));
  if (!run->text[0]) {
    kx_box_free(run);
  } else if (style_is_flex_container(pseudo) || style_is_grid_container(pseudo)) {
    kx_box *item = box_new(KX_BOX_BLOCK);
    box_append(item, run);
    box_append(box, item);
  } else {
    box_append(box, run);
  }
  if (!atomic) return box;
  // An inline-level box sits in the line as one atomic unit.
  kx_box *line = box_new(KX_BOX_INLINE);
  line->text = box_string_new("\xEF\xBF\xBC", 3, &line->text_in_arena);  // U+FFFC
  line->spans = span_array_new();
  kx_atomic_inline a = {0, box};
  line->atomics = kx_box_array_copy(&a, 1, sizeof a);
  return line;
}

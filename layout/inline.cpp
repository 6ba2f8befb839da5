// Inline content collection: one inline run holds the text of a maximal run
// of inline siblings as one UTF-8 string, with style spans, link ranges and
// atomic inline boxes addressed by byte offsets. The collector appends raw
// text; build_inline_run then collapses white space and maps every offset
// onto the collapsed text.
#include <string.h>

#include "layout/internal.h"

#define U_OBJECT "\xEF\xBF\xBC"    // U+FFFC, one atomic inline box
#define U_LINE_SEP "\xE2\x80\xA8"  // U+2028, br
#define U_ZWSP "\xE2\x80\x8B"      // U+200B, wbr
#define U_RLO "\xE2\x80\xAE"       // U+202E
#define U_LRO "\xE2\x80\xAD"       // U+202D
#define U_PDF "\xE2\x80\xAC"       // U+202C

// ---------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------

int tag_is_bold(uint32_t tag) {
  static const uint32_t k[] = {KX_TAG_B, KX_TAG_STRONG, KX_TAG_UNKNOWN};
  return tag_in(tag, k);
}
int tag_is_italic(uint32_t tag) {
  static const uint32_t k[] = {KX_TAG_I, KX_TAG_EM, KX_TAG_CITE, KX_TAG_DFN, KX_TAG_UNKNOWN};
  return tag_in(tag, k);
}
int tag_is_monospace(uint32_t tag) {
  static const uint32_t k[] = {KX_TAG_CODE, KX_TAG_TT, KX_TAG_KBD, KX_TAG_SAMP, KX_TAG_PRE,
                               KX_TAG_UNKNOWN};
  return tag_in(tag, k);
}
int tag_is_underline(uint32_t tag) {
  static const uint32_t k[] = {KX_TAG_U, KX_TAG_INS, KX_TAG_UNKNOWN};
  return tag_in(tag, k);
}
int tag_is_strike(uint32_t tag) {
  static const uint32_t k[] = {KX_TAG_S, KX_TAG_DEL, KX_TAG_STRIKE, KX_TAG_UNKNOWN};
  return tag_in(tag, k);
}

static kx_keyword_id display_keyword(const kx_style *st) {
  return kx_css_keyword_of(style_value(st, KX_PROP_DISPLAY));
}

static int is_length_like(const kx_css_value *v) {
  return v && (v->kind == KX_CSS_LENGTH || v->kind == KX_CSS_MIX);
}

int style_has_atomic_inline_box(const kx_style *style) {
  if (!style) return 0;
  const kx_css_value *const *v = style->values;
  if (is_length_like(v[KX_PROP_WIDTH]) || is_length_like(v[KX_PROP_HEIGHT])) return 1;
  const kx_css_value *bgi = v[KX_PROP_BACKGROUND_IMAGE];
  if (bgi && (bgi->kind == KX_CSS_GRADIENT || bgi->kind == KX_CSS_URL)) return 1;
  static const int32_t kRadius[] = {KX_PROP_BORDER_RADIUS, KX_PROP_BORDER_TOP_LEFT_RADIUS,
                                    KX_PROP_BORDER_TOP_RIGHT_RADIUS,
                                    KX_PROP_BORDER_BOTTOM_RIGHT_RADIUS,
                                    KX_PROP_BORDER_BOTTOM_LEFT_RADIUS};
  for (int32_t p : kRadius)
    if (v[p]) return 1;
  static const int32_t kWidth[] = {KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH,
                                   KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_LEFT_WIDTH};
  static const int32_t kStyle[] = {KX_PROP_BORDER_TOP_STYLE, KX_PROP_BORDER_RIGHT_STYLE,
                                   KX_PROP_BORDER_BOTTOM_STYLE, KX_PROP_BORDER_LEFT_STYLE};
  for (int i = 0; i < 4; i++) {
    if (kx_css_length_or(v[kWidth[i]], 0) > 0 && kx_css_keyword_of(v[kStyle[i]]) != KX_KW_NONE &&
        kx_css_keyword_of(v[kStyle[i]]) != KX_KW_HIDDEN)
      return 1;
  }
  const kx_css_value *bg = v[KX_PROP_BACKGROUND_COLOR];
  return bg && bg->kind == KX_CSS_COLOR && bg->color.a != 0;
}

int button_has_replaced_child(const kx_node *element) {
  static const uint32_t k[] = {KX_TAG_SVG,   KX_TAG_IMG,   KX_TAG_PICTURE,
                               KX_TAG_AUDIO, KX_TAG_VIDEO, KX_TAG_UNKNOWN};
  if (!element) return 0;
  // Iterative pre-order walk over element children (any depth).
  GPtrArray *stack = g_ptr_array_new();
  for (kx_node *c = element->first_child; c; c = c->next_sibling)
    if (c->kind == KX_NODE_ELEMENT) g_ptr_array_add(stack, c);
  int found = 0;
  while (stack->len > 0 && !found) {
    kx_node *n = (kx_node *)g_ptr_array_steal_index(stack, stack->len - 1);
    if (tag_in(node_tag(n), k)) found = 1;
    for (kx_node *c = n->first_child; c; c = c->next_sibling)
      if (c->kind == KX_NODE_ELEMENT) g_ptr_array_add(stack, c);
  }
  g_ptr_array_free(stack, TRUE);
  return found;
}

int is_atomic_inline(const kx_node *element, GHashTable *styles) {
  if (!element || element->kind != KX_NODE_ELEMENT || !element->name) return 0;
  uint32_t tag = node_tag(element);
  const kx_style *st = style_of(styles, element);
  kx_keyword_id d = display_keyword(st);
  int inline_box = d && (d == KX_KW_INLINE_BLOCK || d == KX_KW_INLINE_FLEX ||
                         d == KX_KW_INLINE_GRID);
  if (tag == KX_TAG_BUTTON) {
    if (inline_box || style_has_atomic_inline_box(st)) return 1;
    if (!st) return button_has_replaced_child(element);
    return button_has_replaced_child(element) || is_length_like(st->values[KX_PROP_WIDTH]) ||
           is_length_like(st->values[KX_PROP_HEIGHT]);
  }
  static const uint32_t kLinkish[] = {KX_TAG_A, KX_TAG_LABEL, KX_TAG_SUMMARY, KX_TAG_UNKNOWN};
  if (tag_in(tag, kLinkish)) {
    if (inline_box) return 1;
    if (d == KX_KW_FLEX || d == KX_KW_GRID)
      return button_has_replaced_child(element) || style_has_atomic_inline_box(st);
    return 0;
  }
  static const uint32_t kReplaced[] = {KX_TAG_IMG,   KX_TAG_SVG,     KX_TAG_AUDIO,
                                       KX_TAG_VIDEO, KX_TAG_PICTURE, KX_TAG_UNKNOWN};
  if (tag_in(tag, kReplaced)) return is_inline_level_replaced(element, styles);
  // A textarea is a box of its own in the line, its text wrapped inside.
  if (tag == KX_TAG_TEXTAREA) return 1;
  static const uint32_t kText[] = {KX_TAG_INPUT, KX_TAG_SELECT, KX_TAG_PROGRESS,
                                   KX_TAG_METER, KX_TAG_BR,     KX_TAG_WBR,    KX_TAG_UNKNOWN};
  if (tag_in(tag, kText)) return 0;
  // An inline-block is laid out as one unit of its own, whatever it looks
  // like.
  return st && inline_box;
}

// ---------------------------------------------------------------------------
// Spans
// ---------------------------------------------------------------------------

void emit_span(GArray *spans, int32_t kind, size_t start, size_t end) {
  if (start >= end) return;
  kx_style_span s = {};
  s.kind = kind;
  s.start = start;
  s.len = end - start;
  g_array_append_val(spans, s);
}

void emit_font_size_attr(GArray *spans, size_t start, size_t end, double px) {
  if (start >= end) return;
  kx_style_span s = {};
  s.kind = KX_SPAN_SIZE;
  s.start = start;
  s.len = end - start;
  s.value = layout_clamp_px(px, 0);
  g_array_append_val(spans, s);
}

void emit_font_family_attr(GArray *spans, size_t start, size_t end, const char *family) {
  if (start >= end) return;
  kx_style_span s = {};
  s.kind = KX_SPAN_FAMILY;
  s.start = start;
  s.len = end - start;
  s.family = family;
  g_array_append_val(spans, s);
}

static void emit_rgba_span(GArray *spans, int32_t kind, size_t start, size_t end,
                           const uint8_t rgba[4]) {
  if (start >= end) return;
  kx_style_span s = {};
  s.kind = kind;
  s.start = start;
  s.len = end - start;
  memcpy(s.rgba, rgba, 4);
  g_array_append_val(spans, s);
}

// The line height of an element over its text when it differs from its
// parent's (which its text would take otherwise), with the top of the
// element's own box of that height.
static void emit_line_height_span(layout_pass *pass, GArray *spans, size_t start, size_t end,
                                  const kx_style *s, const kx_style *parent) {
  if (start >= end || !s) return;
  double lh = style_line_height_px(s, kx_css_length_or(s->values[KX_PROP_FONT_SIZE], 16));
  // OPTIMIZATION: most elements inherit both inputs of the line height
  // from their parent, as the same values; theirs is the parent's then.
  if (parent && s->values[KX_PROP_LINE_HEIGHT] == parent->values[KX_PROP_LINE_HEIGHT] &&
      s->values[KX_PROP_FONT_SIZE] == parent->values[KX_PROP_FONT_SIZE] && lh == lh)
    return;
  if (parent &&
      lh == style_line_height_px(parent, kx_css_length_or(parent->values[KX_PROP_FONT_SIZE], 16)))
    return;
  kx_style_span span = {};
  span.kind = KX_SPAN_LINE_HEIGHT;
  span.start = start;
  span.len = end - start;
  span.value = lh;
  if (lh >= 0) span.weight = inline_strut(pass->env, s, NULL).top;
  g_array_append_val(spans, span);
}

// The background of an element (or a pseudo-element) of style `s` over its
// text, painted over its content area: its font's ascent and descent.
static void emit_background_span(layout_pass *pass, GArray *spans, size_t start, size_t end,
                                 const uint8_t rgba[4], const kx_style *s) {
  if (start >= end) return;
  int ascent = 0, descent = 0;
  inline_font_extent(pass->env, s, &ascent, &descent);
  kx_style_span span = {};
  span.kind = KX_SPAN_BACKGROUND;
  span.start = start;
  span.len = end - start;
  memcpy(span.rgba, rgba, 4);
  span.weight = ascent;
  span.value = descent;
  g_array_append_val(spans, span);
}

static void emit_weight_span(GArray *spans, size_t start, size_t end, int weight) {
  if (start >= end) return;
  kx_style_span s = {};
  s.kind = KX_SPAN_WEIGHT;
  s.start = start;
  s.len = end - start;
  s.weight = weight;
  g_array_append_val(spans, s);
}

// ---------------------------------------------------------------------------
// White-space
// ---------------------------------------------------------------------------

// The mode an element (of `tag`, with style `s`) sets by itself, or -1 when
// it takes its parent's.
static int own_white_space_mode(const kx_style *s, uint32_t tag) {
  kx_keyword_id ws = kx_style_keyword_id(s, KX_PROP_WHITE_SPACE);
  if (ws == KX_KW_PRE_LINE) return WS_PRE_LINE;
  if (ws && (ws == KX_KW_PRE || ws == KX_KW_PRE_WRAP || ws == KX_KW_BREAK_SPACES))
    return WS_PRESERVE;
  if (ws == KX_KW_NORMAL || ws == KX_KW_NOWRAP) return WS_COLLAPSE;
  if (tag == KX_TAG_PRE || tag == KX_TAG_TEXTAREA) return WS_PRESERVE;
  return -1;
}

// 1 when an element's lines do not break by themselves (nowrap, pre), 0
// when they do, -1 when it takes its parent's.
static int own_no_wrap(const kx_style *s, uint32_t tag) {
  kx_keyword_id ws = kx_style_keyword_id(s, KX_PROP_WHITE_SPACE);
  if (ws == KX_KW_NOWRAP || ws == KX_KW_PRE) return 1;
  if (ws) return 0;
  if (tag == KX_TAG_PRE) return 1;
  return tag == KX_TAG_TEXTAREA ? 0 : -1;
}

// The text collected from here on may break into lines or not (-1: as
// now). In a run whose lines break, a stretch that may not is a span.
static void enter_no_wrap(collect_state *st, int32_t nowrap) {
  if (nowrap < 0 || nowrap == st->nowrap) return;
  st->nowrap = nowrap;
  if (!st->run_wraps) return;
  if (nowrap)
    st->nowrap_start = st->raw->len;
  else
    emit_span(st->spans, KX_SPAN_NOWRAP, st->nowrap_start, st->raw->len);
}

// The text collected from here on is in `mode` (-1: the current one). A
// change is noted where it happens in the raw text.
static void enter_white_space(collect_state *st, int32_t mode) {
  if (mode < 0 || mode == st->ws) return;
  st->ws = mode;
  GArray *marks = st->ws_marks;
  ws_mark m = {st->raw->len, mode};
  if (marks->len && g_array_index(marks, ws_mark, marks->len - 1).offset == m.offset)
    g_array_index(marks, ws_mark, marks->len - 1) = m;
  else
    g_array_append_val(marks, m);
}

// ---------------------------------------------------------------------------
// Collection
// ---------------------------------------------------------------------------

static int is_space_char(gunichar c) { return g_unichar_isspace(c); }

// Appends text under the current text-transform.
static void append_transformed(collect_state *st, const char *text) {
  const char *t = st->transform;
  if (!t || !g_utf8_validate(text, -1, NULL)) {
    g_string_append(st->raw, text);
    return;
  }
  if (strcmp(t, "uppercase") == 0 || strcmp(t, "lowercase") == 0) {
    char *x = strcmp(t, "uppercase") == 0 ? g_utf8_strup(text, -1) : g_utf8_strdown(text, -1);
    g_string_append(st->raw, x);
    g_free(x);
    return;
  }
  if (strcmp(t, "capitalize") != 0) {
    g_string_append(st->raw, text);
    return;
  }
  int word_start = 1;
  for (const char *p = text; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    g_string_append_unichar(st->raw, word_start ? g_unichar_toupper(c) : c);
    word_start = is_space_char(c) || c == '-' || c == '/';
  }
}

static void collect_text(layout_pass *pass, kx_node *node, collect_state *st) {
  // Text directly inside a contenteditable host follows the editing rules
  // of form controls (caret and selection spans, line breaks as U+2028).
  if (kx_node_is_contenteditable_host(node->parent)) {
    collect_editable_text(pass, node, st);
    return;
  }
  size_t start = st->raw->len;
  append_transformed(st, node->text);
  if (st->link_href && st->raw->len > start) {
    kx_link_range r = {};
    r.start = start;
    r.len = st->raw->len - start;
    link_strings_set(&r, st->link_href, st->link_target);
    r.anchor = st->link_anchor;
    g_array_append_val(st->links, r);
  }
}

static int edge_at_least_3px(const kx_style *s, int32_t margin, int32_t padding) {
  return s && (kx_css_length_or(s->values[margin], 0) >= 3 ||
               kx_css_length_or(s->values[padding], 0) >= 3);
}

// Appends generated ::before or ::after text as it comes (no transform).
static void append_generated(layout_pass *pass, collect_state *st, const kx_style *pseudo,
                             kx_node *element) {
  if (!pseudo) return;
  GArray *images = pseudo_content_may_show_image(pseudo)
                       ? g_array_new(FALSE, FALSE, sizeof(generated_image))
                       : NULL;
  char *t = pseudo_content_text(pass, pseudo, element, images);
  if (t) {
    int32_t saved_ws = st->ws;
    enter_white_space(st, own_white_space_mode(pseudo, KX_TAG_UNKNOWN));
    size_t start = st->raw->len;
    g_string_append(st->raw, t);
    enter_white_space(st, saved_ws);
    // Its images are atomic boxes of the run.
    for (guint i = 0; images && i < images->len; i++) {
      generated_image &g = g_array_index(images, generated_image, i);
      kx_atomic_inline a = {start + g.offset, build_content_image_box(pass, g.url)};
      g_array_append_val(st->atomics, a);
    }
  }
  for (guint i = 0; images && i < images->len; i++)
    g_free(g_array_index(images, generated_image, i).url);
  if (images) g_array_free(images, TRUE);
  g_free(t);
}

// `anchor` is the number of the element's anchor in st->anchors when the
// walk made one, else G_MAXUINT.
static void collect_element(layout_pass *pass, kx_node *el, collect_state *st, int depth,
                            guint anchor) {
  uint32_t tag = node_tag(el);
  const kx_style *s = style_of(st->styles, el);

  // The link.
  const char *saved_href = st->link_href, *saved_target = st->link_target;
  kx_node *saved_anchor = st->link_anchor;
  const char *href = tag == KX_TAG_A ? kx_element_get_attr(el, "href") : NULL;
  if (href && *href) {
    st->link_href = href;
    st->link_target = kx_element_get_attr(el, "target");
    st->link_anchor = el;
  }
  if (edge_at_least_3px(s, KX_PROP_MARGIN_LEFT, KX_PROP_PADDING_LEFT))
    g_string_append_c(st->raw, ' ');
  // Where the element's content lies in the text: it starts here (a
  // fragment target's anchor keeps its place before the space of its edge).
  if (anchor == G_MAXUINT) {
    kx_inline_anchor a = {(uint32_t)st->raw->len, 0, el};
    anchor = st->anchors->len;
    g_array_append_val(st->anchors, a);
  }
  // The element's text collapses by its own white-space; the spaces that
  // stand for its edges belong to the text around it.
  int32_t saved_ws = st->ws, saved_nowrap = st->nowrap;
  enter_white_space(st, own_white_space_mode(s, tag));
  enter_no_wrap(st, own_no_wrap(s, tag));

  // Flags of the tag and the style.
  int flag[FLAG_COUNT] = {tag_is_bold(tag),      tag_is_italic(tag), tag_is_monospace(tag),
                          tag_is_underline(tag), 0,                  tag_is_strike(tag)};
  int weight = 0;
  if (s) {
    weight = kx_css_font_weight_number(s->values[KX_PROP_FONT_WEIGHT], -1);
    if (weight > 0)
      flag[FLAG_BOLD] = 0;
    else if (kx_css_keyword_of(s->values[KX_PROP_FONT_WEIGHT]) == KX_KW_BOLD)
      flag[FLAG_BOLD] = 1;
    const kx_css_value *fs = s->values[KX_PROP_FONT_STYLE];
    if (kx_css_keyword_of(fs) == KX_KW_ITALIC || kx_css_keyword_of(fs) == KX_KW_OBLIQUE) flag[FLAG_ITALIC] = 1;
    const char *deco = kx_style_keyword(s, KX_PROP_TEXT_DECORATION);
    if (deco && strstr(deco, "none")) {
      flag[FLAG_UNDERLINE] = flag[FLAG_STRIKE] = flag[FLAG_OVERLINE] = 0;
    } else if (deco) {
      if (strstr(deco, "underline")) flag[FLAG_UNDERLINE] = 1;
      if (strstr(deco, "line-through")) flag[FLAG_STRIKE] = 1;
      if (strstr(deco, "overline")) flag[FLAG_OVERLINE] = 1;
    }
  }
  for (int k = 0; k < FLAG_COUNT; k++) {
    if (!flag[k]) continue;
    if (st->flag_depth[k]++ == 0) st->flag_start[k] = st->raw->len;
  }
  size_t weight_start = st->raw->len;

  int is_q = tag == KX_TAG_Q;
  if (is_q) g_string_append(st->raw, st->quote_depth++ % 2 == 0 ? "\u201C" : "\u2018");

  int override = 0;
  if (s) {
    kx_keyword_id ub = kx_style_keyword_id(s, KX_PROP_UNICODE_BIDI);
    if (ub == KX_KW_BIDI_OVERRIDE || ub == KX_KW_ISOLATE_OVERRIDE) {
      const char *dir = kx_element_get_attr(el, "dir");
      if (!dir || !*dir) dir = kx_style_keyword(s, KX_PROP_DIRECTION);
      g_string_append(st->raw, dir && g_ascii_strcasecmp(dir, "rtl") == 0 ? U_RLO : U_LRO);
      override = 1;
    }
  }

  size_t start = st->raw->len;
  int small_caps = 0, has_color = 0, has_bg = 0;
  double size_px = 0;
  uint8_t color[4] = {0, 0, 0, 255}, bg[4] = {0, 0, 0, 0};
  const char *family = NULL;
  const char *saved_transform = st->transform;
  if (s) {
    small_caps = kx_css_keyword_of(s->values[KX_PROP_FONT_VARIANT]) == KX_KW_SMALL_CAPS;
    const kx_css_value *fsz = s->values[KX_PROP_FONT_SIZE];
    if (fsz && fsz->kind == KX_CSS_LENGTH && fsz->length.unit == KX_UNIT_PX &&
        fsz->length.number > 0)
      size_px = fsz->length.number;
    const kx_css_value *c = s->values[KX_PROP_COLOR];
    if (c && c->kind == KX_CSS_COLOR) {
      memcpy(color, &c->color, 4);
      has_color = 1;
    }
    kx_keyword_id vis = kx_style_keyword_id(s, KX_PROP_VISIBILITY);
    if (vis == KX_KW_HIDDEN || vis == KX_KW_COLLAPSE) {
      color[3] = 0;
      has_color = 1;
    }
    const kx_css_value *b = s->values[KX_PROP_BACKGROUND_COLOR];
    if (b && b->kind == KX_CSS_COLOR && b->color.a != 0) {
      memcpy(bg, &b->color, 4);
      has_bg = 1;
    }
    family = kx_style_keyword(s, KX_PROP_FONT_FAMILY);
    const char *tt = kx_style_keyword(s, KX_PROP_TEXT_TRANSFORM);
    kx_keyword_id tk = kx_style_keyword_id(s, KX_PROP_TEXT_TRANSFORM);
    if (tk == KX_KW_NONE)
      st->transform = NULL;
    else if (tk == KX_KW_UPPERCASE || tk == KX_KW_LOWERCASE || tk == KX_KW_CAPITALIZE)
      st->transform = tt;
    append_generated(pass, st, s->pseudo[KX_STYLE_SUB_BEFORE], el);
  }

  for (kx_node *c = el->first_child; c; c = c->next_sibling) collect_walk(pass, c, st, depth + 1);

  if (s) append_generated(pass, st, s->pseudo[KX_STYLE_SUB_AFTER], el);
  st->transform = saved_transform;

  size_t end = st->raw->len;
  if (size_px > 0) emit_font_size_attr(st->spans, start, end, size_px);
  const kx_node *up = el->parent;
  emit_line_height_span(pass, st->spans, start, end, s,
                        up && up->kind == KX_NODE_ELEMENT ? style_of(st->styles, up) : NULL);
  if (has_color) emit_rgba_span(st->spans, KX_SPAN_COLOR, start, end, color);
  if (has_bg) emit_background_span(pass, st->spans, start, end, bg, s);
  if (family) emit_font_family_attr(st->spans, start, end, family);
  if (weight > 0) emit_weight_span(st->spans, weight_start, end, weight);
  for (int k = 0; k < FLAG_COUNT; k++) {
    if (!flag[k]) continue;
    if (--st->flag_depth[k] == 0) emit_span(st->spans, k, st->flag_start[k], end);
  }
  if (tag == KX_TAG_SUP) emit_span(st->spans, KX_SPAN_SUPER, start, end);
  if (tag == KX_TAG_SUB) emit_span(st->spans, KX_SPAN_SUB, start, end);
  if (small_caps) emit_span(st->spans, KX_SPAN_SMALL_CAPS, start, end);

  if (override) g_string_append(st->raw, U_PDF);
  if (is_q) g_string_append(st->raw, st->quote_depth-- % 2 == 1 ? "\u201D" : "\u2019");
  enter_white_space(st, saved_ws);
  enter_no_wrap(st, saved_nowrap);
  kx_inline_anchor *own = &g_array_index(st->anchors, kx_inline_anchor, anchor);
  own->len = (uint32_t)(st->raw->len - own->offset);
  if (edge_at_least_3px(s, KX_PROP_MARGIN_RIGHT, KX_PROP_PADDING_RIGHT))
    g_string_append_c(st->raw, ' ');
  st->link_href = saved_href;
  st->link_target = saved_target;
  st->link_anchor = saved_anchor;
}

// An element a URL fragment can name: one with an id, or an `a` with a
// name.
static int is_fragment_target(const kx_node *el) {
  const char *id = kx_element_get_attr(el, "id");
  if (id && *id) return 1;
  if (!node_is_anchor(el)) return 0;
  const char *name = kx_element_get_attr(el, "name");
  return name && *name;
}

void collect_walk(layout_pass *pass, kx_node *node, collect_state *st, int depth) {
  // Element levels here share the depth budget of block construction:
  // atomic inline boxes nest blocks inside runs inside blocks.
  if (!node || depth >= KX_LAYOUT_MAX_DEPTH || pass->depth >= KX_LAYOUT_MAX_DEPTH) return;
  if (node->kind == KX_NODE_TEXT) {
    if (node->text) collect_text(pass, node, st);
    return;
  }
  if (node->kind != KX_NODE_ELEMENT || !node->name) return;
  uint32_t tag = node_tag(node);
  if (tag_is_non_rendering(tag) || kx_css_has_hidden_class(node)) return;
  const kx_style *s = style_of(st->styles, node);
  if (s && kx_css_keyword_of(s->values[KX_PROP_DISPLAY]) == KX_KW_NONE) return;
  // A positioned element inside the text leaves it: block construction
  // sets it aside for the pass to place with the other positioned boxes.
  if (s && style_is_absolute_or_fixed(s) && node != st->self) {
    kx_box *set_aside = build_block(pass, node, st->styles);
    if (set_aside) kx_box_free(set_aside);
    return;
  }
  // A fragment can target this element although it gets no box: its
  // content starts here. A float leaves the text (its box goes to the block
  // around the run, see below), and block flow places it by where it stood
  // in the text. (A flex item's own float does not apply: its run is its
  // own, `self`.)
  int floated = node != st->self && style_is_floated(s);
  guint anchor = G_MAXUINT;
  if (floated || is_fragment_target(node)) {
    kx_inline_anchor a = {(uint32_t)st->raw->len, 0, node};
    anchor = st->anchors->len;
    g_array_append_val(st->anchors, a);
  }
  if (floated) {
    kx_box *box = build_block(pass, node, st->styles);
    if (box) g_ptr_array_add(st->floats, box);
    return;
  }
  // (A textarea's own box holds the run of its text, written below.)
  if (is_atomic_inline(node, st->styles) && !(node == st->self && tag == KX_TAG_TEXTAREA)) {
    kx_box *box = build_block(pass, node, st->styles);
    if (!box) return;
    kx_atomic_inline a = {st->raw->len, box};
    g_string_append(st->raw, U_OBJECT);
    g_array_append_val(st->atomics, a);
    // The placeholder belongs to the link around it, or is the link itself
    // when the atomic box is a styled inline-block `a`: link hit tests on
    // the box find the range.
    const char *own = tag == KX_TAG_A ? kx_element_get_attr(node, "href") : NULL;
    if ((own && *own) || st->link_href) {
      kx_link_range r = {};
      r.start = a.offset;
      r.len = st->raw->len - a.offset;
      int self = own && *own;
      link_strings_set(&r, self ? own : st->link_href,
                       self ? kx_element_get_attr(node, "target") : st->link_target);
      r.anchor = self ? node : st->link_anchor;
      g_array_append_val(st->links, r);
    }
    return;
  }
  if (tag == KX_TAG_BR) {
    g_string_append(st->raw, U_LINE_SEP);
    return;
  }
  if (tag == KX_TAG_WBR) {
    g_string_append(st->raw, U_ZWSP);
    return;
  }
  static const uint32_t kControls[] = {KX_TAG_PROGRESS, KX_TAG_METER,  KX_TAG_INPUT,
                                       KX_TAG_BUTTON,   KX_TAG_SELECT, KX_TAG_TEXTAREA,
                                       KX_TAG_UNKNOWN};
  if (tag_in(tag, kControls)) {
    int32_t saved_ws = st->ws;
    enter_white_space(st, own_white_space_mode(s, tag));
    collect_form_control(pass, node, st, depth);
    enter_white_space(st, saved_ws);
    return;
  }
  if (tag == KX_TAG_OPTION || tag == KX_TAG_OPTGROUP) return;
  pass->depth++;
  collect_element(pass, node, st, depth, anchor);
  pass->depth--;
}

// ---------------------------------------------------------------------------
// Runs
// ---------------------------------------------------------------------------

// OPTIMIZATION: every run asks for the white-space mode of its ancestors,
// one style lookup per level up to the root. The mode of each element met
// is kept in a small direct-mapped table in the record of a whole pass
// (styles and the tree do not change during one), so a walk stops at the
// first element already known.
namespace {

struct ws_slot {
  const kx_node *node;
  int mode;
};

}  // namespace

struct ws_pass_state {
  GHashTable *styles;  // the table the slots were filled from
  ws_slot slots[256];
};

void inline_ws_pass_end(layout_pass *pass) {
  delete pass->ws;
  pass->ws = NULL;
}

static size_t ws_slot_of(const kx_node *n) {
  return (size_t)((((uintptr_t)n >> 4) * 0x9E3779B97F4A7C15ull) >> 56);
}

// What an element's white-space says by itself: its mode, with
// WS_NO_WRAP added when its lines do not break; -1 when it takes its
// parent's.
enum { WS_NO_WRAP = 4 };
static int own_white_space(const kx_node *n, GHashTable *styles) {
  const kx_style *s = style_of(styles, n);
  int mode = own_white_space_mode(s, n->tag_id);
  if (mode < 0) return -1;
  return mode | (own_no_wrap(s, n->tag_id) == 1 ? WS_NO_WRAP : 0);
}

// The white-space of `first` (as own_white_space gives it), from the
// nearest element at or above it that sets one.
static int32_t white_space_of(layout_pass *pass, kx_node *first, GHashTable *styles) {
  if (!pass->whole) {
    for (const kx_node *n = first; n; n = n->parent) {
      if (n->kind != KX_NODE_ELEMENT) continue;
      int own = own_white_space(n, styles);
      if (own >= 0) return own;
    }
    return WS_COLLAPSE;
  }
  if (!pass->ws) pass->ws = new ws_pass_state();
  ws_pass_state *state = pass->ws;
  if (state->styles != styles) {
    *state = ws_pass_state();
    state->styles = styles;
  }
  enum { kPath = 64 };
  const kx_node *path[kPath];
  int depth = 0, mode = WS_COLLAPSE;
  for (const kx_node *n = first; n; n = n->parent) {
    if (n->kind != KX_NODE_ELEMENT) continue;
    const ws_slot &s = state->slots[ws_slot_of(n)];
    if (s.node == n) {
      mode = s.mode;
      break;
    }
    int own = own_white_space(n, styles);
    if (depth < kPath) path[depth++] = n;
    if (own >= 0) {
      mode = own;
      break;
    }
  }
  // Every element walked takes the mode found above it (or its own).
  for (int i = 0; i < depth; i++) state->slots[ws_slot_of(path[i])] = ws_slot{path[i], mode};
  return mode;
}

// Copies raw[from, to), in a collapsing mode, onto the output at *len.
// White space is dropped at the start of the output, after a line feed
// and after a space that collapses; else it is written as one space (a
// line feed in pre-line mode as itself). A space written before `kept_to`
// (the end of the last preserved stretch) was preserved: white space after
// it is written.
static void collapse_bytes(const char *in, size_t from, size_t to, int32_t mode, char *o,
                           size_t base, size_t *len_io, size_t kept_to, GArray *dropped) {
  size_t len = *len_io;
  for (size_t i = from; i < to; i++) {
    char c = in[i];
    int space = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    if (!space || (mode == WS_PRE_LINE && c == '\n')) {
      o[len++] = c;
      continue;
    }
    char prev = len > base ? o[len - 1] : 0;
    if (len == base || prev == '\n' || (prev == ' ' && len != kept_to)) {
      g_array_append_val(dropped, i);
      continue;
    }
    o[len++] = ' ';
  }
  *len_io = len;
}

// The raw offset, below r, of the last byte the collapse wrote; *k counts
// the dropped offsets not yet passed (from the end).
static size_t written_before(const GArray *dropped, guint *k, size_t r) {
  const size_t *d = (const size_t *)(const void *)dropped->data;
  for (;;) {
    r--;
    if (*k > 0 && d[*k - 1] == r) {
      (*k)--;
      continue;
    }
    return r;
  }
}

// The mode raw offset r was collected in.
static int32_t mode_at(int32_t first_mode, const GArray *marks, size_t r) {
  for (guint i = marks->len; i > 0; i--) {
    const ws_mark &m = g_array_index(marks, ws_mark, i - 1);
    if (m.offset <= r) return m.mode;
  }
  return first_mode;
}

// Copies raw into out, each stretch by the mode it was collected in
// (`mode` up to the first mark, then each mark's); `dropped` receives, in
// order, the raw offsets of the bytes left out. The output offset of raw
// byte i (for a dropped byte: of the next output byte) is then i less the
// dropped bytes before it (map_offset). At the end of the text a line feed
// that was kept ends the last line rather than starting one, and a single
// space that collapses goes; both are left out of `dropped` (offsets past
// the text map to its end).
static void collapse(const GString *raw, int32_t mode, const GArray *marks, GString *out,
                     GArray *dropped) {
  // OPTIMIZATION: written straight into a buffer of the raw length (the
  // output is never longer), a byte at a time without a call per byte, and
  // only the dropped bytes are noted rather than an offset for every byte:
  // a text node of megabytes goes through here.
  size_t n = raw->len, base = out->len, len = base;
  g_string_set_size(out, base + n);
  char *o = out->str;
  const char *in = raw->str;
  size_t kept_to = (size_t)-1, from = 0;
  int32_t first_mode = mode;
  for (guint i = 0; i <= marks->len; i++) {
    size_t to = n;
    if (i < marks->len) {
      size_t at = g_array_index(marks, ws_mark, i).offset;
      to = at < from ? from : at > n ? n : at;
    }
    if (mode == WS_PRESERVE) {
      memcpy(o + len, in + from, to - from);
      len += to - from;
      if (to > from) kept_to = len;
    } else {
      collapse_bytes(in, from, to, mode, o, base, &len, kept_to, dropped);
    }
    if (i < marks->len) mode = g_array_index(marks, ws_mark, i).mode;
    from = to;
  }
  if (len > base) {
    guint k = dropped->len;
    size_t r = written_before(dropped, &k, n);
    // A line feed is written only where it was kept; one that is the whole
    // text still makes its (empty) line.
    if (o[len - 1] == '\n' && len - base > 1) {
      len--;
      r = written_before(dropped, &k, r);
    }
    if (o[len - 1] == ' ' && mode_at(first_mode, marks, r) != WS_PRESERVE) len--;
  }
  g_string_truncate(out, len);
}

static size_t map_offset(const GArray *dropped, size_t raw_len, size_t text_len, size_t off) {
  if (off > raw_len) off = raw_len;
  // The dropped bytes before `off`.
  const size_t *d = (const size_t *)(const void *)dropped->data;
  size_t lo = 0, hi = dropped->len;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (d[mid] < off)
      lo = mid + 1;
    else
      hi = mid;
  }
  size_t m = off - lo;
  return m < text_len ? m : text_len;
}

// A span from a style over [start, end) of the run text: size, line
// height, colour, background, weight, italic and family, as ::first-letter
// gives them (`parent` is the style of the element it is the first letter
// of).
static void first_letter_spans(layout_pass *pass, GArray *spans, const kx_style *fl,
                               const kx_style *parent, size_t start, size_t end) {
  const kx_css_value *size = fl->values[KX_PROP_FONT_SIZE];
  if (size && size->kind == KX_CSS_LENGTH && size->length.unit == KX_UNIT_PX)
    emit_font_size_attr(spans, start, end, size->length.number);
  const kx_css_value *c = fl->values[KX_PROP_COLOR];
  if (c && c->kind == KX_CSS_COLOR) emit_rgba_span(spans, KX_SPAN_COLOR, start, end, &c->color.r);
  const kx_css_value *b = fl->values[KX_PROP_BACKGROUND_COLOR];
  if (b && b->kind == KX_CSS_COLOR) emit_background_span(pass, spans, start, end, &b->color.r, fl);
  int w = kx_css_font_weight_number(fl->values[KX_PROP_FONT_WEIGHT], -1);
  if (w > 0) emit_weight_span(spans, start, end, w);
  const kx_css_value *fs = fl->values[KX_PROP_FONT_STYLE];
  if (kx_css_keyword_of(fs) == KX_KW_ITALIC || kx_css_keyword_of(fs) == KX_KW_OBLIQUE)
    emit_span(spans, KX_SPAN_ITALIC, start, end);
  const char *fam = kx_style_keyword(fl, KX_PROP_FONT_FAMILY);
  if (fam) emit_font_family_attr(spans, start, end, fam);
  // The letter is an inline box of its own line height at its own size.
  emit_line_height_span(pass, spans, start, end, fl, parent);
}

// The byte range of the first letter: spaces, tabs and line feeds skipped,
// then every character that is not a letter or digit.
static int find_first_letter(const char *text, size_t *start, size_t *end) {
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n') p++;
  for (; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char_validated(p, -1);
    if (c == (gunichar)-1 || c == (gunichar)-2) return 0;
    if (g_unichar_isalnum(c)) {
      *start = (size_t)(p - text);
      *end = (size_t)(g_utf8_next_char(p) - text);
      return 1;
    }
  }
  return 0;
}

static void write_prefix_markers(layout_pass *pass, kx_node *first, collect_state *st) {
  kx_node *parent = first->parent;
  if (!parent || parent->kind != KX_NODE_ELEMENT || !parent->name) return;
  const kx_style *ps = style_of(st->styles, parent);
  const char *tt = kx_style_keyword(ps, KX_PROP_TEXT_TRANSFORM);
  if (tt && strcmp(tt, "none") != 0) st->transform = tt;
  if (parent->first_child != first) return;
  // An inside marker: of an `li`, or the disclosure triangle of a summary
  // (which the marker code owns as a list item).
  if ((parent->tag_id == KX_TAG_LI || parent->tag_id == KX_TAG_SUMMARY) && kx_paint_li_is_inside(ps)) {
    char marker[64];
    if (kx_paint_li_marker_text(parent, ps, pass->markers, marker, sizeof marker))
      g_string_append(st->raw, marker);
  }
}

// ---------------------------------------------------------------------------
// Working buffers of a run
// ---------------------------------------------------------------------------

// OPTIMIZATION: the buffers a run is collected into are kept between runs,
// so that building a run allocates only what the run keeps, once and at its
// final length, instead of growing fresh arrays piece by piece. Runs nest
// (an atomic inline box holds runs of its own), so every run in progress
// takes a set of its own from the free sets. The free sets are process-wide
// and main thread only; a set is emptied before it goes back, so nothing of
// one page's runs is seen by the next run that takes it.
struct run_scratch {
  GString *raw;      // collected text
  GString *text;     // collapsed text
  GArray *links;     // kx_link_range without a clear function: every entry's
                     // strings move to the run or are freed by build_inline_run
  GArray *spans;     // kx_style_span
  GArray *controls;  // kx_span_control
  GArray *atomics;   // kx_atomic_inline
  GArray *anchors;   // kx_inline_anchor
  GPtrArray *floats;
  GArray *dropped;   // size_t: raw offsets the collapse left out
  GArray *ws_marks;  // ws_mark
};

enum {
  RUN_SCRATCH_SETS = 8,          // free sets kept
  RUN_SCRATCH_KEEP_BYTES = 1 << 16,  // a set that grew past this is freed
  RUN_SCRATCH_KEEP_ITEMS = 1024,
};

static run_scratch *g_run_scratch[RUN_SCRATCH_SETS];
static int32_t g_run_scratch_count;

static run_scratch *run_scratch_take(void) {
  if (g_run_scratch_count > 0) return g_run_scratch[--g_run_scratch_count];
  run_scratch *rs = g_new0(run_scratch, 1);
  rs->raw = g_string_new(NULL);
  rs->text = g_string_new(NULL);
  rs->links = g_array_new(FALSE, TRUE, sizeof(kx_link_range));
  rs->spans = g_array_new(FALSE, TRUE, sizeof(kx_style_span));
  rs->controls = g_array_new(FALSE, TRUE, sizeof(kx_span_control));
  rs->atomics = g_array_new(FALSE, TRUE, sizeof(kx_atomic_inline));
  rs->anchors = g_array_new(FALSE, TRUE, sizeof(kx_inline_anchor));
  rs->floats = g_ptr_array_new();
  rs->dropped = g_array_new(FALSE, FALSE, sizeof(size_t));
  rs->ws_marks = g_array_new(FALSE, FALSE, sizeof(ws_mark));
  return rs;
}

static void run_scratch_free(run_scratch *rs) {
  g_string_free(rs->raw, TRUE);
  g_string_free(rs->text, TRUE);
  g_array_free(rs->links, TRUE);
  g_array_free(rs->spans, TRUE);
  g_array_free(rs->controls, TRUE);
  g_array_free(rs->atomics, TRUE);
  g_array_free(rs->anchors, TRUE);
  g_ptr_array_free(rs->floats, TRUE);
  g_array_free(rs->dropped, TRUE);
  g_array_free(rs->ws_marks, TRUE);
  g_free(rs);
}

// Empties the set (its entries were moved out or freed) and keeps it, unless
// it grew large: one long listing must not hold its buffers for good.
static void run_scratch_give_back(run_scratch *rs) {
  int large = rs->raw->len > RUN_SCRATCH_KEEP_BYTES || rs->spans->len > RUN_SCRATCH_KEEP_ITEMS ||
              rs->controls->len > RUN_SCRATCH_KEEP_ITEMS ||
              rs->atomics->len > RUN_SCRATCH_KEEP_ITEMS ||
              rs->anchors->len > RUN_SCRATCH_KEEP_ITEMS ||
              rs->floats->len > RUN_SCRATCH_KEEP_ITEMS ||
              rs->dropped->len > RUN_SCRATCH_KEEP_BYTES ||
              rs->ws_marks->len > RUN_SCRATCH_KEEP_ITEMS;
  if (large || g_run_scratch_count >= RUN_SCRATCH_SETS) {
    run_scratch_free(rs);
    return;
  }
  g_string_truncate(rs->raw, 0);
  g_string_truncate(rs->text, 0);
  g_array_set_size(rs->links, 0);
  g_array_set_size(rs->spans, 0);
  g_array_set_size(rs->controls, 0);
  g_array_set_size(rs->atomics, 0);
  g_array_set_size(rs->anchors, 0);
  g_ptr_array_set_size(rs->floats, 0);
  g_array_set_size(rs->dropped, 0);
  g_array_set_size(rs->ws_marks, 0);
  g_run_scratch[g_run_scratch_count++] = rs;
}

static kx_box *build_run(layout_pass *pass, kx_node *first, kx_node *end, GHashTable *styles,
                         const kx_node *self) {
  run_scratch *rs = run_scratch_take();
  collect_state st = {};
  st.styles = styles;
  st.self = self;
  st.raw = rs->raw;
  st.links = rs->links;
  st.spans = rs->spans;
  st.controls = rs->controls;
  st.atomics = rs->atomics;
  st.anchors = rs->anchors;
  st.floats = rs->floats;

  st.ws_marks = rs->ws_marks;
  // The run begins in the mode of the element around it; the elements
  // inside it collapse their own text by their own.
  int32_t around = first ? white_space_of(pass, first->parent, styles) : WS_COLLAPSE;
  int32_t run_mode = around & ~WS_NO_WRAP;
  st.ws = run_mode;
  st.nowrap = (around & WS_NO_WRAP) != 0;
  st.run_wraps = !st.nowrap;

  kx_box *box = box_new(KX_BOX_INLINE);
  if (first) write_prefix_markers(pass, first, &st);
  for (kx_node *n = first; n && n != end; n = n->next_sibling) collect_walk(pass, n, &st, 0);

  GString *text = rs->text;
  const GArray *map = rs->dropped;
  collapse(st.raw, run_mode, st.ws_marks, text, rs->dropped);
  size_t raw_len = st.raw->len, text_len = text->len;

  // Links, mapped and compacted in place; their strings move to the box.
  guint kept = 0;
  for (guint i = 0; i < st.links->len; i++) {
    kx_link_range r = g_array_index(st.links, kx_link_range, i);
    size_t a = map_offset(map, raw_len, text_len, r.start);
    size_t b = map_offset(map, raw_len, text_len, r.start + r.len);
    if (a >= b) {
      link_clear(&r);
      continue;
    }
    r.start = a;
    r.len = b - a;
    g_array_index(st.links, kx_link_range, kept++) = r;
  }
  if (kept) box->links = kx_box_array_copy(st.links->data, kept, sizeof(kx_link_range));
  // The scratch entries' strings now belong to the box: forget them.
  g_array_remove_range(st.links, 0, st.links->len);

  // Spans, mapped and compacted in place, then the run's own decorations
  // and first letter after them. The control records of the kept control
  // spans go to the run, renumbered.
  GArray *spans = st.spans;
  kept = 0;
  for (guint i = 0; i < spans->len; i++) {
    kx_style_span s = g_array_index(spans, kx_style_span, i);
    size_t a = map_offset(map, raw_len, text_len, s.start);
    size_t b = map_offset(map, raw_len, text_len, s.start + s.len);
    if (a >= b) continue;
    s.start = a;
    s.len = b - a;
    if (s.ctrl && s.ctrl <= st.controls->len) {
      const kx_span_control *c = &g_array_index(st.controls, kx_span_control, s.ctrl - 1);
      if (!box->controls)
        box->controls = kx_box_array_copy(NULL, 0, sizeof(kx_span_control));
      s.ctrl = run_control_add(box, c);
      if (c->bg_url && (!box->media || !box->media->bg_url)) {
        kx_box_media_set_url(box, KX_MEDIA_BG_URL, c->bg_url);
        box->media->bg_image = c->bg_image;
      }
    } else {
      s.ctrl = 0;
    }
    g_array_index(spans, kx_style_span, kept++) = s;
  }
  g_array_set_size(spans, kept);
  kx_node *parent = first ? first->parent : NULL;
  const kx_style *ps = parent && parent->kind == KX_NODE_ELEMENT ? style_of(styles, parent) : NULL;
  if (ps && text_len > 0) {
    const char *deco = kx_style_keyword(ps, KX_PROP_TEXT_DECORATION);
    if (deco && !strstr(deco, "none")) {
      if (strstr(deco, "underline")) emit_span(spans, KX_SPAN_UNDERLINE, 0, text_len);
      if (strstr(deco, "line-through")) emit_span(spans, KX_SPAN_STRIKE, 0, text_len);
    }
    const kx_style *fl = ps->pseudo[KX_STYLE_SUB_FIRST_LETTER];
    size_t a, b;
    if (fl && parent->first_child == first && find_first_letter(text->str, &a, &b))
      first_letter_spans(pass, spans, fl, ps, a, b);
  }
  box->spans = kx_box_array_copy(spans->data, spans->len, sizeof(kx_style_span));

  for (guint i = 0; i < st.atomics->len; i++) {
    kx_atomic_inline *a = &g_array_index(st.atomics, kx_atomic_inline, i);
    a->offset = map_offset(map, raw_len, text_len, a->offset);
  }
  if (st.atomics->len)
    box->atomics = kx_box_array_copy(st.atomics->data, st.atomics->len, sizeof(kx_atomic_inline));
  for (guint i = 0; i < st.anchors->len; i++) {
    kx_inline_anchor *a = &g_array_index(st.anchors, kx_inline_anchor, i);
    size_t from = map_offset(map, raw_len, text_len, a->offset);
    size_t to = map_offset(map, raw_len, text_len, (size_t)a->offset + a->len);
    a->offset = (uint32_t)from;
    a->len = (uint32_t)(to > from ? to - from : 0);
  }
  if (st.anchors->len)
    box->anchors = kx_box_array_copy(st.anchors->data, st.anchors->len, sizeof(kx_inline_anchor));
  // The text at its length (a NUL the collapse kept stays in place).
  box->text = box_string_new(text->str, text_len, &box->text_in_arena);
  for (guint i = 0; i < st.floats->len; i++) box_append(box, (kx_box *)st.floats->pdata[i]);
  run_scratch_give_back(rs);
  return box;
}

kx_box *build_inline_run(layout_pass *pass, kx_node *first, kx_node *end, GHashTable *styles) {
  return build_run(pass, first, end, styles, NULL);
}

kx_box *build_inline_run_of_self(layout_pass *pass, kx_node *element, GHashTable *styles) {
  return build_run(pass, element, element ? element->next_sibling : NULL, styles, element);
}

void inline_run_hoist_floats(kx_box *parent, kx_box *run) {
  if (!parent || !run || run->kind != KX_BOX_INLINE) return;
  kx_box *c = run->first_child;
  run->first_child = run->last_child = NULL;
  while (c) {
    kx_box *next = c->next_sibling;
    box_append(parent, c);
    c = next;
  }
}

kx_box *inline_merge_prefix(kx_box *prefix, kx_box *run) {
  if (!run) return prefix;
  if (!prefix) return run;
  size_t n = prefix->text ? strlen(prefix->text) : 0;
  uint8_t in_arena = 0;
  char *joined = box_string_join(prefix->text, run->text, &in_arena);
  box_text_replace(run, joined, in_arena);
  if (!run->spans) run->spans = span_array_new();
  for (guint i = 0; i < run->spans->len; i++) g_array_index(run->spans, kx_style_span, i).start += n;
  for (guint i = 0; run->links && i < run->links->len; i++)
    g_array_index(run->links, kx_link_range, i).start += n;
  for (guint i = 0; run->atomics && i < run->atomics->len; i++)
    g_array_index(run->atomics, kx_atomic_inline, i).offset += n;
  for (guint i = 0; run->anchors && i < run->anchors->len; i++)
    g_array_index(run->anchors, kx_inline_anchor, i).offset += n;
  if (prefix->anchors && prefix->anchors->len)
    kx_box_array_insert(&run->anchors, 0, prefix->anchors->data, prefix->anchors->len,
                        sizeof(kx_inline_anchor));
  run_append_spans(run, prefix, 0);
  if (prefix->atomics && prefix->atomics->len) {
    kx_box_array_append(&run->atomics, prefix->atomics->data, prefix->atomics->len,
                        sizeof(kx_atomic_inline));
    prefix->atomics->len = 0;  // the run owns those boxes now
  }
  // The prefix's links move to the run with their strings.
  for (guint i = 0; prefix->links && i < prefix->links->len; i++) {
    kx_link_range *r = &g_array_index(prefix->links, kx_link_range, i);
    kx_box_array_append(&run->links, r, 1, sizeof *r);
    r->href = r->target = NULL;
  }
  kx_box_free(prefix);
  return run;
}

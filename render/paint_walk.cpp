// The box painting walk: per box, visibility, compositing states, its own
// layers, canvas contents, children in stacking order under the overflow
// clip, scrollbars and column rules.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "render/paint_internal.h"

double paint_finite(double value, double limit) {
  if (!(value == value)) return 0;
  if (value > limit) return limit;
  if (value < -limit) return -limit;
  return value;
}

// ---------------------------------------------------------------------------
// Box rectangles
// ---------------------------------------------------------------------------

paint_rect paint_border_box(const kx_box *b) {
  return {b->x + b->margin[3], b->y + b->margin[0],
          b->w + b->padding[3] + b->padding[1] + b->border[3] + b->border[1],
          b->h + b->padding[0] + b->padding[2] + b->border[0] + b->border[2]};
}

paint_rect paint_padding_box(const kx_box *b) {
  return {b->x + b->margin[3] + b->border[3], b->y + b->margin[0] + b->border[0],
          b->w + b->padding[3] + b->padding[1], b->h + b->padding[0] + b->padding[2]};
}

paint_rect paint_content_box(const kx_box *b) {
  return {b->x + b->margin[3] + b->border[3] + b->padding[3],
          b->y + b->margin[0] + b->border[0] + b->padding[0], b->w, b->h};
}

static int is_element(const kx_node *n, uint32_t tag) {
  return n && n->kind == KX_NODE_ELEMENT && n->tag_id == tag;
}

static void set_source_rgba(cairo_t *cr, const double c[4]) {
  cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
}

// ---------------------------------------------------------------------------
// Stacking order and culling
// ---------------------------------------------------------------------------

int paint_entry_cmp(const paint_entry *a, const paint_entry *b) {
  if (a->z != b->z) return a->z < b->z ? -1 : 1;
  if (a->index != b->index) return a->index < b->index ? -1 : 1;
  return 0;
}

int32_t paint_stacking_z(const kx_box *box) {
  switch (kx_style_keyword_id(box->style, KX_PROP_POSITION)) {
    case KX_KW_RELATIVE:
    case KX_KW_ABSOLUTE:
    case KX_KW_FIXED:
    case KX_KW_STICKY: break;
    default: return 0;
  }
  const kx_css_value *z = box->style->values[KX_PROP_Z_INDEX];
  if (!z || z->kind != KX_CSS_LENGTH || z->length.unit != KX_UNIT_NUMBER) return 0;
  double n = z->length.number;
  if (!(n == n)) return 0;
  if (n >= 2147483647.0) return INT32_MAX;
  if (n <= -2147483648.0) return INT32_MIN;
  return (int32_t)n;  // truncates toward zero
}

// Culling against the clip's top and bottom (user space).
static int culled_between(const kx_box *box, double top, double bottom) {
  paint_rect bb = paint_border_box(box);
  return bb.y + bb.h < top - 400 || bb.y > bottom + 400;
}

// A switch for tests, process-wide and main thread only; the pixels are the
// same either way, so it holds nothing of a page.
int g_paint_skip_far_subtrees = 1;
uint64_t g_paint_boxes_visited = 0;

// OPTIMIZATION: a child whose whole subtree extent (written by layout) lies
// outside the cull band has every box of it culled, and nothing of it that
// culling leaves in (canvas contents, fixed, sticky or transformed boxes,
// scrolled children outside their container's padding box) escapes the
// extent; so it is not visited at all, with the same pixels. Groups left
// out that way would have composited nothing.
static inline int subtree_far(const kx_box *box, double top, double bottom) {
  return box->subtree_bounded && g_paint_skip_far_subtrees &&
         (box->subtree_bottom < top - 400 || box->subtree_top > bottom + 400);
}

// 1 when an atomic inline box of the run was moved in its frame by a
// relative offset: the run draws it away from its own rectangle.
static int run_has_moved_atomic(const kx_box *run) {
  for (guint i = 0; run->atomics && i < run->atomics->len; i++) {
    const kx_box *a = g_array_index(run->atomics, kx_atomic_inline, i).box;
    if (a && (a->x != 0 || a->y != 0)) return 1;
  }
  return 0;
}

int paint_box_culled(cairo_t *cr, const kx_box *box) {
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  return culled_between(box, y1, y2);
}

// ---------------------------------------------------------------------------
// What a block draws for itself besides its box layer
// ---------------------------------------------------------------------------

// 1 when text of `size` px comes out at a size cairo's font rasteriser
// accepts under the current matrix. NOTE: outside roughly 1e-7 to 1e5
// device px FreeType refuses the size and cairo puts the whole context in
// its error state.
static int font_size_drawable(cairo_t *cr, double size) {
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  double sx = hypot(m.xx, m.yx) * size, sy = hypot(m.xy, m.yy) * size;
  return fmin(sx, sy) >= 0.01 && fmax(sx, sy) <= 10000;
}

// The outside list marker of an `li` box (or a list-item summary): a label
// ending left of the content edge, or a drawn bullet.
static void paint_li_marker(cairo_t *cr, const paint_pass *pp, const kx_box *box) {
  const kx_style *style = box->style;
  if (kx_paint_li_is_inside(style)) return;
  char text[128];
  int shape = kx_paint_li_outside_marker(box->node, style, pp->markers, text, sizeof text);
  if (shape == KX_MARKER_NONE) return;
  const kx_style *marker = style ? style->pseudo[KX_STYLE_SUB_MARKER] : nullptr;
  double f = kx_css_length_or(style ? style->values[KX_PROP_FONT_SIZE] : nullptr, 16);
  const kx_css_value *mf = marker ? marker->values[KX_PROP_FONT_SIZE] : nullptr;
  if (mf && mf->kind == KX_CSS_LENGTH && mf->length.unit == KX_UNIT_PX) f = mf->length.number;
  if (!(f > 0)) return;
  if (f > 1000) f = 1000;
  double c[4] = {0.1, 0.1, 0.1, 1};
  const kx_css_value *colour = marker ? marker->values[KX_PROP_COLOR] : nullptr;
  if (!colour && style) colour = style->values[KX_PROP_COLOR];
  rgba_of(colour, &c[0], &c[1], &c[2], &c[3]);
  double x0 = box->x + box->margin[3] + box->padding[3];
  double y0 = box->y + box->margin[0] + box->padding[0] + 0.7 * f;
  cairo_save(cr);
  set_source_rgba(cr, c);
  if (shape == KX_MARKER_TEXT) {
    if (text[0] && font_size_drawable(cr, f)) {
      cairo_set_font_size(cr, f);
      cairo_text_extents_t ext;
      cairo_text_extents(cr, text, &ext);
      cairo_move_to(cr, x0 - 0.35 * f - ext.width - ext.x_bearing, y0);
      cairo_show_text(cr, text);
      cairo_new_path(cr);
    }
  } else {
    double cx = x0 - 0.8 * f, cy = y0 - 0.32 * f;
    if (shape == KX_MARKER_SQUARE) {
      cairo_rectangle(cr, cx - 0.16 * f, cy - 0.16 * f, 0.32 * f, 0.32 * f);
      cairo_fill(cr);
    } else {
      cairo_new_sub_path(cr);
      cairo_arc(cr, cx, cy, 0.18 * f, 0, 2 * M_PI);
      if (shape == KX_MARKER_CIRCLE) {
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
      } else {
        cairo_fill(cr);
      }
    }
  }
  cairo_restore(cr);
}

// The rule of an `hr` without borders.
static void paint_hr_rule(cairo_t *cr, const kx_box *box) {
  if (box->border[0] > 0 || box->border[1] > 0 || box->border[2] > 0 || box->border[3] > 0)
    return;
  double t = 1;
  const kx_css_value *h = box->style ? box->style->values[KX_PROP_HEIGHT] : nullptr;
  if (h && h->kind == KX_CSS_LENGTH && h->length.number > 0) t = h->length.number;
  if (t > 24) t = 24;
  double c[4] = {0.65, 0.65, 0.65, 1};
  rgba_of(box->style ? box->style->values[KX_PROP_COLOR] : nullptr, &c[0], &c[1], &c[2], &c[3]);
  double left = box->x + box->margin[3], y = box->y + box->margin[0] + 4, len = box->w;
  cairo_save(cr);
  set_source_rgba(cr, c);
  if (t <= 1.5) {
    cairo_set_line_width(cr, t);
    cairo_move_to(cr, left, y);
    cairo_line_to(cr, left + len, y);
    cairo_stroke(cr);
  } else {
    cairo_rectangle(cr, left, y, len, t);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// 1 when the space-separated class list holds `token`.
static int class_has(const char *list, const char *token) {
  size_t n = strlen(token);
  for (const char *p = list; p && *p;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') p++;
    const char *s = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\f') p++;
    if ((size_t)(p - s) == n && memcmp(s, token, n) == 0) return 1;
  }
  return 0;
}

// The play overlay of a wiki audio player: a dimmed box with a play
// triangle.
static void paint_media_overlay(cairo_t *cr, const kx_box *box) {
  const char *cls = kx_element_get_attr(box->node, "class");
  if (!cls || !class_has(cls, "mw-tmh-player") || !class_has(cls, "audio")) return;
  if (!(box->w > 0) || !(box->h > 0)) return;
  paint_rect c = paint_content_box(box);
  cairo_save(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_rectangle(cr, c.x, c.y, c.w, c.h);
  cairo_fill(cr);
  double s = 0.26 * c.h;
  s = s < 5 ? 5 : s > 9 ? 9 : s;
  double cx = c.x + 20, cy = c.y + c.h / 2;
  cairo_set_source_rgba(cr, 1, 1, 1, 0.94);
  cairo_move_to(cr, cx - 0.55 * s, cy - s);
  cairo_line_to(cr, cx + s, cy);
  cairo_line_to(cr, cx - 0.55 * s, cy + s);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

static void paint_own_layers(cairo_t *cr, paint_pass *pp, kx_box *box) {
  if (box->kind != KX_BOX_INLINE && box->kind != KX_BOX_TEXT) {
    paint_rect bb = paint_border_box(box);
    if (bb.w > 0 && bb.h > 0) paint_box_layers(cr, pp, box);
  }
  if (box->kind == KX_BOX_BLOCK && box->node) {
    if ((is_element(box->node, KX_TAG_LI) || is_element(box->node, KX_TAG_SUMMARY)) && box->node->parent &&
        box->node->parent->kind == KX_NODE_ELEMENT)
      paint_li_marker(cr, pp, box);
    if (is_element(box->node, KX_TAG_HR)) paint_hr_rule(cr, box);
    if (box->node->kind == KX_NODE_ELEMENT) paint_media_overlay(cr, box);
  }
  if (box->kind == KX_BOX_INLINE && box->text && box->text[0]) {
    paint_inline_run(cr, pp, box);  // with its inline form controls
  }
  if (box->kind == KX_BOX_IMAGE) paint_image_box(cr, pp, box);
  if (box->kind == KX_BOX_VIDEO) paint_video_box(pp->env, cr, box);
}

// ---------------------------------------------------------------------------
// Canvas contents
// ---------------------------------------------------------------------------

void paint_canvas_surface(cairo_t *cr, const kx_box *box, cairo_surface_t *surface) {
  if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return;
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return;
  double sw = cairo_image_surface_get_width(surface);
  double sh = cairo_image_surface_get_height(surface);
  if (!(sw > 0) || !(sh > 0)) return;
  paint_rect c = paint_content_box(box);
  cairo_save(cr);
  cairo_translate(cr, paint_finite(c.x, PAINT_MAX_PX), paint_finite(c.y, PAINT_MAX_PX));
  cairo_scale(cr, (c.w > 0 ? c.w : sw) / sw, (c.h > 0 ? c.h : sh) / sh);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Overflow clip, scrollbars and column rules
// ---------------------------------------------------------------------------

// The rule is layout's, so that what is painted clipped and what counts in
// the page's extent agree.
static int overflow_clips(const kx_box *box) { return kx_box_clips_overflow(box); }

static void apply_overflow_clip(cairo_t *cr, const kx_box *box, double sx, double sy) {
  paint_rect p = paint_padding_box(box);
  double w = p.w > 0 ? p.w : 0, h = p.h > 0 ? p.h : 0;
  double r[4];
  style_border_radii(box->style, r);
  for (double &v : r) v = paint_finite(v, PAINT_MAX_PX);
  if (r[0] > 0 || r[1] > 0 || r[2] > 0 || r[3] > 0)
    rounded_rect_path(cr, p.x, p.y, w, h, r[0], r[1], r[2], r[3]);
  else
    cairo_rectangle(cr, p.x, p.y, w, h);
  cairo_clip(cr);
  if (sx != 0 || sy != 0) cairo_translate(cr, -sx, -sy);
}

// Returns 1 when bars were drawn (the scroll translation is then undone).
static int paint_scrollbars(cairo_t *cr, const kx_box *box, double sx, double sy) {
  const kx_style *style = box->style;
  kx_keyword_id width = kx_style_keyword_id(style, KX_PROP_SCROLLBAR_WIDTH);
  if (width == KX_KW_NONE || !box->is_scroll_container) return 0;
  double max_x = paint_finite(box->scroll_max_x, PAINT_MAX_PX);
  double max_y = paint_finite(box->scroll_max_y, PAINT_MAX_PX);
  if (!(max_x > 0) && !(max_y > 0)) return 0;
  if (sx != 0 || sy != 0) cairo_translate(cr, sx, sy);
  double t = width == KX_KW_THIN ? 5 : 8;
  double thumb[4] = {0, 0, 0, 0.4}, track[4] = {0, 0, 0, 0.06};
  const char *colours = kx_style_keyword(style, KX_PROP_SCROLLBAR_COLOR);
  if (colours && g_ascii_strcasecmp(colours, "auto") != 0) {
    char **tokens = g_strsplit_set(colours, " \t", -1);
    double *slots[2] = {thumb, track};
    int filled = 0;
    for (char **tk = tokens; *tk && filled < 2; tk++) {
      uint8_t r, g, b, a;
      if (!**tk || !kx_css_parse_color(*tk, &r, &g, &b, &a)) continue;
      double *s = slots[filled++];
      s[0] = r / 255.0, s[1] = g / 255.0, s[2] = b / 255.0, s[3] = a / 255.0;
    }
    g_strfreev(tokens);
  }
  paint_rect p = paint_padding_box(box);
  double L = p.x, T = p.y, W = p.w, H = p.h;
  cairo_save(cr);
  if (max_y > 0 && H > 16) {
    double n = H - 2, k = n * H / (H + max_y);
    k = std::min(std::max(k, 16.0), n);
    double pos = std::min(std::max(sy, 0.0), max_y);
    set_source_rgba(cr, track);
    cairo_rectangle(cr, L + W - t - 1, T + 1, t, n);
    cairo_fill(cr);
    set_source_rgba(cr, thumb);
    cairo_rectangle(cr, L + W - t, T + 1 + (n - k) * pos / max_y, t - 2, k);
    cairo_fill(cr);
  }
  if (max_x > 0 && W > 16) {
    double n = W - 2 - (max_y > 0 ? t : 0), k = W / (W + max_x) * n;
    k = std::min(std::max(k, 16.0), n);
    double pos = std::min(std::max(sx, 0.0), max_x);
    set_source_rgba(cr, track);
    cairo_rectangle(cr, L + 1, T + H - t - 1, n, t);
    cairo_fill(cr);
    set_source_rgba(cr, thumb);
    cairo_rectangle(cr, L + 1 + (n - k) * pos / max_x, T + H - t, k, t - 2);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  return 1;
}

static void paint_column_rules(const kx_style_env *env, cairo_t *cr, const kx_box *box) {
  const kx_style *style = box->style;
  if (box->kind != KX_BOX_BLOCK || !style || box->used_cols <= 1) return;
  uint32_t n = box->used_cols;
  double gap = 16;
  kx_css_used_column_count(env, style, &gap, box->w);
  gap = paint_finite(gap, PAINT_MAX_PX);
  double width = kx_css_length_or(style->values[KX_PROP_COLUMN_RULE_WIDTH], 0);
  kx_keyword_id rule = kx_style_keyword_id(style, KX_PROP_COLUMN_RULE_STYLE);
  if (rule == KX_KW__NONE || rule == KX_KW_NONE || rule == KX_KW_HIDDEN) return;
  if (!(width > 0)) return;
  if (width > 1000) width = 1000;
  double c[4] = {0.5, 0.5, 0.5, 1};
  rgba_of(style->values[KX_PROP_COLUMN_RULE_COLOR], &c[0], &c[1], &c[2], &c[3]);
  paint_rect content = paint_content_box(box);
  double col = (content.w - gap * (n - 1)) / n;
  cairo_save(cr);
  set_source_rgba(cr, c);
  cairo_set_line_width(cr, width);
  if (rule == KX_KW_DASHED) {
    double dash[2] = {3 * width, 2 * width};
    cairo_set_dash(cr, dash, 2, 0);
  } else if (rule == KX_KW_DOTTED) {
    double dash[2] = {width, width};
    cairo_set_dash(cr, dash, 2, 0);
  }
  for (uint32_t i = 1; i < n; i++) {
    double x = content.x + i * col + (i - 1) * gap + gap / 2;
    cairo_move_to(cr, x, content.y);
    cairo_line_to(cr, x, content.y + content.h);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

// Children in painting order. Sibling order unless some child has a
// non-zero stacking level; then sorted by level, then sibling order.
static void child_order(const kx_box *box, std::vector<paint_entry> &out) {
  int32_t index = 0;
  int any = 0;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    paint_entry e = {c, paint_stacking_z(c), index++};
    if (e.z != 0) any = 1;
    out.push_back(e);
  }
  if (any)
    std::sort(out.begin(), out.end(), [](const paint_entry &a, const paint_entry &b) {
      return paint_entry_cmp(&a, &b) < 0;
    });
}

// The clip's extents in user space, read from cairo where the walk changes
// the matrix or the clip and handed down to the children otherwise.
struct clip_band {
  double x1, y1, x2, y2;
};

static void read_band(cairo_t *cr, clip_band *band) {
  cairo_clip_extents(cr, &band->x1, &band->y1, &band->x2, &band->y2);
}

// OPTIMIZATION: every box reads about seven cache lines of its style
// record; asking for them together lets the memory loads overlap instead
// of waiting for each in turn.
static inline void prefetch_style(const kx_style *style) {
  if (!style) return;
  static const int32_t kRead[] = {KX_PROP_POSITION, KX_PROP_OPACITY,   KX_PROP_VISIBILITY,
                                  KX_PROP_TRANSFORM, KX_PROP_CLIP_PATH, KX_PROP_MIX_BLEND_MODE,
                                  KX_PROP_MASK_IMAGE, KX_PROP_OVERFLOW_Y};
  for (int32_t p : kRead) __builtin_prefetch(&style->values[p]);
}

// `flow` is set for a box whose children that are stacking layers a layer
// above it paints (see kx_box_layer_held): it paints the rest.
static void walk_box(cairo_t *cr, paint_pass *pp, kx_box *box, const clip_band *outer, int flow);

// A stacking layer as painting sees it: layout's layers, and boxes the
// animation state gives an opacity or a transform their style lacks. These
// last paint what they hold themselves, at their place in the flow (the
// hit tests, which do not see the animation state, do not know them).
static int paint_is_layer(const kx_box *box, void *data) {
  if (kx_box_is_stacking_layer(box)) return 1;
  paint_pass *pp = (paint_pass *)data;
  if (!pp->in.anim || !box->node) return 0;
  return paint_box_transform(pp, box) || paint_box_opacity(pp, box) < 0.999;
}

// Paints a layer (positioned or not) the layer `layer` holds, under the
// overflow clips and scroll offsets of the boxes between them (the layer's
// own are in force). Left out when one of them is hidden or is the skipped
// box, as their walk would leave it out.
static void paint_held(cairo_t *cr, paint_pass *pp, const kx_box *layer, kx_box *held,
                       const clip_band *band) {
  g_paint_boxes_visited++;
  std::vector<kx_box *> path;
  for (kx_box *p = held->parent; p != layer; p = p->parent) {
    if (!p) return;
    path.push_back(p);
  }
  clip_band inner = *band;
  int saved = 0;
  for (size_t i = path.size(); i > 0; i--) {
    kx_box *p = path[i - 1];
    kx_keyword_id vis = kx_style_keyword_id(p->style, KX_PROP_VISIBILITY);
    if (vis == KX_KW_HIDDEN || vis == KX_KW_COLLAPSE || p == pp->skip_box) {
      if (saved) cairo_restore(cr);
      return;
    }
    if (!overflow_clips(p)) continue;
    if (!saved) cairo_save(cr);
    saved = 1;
    apply_overflow_clip(cr, p, paint_finite(p->scroll_x, PAINT_MAX_PX),
                        paint_finite(p->scroll_y, PAINT_MAX_PX));
    read_band(cr, &inner);
  }
  if (!subtree_far(held, inner.y1, inner.y2)) walk_box(cr, pp, held, &inner, 0);
  if (saved) cairo_restore(cr);
}

// The children of a stacking layer that holds layers: those of a negative
// z-index, the rest of its content without them, then the others in order.
static void paint_layer_children(cairo_t *cr, paint_pass *pp, kx_box *box,
                                 const clip_band *band) {
  GPtrArray *held = g_ptr_array_new();
  // Only the layers that may reach the clip, with the margin culling
  // leaves (subtree_far).
  double top = g_paint_skip_far_subtrees ? band->y1 - 400 : -HUGE_VAL;
  double bottom = g_paint_skip_far_subtrees ? band->y2 + 400 : HUGE_VAL;
  kx_box_layer_held(box, paint_is_layer, pp, top, bottom, held);
  guint i = 0;
  for (; i < held->len && kx_box_stacking_z((kx_box *)held->pdata[i]) < 0; i++)
    paint_held(cr, pp, box, (kx_box *)held->pdata[i], band);
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    if (kx_box_is_stacking_layer(c) || subtree_far(c, band->y1, band->y2)) continue;
    walk_box(cr, pp, c, band, 1);
  }
  for (; i < held->len; i++) paint_held(cr, pp, box, (kx_box *)held->pdata[i], band);
  g_ptr_array_free(held, TRUE);
}

static void paint_children(cairo_t *cr, paint_pass *pp, kx_box *box, const clip_band *band,
                           int flow) {
  if (box->layered_below && paint_is_layer(box, pp)) {
    paint_layer_children(cr, pp, box, band);
    return;
  }
  if (flow) {
    for (kx_box *c = box->first_child; c; c = c->next_sibling) {
      if (kx_box_is_stacking_layer(c) || subtree_far(c, band->y1, band->y2)) continue;
      if (c->next_sibling) prefetch_style(c->next_sibling->style);
      walk_box(cr, pp, c, band, 1);
    }
    return;
  }
  // OPTIMIZATION: without a non-zero stacking level the order is the
  // sibling order, so no entry array is needed.
  int any = 0;
  for (kx_box *c = box->first_child; c && !any; c = c->next_sibling)
    any = paint_stacking_z(c) != 0;
  if (!any) {
    for (kx_box *c = box->first_child; c; c = c->next_sibling) {
      if (subtree_far(c, band->y1, band->y2)) continue;
      if (c->next_sibling) prefetch_style(c->next_sibling->style);
      walk_box(cr, pp, c, band, 0);
    }
    return;
  }
  std::vector<paint_entry> entries;
  child_order(box, entries);
  for (const paint_entry &e : entries)
    if (!subtree_far(e.box, band->y1, band->y2)) walk_box(cr, pp, e.box, band, 0);
}

// 1 when something of the subtree may reach pixels between the clip's top
// and bottom (user space): a box that is not culled, one that is never
// culled (transformed, sticky, fixed), canvas contents, or children moved
// by a scroll offset. Gives 1 once `budget` boxes have been looked at.
// A box whose subtree cannot draw needs no group: compositing a group
// with nothing in it changes no pixel.
static int subtree_may_draw(const paint_pass *pp, const kx_box *box, double top, double bottom,
                            int *budget) {
  if (--*budget < 0) return 1;
  kx_keyword_id vis = kx_style_keyword_id(box->style, KX_PROP_VISIBILITY);
  if (vis == KX_KW_HIDDEN || vis == KX_KW_COLLAPSE || box == pp->skip_box) return 0;
  kx_keyword_id position = kx_style_keyword_id(box->style, KX_PROP_POSITION);
  if (position == KX_KW_STICKY || position == KX_KW_FIXED || paint_box_transform(pp, box)) return 1;
  if (!culled_between(box, top, bottom)) return 1;
  if (pp->in.js && is_element(box->node, KX_TAG_CANVAS)) return 1;
  if (box->first_child && (box->scroll_x != 0 || box->scroll_y != 0)) return 1;
  for (const kx_box *c = box->first_child; c; c = c->next_sibling)
    if (subtree_may_draw(pp, c, top, bottom, budget)) return 1;
  return 0;
}

// The rectangle a childless block-level box can draw into: its border box
// grown by its border lines, outer shadows, outline and an hr's rule, plus
// 2 px for antialiasing. 0 when it cannot be bounded that simply (children, text,
// images, list markers, transforms).
static int leaf_ink_bounds(const kx_box *box, paint_rect *out) {
  if (box->first_child) return 0;
  if (box->kind != KX_BOX_BLOCK && box->kind != KX_BOX_TABLE && box->kind != KX_BOX_CAPTION &&
      box->kind != KX_BOX_ROW && box->kind != KX_BOX_CELL)
    return 0;
  if (is_element(box->node, KX_TAG_LI) || is_element(box->node, KX_TAG_SUMMARY)) return 0;
  double grow = is_element(box->node, KX_TAG_HR) ? 28 : 0;
  // Border lines are stroked centred on the border box's outer edge.
  for (double w : box->border) grow = fmax(grow, w);
  if (box->style) {
    const kx_css_value *sh = box->style->values[KX_PROP_BOX_SHADOW];
    if (sh && sh->kind == KX_CSS_SHADOWS) {
      int n = sh->shadows.count < KX_CSS_MAX_SHADOWS ? sh->shadows.count : KX_CSS_MAX_SHADOWS;
      for (int i = 0; i < n; i++) {
        const kx_css_shadow &d = sh->shadows.items[i];
        if (d.inset) continue;
        grow = fmax(grow, fabs(d.x) + fabs(d.y) + fabs(d.blur) + fabs(d.spread));
      }
    }
    double ow = kx_css_length_or(box->style->values[KX_PROP_OUTLINE_WIDTH], 0);
    double oo = kx_css_length_or(box->style->values[KX_PROP_OUTLINE_OFFSET], 0);
    grow = fmax(grow, fabs(ow) + fabs(oo));
  }
  grow += 2;
  if (!(grow < PAINT_MAX_PX)) return 0;
  paint_rect b = paint_border_box(box);
  *out = {b.x - grow, b.y - grow, fmax(b.w, 0) + 2 * grow, fmax(b.h, 0) + 2 * grow};
  return 1;
}

void paint_walk(cairo_t *cr, paint_pass *pp, kx_box *box) {
  if (!box || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  clip_band band;
  read_band(cr, &band);
  walk_box(cr, pp, box, &band, 0);
}

// Closes the outermost state of a box: its fixed or sticky translation.
static void close_shift(cairo_t *cr, paint_pass *pp, int fixed_shift, int shifted) {
  if (fixed_shift) pp->in_fixed = 0;
  if (shifted) cairo_restore(cr);
}

static void walk_box(cairo_t *cr, paint_pass *pp, kx_box *box, const clip_band *outer, int flow) {
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  g_paint_boxes_visited++;
  const kx_style *style = box->style;
  prefetch_style(style);
  kx_keyword_id vis = kx_style_keyword_id(style, KX_PROP_VISIBILITY);
  if (vis == KX_KW_HIDDEN || vis == KX_KW_COLLAPSE) return;
  if (box == pp->skip_box) return;

  paint_group group;
  paint_group_decide(pp, box, &group);
  // A group painted with alpha 0 changes no pixel under any of the blend
  // operators, so the subtree is left out.
  if (group.wanted && !group.mask && group.opacity <= 0) return;

  kx_keyword_id position = kx_style_keyword_id(style, KX_PROP_POSITION);
  double sdx = 0, sdy = 0;
  int sticky = position == KX_KW_STICKY && paint_sticky_offset(cr, box, &sdx, &sdy);
  clip_band band = *outer;
  // A fixed box was laid out against the view at the top of the page: it
  // is drawn where the scrolled view shows it. Its subtree moves with it
  // once (a fixed box inside it is already in the view's frame).
  int fixed_shift = position == KX_KW_FIXED && !pp->in_fixed &&
                    (pp->in.scroll_x != 0 || pp->in.scroll_y != 0);
  if (fixed_shift) {
    cairo_save(cr);
    cairo_translate(cr, paint_finite(pp->in.scroll_x, PAINT_MAX_PX),
                    paint_finite(pp->in.scroll_y, PAINT_MAX_PX));
    read_band(cr, &band);
    pp->in_fixed = 1;
  } else if (sticky) {
    cairo_save(cr);
    cairo_translate(cr, sdx, sdy);
    read_band(cr, &band);
  }
  // Every early return below closes what was opened here.
  int shifted = fixed_shift || sticky;

  const kx_css_transform_list *transform = paint_box_transform(pp, box);
  cairo_matrix_t matrix;
  if (transform) {
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    // A singular transform squeezes the box and its subtree to nothing.
    if (!paint_transform_matrix(box, transform, &ctm, &matrix)) {
      close_shift(cr, pp, fixed_shift, shifted);
      return;
    }
  }
  // One look at the clip serves two decisions. Nothing can show through
  // an empty clip (an ancestor clipped to nothing), so the subtree is left
  // out; otherwise the box may be culled. cairo gives the extents in user
  // space, the space the box's rectangles are in.
  if (!(band.x2 > band.x1) || !(band.y2 > band.y1)) {
    close_shift(cr, pp, fixed_shift, shifted);
    return;
  }
  int culled = !transform && !sticky && position != KX_KW_FIXED &&
               culled_between(box, band.y1, band.y2) && !run_has_moved_atomic(box);
  // OPTIMIZATION: a group is a surface as large as the clip, cleared and
  // composited; a translucent box far outside the clip whose subtree draws
  // nothing there is left out whole, with the same pixels.
  if (group.wanted && culled) {
    int budget = 256;
    if (!subtree_may_draw(pp, box, band.y1, band.y2, &budget)) {
      close_shift(cr, pp, fixed_shift, shifted);
      return;
    }
  }

  // OPTIMIZATION: a group is as large as the clip; a childless box draws
  // only inside its ink rectangle, so the group is made that small.
  paint_rect ink;
  int ink_clip = group.wanted && !transform && leaf_ink_bounds(box, &ink);
  if (ink_clip) {
    cairo_save(cr);
    cairo_rectangle(cr, ink.x, ink.y, ink.w, ink.h);
    cairo_clip(cr);
  }
  paint_group_push(cr, pp, &group);
  if (transform) {
    cairo_save(cr);
    cairo_transform(cr, &matrix);
    read_band(cr, &band);
  }
  int clip_path = 0;
  if ((box->kind == KX_BOX_BLOCK || box->kind == KX_BOX_TABLE || box->kind == KX_BOX_CAPTION ||
       box->kind == KX_BOX_CELL) &&
      kx_style_keyword(style, KX_PROP_CLIP_PATH) &&
      kx_style_keyword_id(style, KX_PROP_CLIP_PATH) != KX_KW_NONE) {
    cairo_save(cr);
    clip_path = apply_box_content_clip(cr, box);
    if (!clip_path) cairo_restore(cr);
    else read_band(cr, &band);
  }

  if (!culled) paint_own_layers(cr, pp, box);
  if (pp->in.js && is_element(box->node, KX_TAG_CANVAS))
    paint_canvas_surface(cr, box, kx_js_canvas_surface(pp->in.js, box->node));

  int clipped = overflow_clips(box);
  double sx = clipped ? paint_finite(box->scroll_x, PAINT_MAX_PX) : 0;
  double sy = clipped ? paint_finite(box->scroll_y, PAINT_MAX_PX) : 0;
  clip_band inner = band;
  if (clipped) {
    cairo_save(cr);
    apply_overflow_clip(cr, box, sx, sy);
    read_band(cr, &inner);
  }
  if (box->first_child) {
    int outer_fixed = pp->in_fixed;
    if (kx_box_is_frame(box)) {
      // A frame's document: its canvas fills the frame, and its fixed
      // boxes stay in the frame rather than moving with the page's view.
      double c[4];
      if (document_canvas_colour(box->first_child, c)) {
        cairo_save(cr);
        cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
        cairo_paint(cr);
        cairo_restore(cr);
      }
      pp->in_fixed = 1;
    }
    paint_children(cr, pp, box, &inner, flow);
    pp->in_fixed = outer_fixed;
  }
  if (clipped) paint_scrollbars(cr, box, sx, sy);
  paint_column_rules(pp->env, cr, box);
  if (clipped) cairo_restore(cr);

  if (clip_path) cairo_restore(cr);
  if (transform) cairo_restore(cr);
  paint_group_pop(cr, pp, box, &group);
  if (ink_clip) cairo_restore(cr);
  close_shift(cr, pp, fixed_shift, shifted);
}

// Length resolution: computed values to px, the twelve box edges, the
// percentage-height rule, and two small box-tree utilities. Pure functions
// of their arguments and of the engine settings (viewport, query container).
//
// Every length that leaves this file is finite and no larger in magnitude
// than KX_LAYOUT_MAX_PX: values such as 1e300px, huge percentages of huge
// bases or a NaN base would otherwise overflow Pango's integer units.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "layout/internal.h"

double layout_clamp_px(double px, double fallback) {
  if (isnan(px)) return isfinite(fallback) ? fallback : 0.0;
  if (px > KX_LAYOUT_MAX_PX) return KX_LAYOUT_MAX_PX;
  if (px < -KX_LAYOUT_MAX_PX) return -KX_LAYOUT_MAX_PX;
  return px;
}

// Container size of an axis, or the viewport's when no query container is
// installed.
static double container_or_viewport_w(layout_pass *pass) {
  double c = pass->container_w;
  return c > 0 ? c : pass->viewport_w;
}

static double container_or_viewport_h(layout_pass *pass) {
  double c = pass->container_h;
  return c > 0 ? c : pass->viewport_h;
}

double length_resolve(layout_pass *pass, const kx_css_value *value, double percent_base,
                      double fallback) {
  if (!value) return fallback;
  double r;
  if (value->kind == KX_CSS_MIX) {
    r = value->mix.percent / 100.0 * percent_base + value->mix.px;
    return layout_clamp_px(r, fallback);
  }
  if (value->kind != KX_CSS_LENGTH) return fallback;
  double n = value->length.number;
  double vw = pass->viewport_w, vh = pass->viewport_h;
  switch (value->length.unit) {
    case KX_UNIT_PX:
    case KX_UNIT_NUMBER:
      r = n;
      break;
    case KX_UNIT_EM:
    case KX_UNIT_REM:
      // A fixed 16 px: the element's own font size is not consulted here.
      r = n * 16.0;
      break;
    case KX_UNIT_PCT:
      r = n * percent_base / 100.0;
      break;
    case KX_UNIT_VW:
      r = n * vw / 100.0;
      break;
    case KX_UNIT_VH:
      r = n * vh / 100.0;
      break;
    case KX_UNIT_VMIN:
      r = n * (vw < vh ? vw : vh) / 100.0;
      break;
    case KX_UNIT_VMAX:
      r = n * (vw > vh ? vw : vh) / 100.0;
      break;
    case KX_UNIT_CQW:
      r = n * container_or_viewport_w(pass) / 100.0;
      break;
    case KX_UNIT_CQH:
      r = n * container_or_viewport_h(pass) / 100.0;
      break;
    case KX_UNIT_CQMIN:
    case KX_UNIT_CQMAX: {
      double w = container_or_viewport_w(pass), h = container_or_viewport_h(pass);
      double m = value->length.unit == KX_UNIT_CQMIN ? (w < h ? w : h) : (w > h ? w : h);
      r = n * m / 100.0;
      break;
    }
    default:
      return fallback;
  }
  return layout_clamp_px(r, fallback);
}

double text_indent_px(layout_pass *pass, const kx_style *style, double percent_base) {
  if (!style) return 0;
  return length_resolve(pass, style->values[KX_PROP_TEXT_INDENT], percent_base, 0);
}

double kx_text_indent_px(const kx_style_env *env, const kx_style *style, double percent_base) {
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  double px = text_indent_px(&pass, style, percent_base);
  layout_pass_free_parts(&pass);
  return px;
}

void edges_from_style(layout_pass *pass, const kx_style *style, double margins[4],
                      double paddings[4], double borders[4], double percent_base) {
  static const int32_t kMargin[4] = {KX_PROP_MARGIN_TOP, KX_PROP_MARGIN_RIGHT,
                                     KX_PROP_MARGIN_BOTTOM, KX_PROP_MARGIN_LEFT};
  static const int32_t kPadding[4] = {KX_PROP_PADDING_TOP, KX_PROP_PADDING_RIGHT,
                                      KX_PROP_PADDING_BOTTOM, KX_PROP_PADDING_LEFT};
  static const int32_t kBorder[4] = {KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH,
                                     KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_LEFT_WIDTH};
  for (int i = 0; i < 4; i++) {
    if (!style) {
      margins[i] = paddings[i] = borders[i] = 0;
      continue;
    }
    margins[i] = length_resolve(pass, style->values[kMargin[i]], percent_base, 0);
    paddings[i] = length_resolve(pass, style->values[kPadding[i]], percent_base, 0);
    borders[i] = layout_clamp_px(kx_css_length_or(style->values[kBorder[i]], 0), 0);
  }
}

// A length in % or a mix with a percent part; *percent and *px receive its
// parts.
static int percentage_height(const kx_css_value *v, double *percent, double *px) {
  if (!v) return 0;
  if (v->kind == KX_CSS_LENGTH && v->length.unit == KX_UNIT_PCT) {
    *percent = v->length.number;
    *px = 0;
    return 1;
  }
  if (v->kind == KX_CSS_MIX && v->mix.percent != 0) {
    *percent = v->mix.percent;
    *px = v->mix.px;
    return 1;
  }
  return 0;
}

static int is_root_element(const kx_box *box) {
  uint32_t tag = node_tag(box->node);
  return tag == KX_TAG_HTML || tag == KX_TAG_BODY;
}

double resolve_used_height(layout_pass *pass, const kx_box *box, const kx_css_value *value,
                           double percent_base, double fallback) {
  if (!value) return fallback;
  double pct, px;
  if (percentage_height(value, &pct, &px)) {
    double ref;
    if (box && is_root_element(box)) {
      ref = pass->viewport_h;
    } else {
      ref = box ? containing_block_definite_height(pass, box) : -1;
      if (ref < 0) return fallback;
    }
    return layout_clamp_px(pct * ref / 100.0 + px, fallback);
  }
  return length_resolve(pass, value, percent_base, fallback);
}

double containing_block_definite_height(layout_pass *pass, const kx_box *box) {
  if (!box) return -1;
  for (const kx_box *a = box->parent; a; a = a->parent) {
    // Anonymous boxes pass the question up.
    if (!a->style) continue;
    const kx_css_value *v = a->style->values[KX_PROP_HEIGHT];
    double pct, px;
    if (percentage_height(v, &pct, &px)) {
      double r = containing_block_definite_height(pass, a);
      if (r < 0) {
        if (!is_root_element(a)) return -1;
        r = pass->viewport_h;
      }
      return layout_clamp_px(pct * r / 100.0 + px, -1);
    }
    if (v && (v->kind == KX_CSS_LENGTH || v->kind == KX_CSS_MIX)) {
      if (a->h > 0) return layout_clamp_px(a->h, -1);
      double l = length_resolve(pass, v, 0, -1);
      if (l >= 0) return l;
    }
    // An automatic height is known only where the parent's layout gave it
    // (a stretched flex or grid item, a box positioned by its offsets).
    const kx_style *ps = a->parent ? a->parent->style : NULL;
    if (a->h > 0 && ((ps && (style_is_flex_container(ps) || style_is_grid_container(ps))) ||
                     style_is_absolute_or_fixed(a->style)))
      return layout_clamp_px(a->h, -1);
    return -1;
  }
  return -1;
}

void shift_box_tree(kx_box *box, double dx, double dy) {
  if (!box) return;
  // The root moves alone; its child chains are walked without recursion.
  box->x += dx;
  box->y += dy;
  // OPTIMIZATION: boxes are shifted once for every block placed, and a
  // flex item or a block high in the page moves most of the tree. The walk
  // goes in tree order, which is the order the records were cut from their
  // slabs, so that memory is read forwards; the stack holds the next
  // sibling of each box whose children are being walked. It is kept between
  // calls (main thread only; nothing runs inside the walk).
  static std::vector<kx_box *> after;
  after.clear();
  kx_box *b = box->first_child;
  for (;;) {
    if (!b) {
      if (after.empty()) break;
      b = after.back();
      after.pop_back();
    }
    // The records after this one are most likely the boxes met next.
    const char *ahead = (const char *)((uintptr_t)b + 6 * sizeof(kx_box));
    __builtin_prefetch(ahead + offsetof(kx_box, x), 1);
    __builtin_prefetch(ahead + offsetof(kx_box, first_child));
    b->x += dx;
    b->y += dy;
    if (b->first_child) {
      if (b->next_sibling) after.push_back(b->next_sibling);
      b = b->first_child;
    } else {
      b = b->next_sibling;
    }
  }
  if (after.capacity() > 4096) after = std::vector<kx_box *>();  // a huge tree's stack goes
}

kx_box *find_box_by_dom(kx_box *box, const kx_node *node) {
  if (!box) return NULL;
  if (box->node == node) return box;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    kx_box *hit = find_box_by_dom(c, node);
    if (hit) return hit;
  }
  if (box->atomics) {
    for (guint i = 0; i < box->atomics->len; i++) {
      kx_box *hit = find_box_by_dom(g_array_index(box->atomics, kx_atomic_inline, i).box, node);
      if (hit) return hit;
    }
  }
  return NULL;
}

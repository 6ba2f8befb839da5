// How a box and its subtree reach the page: opacity, blend and mask
// groups, the sticky offset and the transform.
#include <math.h>
#include <string.h>

#include "render/paint_internal.h"

// ---------------------------------------------------------------------------
// Opacity, blending and masks
// ---------------------------------------------------------------------------

double paint_box_opacity(const paint_pass *pp, const kx_box *box) {
  double o = 1;
  double animated;
  const kx_css_value *v = box->style ? box->style->values[KX_PROP_OPACITY] : nullptr;
  if (pp->in.anim && box->node && kx_anim_get_opacity(pp->in.anim, box->node, &animated))
    o = animated;
  else if (v && v->kind == KX_CSS_LENGTH)
    o = v->length.unit == KX_UNIT_PCT ? v->length.number / 100 : v->length.number;
  if (!(o > 0)) return 0;  // NaN too
  return o < 1 ? o : 1;
}

cairo_operator_t paint_blend_operator(const kx_style *style) {
  switch (kx_style_keyword_id(style, KX_PROP_MIX_BLEND_MODE)) {
    case KX_KW_MULTIPLY: return CAIRO_OPERATOR_MULTIPLY;
    case KX_KW_SCREEN: return CAIRO_OPERATOR_SCREEN;
    case KX_KW_OVERLAY: return CAIRO_OPERATOR_OVERLAY;
    case KX_KW_DARKEN: return CAIRO_OPERATOR_DARKEN;
    case KX_KW_LIGHTEN: return CAIRO_OPERATOR_LIGHTEN;
    case KX_KW_COLOR_DODGE: return CAIRO_OPERATOR_COLOR_DODGE;
    case KX_KW_COLOR_BURN: return CAIRO_OPERATOR_COLOR_BURN;
    case KX_KW_HARD_LIGHT: return CAIRO_OPERATOR_HARD_LIGHT;
    case KX_KW_SOFT_LIGHT: return CAIRO_OPERATOR_SOFT_LIGHT;
    case KX_KW_DIFFERENCE: return CAIRO_OPERATOR_DIFFERENCE;
    case KX_KW_EXCLUSION: return CAIRO_OPERATOR_EXCLUSION;
    case KX_KW_HUE: return CAIRO_OPERATOR_HSL_HUE;
    case KX_KW_SATURATION: return CAIRO_OPERATOR_HSL_SATURATION;
    case KX_KW_COLOR: return CAIRO_OPERATOR_HSL_COLOR;
    case KX_KW_LUMINOSITY: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    default: return CAIRO_OPERATOR_OVER;
  }
}

void paint_group_decide(const paint_pass *pp, const kx_box *box, paint_group *group) {
  memset(group, 0, sizeof *group);
  group->opacity = paint_box_opacity(pp, box);
  group->op = paint_blend_operator(box->style);
  const kx_css_value *mask = box->style ? box->style->values[KX_PROP_MASK_IMAGE] : nullptr;
  if (mask && mask->kind == KX_CSS_GRADIENT && !mask->gradient.conic) group->mask = mask;
  group->wanted = group->opacity < 0.999 || group->op != CAIRO_OPERATOR_OVER || group->mask;
}

// The paint's record counts the device pixels held by the groups open right
// now. Each cairo group is a surface as large as the clip, so deeply nested
// translucent boxes would otherwise hold one clip-sized surface per level.
// NOTE: 64 M pixels (256 MB of ARGB32). A group beyond it is not made: its
// subtree is painted straight onto the page without its opacity, blend or
// mask. Only pages nesting many large translucent boxes reach it.
static const double kGroupPixelBudget = 64.0 * 1024 * 1024;

// The bounding box of the current clip in device pixels.
static double clip_device_pixels(cairo_t *cr) {
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  double xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
  double lx = HUGE_VAL, ly = HUGE_VAL, hx = -HUGE_VAL, hy = -HUGE_VAL;
  for (int i = 0; i < 4; i++) {
    cairo_user_to_device(cr, &xs[i], &ys[i]);
    lx = fmin(lx, xs[i]), hx = fmax(hx, xs[i]);
    ly = fmin(ly, ys[i]), hy = fmax(hy, ys[i]);
  }
  double area = (ceil(hx) - floor(lx)) * (ceil(hy) - floor(ly));
  return area == area ? area : HUGE_VAL;
}

// 1 when groups on the target are recorded drawing operations rather than
// pixels (vector and recording surfaces), so they cost no pixel memory.
static int vector_target(cairo_t *cr) {
  switch (cairo_surface_get_type(cairo_get_group_target(cr))) {
    case CAIRO_SURFACE_TYPE_PDF:
    case CAIRO_SURFACE_TYPE_PS:
    case CAIRO_SURFACE_TYPE_SVG:
    case CAIRO_SURFACE_TYPE_RECORDING:
    case CAIRO_SURFACE_TYPE_SCRIPT: return 1;
    default: return 0;
  }
}

int paint_group_push(cairo_t *cr, paint_pass *pp, paint_group *group) {
  group->pushed = 0;
  if (!group->wanted) return 0;
  double pixels = vector_target(cr) ? 0 : clip_device_pixels(cr);
  if (pp->open_group_pixels + pixels > kGroupPixelBudget) return 0;
  cairo_push_group(cr);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) return 0;
  pp->open_group_pixels += pixels;
  group->pixels = pixels;
  group->pushed = 1;
  return 1;
}

void paint_group_pop(cairo_t *cr, paint_pass *pp, const kx_box *box, const paint_group *group) {
  if (!group->pushed) return;
  pp->open_group_pixels -= group->pixels;
  if (pp->open_group_pixels < 0) pp->open_group_pixels = 0;
  cairo_pattern_t *content = cairo_pop_group(cr);
  // Composited inside a save of its own, so the source and operator of the
  // state the group was pushed from stay as they were.
  cairo_save(cr);
  cairo_set_source(cr, content);
  if (group->op != CAIRO_OPERATOR_OVER) cairo_set_operator(cr, group->op);
  cairo_pattern_t *mask = nullptr;
  if (group->mask && group->mask->gradient.stop_count > 0)
    mask = gradient_pattern(group->mask, paint_border_box(box));
  if (mask && cairo_pattern_status(mask) == CAIRO_STATUS_SUCCESS)
    cairo_mask(cr, mask);
  else
    cairo_paint_with_alpha(cr, group->opacity);
  cairo_restore(cr);
  if (mask) cairo_pattern_destroy(mask);
  cairo_pattern_destroy(content);
}

// ---------------------------------------------------------------------------
// Sticky offset
// ---------------------------------------------------------------------------

// An inset that counts for sticky positioning: a px length or a plain
// number; 0 when it does not count.
static int sticky_inset(const kx_style *style, int32_t prop, double *out) {
  const kx_css_value *v = style->values[prop];
  if (!v || v->kind != KX_CSS_LENGTH) return 0;
  if (v->length.unit != KX_UNIT_PX && v->length.unit != KX_UNIT_NUMBER) return 0;
  *out = paint_finite(v->length.number, PAINT_MAX_PX);
  return 1;
}

int paint_sticky_offset(cairo_t *cr, const kx_box *box, double *dx, double *dy) {
  *dx = *dy = 0;
  if (!box->style || kx_style_keyword_id(box->style, KX_PROP_POSITION) != KX_KW_STICKY) return 0;
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  double cl = x1, cr_ = x2, ct = 0, cb = 8.988465674311579e307;
  if (box->parent) {
    paint_rect c = paint_content_box(box->parent);
    cl = c.x, ct = c.y, cr_ = c.x + c.w, cb = c.y + c.h;
  }
  paint_rect bb = paint_border_box(box);
  double y = box->y, x = box->x;
  double bottom_edge = bb.y + bb.h + box->margin[2];
  double right_edge = bb.x + bb.w + box->margin[1];
  double top, bottom, left, right;
  double oy = 0, ox = 0;
  if (sticky_inset(box->style, KX_PROP_TOP, &top) && y < top + y1)
    oy = fmin(top + y1 - y, fmax(cb - bottom_edge, 0));
  if (oy == 0 && sticky_inset(box->style, KX_PROP_BOTTOM, &bottom) && bottom_edge > y2 - bottom)
    oy = fmax(y2 - bottom - bottom_edge, fmin(ct - y, 0));
  if (sticky_inset(box->style, KX_PROP_LEFT, &left) && x < left + x1)
    ox = fmin(left + x1 - x, fmax(cr_ - right_edge, 0));
  if (ox == 0 && sticky_inset(box->style, KX_PROP_RIGHT, &right) && right_edge > x2 - right)
    ox = fmax(x2 - right - right_edge, fmin(cl - x, 0));
  *dx = paint_finite(ox, PAINT_MAX_PX);
  *dy = paint_finite(oy, PAINT_MAX_PX);
  return *dx != 0 || *dy != 0;
}

// ---------------------------------------------------------------------------
// Transforms
// ---------------------------------------------------------------------------

const kx_css_transform_list *paint_box_transform(const paint_pass *pp, const kx_box *box) {
  if (pp->in.anim && box->node) {
    const kx_css_transform_list *animated = kx_anim_get_transform(pp->in.anim, box->node);
    if (animated) return animated;
  }
  const kx_css_value *v = box->style ? box->style->values[KX_PROP_TRANSFORM] : nullptr;
  if (v && v->kind == KX_CSS_TRANSFORM && v->transform.count > 0) return &v->transform;
  return nullptr;
}

static int matrix_finite(const cairo_matrix_t *m) {
  return isfinite(m->xx) && isfinite(m->yx) && isfinite(m->xy) && isfinite(m->yy) &&
         isfinite(m->x0) && isfinite(m->y0);
}

// NOTE: cairo refuses a matrix whose determinant is 0 or not finite and
// then keeps the whole context in an error state, so every later drawing of
// the page would be lost. Far beyond that, a nearly singular or huge scale
// makes cairo's fonts and fixed-point coordinates fail the same way. A
// transform outside these bounds (a box squeezed below a millionth of its
// area, or stretched a thousand times) is treated as singular.
static const double kMinDeterminant = 1e-12;
static const double kMaxScale = 1e3;
static const double kMaxOffset = 1e8;

static int matrix_usable(const cairo_matrix_t *m) {
  if (!matrix_finite(m)) return 0;
  double det = m->xx * m->yy - m->yx * m->xy;
  if (!isfinite(det) || fabs(det) < kMinDeterminant) return 0;
  if (fabs(m->xx) > kMaxScale || fabs(m->yx) > kMaxScale || fabs(m->xy) > kMaxScale ||
      fabs(m->yy) > kMaxScale)
    return 0;
  if (fabs(m->x0) > kMaxOffset || fabs(m->y0) > kMaxOffset) return 0;
  cairo_matrix_t inv = *m;
  return cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS && matrix_finite(&inv);
}

int paint_transform_matrix(const kx_box *box, const kx_css_transform_list *list,
                           const cairo_matrix_t *ctm, cairo_matrix_t *out) {
  paint_rect bb = paint_border_box(box);
  double ox = bb.w / 2, oy = bb.h / 2;
  const kx_css_value *origin = box->style ? box->style->values[KX_PROP_TRANSFORM_ORIGIN] : nullptr;
  if (origin && origin->kind == KX_CSS_TRANSFORM && origin->transform.count > 0) {
    const kx_css_transform_op &o = origin->transform.ops[0];
    ox = o.x_pct ? o.args[0] * bb.w / 100 : o.args[0];
    oy = o.y_pct ? o.args[1] * bb.h / 100 : o.args[1];
  }
  double px = bb.x + ox, py = bb.y + oy;
  // Built as cairo builds it: each step is applied before what came
  // earlier (cairo_matrix_multiply(m, step, m)), as cairo_translate etc.
  cairo_matrix_t m, step;
  cairo_matrix_init_translate(out, px, py);
  m = *out;
  int count = list->count < KX_CSS_MAX_TRANSFORM_OPS ? list->count : KX_CSS_MAX_TRANSFORM_OPS;
  for (int i = 0; i < count; i++) {
    const kx_css_transform_op &f = list->ops[i];
    const double *a = f.args;
    switch (f.op) {
      case KX_TRANSFORM_TRANSLATE:
        cairo_matrix_init_translate(&step, f.x_pct ? a[0] * bb.w / 100 : a[0],
                                    f.y_pct ? a[1] * bb.h / 100 : a[1]);
        break;
      case KX_TRANSFORM_ROTATE:
        cairo_matrix_init_rotate(&step, fmod(a[0], 360.0) * M_PI / 180);
        break;
      case KX_TRANSFORM_SCALE:
        cairo_matrix_init_scale(&step, a[0], a[1]);
        break;
      case KX_TRANSFORM_SKEW:
        cairo_matrix_init(&step, 1, tan(a[1] * M_PI / 180), tan(a[0] * M_PI / 180), 1, 0, 0);
        break;
      case KX_TRANSFORM_MATRIX:
        cairo_matrix_init(&step, a[0], a[1], a[2], a[3], a[4], a[5]);
        break;
      default:
        continue;
    }
    if (!matrix_finite(&step)) return 0;
    cairo_matrix_multiply(&m, &step, &m);
  }
  cairo_matrix_init_translate(&step, -px, -py);
  cairo_matrix_multiply(&m, &step, &m);
  *out = m;
  if (!matrix_usable(&m)) return 0;
  // cairo also checks the product with the matrix already in force.
  cairo_matrix_t total;
  cairo_matrix_multiply(&total, &m, ctm);
  return matrix_usable(&total);
}

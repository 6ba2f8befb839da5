// Box layers and clip shapes: the outer shadows, background colour, image
// and gradient, inset shadows, borders and outline of one box, and the
// shapes the rest of the painter reuses (rounded rectangles, corner radii,
// gradient patterns, the content clip of radii and clip-path).
//
// Every number reaches cairo finite and bounded. Styles can carry NaN,
// infinities or absurd lengths (from calc, from scripts); cairo keeps
// coordinates in 24.8 fixed point, so huge values wrap and misdraw, and a
// few calls (dashes, pattern matrices) put the context into an error state
// for good on bad input. Lengths are therefore kept within
// +-KX_LAYOUT_MAX_PX, which leaves room for sums of a few of them.
#include <math.h>
#include <string.h>

#include "render/paint_internal.h"

// Most rings an outer blurred shadow is painted with.
static const int SHADOW_RINGS_MAX = 12;

// A px value cairo can take: NaN gives 0, magnitudes are limited.
static double px_bound(double v) {
  if (isnan(v)) return 0;
  if (v > KX_LAYOUT_MAX_PX) return KX_LAYOUT_MAX_PX;
  if (v < -KX_LAYOUT_MAX_PX) return -KX_LAYOUT_MAX_PX;
  return v;
}

// px_bound, and never below 0.
static double px_size(double v) {
  v = px_bound(v);
  return v > 0 ? v : 0;
}

// The border box of a box (margin-box origin moved in by the margins, the
// content grown by paddings and borders), bounded.
static paint_rect border_rect(const kx_box *b) {
  paint_rect r;
  r.x = px_bound(b->x + b->margin[3]);
  r.y = px_bound(b->y + b->margin[0]);
  r.w = px_size(b->w + b->padding[1] + b->padding[3] + b->border[1] + b->border[3]);
  r.h = px_size(b->h + b->padding[0] + b->padding[2] + b->border[0] + b->border[2]);
  return r;
}

static paint_rect rect_inset(paint_rect r, double top, double right, double bottom, double left) {
  paint_rect out;
  out.x = px_bound(r.x + px_bound(left));
  out.y = px_bound(r.y + px_bound(top));
  out.w = px_size(r.w - px_bound(left) - px_bound(right));
  out.h = px_size(r.h - px_bound(top) - px_bound(bottom));
  return out;
}

static void rect_path(cairo_t *cr, paint_rect r, const double radii[4]) {
  rounded_rect_path(cr, r.x, r.y, r.w, r.h, radii[0], radii[1], radii[2], radii[3]);
}

static void set_source_bytes(cairo_t *cr, uint8_t r, uint8_t g, uint8_t b, double alpha) {
  cairo_set_source_rgba(cr, r / 255.0, g / 255.0, b / 255.0, alpha);
}

static int is_colour(const kx_css_value *v) { return v && v->kind == KX_CSS_COLOR; }

// The number of a length value (any unit) when the slot holds one.
static int length_number(const kx_css_value *v, double *out) {
  if (!v || v->kind != KX_CSS_LENGTH) return 0;
  *out = px_bound(v->length.number);
  return 1;
}

// A px length of the slot (px, plain number or the px part of calc), bounded.
static double px_length_or(const kx_css_value *v, double fallback) {
  return px_bound(kx_css_length_or(v, fallback));
}

// 1 for a border or outline style keyword that draws: present and not
// "none" or "hidden".
static int line_style_draws(kx_keyword_id kw) {
  return kw != KX_KW__NONE && kw != KX_KW_NONE && kw != KX_KW_HIDDEN;
}

// Dashes for "dashed" and "dotted" at a line width; other styles stay solid.
// A width that is not positive gets no dashes (cairo refuses all-zero dashes).
static void set_line_dash(cairo_t *cr, kx_keyword_id kw, double width) {
  if (!(width > 0)) return;
  if (kw == KX_KW_DASHED) {
    double d[2] = {3 * width, 2 * width};
    cairo_set_dash(cr, d, 2, 0);
  } else if (kw == KX_KW_DOTTED) {
    double d[2] = {width, width};
    cairo_set_dash(cr, d, 2, 0);
  }
}

// ---------------------------------------------------------------------------
// Shared shapes and style readers
// ---------------------------------------------------------------------------

void rounded_rect_path(cairo_t *cr, double x, double y, double w, double h, double tl, double tr,
                       double br, double bl) {
  if (!cr || !isfinite(x) || !isfinite(y) || !isfinite(w) || !isfinite(h)) return;
  x = px_bound(x), y = px_bound(y), w = px_size(w), h = px_size(h);
  double r[4] = {tl, tr, br, bl};
  int any = 0;
  for (double &v : r) {
    if (!(v > 0)) v = 0;  // NaN too
    if (v > w / 2) v = w / 2;
    if (v > h / 2) v = h / 2;
    if (v > 0) any = 1;
  }
  if (!any) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  if (r[1] > 0)
    cairo_arc(cr, x + w - r[1], y + r[1], r[1], -M_PI / 2, 0);
  else
    cairo_move_to(cr, x + w, y);
  if (r[2] > 0)
    cairo_arc(cr, x + w - r[2], y + h - r[2], r[2], 0, M_PI / 2);
  else
    cairo_line_to(cr, x + w, y + h);
  if (r[3] > 0)
    cairo_arc(cr, x + r[3], y + h - r[3], r[3], M_PI / 2, M_PI);
  else
    cairo_line_to(cr, x, y + h);
  if (r[0] > 0)
    cairo_arc(cr, x + r[0], y + r[0], r[0], M_PI, 3 * M_PI / 2);
  else
    cairo_line_to(cr, x, y);
  cairo_close_path(cr);
}

// A corner radius of the slot: its number as px whatever the unit, at
// least 0. 0 when the slot holds no length.
static int radius_of(const kx_css_value *v, double *out) {
  double n;
  if (!length_number(v, &n)) return 0;
  *out = n > 0 ? n : 0;
  return 1;
}

void style_border_radii(const kx_style *style, double radii[4]) {
  radii[0] = radii[1] = radii[2] = radii[3] = 0;
  if (!style) return;
  double shorthand = 0;
  int has_shorthand = radius_of(style->values[KX_PROP_BORDER_RADIUS], &shorthand);
  static const int32_t corners[4] = {
      KX_PROP_BORDER_TOP_LEFT_RADIUS, KX_PROP_BORDER_TOP_RIGHT_RADIUS,
      KX_PROP_BORDER_BOTTOM_RIGHT_RADIUS, KX_PROP_BORDER_BOTTOM_LEFT_RADIUS};
  for (int i = 0; i < 4; i++) {
    double r;
    if (radius_of(style->values[corners[i]], &r))
      radii[i] = r;
    else if (has_shorthand)
      radii[i] = shorthand;
  }
}

double bg_size_px(const kx_style_env *env, kx_css_unit unit, double value, double basis) {
  double vw = kx_css_viewport_w(env), vh = kx_css_viewport_h(env);
  double out;
  switch (unit) {
    case KX_UNIT_EM:
    case KX_UNIT_REM:
      out = value * 16;
      break;
    case KX_UNIT_PCT:
      out = value * basis / 100;
      break;
    case KX_UNIT_VW:
      out = value * vw / 100;
      break;
    case KX_UNIT_VH:
      out = value * vh / 100;
      break;
    case KX_UNIT_VMIN:
      out = value * (vw < vh ? vw : vh) / 100;
      break;
    case KX_UNIT_VMAX:
      out = value * (vw > vh ? vw : vh) / 100;
      break;
    default:
      out = value;
      break;
  }
  return px_bound(out);
}

static const int32_t kSideWidth[4] = {KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH,
                                      KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_LEFT_WIDTH};
static const int32_t kSideStyle[4] = {KX_PROP_BORDER_TOP_STYLE, KX_PROP_BORDER_RIGHT_STYLE,
                                      KX_PROP_BORDER_BOTTOM_STYLE, KX_PROP_BORDER_LEFT_STYLE};
static const int32_t kSideColour[4] = {KX_PROP_BORDER_TOP_COLOR, KX_PROP_BORDER_RIGHT_COLOR,
                                       KX_PROP_BORDER_BOTTOM_COLOR, KX_PROP_BORDER_LEFT_COLOR};

int style_uniform_solid_border(const kx_style *style, double *width, double rgba[4]) {
  if (!style) return 0;
  double w0 = 0, c0[4] = {0, 0, 0, 1};
  for (int i = 0; i < 4; i++) {
    double w = px_length_or(style->values[kSideWidth[i]], 0);
    if (!(w > 0)) return 0;
    kx_keyword_id kw = kx_style_keyword_id(style, kSideStyle[i]);
    if (kw == KX_KW_NONE || kw == KX_KW_HIDDEN) return 0;
    const kx_css_value *sv = style->values[kSideStyle[i]];
    if (sv && sv->kind == KX_CSS_KEYWORD && kw != KX_KW_SOLID) return 0;
    double c[4] = {0, 0, 0, 1};
    rgba_of(style->values[kSideColour[i]], &c[0], &c[1], &c[2], &c[3]);
    if (i == 0) {
      w0 = w;
      memcpy(c0, c, sizeof c0);
      continue;
    }
    if (fabs(w - w0) > 0.01) return 0;
    for (int k = 0; k < 4; k++)
      if (fabs(c[k] - c0[k]) > 0.001) return 0;
  }
  if (width) *width = w0;
  if (rgba) memcpy(rgba, c0, sizeof c0);
  return 1;
}

int style_side_visible(const kx_style *style, int32_t width_property, int32_t style_property) {
  if (!style || width_property < 0 || width_property >= KX_PROP_COUNT) return 0;
  if (!(px_length_or(style->values[width_property], 0) > 0)) return 0;
  return line_style_draws(kx_style_keyword_id(style, style_property)) ? 1 : 0;
}

int style_has_inline_box_paint(const kx_style *style) {
  if (!style) return 0;
  const kx_css_value *bg = style->values[KX_PROP_BACKGROUND_COLOR];
  if (is_colour(bg) && bg->color.a > 0) return 1;
  const kx_css_value *sh = style->values[KX_PROP_BOX_SHADOW];
  if (sh && sh->kind == KX_CSS_SHADOWS && sh->shadows.count > 0) return 1;
  const kx_css_value *img = style->values[KX_PROP_BACKGROUND_IMAGE];
  if (img && (img->kind == KX_CSS_GRADIENT || img->kind == KX_CSS_URL)) return 1;
  for (int i = 0; i < 3; i++) {
    kx_keyword_id kw = kx_style_keyword_id(style, kSideStyle[i]);
    if (px_length_or(style->values[kSideWidth[i]], 0) > 0 && kw != KX_KW_NONE && kw != KX_KW_HIDDEN)
      return 1;
  }
  return style_side_visible(style, kSideWidth[3], kSideStyle[3]);
}

// ---------------------------------------------------------------------------
// Clip shapes
// ---------------------------------------------------------------------------

static const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// A number at *p (after blanks) with its "%" flag; the unit letters after
// it (px and the like) are passed over. 1, or 0 with *p unchanged.
static int read_shape_number(const char **p, const char *end, double *out, int *percent) {
  const char *q = skip_blanks(*p);
  double v;
  if (q >= end || !css_read_number(&q, end, &v)) return 0;
  *percent = 0;
  if (q < end && *q == '%') {
    *percent = 1;
    q++;
  } else {
    while (q < end && g_ascii_isalpha(*q)) q++;
  }
  *out = px_bound(v);
  *p = q;
  return 1;
}

// Adds the polygon of "polygon(x y, x y, ...)" over the rectangle; 1 when
// at least one point was added.
static int add_polygon(cairo_t *cr, const char *open, paint_rect r) {
  const char *end = strrchr(open, ')');
  if (!end || end <= open) end = open + strlen(open);
  int points = 0;
  const char *p = open + 1;
  while (p < end) {
    const char *comma = (const char *)memchr(p, ',', (size_t)(end - p));
    const char *piece_end = comma ? comma : end;
    const char *q = p;
    double x, y;
    int xp, yp;
    if (read_shape_number(&q, piece_end, &x, &xp) && read_shape_number(&q, piece_end, &y, &yp) &&
        skip_blanks(q) >= piece_end) {
      double px = r.x + (xp ? x * r.w / 100 : x);
      double py = r.y + (yp ? y * r.h / 100 : y);
      px = px_bound(px), py = px_bound(py);
      if (points++ == 0)
        cairo_move_to(cr, px, py);
      else
        cairo_line_to(cr, px, py);
    }
    p = comma ? comma + 1 : end;
  }
  if (points) cairo_close_path(cr);
  return points > 0;
}

// Adds the clip-path shape of `text` over the box rectangle; 1 when one was
// added.
static int add_clip_shape(cairo_t *cr, const char *text, paint_rect r) {
  const char *open = strchr(text, '(');
  const char *end = text + strlen(text);
  if (g_ascii_strncasecmp(text, "circle", 6) == 0) {
    double radius = (r.w < r.h ? r.w : r.h) / 2;
    const char *p = open ? open + 1 : end;
    double v;
    int pct;
    if (open && read_shape_number(&p, end, &v, &pct) && v > 0) radius = pct ? radius * v / 100 : v;
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.w / 2, r.y + r.h / 2, px_size(radius), 0, 2 * M_PI);
    cairo_close_path(cr);
    return 1;
  }
  if (g_ascii_strncasecmp(text, "ellipse", 7) == 0) {
    if (!(r.w > 0 && r.h > 0)) {
      cairo_rectangle(cr, r.x, r.y, 0, 0);
      return 1;
    }
    cairo_save(cr);
    cairo_translate(cr, r.x + r.w / 2, r.y + r.h / 2);
    cairo_scale(cr, r.w / 2, r.h / 2);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr);
    cairo_restore(cr);  // the path stays, in device space
    return 1;
  }
  if (g_ascii_strncasecmp(text, "inset", 5) == 0) {
    double m = 0, v;
    int pct;
    const char *p = open ? open + 1 : end;
    if (open && read_shape_number(&p, end, &v, &pct))
      m = pct ? (r.w < r.h ? r.w : r.h) * v / 100 : v;
    cairo_rectangle(cr, px_bound(r.x + m), px_bound(r.y + m), px_size(r.w - 2 * m),
                    px_size(r.h - 2 * m));
    return 1;
  }
  if (g_ascii_strncasecmp(text, "polygon", 7) == 0 && open) return add_polygon(cr, open, r);
  return 0;
}

int apply_box_content_clip(cairo_t *cr, kx_box *box) {
  if (!cr || !box || !box->style) return 0;
  // Shapes and corner radii are laid on the border box, where the box's
  // own painting sits.
  paint_rect r = border_rect(box);
  int clipped = 0;
  double radii[4];
  style_border_radii(box->style, radii);
  if (radii[0] > 0 || radii[1] > 0 || radii[2] > 0 || radii[3] > 0) {
    cairo_new_path(cr);
    rect_path(cr, r, radii);
    cairo_clip(cr);
    clipped = 1;
  }
  const char *shape = kx_style_keyword(box->style, KX_PROP_CLIP_PATH);
  if (shape && *shape && strcmp(shape, "none") != 0) {
    cairo_new_path(cr);
    if (add_clip_shape(cr, shape, r)) {
      cairo_clip(cr);
      clipped = 1;
    }
    cairo_new_path(cr);
  }
  return clipped;
}

// ---------------------------------------------------------------------------
// Gradients
// ---------------------------------------------------------------------------

// A stop position as an offset along a gradient of length `length`.
static double stop_offset(const kx_css_stop *stop, double length) {
  double pos = isfinite(stop->position) ? stop->position : 0;
  if (stop->px) pos /= length > 0 ? length : 1;
  return px_bound(pos);
}

cairo_pattern_t *gradient_pattern(const kx_css_value *gradient, paint_rect area) {
  if (!gradient || gradient->kind != KX_CSS_GRADIENT) return NULL;
  const kx_css_gradient *g = &gradient->gradient;
  int n = g->stop_count < KX_CSS_MAX_STOPS ? g->stop_count : KX_CSS_MAX_STOPS;
  if (g->conic || n < 1) return NULL;
  double x = px_bound(area.x), y = px_bound(area.y), w = px_size(area.w), h = px_size(area.h);
  double fx = isfinite(g->cx) ? g->cx : 0.5, fy = isfinite(g->cy) ? g->cy : 0.5;
  double mx, my, length, dx = 0, dy = 0, radius = 0;
  if (g->radial) {
    mx = px_bound(x + fx * w), my = px_bound(y + fy * h);
    radius = hypot(mx - x, my - y);
    if (radius < 1) radius = 1;
    const double corners[3][2] = {{x + w, y}, {x + w, y + h}, {x, y + h}};
    for (const auto &c : corners) {
      double d = hypot(c[0] - mx, c[1] - my);
      if (d > radius) radius = d;
    }
    length = radius;
  } else {
    mx = x + w / 2, my = y + h / 2;
    double theta = g->angle * M_PI / 180;
    double half = (fabs(sin(theta)) * w + fabs(cos(theta)) * h) / 2;
    dx = sin(theta) * half, dy = -cos(theta) * half;
    length = 2 * half;
  }
  double scale = 1;
  if (g->repeating) {
    scale = stop_offset(&g->stops[n - 1], length);
    if (!(scale > 0)) scale = 1;
  }
  cairo_pattern_t *pattern;
  if (g->radial) {
    double outer = px_bound(radius * scale);
    pattern = cairo_pattern_create_radial(mx, my, 0, mx, my, outer > 0 ? outer : 1);
  } else {
    pattern = cairo_pattern_create_linear(mx - dx, my - dy, px_bound(mx - dx + 2 * scale * dx),
                                          px_bound(my - dy + 2 * scale * dy));
  }
  if (cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
    cairo_pattern_destroy(pattern);
    return NULL;
  }
  for (int i = 0; i < n; i++) {
    const kx_css_stop *s = &g->stops[i];
    cairo_pattern_add_color_stop_rgba(pattern, stop_offset(s, length) / scale, s->r / 255.0,
                                      s->g / 255.0, s->b / 255.0, s->a / 255.0);
  }
  if (g->repeating) cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  return pattern;
}

// A conic gradient as 360 one-degree wedges around its centre, starting at
// the top and running clockwise, inside the background area's rounded path.
static void paint_conic(cairo_t *cr, const kx_css_gradient *g, paint_rect bb, paint_rect area,
                        const double radii[4]) {
  int n = g->stop_count < KX_CSS_MAX_STOPS ? g->stop_count : KX_CSS_MAX_STOPS;
  if (n < 1) return;
  double fx = isfinite(g->cx) ? g->cx : 0.5, fy = isfinite(g->cy) ? g->cy : 0.5;
  double mx = px_bound(bb.x + fx * bb.w), my = px_bound(bb.y + fy * bb.h);
  double radius = px_bound(hypot(bb.w, bb.h));
  double period = isfinite(g->stops[n - 1].position) ? g->stops[n - 1].position : 0;
  cairo_save(cr);
  cairo_new_path(cr);
  rect_path(cr, area, radii);
  cairo_clip(cr);
  // Antialiased wedges that only touch leave faint seams of whatever lies
  // below (partial coverages of a pixel never add up to all of it), so
  // wedges are filled without antialiasing: neighbours share their edge
  // exactly and tile the disc. The clip keeps its smooth edge.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (int i = 0; i < 360; i++) {
    // The gradient begins at its start angle and turns clockwise, so the
    // wedge at angle i shows the colour (i - start) degrees along it.
    double t = (i + 0.5) / 360 - g->conic_start / 360.0;
    t -= floor(t);
    if (g->repeating && period > 0) t = fmod(t, period);
    int k = 0;
    while (k < n - 1 && g->stops[k + 1].position < t) k++;
    const kx_css_stop *lo = &g->stops[k], *hi = &g->stops[k + 1 < n ? k + 1 : n - 1];
    double f = hi->position > lo->position ? (t - lo->position) / (hi->position - lo->position) : 0;
    if (!(f > 0)) f = 0;
    if (f > 1) f = 1;
    cairo_set_source_rgba(cr, (lo->r * (1 - f) + hi->r * f) / 255,
                          (lo->g * (1 - f) + hi->g * f) / 255, (lo->b * (1 - f) + hi->b * f) / 255,
                          (lo->a * (1 - f) + hi->a * f) / 255);
    cairo_move_to(cr, mx, my);
    cairo_arc(cr, mx, my, radius, -M_PI / 2 + i * 2 * M_PI / 360,
              -M_PI / 2 + (i + 1) * 2 * M_PI / 360);
    cairo_close_path(cr);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Box layer
// ---------------------------------------------------------------------------

// One shadow's numbers, finite and bounded. The blur never exceeds the
// box's larger side: a wider blur only spreads the same rings thinner, and
// keeping it there keeps every ring's path within cairo's range.
struct shadow_geometry {
  double x, y, blur, spread;
};

static shadow_geometry shadow_bounded(const kx_css_shadow *s, paint_rect bb) {
  shadow_geometry g;
  double extent = bb.w > bb.h ? bb.w : bb.h;
  if (extent < 1) extent = 1;
  g.x = px_bound(s->x);
  g.y = px_bound(s->y);
  g.spread = px_bound(s->spread);
  g.blur = px_size(s->blur);
  if (g.blur > extent) g.blur = extent;
  return g;
}

static paint_rect rect_grow(paint_rect r, double by) {
  paint_rect out = {px_bound(r.x - by), px_bound(r.y - by), px_size(r.w + 2 * by),
                    px_size(r.h + 2 * by)};
  return out;
}

// Outer shadows, last to first. Each is clipped to the outside of the
// border box's rounded path, so the box's own area stays unpainted even
// where an offset shadow does not cover it.
static void paint_outer_shadows(cairo_t *cr, const kx_style *st, paint_rect bb,
                                const double radii[4]) {
  const kx_css_value *v = st ? st->values[KX_PROP_BOX_SHADOW] : NULL;
  if (!v || v->kind != KX_CSS_SHADOWS) return;
  int count = v->shadows.count < KX_CSS_MAX_SHADOWS ? v->shadows.count : KX_CSS_MAX_SHADOWS;
  for (int i = count - 1; i >= 0; i--) {
    const kx_css_shadow *s = &v->shadows.items[i];
    if (s->inset) continue;
    shadow_geometry g = shadow_bounded(s, bb);
    paint_rect sr = {px_bound(bb.x + g.x - g.spread), px_bound(bb.y + g.y - g.spread),
                     px_size(bb.w + 2 * g.spread), px_size(bb.h + 2 * g.spread)};
    // The region outside the box: a rectangle around everything the
    // rings reach, with the box's path cut out of it.
    paint_rect reach = rect_grow(sr, g.blur + 1);
    double x0 = fmin(reach.x, bb.x) - 1, y0 = fmin(reach.y, bb.y) - 1;
    double x1 = fmax(reach.x + reach.w, bb.x + bb.w) + 1,
           y1 = fmax(reach.y + reach.h, bb.y + bb.h) + 1;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    rect_path(cr, bb, radii);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    double alpha = s->a / 255.0;
    int b = (int)g.blur;
    if (b < 1) {
      set_source_bytes(cr, s->r, s->g, s->b, alpha);
      rect_path(cr, sr, radii);
      cairo_fill(cr);
    } else {
      int n = b < SHADOW_RINGS_MAX ? b : SHADOW_RINGS_MAX;
      for (int k = n; k >= 1; k--) {
        double grow = g.blur * k / n;
        set_source_bytes(cr, s->r, s->g, s->b, (1 - (double)k / n) * alpha * 0.7);
        rect_path(cr, rect_grow(sr, grow), radii);
        cairo_fill(cr);
      }
    }
    cairo_restore(cr);
  }
}

static void paint_inset_shadows(cairo_t *cr, const kx_style *st, paint_rect bb,
                                const double radii[4]) {
  const kx_css_value *v = st ? st->values[KX_PROP_BOX_SHADOW] : NULL;
  if (!v || v->kind != KX_CSS_SHADOWS) return;
  int count = v->shadows.count < KX_CSS_MAX_SHADOWS ? v->shadows.count : KX_CSS_MAX_SHADOWS;
  for (int i = count - 1; i >= 0; i--) {
    const kx_css_shadow *s = &v->shadows.items[i];
    if (!s->inset) continue;
    shadow_geometry g = shadow_bounded(s, bb);
    cairo_save(cr);
    cairo_new_path(cr);
    rect_path(cr, bb, radii);
    cairo_clip(cr);
    cairo_set_line_width(cr, g.blur > 0 ? g.blur : 4);
    cairo_translate(cr, g.x, g.y);
    set_source_bytes(cr, s->r, s->g, s->b, s->a / 255.0);
    rect_path(cr, bb, radii);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

static void paint_background_colour(cairo_t *cr, const paint_pass *pp, const kx_box *box,
                                    paint_rect area, const double radii[4]) {
  const kx_style *st = box->style;
  double r = 0, g = 0, b = 0, a = 0;
  kx_css_rgba animated;
  if (pp->in.anim && box->node &&
      kx_anim_get_color(pp->in.anim, box->node, KX_ANIM_BACKGROUND_COLOR, &animated)) {
    r = animated.r / 255.0, g = animated.g / 255.0, b = animated.b / 255.0, a = animated.a / 255.0;
  } else if (st) {
    rgba_of(st->values[KX_PROP_BACKGROUND_COLOR], &r, &g, &b, &a);
  }
  const kx_css_value *mask = st ? st->values[KX_PROP_MASK_IMAGE] : NULL;
  if (!(a > 0) || (mask && mask->kind == KX_CSS_URL)) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_new_path(cr);
  rect_path(cr, area, radii);
  cairo_fill(cr);
  cairo_restore(cr);
}

// The tile size of a background image of tw x th on a W x H border box.
static void background_tile(const kx_style_env *env, const kx_style *st, double tw, double th,
                            double W, double H,
                            double *out_w, double *out_h) {
  double w = tw, h = th;
  const kx_css_value *v = st ? st->values[KX_PROP_BACKGROUND_SIZE] : NULL;
  if (v && v->kind == KX_CSS_KEYWORD) {
    kx_keyword_id kw = v->keyword;
    if (kw == KX_KW_COVER || kw == KX_KW_CONTAIN) {
      double sx = W / tw, sy = H / th;
      double s = kw == KX_KW_COVER ? fmax(sx, sy) : fmin(sx, sy);
      w = tw * s, h = th * s;
    }
  } else if (v && v->kind == KX_CSS_PAIR) {
    const kx_css_pair *p = &v->pair;
    if (p->first_auto && p->second_auto) {
      w = tw, h = th;
    } else if (p->first_auto) {
      h = bg_size_px(env, p->second_unit, p->second, H);
      w = tw / th * h;
    } else if (p->second_auto) {
      w = bg_size_px(env, p->first_unit, p->first, W);
      h = th / tw * w;
    } else {
      w = bg_size_px(env, p->first_unit, p->first, W);
      h = bg_size_px(env, p->second_unit, p->second, H);
    }
  } else if (v && v->kind == KX_CSS_LENGTH) {
    w = bg_size_px(env, v->length.unit, v->length.number, W);
    h = th / tw * w;
  }
  w = px_bound(w), h = px_bound(h);
  *out_w = w >= 1 ? w : 1;
  *out_h = h >= 1 ? h : 1;
}

// The tile's offset along one axis from background-position-x or -y.
static double background_offset(const kx_css_value *v, double room) {
  if (!v || v->kind != KX_CSS_LENGTH) return 0;
  if (v->length.unit == KX_UNIT_PCT) return px_bound(room * px_bound(v->length.number) / 100);
  return px_bound(v->length.number);
}

static void paint_background_image(const kx_style_env *env, cairo_t *cr, const kx_box *box,
                                   paint_rect bb, paint_rect area,
                                   const double radii[4]) {
  kx_image *img = box->media ? box->media->bg_image : NULL;
  if (!img || !img->loaded || !img->texture) return;
  int tw = kx_texture_get_width(img->texture), th = kx_texture_get_height(img->texture);
  if (tw < 1 || th < 1) return;
  const kx_style *st = box->style;
  kx_keyword_id rep = kx_style_keyword_id(st, KX_PROP_BACKGROUND_REPEAT);
  int repeat_x = rep != KX_KW_NO_REPEAT && rep != KX_KW_REPEAT_Y;
  int repeat_y = rep != KX_KW_NO_REPEAT && rep != KX_KW_REPEAT_X;
  double tile_w, tile_h;
  background_tile(env, st, tw, th, bb.w, bb.h, &tile_w, &tile_h);
  double ox =
      px_bound(bb.x + background_offset(st ? st->values[KX_PROP_BACKGROUND_POSITION_X] : NULL,
                                        bb.w - tile_w));
  double oy =
      px_bound(bb.y + background_offset(st ? st->values[KX_PROP_BACKGROUND_POSITION_Y] : NULL,
                                        bb.h - tile_h));

  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, tw, th);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  cairo_surface_flush(surface);
  int ok = kx_texture_download(img->texture, cairo_image_surface_get_data(surface),
                               (size_t)cairo_image_surface_get_stride(surface));
  cairo_surface_mark_dirty(surface);
  cairo_pattern_t *pattern = ok ? cairo_pattern_create_for_surface(surface) : NULL;
  if (!pattern || cairo_pattern_status(pattern) != CAIRO_STATUS_SUCCESS) {
    if (pattern) cairo_pattern_destroy(pattern);
    cairo_surface_destroy(surface);
    return;
  }
  cairo_pattern_set_extend(pattern, repeat_x || repeat_y ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
  // User space to image pixels: move the tile origin to 0, then scale the
  // tile to the picture's natural size. Both factors are finite and
  // positive (tiles are 1 to KX_LAYOUT_MAX_PX px), so the matrix inverts.
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, tw / tile_w, th / tile_h);
  cairo_matrix_translate(&m, -ox, -oy);
  cairo_pattern_set_matrix(pattern, &m);

  cairo_save(cr);
  cairo_new_path(cr);
  rect_path(cr, area, radii);
  cairo_clip(cr);
  cairo_set_source(cr, pattern);
  if (repeat_x && repeat_y) {
    cairo_paint(cr);
  } else {
    if (repeat_x)
      cairo_rectangle(cr, bb.x, oy, bb.w, tile_h);
    else if (repeat_y)
      cairo_rectangle(cr, ox, bb.y, tile_w, bb.h);
    else
      cairo_rectangle(cr, ox, oy, tile_w, tile_h);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(surface);
}

static void paint_background_gradient(cairo_t *cr, const kx_style *st, paint_rect bb,
                                      paint_rect area, const double radii[4]) {
  const kx_css_value *v = st ? st->values[KX_PROP_BACKGROUND_IMAGE] : NULL;
  if (!v || v->kind != KX_CSS_GRADIENT) return;
  if (v->gradient.conic) {
    paint_conic(cr, &v->gradient, bb, area, radii);
    return;
  }
  cairo_pattern_t *pattern = gradient_pattern(v, bb);
  if (!pattern) return;
  cairo_save(cr);
  cairo_new_path(cr);
  rect_path(cr, area, radii);
  cairo_clip(cr);
  cairo_set_source(cr, pattern);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
}

// The colour of one border side: its border colour, else the text colour,
// else opaque black.
static void side_colour(const kx_style *st, int side, double c[4]) {
  c[0] = c[1] = c[2] = 0, c[3] = 1;
  if (!st) return;
  const kx_css_value *v = st->values[kSideColour[side]];
  if (!is_colour(v)) v = st->values[KX_PROP_COLOR];
  rgba_of(v, &c[0], &c[1], &c[2], &c[3]);
}

// How a box takes part in a collapsing table: 1 for a cell, 2 for the
// table, 0 otherwise. Layout keeps half of each collapsed border in these
// boxes' border widths.
static int collapsed_part(const kx_box *box) {
  if (box->kind == KX_BOX_TABLE)
    return kx_style_keyword_id(box->style, KX_PROP_BORDER_COLLAPSE) == KX_KW_COLLAPSE ? 2 : 0;
  if (box->kind != KX_BOX_CELL) return 0;
  const kx_box *t = box->parent;
  for (int up = 0; t && t->kind != KX_BOX_TABLE && up < 4; up++) t = t->parent;
  return t && t->kind == KX_BOX_TABLE &&
                 kx_style_keyword_id(t->style, KX_PROP_BORDER_COLLAPSE) == KX_KW_COLLAPSE
             ? 1
             : 0;
}

static void paint_borders(cairo_t *cr, const kx_box *box, paint_rect bb, const double radii[4]) {
  const kx_style *st = box->style;
  if (!st) return;
  int collapsed = collapsed_part(box);
  double uw, uc[4];
  if (!collapsed && (radii[0] > 0 || radii[1] > 0 || radii[2] > 0 || radii[3] > 0) &&
      style_uniform_solid_border(st, &uw, uc)) {
    cairo_save(cr);
    cairo_new_path(cr);
    rounded_rect_path(cr, bb.x + uw / 2, bb.y + uw / 2, bb.w - uw, bb.h - uw, radii[0], radii[1],
                      radii[2], radii[3]);
    cairo_set_line_width(cr, uw);
    cairo_set_source_rgba(cr, uc[0], uc[1], uc[2], uc[3]);
    cairo_stroke(cr);
    cairo_restore(cr);
    return;
  }
  double left = bb.x, top = bb.y, right = bb.x + bb.w, bottom = bb.y + bb.h;
  for (int side = 0; side < 4; side++) {
    double w = px_size(box->border[side]);
    kx_keyword_id kw = kx_style_keyword_id(st, kSideStyle[side]);
    if (!(w > 0) || !line_style_draws(kw)) continue;
    double c[4];
    side_colour(st, side, c);
    double x0, y0, x1, y1;
    int vertical = side == 1 || side == 3;
    // Each line runs half its width inside the outer edge, so the border
    // covers exactly its band of the border box: nothing spills over the
    // neighbours, and the full-length lines join at the corners. A collapsed
    // border is drawn whole: a cell's centred on its edge, the grid line it
    // shares with its neighbour; the table's over its own half and the outer
    // halves of the cells.
    double h = w / 2;
    if (collapsed) {
      w = px_size(2 * w);
      h = collapsed == 1 ? 0 : w / 2;
    }
    if (side == 0)
      x0 = left, y0 = top + h, x1 = right, y1 = top + h;
    else if (side == 1)
      x0 = right - h, y0 = top, x1 = right - h, y1 = bottom;
    else if (side == 2)
      x0 = left, y0 = bottom - h, x1 = right, y1 = bottom - h;
    else
      x0 = left + h, y0 = top, x1 = left + h, y1 = bottom;
    // Thin lines sit on pixel centres so that they stay crisp.
    if (w < 1.5) {
      if (vertical)
        x0 = x1 = floor(x0) + 0.5;
      else
        y0 = y1 = floor(y0) + 0.5;
    }
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_set_line_width(cr, w);
    set_line_dash(cr, kw, w);
    cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
    cairo_move_to(cr, x0, y0);
    cairo_line_to(cr, x1, y1);
    cairo_stroke(cr);
    cairo_restore(cr);
  }
}

static void paint_outline(cairo_t *cr, const kx_style *st, paint_rect bb) {
  if (!st) return;
  kx_keyword_id kw = kx_style_keyword_id(st, KX_PROP_OUTLINE_STYLE);
  double w = px_size(kx_css_length_or(st->values[KX_PROP_OUTLINE_WIDTH], 0));
  if (!line_style_draws(kw) || !(w > 0)) return;
  double c[4] = {0, 0, 0, 1};
  rgba_of(st->values[KX_PROP_OUTLINE_COLOR], &c[0], &c[1], &c[2], &c[3]);
  double out = px_bound(px_length_or(st->values[KX_PROP_OUTLINE_OFFSET], 0) + w / 2);
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_set_line_width(cr, w);
  set_line_dash(cr, kw, w);
  cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
  cairo_rectangle(cr, bb.x - out, bb.y - out, px_size(bb.w + 2 * out), px_size(bb.h + 2 * out));
  cairo_stroke(cr);
  cairo_restore(cr);
}

void paint_box_layers(cairo_t *cr, const paint_pass *pp, kx_box *box) {
  if (!cr || !box || cairo_status(cr) != CAIRO_STATUS_SUCCESS) return;
  paint_rect bb = border_rect(box);
  if (!(bb.w > 0 && bb.h > 0)) return;
  const kx_style *st = box->style;
  double radii[4];
  style_border_radii(st, radii);
  // The background area from background-clip: the padding box, the
  // content box, or the border box; its corners keep the border radii.
  paint_rect area = bb;
  kx_keyword_id clip = kx_style_keyword_id(st, KX_PROP_BACKGROUND_CLIP);
  if (clip == KX_KW_PADDING_BOX || clip == KX_KW_CONTENT_BOX)
    area = rect_inset(bb, box->border[0], box->border[1], box->border[2], box->border[3]);
  if (clip == KX_KW_CONTENT_BOX)
    area = rect_inset(area, box->padding[0], box->padding[1], box->padding[2], box->padding[3]);

  cairo_save(cr);
  paint_outer_shadows(cr, st, bb, radii);
  paint_background_colour(cr, pp, box, area, radii);
  paint_background_image(pp->env, cr, box, bb, area, radii);
  paint_background_gradient(cr, st, bb, area, radii);
  paint_inset_shadows(cr, st, bb, radii);
  paint_borders(cr, box, bb, radii);
  paint_outline(cr, st, bb);
  cairo_new_path(cr);
  cairo_restore(cr);
}

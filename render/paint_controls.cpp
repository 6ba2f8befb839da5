// Inline form controls: layout writes placeholder text for each text field,
// button, check box, radio button, progress and meter element into the run
// and marks it with a control span; painting draws the control over and
// around those glyphs. Fields and buttons go under the run's text, so their
// value shows on top; check marks and bars go over it.
#include <math.h>
#include <string.h>

#include "render/paint_internal.h"

// Turns the control spans of a laid-out run into cairo drawing. Three entry points, for fields and
// buttons, for check marks, and for bars, share one span walker that clamps byte ranges to the
// text, and all take their geometry from Pango glyph positions plus the run's origin. Fields first
// get a rectangle from glyphs, CSS sizes and layout sizes, and then either the built-in look or
// the control's own CSS look. Nothing is kept between calls; the state set on the cairo context is
// undone by a save and restore around each drawing step.
static const double kPangoPx = 1.0 / PANGO_SCALE;

// Bounds a length before it reaches cairo.
static double bounded(double v) { return paint_finite(v, PAINT_MAX_PX); }

// The spans of the run that fall inside its text, one control kind range.
template <typename Fn>
static void for_each_control_span(const kx_box *run, int32_t first_kind, int32_t last_kind,
                                  Fn fn) {
  // Callbacks run only when the run has text, so they may use run->text without a check of their
  // own.
  if (!run->spans || !run->text) return;
  size_t text_len = strlen(run->text);
  for (guint i = 0; i < run->spans->len; i++) {
    const kx_style_span *sp = &g_array_index(run->spans, kx_style_span, i);
    // The kinds are compared as a numeric range, so the order of the span kind constants decides
    // which painter sees a span. A new kind must be placed with its group.
    if (sp->kind < first_kind || sp->kind > last_kind) continue;
    if (sp->len == 0 || sp->start >= text_len) continue;
    size_t last = sp->start + sp->len - 1;
    // Clamps a span that runs past the text, and one whose end wrapped around. With 10 bytes of
    // text, start 8 and length 5 give last = 12, which becomes 9.
    if (last >= text_len || last < sp->start) last = text_len - 1;
    fn(sp, sp->start, last);
  }
}

// Rectangles of the span's first and last byte, in px.
static void glyph_rect(PangoLayout *layout, size_t index, double out[4]) {
  PangoRectangle r;
  pango_layout_index_to_pos(layout, (int)index, &r);
  out[0] = r.x * kPangoPx, out[1] = r.y * kPangoPx;
  out[2] = r.width * kPangoPx, out[3] = r.height * kPangoPx;
}

// Resolves a CSS size to px. The result is 0 for an absent value, for a kind other than length or
// mix, and for a percentage without a positive basis, so callers read 0 as "not set".
double inline_control_dim_px(const kx_style_env *env, const kx_css_value *v, double font_size,
                             double basis) {
  if (!v) return 0;
  if (v->kind == KX_CSS_MIX) {
    // A mix is a sum of parts. With 10px + 2em + 50%, a font size of 16 and a basis of 200, it
    // gives 10 + 32 + 100 = 142. One rem is fixed at 16 px, as in the unit switch below.
    double px = v->mix.px + v->mix.em * font_size + v->mix.rem * 16;
    if (basis > 0) px += v->mix.percent * basis / 100;
    // The comparison also turns a NaN sum into 0.
    return px > 0 ? bounded(px) : 0;
  }
  if (v->kind != KX_CSS_LENGTH) return 0;
  double n = v->length.number;
  double vw = kx_css_viewport_w(env), vh = kx_css_viewport_h(env);
  // Container units fall back to the viewport when there is no container of positive size.
  double cw = kx_css_container_w(env) > 0 ? kx_css_container_w(env) : vw;
  double ch = kx_css_container_h(env) > 0 ? kx_css_container_h(env) : vh;
  // Stays 0 for a unit that has no case below.
  double out = 0;
  switch (v->length.unit) {
    case KX_UNIT_PX:
    case KX_UNIT_NUMBER: out = n; break;
    case KX_UNIT_EM: out = n * font_size; break;
    case KX_UNIT_REM: out = n * 16; break;
    case KX_UNIT_PCT: out = basis > 0 ? n * basis / 100 : 0; break;
    case KX_UNIT_VW: out = n * vw / 100; break;
    case KX_UNIT_VH: out = n * vh / 100; break;
    case KX_UNIT_VMIN: out = n * fmin(vw, vh) / 100; break;
    case KX_UNIT_VMAX: out = n * fmax(vw, vh) / 100; break;
    case KX_UNIT_CQW: out = n * cw / 100; break;
    case KX_UNIT_CQH: out = n * ch / 100; break;
    case KX_UNIT_CQMIN: out = n * fmin(cw, ch) / 100; break;
    case KX_UNIT_CQMAX: out = n * fmax(cw, ch) / 100; break;
  }
  return bounded(out);
}

static double font_size_of(const kx_style *style) {
  double f = kx_css_length_or(style ? style->values[KX_PROP_FONT_SIZE] : NULL, 16);
  // The range test also rejects NaN, so callers can multiply by the result without checking it.
  return f > 0 && f < 10000 ? f : 16;
}

// 1 when the element is a text input of a type drawn as a one-line field.
static int is_text_input(const kx_node *control) {
  if (!control || control->kind != KX_NODE_ELEMENT) return 0;
  const char *type = kx_element_get_attr(control, "type");
  // A missing or empty type attribute counts as text, which is the HTML default.
  if (!type || !*type) return 1;
  static const char *const kTypes[] = {"text", "search", "email", "url",
                                       "tel",  "number", "password"};
  for (const char *t : kTypes)
    if (g_ascii_strcasecmp(type, t) == 0) return 1;
  return 0;
}

// The approximate character width of the layout's font, in px.
static double approx_char_width(PangoLayout *layout) {
  PangoContext *ctx = pango_layout_get_context(layout);
  const PangoFontDescription *desc = pango_layout_get_font_description(layout);
  // A layout without a font of its own has no description and inherits the font of its context.
  if (!desc) desc = pango_context_get_font_description(ctx);
  PangoFontMetrics *m = pango_context_get_metrics(ctx, desc, NULL);
  if (!m) return 8;
  // Pango reports metrics in its own units, PANGO_SCALE to the pixel. Both fallbacks of 8 px keep
  // the width positive.
  double w = pango_font_metrics_get_approximate_char_width(m) * kPangoPx;
  pango_font_metrics_unref(m);
  return w > 0 ? w : 8;
}

// The rectangle a field or button covers (x, y, w, h).
static paint_rect control_rect(const kx_style_env *env, const kx_box *run, PangoLayout *layout,
                               const kx_style_span *span,
                               const kx_span_control *sp, size_t first, size_t last, double ox,
                               double oy) {
  // A textarea's own box (its text wrapped and clipped inside) is its frame.
  const kx_box *own = run->parent;
  if (own && own->kind == KX_BOX_BLOCK && sp->control && own->node == sp->control &&
      sp->control->kind == KX_NODE_ELEMENT && sp->control->tag_id == KX_TAG_TEXTAREA) {
    // The box's w and h exclude padding and border, so both are added to reach the outer edge of
    // the frame. The side arrays run top, right, bottom, left: a width of 200 with padding 4 and
    // border 1 on both sides gives 210.
    paint_rect box = {bounded(own->x + own->margin[3]), bounded(own->y + own->margin[0]),
                      bounded(own->w + own->padding[1] + own->padding[3] + own->border[1] +
                              own->border[3]),
                      bounded(own->h + own->padding[0] + own->padding[2] + own->border[0] +
                              own->border[2])};
    return box;
  }
  double r1[4], r2[4];
  glyph_rect(layout, first, r1);
  glyph_rect(layout, last, r2);
  // First guess: 10 px of room on either side of the glyphs. It stands only if no width is found
  // below.
  double left = ox + r1[0] - 10, right = ox + r2[0] + r2[2] + 10;
  const kx_style *cs = sp->control_style;
  double width;
  if (cs) {
    double fs = font_size_of(cs);
    width = inline_control_dim_px(env, cs->values[KX_PROP_WIDTH], fs, run->w);
    // An unset width is 0 here, so a positive min-width becomes the width: none with min-width 120
    // gives 120. An unset max-width is 0 too and therefore sets no limit.
    double min_w = inline_control_dim_px(env, cs->values[KX_PROP_MIN_WIDTH], fs, run->w);
    double max_w = inline_control_dim_px(env, cs->values[KX_PROP_MAX_WIDTH], fs, run->w);
    if (min_w > 0 && width < min_w) width = min_w;
    if (max_w > 0 && width > max_w) width = max_w;
    // The width stored by layout is used only when the style yields none.
    if (width <= 0) width = sp->ctrl_w;
  } else {
    width = sp->ctrl_w > 0 ? sp->ctrl_w : 0;
  }
  int field = span->kind == KX_SPAN_FIELD || span->kind == KX_SPAN_FIELD_FOCUSED;
  if (field && sp->control && is_text_input(sp->control) && !(sp->ctrl_w > 0)) {
    int64_t size = kx_parse_int(kx_element_get_attr(sp->control, "size"), 20, 4, 80);
    // Room for "size" average characters plus the 10 px on both sides: 20 characters of 8 px need
    // 180 px. The fmax can only widen the frame, and a positive width below replaces it.
    double min_width = approx_char_width(layout) * (double)size + 20;
    right = fmax(right, left + min_width);
  }
  if (width > 0) {
    // A known width is measured from the first glyph's own edge, without the 10 px guess. Glyphs
    // at 50 with a width of 120 cover 50 to 170.
    left = ox + r1[0];
    right = left + width;
  } else if (field && run->w > 0 && run->parent && run->parent->node == sp->control &&
             first <= 3 && last + 1 >= strlen(run->text)) {
    // Reached when the run belongs to the field's own box and the span covers nearly all of its
    // text, starting within the first four bytes and ending at the last. The frame then extends to
    // the end of the run.
    right = fmax(right, ox + run->w);
  }
  double top = oy + r1[1] - 5, bottom = oy + r1[1] + r1[3] + 5;
  if (sp->ctrl_h > 0) {
    if (sp->control && sp->control->kind == KX_NODE_ELEMENT && sp->control->tag_id == KX_TAG_TEXTAREA) {
      // A textarea grows downwards from its first line, and its frame always ends at least 3 px
      // below the last one.
      bottom = fmax(oy + r2[1] + r2[3] + 3, top + sp->ctrl_h);
    } else {
      // Other controls keep their height centred on the text line. Edges at 95 and 125 have their
      // middle at 110, so a height of 40 gives 90 to 130.
      double mid = (top + bottom) / 2;
      top = mid - sp->ctrl_h / 2;
      bottom = mid + sp->ctrl_h / 2;
    }
  }
  // In right-to-left or wrapped text the last glyph may lie left of the first. Taking the smaller
  // edge and the absolute distance keeps the width from going negative.
  paint_rect r = {bounded(fmin(left, right)), bounded(top), bounded(fabs(right - left)),
                  bounded(bottom - top)};
  return r;
}

static void set_rgba(cairo_t *cr, const double c[4]) {
  cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]);
}

// Outer shadows of the control style around the rectangle, outside it.
static void control_shadows(cairo_t *cr, const kx_style *st, paint_rect bb,
                            const double radii[4]) {
  const kx_css_value *v = st->values[KX_PROP_BOX_SHADOW];
  if (!v || v->kind != KX_CSS_SHADOWS) return;
  // Keeps the loop inside the fixed items array, whatever the stored count says.
  int count = v->shadows.count < KX_CSS_MAX_SHADOWS ? v->shadows.count : KX_CSS_MAX_SHADOWS;
  double extent = fmax(fmax(bb.w, bb.h), 1);
  // Goes from last to first because CSS puts the first shadow of the list on top.
  for (int i = count - 1; i >= 0; i--) {
    const kx_css_shadow *s = &v->shadows.items[i];
    if (s->inset) continue;
    double sx = bounded(s->x), sy = bounded(s->y), spread = bounded(s->spread);
    // Limits the blur to the longer side of the box, which also bounds the area each shadow has to
    // fill.
    double blur = fmin(fmax(paint_finite(s->blur, PAINT_MAX_PX), 0), extent);
    paint_rect sr = {bb.x + sx - spread, bb.y + sy - spread, fmax(bb.w + 2 * spread, 0),
                     fmax(bb.h + 2 * spread, 0)};
    double reach = blur + 1;
    // The outer rectangle must enclose both the shadow and the box. Under the even-odd rule the
    // box is then a hole in the clip, so a shadow does not show through a translucent control.
    double x0 = fmin(sr.x - reach, bb.x) - 1, y0 = fmin(sr.y - reach, bb.y) - 1;
    double x1 = fmax(sr.x + sr.w + reach, bb.x + bb.w) + 1;
    double y1 = fmax(sr.y + sr.h + reach, bb.y + bb.h) + 1;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
    rounded_rect_path(cr, bb.x, bb.y, bb.w, bb.h, radii[0], radii[1], radii[2], radii[3]);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(cr);
    // The clip has been taken, so the shadow shapes go back to the normal fill rule.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    double alpha = s->a / 255.0;
    int b = (int)blur;
    if (b < 1) {
      cairo_set_source_rgba(cr, s->r / 255.0, s->g / 255.0, s->b / 255.0, alpha);
      rounded_rect_path(cr, sr.x, sr.y, sr.w, sr.h, radii[0], radii[1], radii[2], radii[3]);
      cairo_fill(cr);
    } else {
      int n = b < 12 ? b : 12;
      // Approximates the blur with up to 12 nested shapes, largest and faintest first, whose
      // alphas add up towards the box. With a blur of 8, step k = 4 grows the shape by 4 px and
      // uses 0.5 * 0.7 = 0.35 of the shadow's alpha.
      for (int k = n; k >= 1; k--) {
        double grow = blur * k / n;
        cairo_set_source_rgba(cr, s->r / 255.0, s->g / 255.0, s->b / 255.0,
                              (1 - (double)k / n) * alpha * 0.7);
        rounded_rect_path(cr, sr.x - grow, sr.y - grow, sr.w + 2 * grow, sr.h + 2 * grow,
                          radii[0], radii[1], radii[2], radii[3]);
        cairo_fill(cr);
      }
    }
    cairo_restore(cr);
  }
}

// The control's background image over the rectangle: repeat, size and
// position against the rectangle, clipped to its rounded path.
static void control_background_image(const kx_style_env *env, cairo_t *cr, const kx_style *st,
                                     const kx_image *img,
                                     paint_rect bb, const double radii[4]) {
  if (!img || !img->loaded || !img->texture) return;
  int tw = kx_texture_get_width(img->texture), th = kx_texture_get_height(img->texture);
  if (tw < 1 || th < 1) return;
  double w = tw, h = th;
  const kx_css_value *v = st->values[KX_PROP_BACKGROUND_SIZE];
  if (v && v->kind == KX_CSS_KEYWORD &&
      (v->keyword == KX_KW_COVER || v->keyword == KX_KW_CONTAIN)) {
    // An image of 100x50 on a 200x200 control has scales 2 and 4. Cover takes 4 and draws 400x200,
    // contain takes 2 and draws 200x100.
    double sx = bb.w / tw, sy = bb.h / th;
    double s = v->keyword == KX_KW_COVER ? fmax(sx, sy) : fmin(sx, sy);
    w = tw * s, h = th * s;
  } else if (v && v->kind == KX_CSS_PAIR) {
    const kx_css_pair *p = &v->pair;
    if (!p->first_auto) w = bg_size_px(env, p->first_unit, p->first, bb.w);
    if (!p->second_auto) h = bg_size_px(env, p->second_unit, p->second, bb.h);
    // The auto side follows the other one by the image's ratio, so this has to come after the
    // explicit sides are resolved. With 100x50 and "50px auto" the height becomes 25. Two auto
    // sides keep the natural size.
    if (p->first_auto && !p->second_auto) w = tw / (double)th * h;
    if (p->second_auto && !p->first_auto) h = th / (double)tw * w;
  } else if (v && v->kind == KX_CSS_LENGTH) {
    w = bg_size_px(env, v->length.unit, v->length.number, bb.w);
    h = th / (double)tw * w;
  }
  w = bounded(w), h = bounded(h);
  // Written as a negation so that NaN is caught as well. The size is a divisor in the pattern
  // matrix below and must not be 0.
  if (!(w >= 1)) w = 1;
  if (!(h >= 1)) h = 1;
  auto offset = [](const kx_css_value *pos, double room) {
    if (!pos || pos->kind != KX_CSS_LENGTH) return 0.0;
    // A percentage applies to the space left over: 50% with a box of 200 and an image of 100 gives
    // 50. For an image larger than the box the space is negative, which shifts it out past the
    // left or top edge.
    if (pos->length.unit == KX_UNIT_PCT) return bounded(room * pos->length.number / 100);
    return bounded(pos->length.number);
  };
  double ox = bb.x + offset(st->values[KX_PROP_BACKGROUND_POSITION_X], bb.w - w);
  double oy = bb.y + offset(st->values[KX_PROP_BACKGROUND_POSITION_Y], bb.h - h);
  kx_keyword_id rep = kx_style_keyword_id(st, KX_PROP_BACKGROUND_REPEAT);
  int repeat_x = rep != KX_KW_NO_REPEAT && rep != KX_KW_REPEAT_Y;
  int repeat_y = rep != KX_KW_NO_REPEAT && rep != KX_KW_REPEAT_X;

  // The surface is borrowed from the table of texture copies and must not be destroyed here. The
  // pattern takes its own reference.
  cairo_surface_t *surface = paint_texture_surface(img->texture);
  if (!surface) return;
  cairo_pattern_t *pattern = cairo_pattern_create_for_surface(surface);
  // Cairo's repeat works on both axes at once, so repetition along a single axis depends on the
  // rectangle filled below.
  cairo_pattern_set_extend(pattern, repeat_x || repeat_y ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
  cairo_matrix_t m;
  // A pattern matrix maps from the page to the image, hence the inverse scale. With a 100 px image
  // drawn 200 px wide, the point ox + 200 maps to image column 100.
  cairo_matrix_init_scale(&m, tw / w, th / h);
  cairo_matrix_translate(&m, -ox, -oy);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_save(cr);
  cairo_new_path(cr);
  rounded_rect_path(cr, bb.x, bb.y, bb.w, bb.h, radii[0], radii[1], radii[2], radii[3]);
  cairo_clip(cr);
  cairo_set_source(cr, pattern);
  if (repeat_x && repeat_y)
    cairo_paint(cr);
  else {
    if (repeat_x)
      cairo_rectangle(cr, bb.x, oy, bb.w, h);
    else if (repeat_y)
      cairo_rectangle(cr, ox, bb.y, w, bb.h);
    else
      cairo_rectangle(cr, ox, oy, w, h);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  cairo_pattern_destroy(pattern);
}

// The control drawn in its own CSS look on the rectangle.
static void paint_css_look(const kx_style_env *env, cairo_t *cr, const kx_span_control *sp,
                           paint_rect r) {
  const kx_style *st = sp->control_style;
  double radii[4];
  style_border_radii(st, radii);
  for (double &rad : radii) rad = bounded(rad);
  cairo_save(cr);
  // Painted from back to front: shadows, colour, image, then border.
  control_shadows(cr, st, r, radii);
  double bg[4] = {0, 0, 0, 0};
  rgba_of(st->values[KX_PROP_BACKGROUND_COLOR], &bg[0], &bg[1], &bg[2], &bg[3]);
  if (bg[3] > 0) {
    cairo_new_path(cr);
    rounded_rect_path(cr, r.x, r.y, r.w, r.h, radii[0], radii[1], radii[2], radii[3]);
    set_rgba(cr, bg);
    cairo_fill(cr);
  }
  control_background_image(env, cr, st, sp->bg_image, r, radii);
  double bw, bc[4];
  int any_radius = radii[0] > 0 || radii[1] > 0 || radii[2] > 0 || radii[3] > 0;
  if (any_radius && style_uniform_solid_border(st, &bw, bc)) {
    // Capped at half the shorter side, so the inset rectangle below cannot get a negative size.
    bw = fmin(bounded(bw), fmin(r.w, r.h) / 2);
    if (bw > 0) {
      // A stroke is centred on its path, so the path moves in by half the width and the radii
      // shrink with it. A border of 4 with radius 10 is stroked 2 px inside with radius 8, and its
      // outer edge meets the rectangle.
      double in = bw / 2;
      cairo_new_path(cr);
      rounded_rect_path(cr, r.x + in, r.y + in, r.w - bw, r.h - bw, fmax(radii[0] - in, 0),
                        fmax(radii[1] - in, 0), fmax(radii[2] - in, 0), fmax(radii[3] - in, 0));
      set_rgba(cr, bc);
      cairo_set_line_width(cr, bw);
      cairo_stroke(cr);
    }
  } else {
    static const int32_t kWidth[4] = {KX_PROP_BORDER_TOP_WIDTH, KX_PROP_BORDER_RIGHT_WIDTH,
                                      KX_PROP_BORDER_BOTTOM_WIDTH, KX_PROP_BORDER_LEFT_WIDTH};
    static const int32_t kStyle[4] = {KX_PROP_BORDER_TOP_STYLE, KX_PROP_BORDER_RIGHT_STYLE,
                                      KX_PROP_BORDER_BOTTOM_STYLE, KX_PROP_BORDER_LEFT_STYLE};
    static const int32_t kColour[4] = {KX_PROP_BORDER_TOP_COLOR, KX_PROP_BORDER_RIGHT_COLOR,
                                       KX_PROP_BORDER_BOTTOM_COLOR, KX_PROP_BORDER_LEFT_COLOR};
    double x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
    // Same side order as the property tables above: top, right, bottom, left.
    const double lines[4][4] = {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x0, y1, x1, y1},
                                {x0, y0, x0, y1}};
    for (int side = 0; side < 4; side++) {
      const kx_css_value *wv = st->values[kWidth[side]];
      if (!wv || wv->kind != KX_CSS_LENGTH || wv->length.unit != KX_UNIT_PX) continue;
      double w = fmin(bounded(wv->length.number), 1000);
      if (!(w > 0)) continue;
      kx_keyword_id ls = kx_style_keyword_id(st, kStyle[side]);
      if (ls == KX_KW_NONE || ls == KX_KW_HIDDEN) continue;
      double c[4] = {0, 0, 0, 1};
      rgba_of(st->values[kColour[side]], &c[0], &c[1], &c[2], &c[3]);
      set_rgba(cr, c);
      cairo_set_line_width(cr, w);
      cairo_new_path(cr);
      cairo_move_to(cr, lines[side][0], lines[side][1]);
      cairo_line_to(cr, lines[side][2], lines[side][3]);
      cairo_stroke(cr);
    }
  }
  cairo_restore(cr);
}

// The built-in look: a white field or grey button in a thin grey frame; a
// focused field gets a blue frame over it.
static void paint_default_look(cairo_t *cr, int32_t kind, paint_rect r) {
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, r.x, r.y, r.w, r.h);
  if (kind == KX_SPAN_BUTTON)
    cairo_set_source_rgb(cr, 0.902, 0.902, 0.902);
  else
    cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  // The half pixel inset puts the 1 px line on whole pixels when the rectangle has whole
  // coordinates. The path is preserved so that the focus frame can reuse it.
  cairo_rectangle(cr, r.x + 0.5, r.y + 0.5, r.w - 1, r.h - 1);
  cairo_set_source_rgb(cr, 0.722, 0.722, 0.722);
  cairo_set_line_width(cr, 1);
  cairo_stroke_preserve(cr);
  if (kind == KX_SPAN_FIELD_FOCUSED) {
    cairo_set_source_rgb(cr, 0.13, 0.36, 0.8);
    cairo_set_line_width(cr, 2);
    cairo_stroke_preserve(cr);
  }
  // The current path is not part of what cairo_restore brings back, so it is cleared by hand.
  cairo_new_path(cr);
  cairo_restore(cr);
}

void paint_control_fields(const kx_style_env *env, cairo_t *cr, const kx_box *run,
                          const kx_style *, PangoLayout *layout,
                          double ox, double oy) {
  for_each_control_span(run, KX_SPAN_FIELD, KX_SPAN_BUTTON, [&](const kx_style_span *span,
                                                                size_t first, size_t last) {
    const kx_span_control *sp = kx_span_control_of(run, span);
    if (!sp) return;
    paint_rect r = control_rect(env, run, layout, span, sp, first, last, ox, oy);
    // A control with a box of its own paints its CSS look through that box.
    int own = 0;
    // Finds the element whose box holds the run. If that is the control itself and its style has
    // box paint, neither look is drawn here.
    const kx_box *b = run;
    while (b && !b->node) b = b->parent;
    if (b && sp->control && b->node == sp->control)
      own = style_has_inline_box_paint(sp->control_style);
    int default_look = sp->native_look && !own;
    // A native button with a class attribute and no size from layout loses the built-in look, but
    // can still get its CSS look below.
    if (default_look && span->kind == KX_SPAN_BUTTON && sp->control &&
        kx_element_get_attr(sp->control, "class") && !(sp->ctrl_w > 0) && !(sp->ctrl_h > 0))
      default_look = 0;
    if (default_look) {
      paint_default_look(cr, span->kind, r);
    } else if (!own && sp->control_style && style_has_inline_box_paint(sp->control_style) &&
               r.w > 0 && r.h > 0) {
      paint_css_look(env, cr, sp, r);
    }
  });
}

// Accent colour and font size of the run's style.
static void accent_of(const kx_style *s, double c[4]) {
  c[0] = 0.13, c[1] = 0.36, c[2] = 0.8, c[3] = 1;
  rgba_of(s ? s->values[KX_PROP_ACCENT_COLOR] : NULL, &c[0], &c[1], &c[2], &c[3]);
}

// The horizontal extent of the span's glyphs: left and width.
static void glyph_span(PangoLayout *layout, size_t first, size_t last, double ox, double *left,
                       double *width, double r1[4]) {
  double r2[4];
  // The first glyph's rectangle goes back to the caller through r1 for vertical placement. It is
  // still relative to the layout, so callers add oy themselves.
  glyph_rect(layout, first, r1);
  glyph_rect(layout, last, r2);
  double a = ox + r1[0], b = ox + r2[0] + r2[2];
  *left = fmin(a, b);
  *width = fabs(b - a);
}

void paint_control_marks(cairo_t *cr, const kx_box *run, const kx_style *s, PangoLayout *layout,
                         double ox, double oy) {
  for_each_control_span(run, KX_SPAN_CHECKBOX, KX_SPAN_RADIO_CHECKED, [&](const kx_style_span *sp,
                                                                          size_t first,
                                                                          size_t last) {
    const kx_span_control *ctl = kx_span_control_of(run, sp);
    // Unlike fields, a mark without control data is still drawn, sized from the font.
    double ctrl_w = ctl ? ctl->ctrl_w : 0, ctrl_h = ctl ? ctl->ctrl_h : 0;
    double accent[4];
    accent_of(s, accent);
    double fs = font_size_of(s);
    double r1[4], gl, gw;
    glyph_span(layout, first, last, ox, &gl, &gw, r1);
    double size;
    // Marks stay as wide as they are high: with both sizes given the smaller one wins, so 20 by 14
    // gives 14. With neither, a 16 px font gives 0.82 * 16 = 13.12.
    if (ctrl_w > 0)
      size = ctrl_h > 0 && ctrl_h < ctrl_w ? ctrl_h : ctrl_w;
    else if (ctrl_h > 0)
      size = ctrl_h;
    else
      size = 0.82 * fs;
    size = fmin(bounded(size), 10000);
    double top = bounded(oy + r1[1] + (r1[3] - size) / 2);
    double left = bounded(gl + (gw - size) / 2);
    int square = sp->kind == KX_SPAN_CHECKBOX || sp->kind == KX_SPAN_CHECKBOX_CHECKED;
    cairo_save(cr);
    cairo_new_path(cr);
    if (square) {
      cairo_rectangle(cr, left, top, size, size);
    } else {
      // Starts a fresh subpath, so that no line joins an earlier point to the arc.
      cairo_new_sub_path(cr);
      cairo_arc(cr, left + size / 2, top + size / 2, size / 2, 0, 2 * M_PI);
    }
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    if (sp->kind == KX_SPAN_CHECKBOX_CHECKED) {
      cairo_rectangle(cr, left, top, size, size);
      set_rgba(cr, accent);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      // Stroke and tick points are fractions of the size, so the tick keeps its shape at every
      // scale.
      cairo_set_line_width(cr, 0.18 * size);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_move_to(cr, left + 0.2 * size, top + 0.55 * size);
      cairo_line_to(cr, left + 0.42 * size, top + 0.78 * size);
      cairo_line_to(cr, left + 0.8 * size, top + 0.28 * size);
      cairo_stroke(cr);
    } else if (sp->kind == KX_SPAN_RADIO_CHECKED) {
      cairo_new_sub_path(cr);
      cairo_arc(cr, left + size / 2, top + size / 2, 0.3 * size, 0, 2 * M_PI);
      set_rgba(cr, accent);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  });
}

void paint_control_bars(cairo_t *cr, const kx_box *run, const kx_style *s, PangoLayout *layout,
                        double ox, double oy) {
  for_each_control_span(run, KX_SPAN_PROGRESS, KX_SPAN_METER, [&](const kx_style_span *sp,
                                                                  size_t first, size_t last) {
    double r1[4], gl, gw;
    glyph_span(layout, first, last, ox, &gl, &gw, r1);
    double line_h = r1[3];
    // The bar takes 55% of the line height but at least 6 px: a 20 px line gives 11.
    double t = fmax(0.55 * line_h, 6);
    double top = bounded(oy + r1[1] + (line_h - t) / 2);
    double left = bounded(gl + 2), w = bounded(fmax(gw - 4, 4));
    cairo_save(cr);
    cairo_new_path(cr);
    // Two half circles, which cairo joins with straight lines, form a track with round ends.
    cairo_arc(cr, left + t / 2, top + t / 2, t / 2, M_PI / 2, 3 * M_PI / 2);
    cairo_arc(cr, left + w - t / 2, top + t / 2, t / 2, -M_PI / 2, M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.88, 0.88, 0.9);
    cairo_fill_preserve(cr);
    // Clipping to the track lets the value be drawn as a plain rectangle and still get the round
    // ends.
    cairo_clip(cr);
    double c[4];
    accent_of(s, c);
    // A meter's own colour replaces the accent colour unless its alpha is 0.
    if (sp->kind == KX_SPAN_METER && sp->rgba[3] != 0)
      c[0] = sp->rgba[0] / 255.0, c[1] = sp->rgba[1] / 255.0, c[2] = sp->rgba[2] / 255.0,
      c[3] = sp->rgba[3] / 255.0;
    double v = sp->value > 1 ? 1 : sp->value;
    double bar_left = left, bar_w;
    if (sp->kind == KX_SPAN_PROGRESS && v < 0) {
      // A negative progress value means that no amount is known. It shows as a block in the
      // middle: a track of 100 px gets 35 px, starting 32.5 px in.
      bar_w = 0.35 * w;
      bar_left = left + (w - bar_w) / 2;
    } else {
      bar_w = w * (v > 0 ? v : 0);  // NaN counts as 0
    }
    if (bar_w > 0) {
      cairo_rectangle(cr, bar_left, top, bar_w, t);
      set_rgba(cr, c);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  });
}

// Flex layout: the body of layout_block for a flex container.
//
// Rows and columns share one algorithm. Every item gets a flex base size
// (flex-basis, else its main size, else its max-content size) and a
// hypothetical main size clamped by its min and max sizes; an auto minimum
// is the item's min-content size (never more than a given size). Items are
// broken into lines when the container wraps; in each line the free space
// is shared out by flex-grow, or taken back by flex-shrink weighted by the
// base sizes, freezing items that hit their limits. Lines get their cross
// sizes from their items (baselines included), align-content spreads them,
// items with an auto cross size stretch, and justify-content, auto margins
// and reversed directions place the items along the main axis. Every item
// is laid out through layout_item, so a nested container measured and then
// placed is not laid out twice.
#include <math.h>
#include <string.h>

#include <vector>

#include "layout/internal.h"

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

static const kx_css_value *sv(const kx_style *st, int32_t prop) { return style_value(st, prop); }

static int is_length_or_mix(const kx_css_value *v) {
  return v && (v->kind == KX_CSS_LENGTH || v->kind == KX_CSS_MIX);
}

static int is_percent(const kx_css_value *v) {
  if (!v) return 0;
  if (v->kind == KX_CSS_LENGTH) return v->length.unit == KX_UNIT_PCT;
  return v->kind == KX_CSS_MIX && v->mix.percent != 0;
}

// A unitless number.
static int number_of(const kx_css_value *v, double *out) {
  if (!v || v->kind != KX_CSS_LENGTH || v->length.unit != KX_UNIT_NUMBER) return 0;
  *out = v->length.number;
  return 1;
}

static double grow_of(const kx_box *item) {
  double g;
  if (!number_of(sv(item->style, KX_PROP_FLEX_GROW), &g)) return 0;
  g = layout_clamp_px(g, 0);
  return g > 0 ? g : 0;
}

static double shrink_of(const kx_box *item) {
  double s;
  if (!number_of(sv(item->style, KX_PROP_FLEX_SHRINK), &s)) return 1;
  s = layout_clamp_px(s, 0);
  return s > 0 ? s : 0;
}

static int keyword_is(const kx_style *st, int32_t prop, kx_keyword_id word) {
  return kx_css_keyword_of(sv(st, prop)) == word;
}

static kx_keyword_id keyword_of(const kx_style *st, int32_t prop) {
  return kx_style_keyword_id(st, prop);
}

static int is_border_box(const kx_style *st) {
  return keyword_is(st, KX_PROP_BOX_SIZING, KX_KW_BORDER_BOX);
}

static int is_row_direction(const kx_style *st) {
  kx_keyword_id d = keyword_of(st, KX_PROP_FLEX_DIRECTION);
  return d != KX_KW_COLUMN && d != KX_KW_COLUMN_REVERSE;
}

// Auto margins are 0 until the free space is known.
static void zero_auto_margins(kx_box *c) {
  static const int32_t props[4] = {KX_PROP_MARGIN_TOP, KX_PROP_MARGIN_RIGHT, KX_PROP_MARGIN_BOTTOM,
                                   KX_PROP_MARGIN_LEFT};
  for (int e = 0; e < 4; e++)
    if (keyword_is(c->style, props[e], KX_KW_AUTO)) c->margin[e] = 0;
}

// Puts the item's margin box at (x, y) with left margin ml and top margin
// mt, moving its laid-out subtree along with its border box.
static void place(kx_box *c, double x, double y, double ml, double mt) {
  shift_box_tree(c, x + ml - (c->x + c->margin[KX_EDGE_LEFT]),
                 y + mt - (c->y + c->margin[KX_EDGE_TOP]));
  c->x = x;
  c->y = y;
  c->margin[KX_EDGE_LEFT] = ml;
  c->margin[KX_EDGE_TOP] = mt;
}

// Lays a stretched item out again at the content height h where it stands,
// keeping the margins its container gave it.
static void relayout_stretched(layout_pass *pass, kx_box *c, const kx_style *ts, double width,
                               double h) {
  double x = c->x, y = c->y, m[4];
  memcpy(m, c->margin, sizeof m);
  layout_item_stretched(pass, c, ts, width, h);
  place(c, x, y, m[KX_EDGE_LEFT], m[KX_EDGE_TOP]);
  c->margin[KX_EDGE_RIGHT] = m[KX_EDGE_RIGHT];
  c->margin[KX_EDGE_BOTTOM] = m[KX_EDGE_BOTTOM];
}

// An image or a video: its size comes from its own layout, not from laying
// children out.
static int is_replaced_item(const kx_box *c) {
  return c->kind == KX_BOX_IMAGE || c->kind == KX_BOX_VIDEO;
}

static void edges_against(layout_pass *pass, kx_box *item, double base) {
  edges_from_style(pass, item->style, item->margin, item->padding, item->border, base);
}

int flex_item_width_imposed(const kx_box *box) {
  if (!box || !box->parent || box->kind != KX_BOX_BLOCK) return 0;
  const kx_style *ps = box->parent->style;
  if (!style_is_flex_container(ps) || !is_row_direction(ps)) return 0;
  return !style_is_absolute_or_fixed(box->style);
}

double flex_item_percent_base(const kx_box *box) {
  if (!box || !box->parent || !style_is_flex_container(box->parent->style)) return -1;
  if (style_is_absolute_or_fixed(box->style)) return -1;
  return box->parent->w > 0 ? box->parent->w : 0;
}

double layout_percent_base(const layout_pass *pass, const kx_box *box, double available_width) {
  double flex_base = flex_item_percent_base(box);
  if (flex_base >= 0) return flex_base;
  if (pass && box && box == pass->abs_sized) return pass->abs_percent_base;
  return available_width;
}

// ---------------------------------------------------------------------------
// Baselines
// ---------------------------------------------------------------------------

// The style a run of `box` is shaped with: the nearest style at or above.
static const kx_style *run_style(const kx_box *run, const kx_style *fallback) {
  for (const kx_box *a = run->parent; a; a = a->parent)
    if (a->style) return a->style;
  return fallback;
}

static double first_baseline(layout_pass *pass, const kx_box *box, const kx_style *ts, int depth) {
  if (!box || depth > 64) return NAN;
  if (box->kind == KX_BOX_INLINE) {
    if (!box->text || !box->text[0]) return NAN;
    PangoLayout *layout = make_pango_layout();
    inline_layout_setup(pass, layout, box, run_style(box, ts), box->w);
    double b = (double)pango_layout_get_baseline(layout) / PANGO_SCALE;
    g_object_unref(layout);
    return box->y + b;
  }
  if (box->kind != KX_BOX_BLOCK) return NAN;
  for (const kx_box *c = box->first_child; c; c = c->next_sibling) {
    if (style_is_absolute_or_fixed(c->style)) continue;
    double b = first_baseline(pass, c, box->style ? box->style : ts, depth + 1);
    if (!isnan(b)) return b;
  }
  return NAN;
}

double layout_first_baseline(layout_pass *pass, const kx_box *box, const kx_style *ts) {
  return first_baseline(pass, box, ts, 0);
}

// ---------------------------------------------------------------------------
// Gaps and alignment keywords
// ---------------------------------------------------------------------------

// The main-axis gap of a row (column-gap) or the gap between the lines of a
// column container; percentages of the content width.
static double width_gap(layout_pass *pass, const kx_style *st, double cw) {
  double base = cw > 0 ? cw : 0;
  const kx_css_value *v = sv(st, KX_PROP_COLUMN_GAP);
  if (!is_length_or_mix(v)) v = sv(st, KX_PROP_GAP);
  if (!is_length_or_mix(v)) return 0;
  double g = length_resolve(pass, v, base, 0);
  return g > 0 ? g : 0;
}

// row-gap (else gap): percentages of the definite content height, 0
// without one.
static double height_gap(layout_pass *pass, const kx_style *st, double definite_h) {
  const kx_css_value *v = sv(st, KX_PROP_ROW_GAP);
  if (!is_length_or_mix(v)) v = sv(st, KX_PROP_GAP);
  if (!is_length_or_mix(v)) return 0;
  if (is_percent(v) && definite_h < 0) return 0;
  double g = length_resolve(pass, v, definite_h > 0 ? definite_h : 0, 0);
  return g > 0 ? g : 0;
}

// Offset before the first item and spacing between items for free space F
// shared among n items; `k` is flex-start, flex-end, center or a
// space-* keyword. Negative free space overflows past the end, or on both
// sides for centring.
static void distribute(kx_keyword_id k, double F, int n, double *offset, double *spacing) {
  *offset = 0;
  *spacing = 0;
  if (k == KX_KW_FLEX_END) {
    *offset = F;
  } else if (k == KX_KW_CENTER) {
    *offset = F / 2;
  } else if (k == KX_KW_SPACE_BETWEEN) {
    if (n >= 2 && F > 0) *spacing = F / (n - 1);
  } else if (k == KX_KW_SPACE_AROUND) {
    if (F <= 0) {
      *offset = F / 2;
    } else if (n >= 1) {
      *spacing = F / n;
      *offset = *spacing / 2;
    }
  } else if (k == KX_KW_SPACE_EVENLY) {
    if (F <= 0) {
      *offset = F / 2;
    } else {
      *spacing = F / (n + 1);
      *offset = *spacing;
    }
  }
}

// justify-content as flex-start, flex-end, center or space-*: start, end,
// left and right are physical, so a reversed main axis swaps them.
static kx_keyword_id main_keyword(const kx_style *st, int reverse, int row) {
  kx_keyword_id k = keyword_of(st, KX_PROP_JUSTIFY_CONTENT);
  switch (k) {
    case KX_KW_FLEX_END:
    case KX_KW_CENTER:
    case KX_KW_SPACE_BETWEEN:
    case KX_KW_SPACE_AROUND:
    case KX_KW_SPACE_EVENLY:
      return k;
    case KX_KW_END:
      return reverse ? KX_KW_FLEX_START : KX_KW_FLEX_END;
    case KX_KW_START:
      return reverse ? KX_KW_FLEX_END : KX_KW_FLEX_START;
    case KX_KW_RIGHT:
      if (!row) return KX_KW_FLEX_START;
      return reverse ? KX_KW_FLEX_START : KX_KW_FLEX_END;
    case KX_KW_LEFT:
      if (!row) return KX_KW_FLEX_START;
      return reverse ? KX_KW_FLEX_END : KX_KW_FLEX_START;
    default:
      return KX_KW_FLEX_START;
  }
}

// The item's cross alignment: align-self unless unset or "auto", else the
// container's align-items; "normal" and unset mean stretch, start and
// self-start mean flex-start (likewise the ends), a reversed cross axis
// (wrap-reverse) swaps flex-start and flex-end.
static kx_keyword_id cross_keyword(const kx_style *container, const kx_box *item, int wrap_rev) {
  kx_keyword_id k = keyword_of(item->style, KX_PROP_ALIGN_SELF);
  if (!k || k == KX_KW_AUTO) k = keyword_of(container, KX_PROP_ALIGN_ITEMS);
  switch (k) {
    case KX_KW_CENTER:
    case KX_KW_BASELINE:
      return k;
    case KX_KW_FLEX_START:
      return wrap_rev ? KX_KW_FLEX_END : KX_KW_FLEX_START;
    case KX_KW_FLEX_END:
      return wrap_rev ? KX_KW_FLEX_START : KX_KW_FLEX_END;
    case KX_KW_START:
    case KX_KW_SELF_START:
      return KX_KW_START;
    case KX_KW_END:
    case KX_KW_SELF_END:
      return KX_KW_END;
    default:
      return KX_KW_STRETCH;
  }
}

// ---------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------

struct flex_item {
  kx_box *box;
  double base;         // flex base size (content box)
  int base_capped;     // base is only known to exceed max_main (see resolve_flexible)
  const kx_style *text_style;  // for measuring the exact base
  double hypo;         // hypothetical main size
  double min_main;     // used minimum main size
  double max_main;     // used maximum (INFINITY: none)
  double frame_main;   // paddings and borders along the main axis
  double margin_main;  // margins along the main axis (auto ones as 0)
  int auto_ms, auto_me, auto_cs, auto_ce;  // auto margins: main start/end, cross start/end
  double grow, shrink;
  double target;  // resolved main size
  int frozen;
  double outer_cross;  // margin-box cross size after the main-size layout
  double ascent;       // margin-box top to the first baseline (rows)
  kx_keyword_id align;
  int stretched;
};

struct flex_line {
  int first, count;
  double cross;  // cross size of the line
  double pos;    // cross offset from the content edge
  double max_ascent, max_descent;
};

static double outer_hypo(const flex_item &f) { return f.hypo + f.frame_main + f.margin_main; }

// Resolves the main sizes of one line into `target` given the inner main
// size of the container, the gaps already taken off.
static void resolve_flexible(layout_pass *pass, std::vector<flex_item> &it, int first, int count,
                             double avail) {
  double sum_hypo = 0;
  for (int i = first; i < first + count; i++) sum_hypo += outer_hypo(it[i]);
  int grow = sum_hypo < avail;
  for (int i = first; i < first + count; i++) {
    flex_item &f = it[i];
    // A base known only to exceed the maximum is enough when the line grows
    // and the item is frozen at that maximum; anything else reads it.
    if (f.base_capped && !(grow && f.hypo == f.max_main && f.min_main <= f.max_main)) {
      f.base = measure_natural_width(pass, f.box, f.text_style);
      f.base_capped = 0;
    }
    f.frozen = 0;
    f.target = f.base;
    double factor = grow ? f.grow : f.shrink;
    if (factor == 0 || (grow && f.base > f.hypo) || (!grow && f.base < f.hypo)) {
      f.target = f.hypo;
      f.frozen = 1;
    }
  }
  double initial = avail;
  for (int i = first; i < first + count; i++) {
    const flex_item &f = it[i];
    initial -= (f.frozen ? f.target : f.base) + f.frame_main + f.margin_main;
  }
  for (int round = 0; round <= count; round++) {
    double remaining = avail, factors = 0, scaled = 0;
    int open = 0;
    for (int i = first; i < first + count; i++) {
      const flex_item &f = it[i];
      remaining -= (f.frozen ? f.target : f.base) + f.frame_main + f.margin_main;
      if (f.frozen) continue;
      open++;
      factors += grow ? f.grow : f.shrink;
      scaled += f.shrink * f.base;
    }
    if (!open) break;
    if (factors < 1 && fabs(initial * factors) < fabs(remaining)) remaining = initial * factors;
    for (int i = first; i < first + count; i++) {
      flex_item &f = it[i];
      if (f.frozen) continue;
      if (grow)
        f.target = factors > 0 ? f.base + remaining * f.grow / factors : f.base;
      else
        f.target = scaled > 0 ? f.base + remaining * f.shrink * f.base / scaled : f.base;
    }
    double violation = 0;
    std::vector<int> clamp_dir((size_t)count, 0);
    for (int i = first; i < first + count; i++) {
      flex_item &f = it[i];
      if (f.frozen) continue;
      double t = f.target;
      if (t > f.max_main) t = f.max_main;
      if (t < f.min_main) t = f.min_main;
      if (t < 0) t = 0;
      clamp_dir[(size_t)(i - first)] = t > f.target ? 1 : t < f.target ? -1 : 0;
      violation += t - f.target;
      f.target = t;
    }
    for (int i = first; i < first + count; i++) {
      flex_item &f = it[i];
      if (f.frozen) continue;
      int d = clamp_dir[(size_t)(i - first)];
      if (fabs(violation) < 1e-9 || (violation > 0 && d > 0) || (violation < 0 && d < 0))
        f.frozen = 1;
    }
  }
}

// ---------------------------------------------------------------------------
// Item and container sizes
// ---------------------------------------------------------------------------

// The used value of a size property against `base` in content-box px, or
// -1 when it is not a length or mix (or a percentage without a base).
static double content_size(layout_pass *pass, const kx_box *item, int32_t prop, double base,
                           double frame) {
  const kx_css_value *v = sv(item->style, prop);
  if (!is_length_or_mix(v)) return -1;
  if (is_percent(v) && base < 0) return -1;
  double s = length_resolve(pass, v, base > 0 ? base : 0, -1);
  if (s < 0) return -1;
  if (is_border_box(item->style)) s = s - frame > 0 ? s - frame : 0;
  return s;
}

// The min-content width of the item's content (its own width aside): the
// widest of its children's narrowest outer widths.
static double content_min_width(layout_pass *pass, kx_box *item, const kx_style *ts) {
  if (item->kind != KX_BOX_BLOCK) return item->w;
  if (style_is_flex_container(item->style) || style_is_grid_container(item->style) ||
      !item->first_child)
    return item->first_child ? measure_min_width(pass, item, ts) : 0;
  const kx_style *child_ts = item->style ? item->style : ts;
  double best = 0;
  for (kx_box *c = item->first_child; c; c = c->next_sibling) {
    if (style_is_absolute_or_fixed(c->style)) continue;
    double m[4], p[4], b[4];
    edges_from_style(pass, c->style, m, p, b, 0);
    double v = measure_min_width(pass, c, child_ts) + hsum(m) + hsum(p) + hsum(b);
    if (v > best) best = v;
  }
  return best;
}

// Scroll containers have no content-based minimum.
static int clips_content(const kx_style *st) {
  kx_keyword_id o = keyword_of(st, KX_PROP_OVERFLOW);
  kx_keyword_id x = keyword_of(st, KX_PROP_OVERFLOW_X);
  kx_keyword_id y = keyword_of(st, KX_PROP_OVERFLOW_Y);
  return (o && o != KX_KW_VISIBLE && o != KX_KW_CLIP) || (x && x != KX_KW_VISIBLE && x != KX_KW_CLIP) ||
         (y && y != KX_KW_VISIBLE && y != KX_KW_CLIP);
}

// The definite inner height of the container (content box), or -1.
static double definite_inner_height(layout_pass *pass, kx_box *box, int32_t prop) {
  const kx_style *st = box->style;
  const kx_css_value *v = sv(st, prop);
  if (prop == KX_PROP_HEIGHT && !is_length_or_mix(v)) return layout_imposed_height(pass, box);
  if (!is_length_or_mix(v)) return -1;
  double h = resolve_used_height(pass, box, v, box->w, -1);
  if (h < 0) return -1;
  if (is_border_box(st)) h = h - vframe(box) > 0 ? h - vframe(box) : 0;
  return h;
}

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

// What the steps of one container's layout share.
struct flex_container {
  layout_pass *pass;
  const kx_style *st;  // the container's style
  const kx_style *ts;  // the style the items' text is set in
  double cx, cy, cw;   // origin and width of the content box
  int reverse, wrap, wrap_rev;
};

// The size k, or the definite size when there is one (else -1), kept
// within the minimum and maximum (each -1 for none).
static double clamp_to_definite(double k, double definite, double min, double max) {
  if (definite >= 0) k = definite;
  if (max >= 0 && k > max) k = max;
  if (min >= 0 && k < min) k = min;
  return k;
}

// Breaks the items into lines whose outer hypothetical sizes and gaps fill
// at most `limit` when `wrap` is set; otherwise all make one line.
static std::vector<flex_line> break_lines(const std::vector<flex_item> &it, double gap, int wrap,
                                          double limit) {
  int n = (int)it.size();
  std::vector<flex_line> lines;
  for (int i = 0; i < n;) {
    flex_line line = {i, 0, 0, 0, 0, 0};
    double sum = 0;
    while (i < n) {
      double o = outer_hypo(it[i]) + (line.count > 0 ? gap : 0);
      if (wrap && line.count > 0 && sum + o > limit + 0.001) break;
      sum += o;
      line.count++;
      i++;
    }
    lines.push_back(line);
  }
  return lines;
}

// align-content: the free cross space F stretches the lines or sets the
// lead before the first and the spacing between them. `flip` (wrap-reverse
// of a row) swaps the physical start and end.
static void align_lines(const kx_style *st, std::vector<flex_line> &lines, double F, int flip,
                        double *lead, double *between) {
  int count = (int)lines.size();
  kx_keyword_id ac = keyword_of(st, KX_PROP_ALIGN_CONTENT);
  if (!ac || ac == KX_KW_STRETCH || ac == KX_KW_NORMAL) {
    if (F > 0)
      for (flex_line &line : lines) line.cross += F / count;
  } else {
    kx_keyword_id k = ac;
    if (k == KX_KW_END) k = flip ? KX_KW_FLEX_START : KX_KW_FLEX_END;
    if (k == KX_KW_START) k = flip ? KX_KW_FLEX_END : KX_KW_FLEX_START;
    distribute(k, F, count, lead, between);
  }
}

// Sets the cross offset of each line, from the lead on.
static void stack_lines(std::vector<flex_line> &lines, double lead, double gap, double between) {
  double pos = lead;
  for (flex_line &line : lines) {
    line.pos = pos;
    pos += line.cross + gap + between;
  }
}

// The free main space of a line in a container of inner main size `size`
// goes to the line's auto main margins (*share each) or, when it has none,
// to justify-content (*offset before the first item, *spacing between).
static void justify_line(const flex_container &flex, const std::vector<flex_item> &it,
                         const flex_line &line, double size, double gap, int row, double *offset,
                         double *spacing, double *share) {
  double sum = line.count >= 2 ? gap * (line.count - 1) : 0;
  int autos = 0;
  for (int i = line.first; i < line.first + line.count; i++) {
    sum += it[i].target + it[i].frame_main + it[i].margin_main;
    autos += it[i].auto_ms + it[i].auto_me;
  }
  double F = size - sum;
  *offset = 0;
  *spacing = 0;
  *share = 0;
  if (autos > 0 && F > 0)
    *share = F / autos;
  else if (autos == 0)
    distribute(main_keyword(flex.st, flex.reverse, row), F, line.count, offset, spacing);
}

// ---------------------------------------------------------------------------
// Row containers
// ---------------------------------------------------------------------------

// The item's edges, flex factors, base size and min and max widths; an
// item other than a block is laid out here for its width.
static flex_item row_item(const flex_container &flex, kx_box *c) {
  layout_pass *pass = flex.pass;
  const kx_style *ts = flex.ts;
  double cw = flex.cw;
  flex_item f;
  memset(&f, 0, sizeof f);
  f.box = c;
  edges_against(pass, c, cw);
  f.frame_main = hframe(c);
  f.auto_ms = keyword_is(c->style, KX_PROP_MARGIN_LEFT, KX_KW_AUTO);
  f.auto_me = keyword_is(c->style, KX_PROP_MARGIN_RIGHT, KX_KW_AUTO);
  f.auto_cs = keyword_is(c->style, KX_PROP_MARGIN_TOP, KX_KW_AUTO);
  f.auto_ce = keyword_is(c->style, KX_PROP_MARGIN_BOTTOM, KX_KW_AUTO);
  if (f.auto_ms) c->margin[KX_EDGE_LEFT] = 0;
  if (f.auto_me) c->margin[KX_EDGE_RIGHT] = 0;
  f.margin_main = hsum(c->margin);
  f.grow = grow_of(c);
  f.shrink = shrink_of(c);
  double width = content_size(pass, c, KX_PROP_WIDTH, cw, f.frame_main);
  double basis = content_size(pass, c, KX_PROP_FLEX_BASIS, cw, f.frame_main);
  if (c->kind != KX_BOX_BLOCK) {
    // Replaced and other boxes take the width their own layout gives.
    c->x = flex.cx;
    c->y = flex.cy;
    layout_item(pass, c, ts, cw);
    if (width < 0) width = c->w;
  }
  f.text_style = ts;
  f.max_main = INFINITY;
  double mx = content_size(pass, c, KX_PROP_MAX_WIDTH, cw, f.frame_main);
  if (mx >= 0) f.max_main = mx;
  if (basis >= 0)
    f.base = basis;
  else if (width >= 0)
    f.base = width;
  else
    // OPTIMIZATION: a content-sized item with a maximum only needs its
    // exact max-content width when that is below the maximum or when the
    // line shrinks; an article of long paragraphs is measured up to its
    // first line wider than the maximum.
    f.base = measure_natural_width_upto(pass, c, ts, f.max_main, &f.base_capped);
  double mn = content_size(pass, c, KX_PROP_MIN_WIDTH, cw, f.frame_main);
  if (mn >= 0 && is_length_or_mix(sv(c->style, KX_PROP_MIN_WIDTH))) {
    f.min_main = mn;
  } else if (!clips_content(c->style)) {
    double m = content_min_width(pass, c, ts);
    if (width >= 0 && width < m) m = width;
    if (m > f.max_main) m = f.max_main;
    f.min_main = m;
  }
  double h = f.base;
  if (h > f.max_main) h = f.max_main;
  if (h < f.min_main) h = f.min_main;
  f.hypo = h;
  return f;
}

// Resolves the main sizes of a line, lays its items out at them and takes
// the line's cross size from their heights and baselines.
static void size_row_line(const flex_container &flex, std::vector<flex_item> &it, flex_line &line,
                          double gap) {
  layout_pass *pass = flex.pass;
  const kx_style *ts = flex.ts;
  double avail = flex.cw - (line.count >= 2 ? gap * (line.count - 1) : 0);
  resolve_flexible(pass, it, line.first, line.count, avail);
  for (int i = line.first; i < line.first + line.count; i++) {
    flex_item &f = it[i];
    kx_box *c = f.box;
    c->x = flex.cx;
    c->y = flex.cy;
    if (c->kind == KX_BOX_BLOCK)
      layout_item(pass, c, ts, f.target + f.frame_main + f.margin_main);
    else if ((c->kind == KX_BOX_IMAGE || c->kind == KX_BOX_VIDEO) && fabs(f.target - c->w) > 1e-6)
      // A replaced item grown or shrunk by the line takes that width.
      layout_image_at_width(pass, c, flex.cw, f.target);
    zero_auto_margins(c);
    if (c->kind != KX_BOX_BLOCK) f.target = c->w;
    f.outer_cross = c->h + vframe(c) + vsum(c->margin);
    f.align = cross_keyword(flex.st, c, flex.wrap_rev);
    // A replaced item of an auto height stretches too: the line's cross
    // size wins over the height its ratio gives at the grown width.
    f.stretched = f.align == KX_KW_STRETCH && !f.auto_cs && !f.auto_ce &&
                  !is_length_or_mix(sv(c->style, KX_PROP_HEIGHT)) &&
                  (c->kind == KX_BOX_BLOCK || is_replaced_item(c));
    if (f.align == KX_KW_BASELINE && !f.auto_cs && !f.auto_ce) {
      double b = layout_first_baseline(pass, c, ts);
      f.ascent = isnan(b) ? c->margin[KX_EDGE_TOP] + c->h + vframe(c) : b - c->y;
      if (f.ascent > line.max_ascent) line.max_ascent = f.ascent;
      if (f.outer_cross - f.ascent > line.max_descent) line.max_descent = f.outer_cross - f.ascent;
    }
    if (f.outer_cross > line.cross) line.cross = f.outer_cross;
  }
  if (line.max_ascent + line.max_descent > line.cross)
    line.cross = line.max_ascent + line.max_descent;
}

// Places the items of a line along the row and across the line: auto
// margins, alignment, and stretching, which lays an item out again.
static void place_row_line(const flex_container &flex, std::vector<flex_item> &it,
                           const flex_line &line, double inner, double gap) {
  layout_pass *pass = flex.pass;
  double cx = flex.cx, cw = flex.cw;
  int reverse = flex.reverse, wrap_rev = flex.wrap_rev;
  double line_top = wrap_rev ? flex.cy + inner - line.pos - line.cross : flex.cy + line.pos;
  double offset, spacing, share;
  justify_line(flex, it, line, cw, gap, 1, &offset, &spacing, &share);
  double cursor = reverse ? cx + cw - offset : cx + offset;
  for (int i = line.first; i < line.first + line.count; i++) {
    flex_item &f = it[i];
    kx_box *c = f.box;
    if (f.auto_me) c->margin[KX_EDGE_RIGHT] = share;
    double outer = f.target + f.frame_main + (f.auto_ms ? share : c->margin[KX_EDGE_LEFT]) +
                   c->margin[KX_EDGE_RIGHT];
    double x = reverse ? cursor - outer : cursor;
    cursor = reverse ? cursor - outer - gap - spacing : cursor + outer + gap + spacing;

    double free_cross = line.cross - f.outer_cross;
    double y = line_top, mt = c->margin[KX_EDGE_TOP], stretch_to = -1;
    if (f.auto_cs || f.auto_ce) {
      double fc = free_cross > 0 ? free_cross : 0;
      if (f.auto_cs && f.auto_ce) {
        mt = fc / 2;
        c->margin[KX_EDGE_BOTTOM] = fc / 2;
      } else if (f.auto_cs) {
        mt = fc;
      } else {
        c->margin[KX_EDGE_BOTTOM] = fc;
      }
    } else if (f.stretched) {
      double want = line.cross - vsum(c->margin) - vframe(c);
      double mxh = definite_inner_height(pass, c, KX_PROP_MAX_HEIGHT);
      if (mxh >= 0 && want > mxh) want = mxh;
      stretch_to = want;
    } else if (f.align == KX_KW_CENTER) {
      y = line_top + free_cross / 2;
    } else if (f.align == KX_KW_FLEX_END || f.align == KX_KW_END ||
               (f.align == KX_KW_STRETCH && wrap_rev)) {
      // An item that cannot stretch sits at the cross start, the line's
      // bottom when the lines are reversed.
      y = line_top + free_cross;
    } else if (f.align == KX_KW_BASELINE) {
      y = line_top + line.max_ascent - f.ascent;
    }
    place(c, x, y, f.auto_ms ? share : c->margin[KX_EDGE_LEFT], mt);
    if (stretch_to >= 0 && is_replaced_item(c)) {
      // Its content is drawn into whatever box it gets: only the height
      // changes, held within its min- and max-height.
      double mnh = definite_inner_height(pass, c, KX_PROP_MIN_HEIGHT);
      if (mnh >= 0 && stretch_to < mnh) stretch_to = mnh;
      c->h = stretch_to > 0 ? stretch_to : 0;
    } else if (stretch_to > c->h + 0.01) {
      relayout_stretched(pass, c, flex.ts, f.target + f.frame_main + f.margin_main, stretch_to);
    }
  }
}

static double layout_flex_row(layout_pass *pass, kx_box *box, const kx_style *ts, double cx,
                              double cy, int reverse, int wrap, int wrap_rev) {
  const kx_style *st = box->style;
  flex_container flex = {pass, st, ts, cx, cy, box->w, reverse, wrap, wrap_rev};
  double Q = definite_inner_height(pass, box, KX_PROP_HEIGHT);
  double minQ = definite_inner_height(pass, box, KX_PROP_MIN_HEIGHT);
  double maxQ = definite_inner_height(pass, box, KX_PROP_MAX_HEIGHT);
  double gap = width_gap(pass, st, flex.cw), lgap = height_gap(pass, st, Q);

  std::vector<flex_item> it;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) it.push_back(row_item(flex, c));
  std::vector<flex_line> lines = break_lines(it, gap, wrap, flex.cw);

  // Main sizes, then the cross sizes the items take at them.
  for (flex_line &line : lines) size_row_line(flex, it, line, gap);

  // Cross sizes of the lines and of the container.
  int count = (int)lines.size();
  if (!wrap && count == 1) lines[0].cross = clamp_to_definite(lines[0].cross, Q, minQ, maxQ);
  double used = 0;
  for (int l = 0; l < count; l++) used += lines[l].cross + (l > 0 ? lgap : 0);
  double inner = clamp_to_definite(used, Q, minQ, maxQ);
  double lead = 0, between = 0;
  if (wrap && count > 0) align_lines(st, lines, inner - used, wrap_rev, &lead, &between);
  stack_lines(lines, lead, lgap, between);

  for (const flex_line &line : lines) place_row_line(flex, it, line, inner, gap);
  return inner;
}

// ---------------------------------------------------------------------------
// Column containers
// ---------------------------------------------------------------------------

// Lays the item out across its cross size (width): a stretched item fills
// `line` less its margins, any other takes its fit-content width.
static void lay_out_across(layout_pass *pass, flex_item &f, const kx_style *ts, double line,
                           double cx, double y) {
  kx_box *c = f.box;
  double hm = hsum(c->margin);
  double avail = line - hm > 0 ? line - hm : 0;
  double w = avail;
  if (!f.stretched && c->kind == KX_BOX_BLOCK &&
      !is_length_or_mix(sv(c->style, KX_PROP_WIDTH))) {
    double nat = measure_natural_width(pass, c, ts) + hframe(c);
    double mn = measure_min_width(pass, c, ts) + hframe(c);
    w = nat < avail ? nat : avail;
    if (w < mn) w = mn;
  }
  c->x = cx;
  c->y = y;
  layout_item(pass, c, ts, w + hm);
  zero_auto_margins(c);
}

// The item's edges and flex factors, laid out across the container for its
// height, which gives its base size and its automatic minimum.
static flex_item column_item(const flex_container &flex, kx_box *c, double D) {
  layout_pass *pass = flex.pass;
  double cw = flex.cw;
  flex_item f;
  memset(&f, 0, sizeof f);
  f.box = c;
  edges_against(pass, c, cw);
  f.auto_cs = keyword_is(c->style, KX_PROP_MARGIN_LEFT, KX_KW_AUTO);
  f.auto_ce = keyword_is(c->style, KX_PROP_MARGIN_RIGHT, KX_KW_AUTO);
  f.auto_ms = keyword_is(c->style, KX_PROP_MARGIN_TOP, KX_KW_AUTO);
  f.auto_me = keyword_is(c->style, KX_PROP_MARGIN_BOTTOM, KX_KW_AUTO);
  f.align = cross_keyword(flex.st, c, flex.wrap_rev);
  if (f.align == KX_KW_BASELINE) f.align = KX_KW_START;
  f.stretched = f.align == KX_KW_STRETCH && !f.auto_cs && !f.auto_ce &&
                !is_length_or_mix(sv(c->style, KX_PROP_WIDTH));
  lay_out_across(pass, f, flex.ts, cw, flex.cx, flex.cy);
  f.frame_main = vframe(c);
  f.margin_main = vsum(c->margin);
  f.grow = grow_of(c);
  f.shrink = shrink_of(c);
  double basis = content_size(pass, c, KX_PROP_FLEX_BASIS,
                              is_percent(sv(c->style, KX_PROP_FLEX_BASIS)) ? D : cw, f.frame_main);
  const kx_css_value *hv = sv(c->style, KX_PROP_HEIGHT);
  int given_h = is_length_or_mix(hv) && resolve_used_height(pass, c, hv, cw, -1) >= 0;
  f.base = basis >= 0 ? basis : c->h;
  f.max_main = INFINITY;
  double mx = resolve_used_height(pass, c, sv(c->style, KX_PROP_MAX_HEIGHT), cw, -1);
  if (mx >= 0 && is_length_or_mix(sv(c->style, KX_PROP_MAX_HEIGHT)))
    f.max_main = is_border_box(c->style) ? (mx - f.frame_main > 0 ? mx - f.frame_main : 0) : mx;
  double mn = resolve_used_height(pass, c, sv(c->style, KX_PROP_MIN_HEIGHT), cw, -1);
  if (mn >= 0 && is_length_or_mix(sv(c->style, KX_PROP_MIN_HEIGHT))) {
    f.min_main = is_border_box(c->style) ? (mn - f.frame_main > 0 ? mn - f.frame_main : 0) : mn;
  } else if (!clips_content(c->style) && !given_h) {
    // The laid-out height of an auto-height item is its content height.
    f.min_main = c->h < f.max_main ? c->h : f.max_main;
  }
  double h = f.base;
  if (h > f.max_main) h = f.max_main;
  if (h < f.min_main) h = f.min_main;
  f.hypo = h;
  return f;
}

// The height of a container without a definite one: its longest line,
// within its minimum and maximum heights.
static double longest_line(const std::vector<flex_item> &it, const std::vector<flex_line> &lines,
                           double gap, double minD, double maxD) {
  double longest = 0;
  for (const flex_line &line : lines) {
    double s = line.count >= 2 ? gap * (line.count - 1) : 0;
    for (int i = line.first; i < line.first + line.count; i++) s += outer_hypo(it[i]);
    if (s > longest) longest = s;
  }
  double main_size = longest;
  if (maxD >= 0 && main_size > maxD) main_size = maxD;
  if (minD >= 0 && main_size < minD) main_size = minD;
  return main_size;
}

// Places the items of a line down the column and across the line: auto
// margins and alignment; a stretched item of a line narrower or wider than
// the container is laid out again across the line.
static void place_column_line(const flex_container &flex, std::vector<flex_item> &it,
                              const flex_line &line, double main_size, double gap, int count) {
  double cx = flex.cx, cw = flex.cw, cy = flex.cy;
  int reverse = flex.reverse, wrap_rev = flex.wrap_rev;
  double line_left = wrap_rev ? cx + cw - line.pos - line.cross : cx + line.pos;
  double offset, spacing, share;
  justify_line(flex, it, line, main_size, gap, 0, &offset, &spacing, &share);
  double cursor = reverse ? cy + main_size - offset : cy + offset;
  for (int i = line.first; i < line.first + line.count; i++) {
    flex_item &f = it[i];
    kx_box *c = f.box;
    if (f.stretched && (flex.wrap || count != 1))
      lay_out_across(flex.pass, f, flex.ts, line.cross, cx, cy);
    c->h = f.target;
    double top_m = f.auto_ms ? share : c->margin[KX_EDGE_TOP];
    double bottom_m = f.auto_me ? share : c->margin[KX_EDGE_BOTTOM];
    double outer = f.target + f.frame_main + top_m + bottom_m;
    double y = reverse ? cursor - outer : cursor;
    cursor = reverse ? cursor - outer - gap - spacing : cursor + outer + gap + spacing;
    double ow = c->w + hframe(c) + hsum(c->margin);
    double free_cross = line.cross - ow;
    double x = line_left;
    if (f.auto_cs || f.auto_ce) {
      double fc = free_cross > 0 ? free_cross : 0;
      if (f.auto_cs && f.auto_ce) {
        c->margin[KX_EDGE_RIGHT] = fc / 2;
        shift_box_tree(c, fc / 2, 0);
        c->x -= fc / 2;
        c->margin[KX_EDGE_LEFT] = fc / 2;
      } else if (f.auto_cs) {
        shift_box_tree(c, fc, 0);
        c->x -= fc;
        c->margin[KX_EDGE_LEFT] = fc;
      } else {
        c->margin[KX_EDGE_RIGHT] = fc;
      }
    } else if (f.align == KX_KW_CENTER) {
      x = line_left + free_cross / 2;
    } else if (f.align == KX_KW_FLEX_END || f.align == KX_KW_END ||
               (f.align == KX_KW_STRETCH && !f.stretched && wrap_rev)) {
      x = line_left + free_cross;
    }
    c->margin[KX_EDGE_BOTTOM] = bottom_m;
    place(c, x, y, c->margin[KX_EDGE_LEFT], top_m);
  }
}

static double layout_flex_column(layout_pass *pass, kx_box *box, const kx_style *ts, double cx,
                                 double cy, int reverse, int wrap, int wrap_rev) {
  const kx_style *st = box->style;
  flex_container flex = {pass, st, ts, cx, cy, box->w, reverse, wrap, wrap_rev};
  double cw = box->w;
  double D = definite_inner_height(pass, box, KX_PROP_HEIGHT);
  double minD = definite_inner_height(pass, box, KX_PROP_MIN_HEIGHT);
  double maxD = definite_inner_height(pass, box, KX_PROP_MAX_HEIGHT);
  double gap = height_gap(pass, st, D), cgap = width_gap(pass, st, cw);

  std::vector<flex_item> it;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) it.push_back(column_item(flex, c, D));

  // The main size the lines break and flex in.
  double limit = D >= 0 ? D : maxD;
  std::vector<flex_line> lines = break_lines(it, gap, wrap && limit >= 0, limit);
  double main_size = D;
  if (main_size < 0) main_size = longest_line(it, lines, gap, minD, maxD);
  for (flex_line &line : lines) {
    double avail = main_size - (line.count >= 2 ? gap * (line.count - 1) : 0);
    resolve_flexible(pass, it, line.first, line.count, avail);
    for (int i = line.first; i < line.first + line.count; i++) {
      double o = it[i].box->w + hframe(it[i].box) + hsum(it[i].box->margin);
      if (o > line.cross) line.cross = o;
    }
  }

  // Lines across the container width.
  int count = (int)lines.size();
  double lead = 0, between = 0;
  if (!wrap && count == 1) {
    lines[0].cross = cw;
  } else if (count > 0) {
    double used = 0;
    for (int l = 0; l < count; l++) used += lines[l].cross + (l > 0 ? cgap : 0);
    align_lines(st, lines, cw - used, 0, &lead, &between);
  }
  stack_lines(lines, lead, cgap, between);

  for (const flex_line &line : lines) place_column_line(flex, it, line, main_size, gap, count);
  return main_size;
}

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

double layout_flex(layout_pass *pass, kx_box *box, const kx_style *ts, double cx, double cy) {
  const kx_style *st = box->style;
  kx_keyword_id dir = keyword_of(st, KX_PROP_FLEX_DIRECTION);
  kx_keyword_id wrap = keyword_of(st, KX_PROP_FLEX_WRAP);
  int wraps = wrap == KX_KW_WRAP || wrap == KX_KW_WRAP_REVERSE;
  int wrap_rev = wrap == KX_KW_WRAP_REVERSE;
  if (dir == KX_KW_COLUMN || dir == KX_KW_COLUMN_REVERSE)
    return layout_flex_column(pass, box, ts, cx, cy, dir == KX_KW_COLUMN_REVERSE, wraps, wrap_rev);
  return layout_flex_row(pass, box, ts, cx, cy, dir == KX_KW_ROW_REVERSE, wraps, wrap_rev);
}

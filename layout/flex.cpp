// Flex layout: the body of layout_block for a flex container. Three
// algorithms, chosen by direction and wrapping: a column stacks its items
// in one line; a wrapping row breaks its items into lines without growing
// or shrinking them; a single-line row grows, shrinks and clamps its items
// and resolves auto margins. Every item is laid out through layout_item, so
// a nested container measured and then placed is not laid out twice.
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

static int is_length(const kx_css_value *v) { return v && v->kind == KX_CSS_LENGTH; }

// A unitless number.
static int number_of(const kx_css_value *v, double *out) {
  if (!v || v->kind != KX_CSS_LENGTH || v->length.unit != KX_UNIT_NUMBER) return 0;
  *out = v->length.number;
  return 1;
}

static double grow_of(const kx_box *item) {
  double g;
  return number_of(sv(item->style, KX_PROP_FLEX_GROW), &g) ? layout_clamp_px(g, 0) : 0;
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

static int word_is(kx_keyword_id k, kx_keyword_id word) { return k == word; }

static double hsum(const double e[4]) { return e[1] + e[3]; }
static double vsum(const double e[4]) { return e[0] + e[2]; }

static double outer_width(const kx_box *b) {
  return b->w + hsum(b->padding) + hsum(b->border) + hsum(b->margin);
}
static double outer_height(const kx_box *b) {
  return b->h + vsum(b->padding) + vsum(b->border) + vsum(b->margin);
}
static double border_box_height(const kx_box *b) {
  return b->h + vsum(b->padding) + vsum(b->border);
}
static double hframe(const kx_box *b) { return hsum(b->padding) + hsum(b->border); }
static double vframe(const kx_box *b) { return vsum(b->padding) + vsum(b->border); }

// The item's alignment keyword: align-self unless unset or "auto", else
// the container's align-items ("stretch" when unset).
static kx_keyword_id alignment_of(const kx_style *container, const kx_box *item) {
  kx_keyword_id self = keyword_of(item->style, KX_PROP_ALIGN_SELF);
  if (self && self != KX_KW_AUTO) return self;
  kx_keyword_id items = keyword_of(container, KX_PROP_ALIGN_ITEMS);
  return items ? items : KX_KW_STRETCH;
}

static int is_edge_alignment(kx_keyword_id k) {
  return word_is(k, KX_KW_CENTER) || word_is(k, KX_KW_FLEX_START) || word_is(k, KX_KW_START) ||
         word_is(k, KX_KW_FLEX_END) || word_is(k, KX_KW_END);
}

static int is_end_alignment(kx_keyword_id k) {
  return word_is(k, KX_KW_FLEX_END) || word_is(k, KX_KW_END);
}

// Places the item's margin box at (x, y), moving what is already laid out.
static void move_to(kx_box *item, double x, double y) {
  shift_box_tree(item, x - item->x, y - item->y);
}

// The main-axis gap of the row layouts: column-gap, else gap, when a
// length; percentages of the content width.
static double row_main_gap(const kx_style *st, double cw) {
  double base = cw > 0 ? cw : 0;
  const kx_css_value *v = sv(st, KX_PROP_COLUMN_GAP);
  if (!is_length_or_mix(v)) v = sv(st, KX_PROP_GAP);
  if (!is_length_or_mix(v)) return 0;
  return length_resolve(v, base, 0);
}

// The gap between lines (and between the items of a column): row-gap when
// a length of at least 0, else the number of gap; percentages read as px.
static double line_gap(const kx_style *st) {
  const kx_css_value *r = sv(st, KX_PROP_ROW_GAP);
  if (is_length(r) && r->length.number >= 0) return layout_clamp_px(r->length.number, 0);
  const kx_css_value *g = sv(st, KX_PROP_GAP);
  if (is_length(g)) return layout_clamp_px(g->length.number, 0);
  return 0;
}

// Offset before the first item and spacing after each for free space F
// shared among n items by justify-content.
static void justify(kx_keyword_id k, double free_space, int n, double *offset, double *spacing) {
  *offset = 0;
  *spacing = 0;
  if (word_is(k, KX_KW_FLEX_END) || word_is(k, KX_KW_END)) {
    *offset = free_space;
  } else if (word_is(k, KX_KW_CENTER)) {
    *offset = free_space / 2;
  } else if (word_is(k, KX_KW_SPACE_BETWEEN)) {
    if (n >= 2) *spacing = free_space / (n - 1);
  } else if (word_is(k, KX_KW_SPACE_AROUND)) {
    if (n >= 1) {
      *spacing = free_space / n;
      *offset = *spacing / 2;
    }
  } else if (word_is(k, KX_KW_SPACE_EVENLY)) {
    *spacing = free_space / (n + 1);
    *offset = *spacing;
  }
}

static std::vector<kx_box *> items_of(kx_box *box) {
  std::vector<kx_box *> items;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) items.push_back(c);
  return items;
}

static void edges_against(kx_box *item, double base) {
  edges_from_style(item->style, item->margin, item->padding, item->border, base);
}

// The base size of a row item: flex-basis when a length, else width when a
// length or mix, else the estimated natural content width.
static double row_base(kx_box *item, double cw) {
  const kx_css_value *basis = sv(item->style, KX_PROP_FLEX_BASIS);
  if (is_length(basis)) return length_resolve(basis, cw, 0);
  const kx_css_value *width = sv(item->style, KX_PROP_WIDTH);
  if (is_length_or_mix(width)) return length_resolve(width, cw, 0);
  double e = estimate_natural_width(item, cw) - hframe(item);
  return e > 0 ? e : 0;
}

static int is_border_box(const kx_style *st) {
  return keyword_is(st, KX_PROP_BOX_SIZING, KX_KW_BORDER_BOX);
}

// ---------------------------------------------------------------------------
// Column layout
// ---------------------------------------------------------------------------

static int stretched_in_column(const kx_style *container, const kx_box *item) {
  kx_keyword_id self = keyword_of(item->style, KX_PROP_ALIGN_SELF);
  if (word_is(self, KX_KW_STRETCH)) return 1;
  kx_keyword_id items = keyword_of(container, KX_PROP_ALIGN_ITEMS);
  return !is_edge_alignment(self) && !is_edge_alignment(items);
}

static double layout_column(kx_box *box, const kx_style *ts, double cx, double cy, int reverse) {
  const kx_style *st = box->style;
  double cw = box->w;
  const kx_css_value *height = sv(st, KX_PROP_HEIGHT);
  double D = is_length_or_mix(height) ? resolve_used_height(box, height, cw, -1) : -1;
  double min_h = resolve_used_height(box, sv(st, KX_PROP_MIN_HEIGHT), cw, -1);
  if (min_h > D) D = min_h;
  double gap = line_gap(st);

  std::vector<kx_box *> items = items_of(box);
  int n = (int)items.size();
  std::vector<double> base(n);
  std::vector<int> stretched(n);
  double sum_base = 0, sum_margins = 0, sum_grow = 0;
  for (int i = 0; i < n; i++) {
    kx_box *item = items[i];
    edges_against(item, cw);
    stretched[i] = stretched_in_column(st, item);
    int given_width = is_length_or_mix(sv(item->style, KX_PROP_WIDTH));
    double A = cw - hsum(item->margin);
    if (A < 0) A = 0;
    if (!stretched[i] && !given_width) {
      double E = estimate_natural_width(item, A);
      double mx = length_resolve(sv(item->style, KX_PROP_MAX_WIDTH), cw, -1);
      if (is_length_or_mix(sv(item->style, KX_PROP_MAX_WIDTH)) && mx > 0 && mx < E) E = mx;
      if (E > 0 && E < A) A = E;
    }
    item->x = cx;
    item->y = cy;
    layout_item(item, ts, A);
    const kx_css_value *basis = sv(item->style, KX_PROP_FLEX_BASIS);
    const kx_css_value *ih = sv(item->style, KX_PROP_HEIGHT);
    if (is_length(basis))
      base[i] = length_resolve(basis, cw, 0);
    else if ((is_length(ih) && ih->length.unit != KX_UNIT_PCT) ||
             (ih && ih->kind == KX_CSS_MIX && ih->mix.percent == 0))
      base[i] = length_resolve(ih, cw, 0);
    else
      base[i] = border_box_height(item);
    sum_base += base[i];
    sum_margins += vsum(item->margin);
    sum_grow += grow_of(item);
  }

  double F = D - sum_base - sum_margins - (n >= 2 ? gap * (n - 1) : 0);
  double G = D > 0 && sum_grow > 0 && F > 0 ? F / sum_grow : 0;
  double offset = 0, spacing = 0;
  if (sum_grow == 0 && D > 0 && F > 0)
    justify(keyword_of(st, KX_PROP_JUSTIFY_CONTENT), F, n, &offset, &spacing);

  double c = cy + offset;
  for (int k = 0; k < n; k++) {
    int i = reverse ? n - 1 - k : k;
    kx_box *item = items[i];
    double grow = grow_of(item);
    double S = base[i] + G * grow;
    if (S < 0) S = 0;
    if (S < border_box_height(item)) S = border_box_height(item);
    kx_keyword_id align = alignment_of(st, item);
    double x = cx;
    int relayout = 0;
    if (keyword_is(item->style, KX_PROP_MARGIN_LEFT, KX_KW_AUTO) ||
        keyword_is(item->style, KX_PROP_MARGIN_RIGHT, KX_KW_AUTO)) {
      x = cx;
    } else if (word_is(align, KX_KW_CENTER)) {
      x = cx + (cw - outer_width(item)) / 2;
    } else if (is_end_alignment(align)) {
      x = cx + cw - outer_width(item);
    } else if (stretched[i] && !is_length_or_mix(sv(item->style, KX_PROP_WIDTH)) &&
               cw - hsum(item->margin) > 0) {
      relayout = 1;
    }
    if (relayout) {
      double A = cw - hsum(item->margin);
      item->x = x;
      item->y = c;
      layout_item(item, ts, A);
    } else {
      move_to(item, x, c);
    }
    if (grow > 0 && G > 0) item->h = S - vframe(item);
    c += spacing + gap + S + vsum(item->margin);
  }
  return c - (n >= 1 ? gap : 0) - cy;
}

// ---------------------------------------------------------------------------
// Wrapping row layout
// ---------------------------------------------------------------------------

static double layout_wrapping_row(kx_box *box, const kx_style *ts, double cx, double cy,
                                  int reverse) {
  const kx_style *st = box->style;
  double cw = box->w;
  double gap = row_main_gap(st, cw), lgap = line_gap(st);
  kx_keyword_id jc = keyword_of(st, KX_PROP_JUSTIFY_CONTENT);

  std::vector<kx_box *> items = items_of(box);
  int n = (int)items.size();
  std::vector<double> outer(n);
  std::vector<kx_flex_line> lines;
  double top = cy;
  int next = 0;
  while (next < n) {
    kx_flex_line line = {top, 0, next, 0};
    double sum = 0;
    while (next < n) {
      kx_box *item = items[next];
      edges_against(item, cw);
      double B = row_base(item, cw);
      double o = B + hframe(item) + hsum(item->margin);
      double add = line.count > 0 ? gap + o : o;
      if (line.count > 0 && sum + add > cw) break;
      sum += add;
      outer[next] = o;
      item->x = cx;
      item->y = top;
      layout_item(item, ts, o);
      double oh = outer_height(item);
      if (oh > line.cross) line.cross = oh;
      line.count++;
      next++;
    }
    double free_space = cw - sum;
    if (free_space < 0) free_space = 0;
    double offset, spacing;
    justify(jc, free_space, line.count, &offset, &spacing);
    double cursor = cx + offset;
    for (int k = 0; k < line.count; k++) {
      int i = line.first + (reverse ? line.count - 1 - k : k);
      kx_box *item = items[i];
      kx_keyword_id align = alignment_of(st, item);
      // The height recorded when the line was measured decides the offset.
      double oh = outer_height(item);
      double y = top;
      if (word_is(align, KX_KW_CENTER))
        y = top + (line.cross - oh) / 2;
      else if (is_end_alignment(align))
        y = top + line.cross - oh;
      item->x = cursor;
      item->y = y;
      layout_item(item, ts, outer[i]);
      if (word_is(align, KX_KW_STRETCH)) {
        double want = line.cross - vsum(item->margin) - vframe(item);
        if (want > item->h) item->h = want;
      }
      cursor += spacing + gap + outer[i];
    }
    lines.push_back(line);
    top = line.top + line.cross + lgap;
  }

  double bottom = lines.empty() ? cy : lines.back().top + lines.back().cross;
  const kx_css_value *height = sv(st, KX_PROP_HEIGHT);
  if (is_length_or_mix(height) && !lines.empty()) {
    double D = length_resolve(height, cw, -1);
    if (is_border_box(st)) D -= vframe(box);
    double U = bottom - cy, L = D - U;
    int count = (int)lines.size();
    if (U < D && L > 0.5) {
      kx_keyword_id ac = keyword_of(st, KX_PROP_ALIGN_CONTENT);
      int stretch = !ac || word_is(ac, KX_KW_STRETCH) || word_is(ac, KX_KW_NORMAL);
      for (int li = 0; li < count; li++) {
        double move = 0, grow = 0;
        if (stretch) {
          grow = L / count;
          move = li * L / count;
        } else if (word_is(ac, KX_KW_CENTER)) {
          move = L / 2;
        } else if (is_end_alignment(ac)) {
          move = L;
        } else if (word_is(ac, KX_KW_SPACE_BETWEEN)) {
          if (count >= 2) move = li * L / (count - 1);
        } else if (word_is(ac, KX_KW_SPACE_AROUND)) {
          move = (li + 0.5) * L / count;
        } else if (word_is(ac, KX_KW_SPACE_EVENLY)) {
          move = (li + 1) * L / (count + 1);
        }
        kx_flex_line &line = lines[li];
        for (int k = 0; k < line.count; k++) {
          kx_box *item = items[line.first + k];
          if (move != 0) shift_box_tree(item, 0, move);
          if (grow > 0.5 && word_is(alignment_of(st, item), KX_KW_STRETCH)) {
            double want = line.cross + grow - vsum(item->margin) - vframe(item);
            if (want > item->h) item->h = want;
          }
        }
        line.top += move;
        line.cross += grow;
      }
      bottom += L;
    }
  }
  return bottom - cy;
}

// ---------------------------------------------------------------------------
// Single-line row layout
// ---------------------------------------------------------------------------

// The scratch size of the minimum take-back: longer rows keep the overflow.
enum { FLEX_TAKE_BACK_MAX = 24 };

// Length or mix values of the item against cw, or -1.
static double width_limit(const kx_box *item, int32_t prop, double cw) {
  const kx_css_value *v = sv(item->style, prop);
  return is_length_or_mix(v) ? length_resolve(v, cw, -1) : -1;
}

// Grows, shrinks and clamps the bases into main sizes P.
static void resolve_main_sizes(const std::vector<kx_box *> &items, std::vector<double> &P, double S,
                               double cw) {
  int n = (int)items.size();
  double sum_base = 0, sum_grow = 0;
  for (int i = 0; i < n; i++) {
    sum_base += P[i];
    sum_grow += grow_of(items[i]);
  }
  if (sum_base > S && sum_base > 0) {
    double T = 0;
    for (int i = 0; i < n; i++) T += shrink_of(items[i]) * P[i];
    if (T > 0) {
      double over = sum_base - S;
      for (int i = 0; i < n; i++) {
        double b = P[i] - over * P[i] * shrink_of(items[i]) / T;
        P[i] = b > 0 ? b : 0;
      }
      sum_base = 0;
      for (int i = 0; i < n; i++) sum_base += P[i];
    }
  }
  if (sum_grow > 0) {
    double room = S - sum_base;
    double unit = (room > 0 ? room : 0) / sum_grow;
    for (int i = 0; i < n; i++) {
      double p = P[i] + unit * grow_of(items[i]);
      P[i] = p > 0 ? p : 0;
    }
  }

  // Maximum: the excess is shared once among the growing items below theirs.
  double excess = 0;
  std::vector<double> mx(n);
  for (int i = 0; i < n; i++) {
    mx[i] = width_limit(items[i], KX_PROP_MAX_WIDTH, cw);
    if (mx[i] > 0 && mx[i] < P[i]) {
      excess += P[i] - mx[i];
      P[i] = mx[i];
    }
  }
  if (excess > 0) {
    double share_grow = 0;
    std::vector<int> takes(n);
    for (int i = 0; i < n; i++) {
      int below = mx[i] <= 0 || P[i] < mx[i] - 0.5;
      takes[i] = below && grow_of(items[i]) > 0;
      if (takes[i]) share_grow += grow_of(items[i]);
    }
    if (share_grow > 0)
      for (int i = 0; i < n; i++) {
        if (!takes[i]) continue;
        P[i] += excess * grow_of(items[i]) / share_grow;
        if (mx[i] > 0 && P[i] > mx[i]) P[i] = mx[i];
      }
  }

  // Minimum: the deficit is taken back from the room above the minimums.
  double deficit = 0;
  std::vector<double> mn(n);
  for (int i = 0; i < n; i++) {
    mn[i] = width_limit(items[i], KX_PROP_MIN_WIDTH, cw);
    if (mn[i] > 0 && mn[i] > P[i]) {
      deficit += mn[i] - P[i];
      P[i] = mn[i];
    }
  }
  if (deficit > 0 && n <= FLEX_TAKE_BACK_MAX) {
    std::vector<double> room(n);
    double total = 0;
    for (int i = 0; i < n; i++) {
      double r = P[i] - (mn[i] > 0 ? mn[i] : 0);
      room[i] = r > 0 ? r : 0;
      total += room[i];
    }
    double take = deficit < total ? deficit : total;
    if (take > 0)
      for (int i = 0; i < n; i++) P[i] -= take * room[i] / total;
  }
}

static double layout_single_row(kx_box *box, const kx_style *ts, double cx, double cy,
                                int reverse) {
  const kx_style *st = box->style;
  double cw = box->w;
  double gap = row_main_gap(st, cw);

  const kx_css_value *height = sv(st, KX_PROP_HEIGHT);
  double q1 = is_length_or_mix(height) ? resolve_used_height(box, height, cw, 0) : 0;
  double q2 = resolve_used_height(box, sv(st, KX_PROP_MIN_HEIGHT), cw, -1);
  if (is_border_box(st)) {
    if (q1 > 0) q1 = q1 - vframe(box) > 0 ? q1 - vframe(box) : 0;
    if (q2 > 0) q2 = q2 - vframe(box) > 0 ? q2 - vframe(box) : 0;
  }
  double Q = q1 > q2 ? q1 : q2;

  std::vector<kx_box *> items = items_of(box);
  int n = (int)items.size();
  std::vector<double> P(n);
  double E = n >= 2 ? gap * (n - 1) : 0;
  double sum_grow = 0;
  for (int i = 0; i < n; i++) {
    kx_box *item = items[i];
    edges_against(item, cw);
    P[i] = row_base(item, cw);
    E += hsum(item->margin) + hframe(item);
    sum_grow += grow_of(item);
  }
  resolve_main_sizes(items, P, cw - E, cw);
  for (int i = 0; i < n; i++) E += P[i];

  // Free space goes to auto margins first, else to justify-content.
  double free_space = cw - E;
  if (free_space < 0) free_space = 0;
  int autos = 0;
  for (kx_box *item : items)
    autos += keyword_is(item->style, KX_PROP_MARGIN_LEFT, KX_KW_AUTO) +
             keyword_is(item->style, KX_PROP_MARGIN_RIGHT, KX_KW_AUTO);
  double offset = 0, spacing = 0;
  if (free_space > 0 && autos > 0) {
    double share = free_space / autos;
    for (kx_box *item : items) {
      if (keyword_is(item->style, KX_PROP_MARGIN_LEFT, KX_KW_AUTO)) item->margin[3] += share;
      if (keyword_is(item->style, KX_PROP_MARGIN_RIGHT, KX_KW_AUTO)) item->margin[1] += share;
    }
  } else if (free_space > 0 && sum_grow == 0) {
    justify(keyword_of(st, KX_PROP_JUSTIFY_CONTENT), free_space, n, &offset, &spacing);
  }

  // Measuring.
  std::vector<double> recorded(n);
  double H = 0;
  for (int i = 0; i < n; i++) {
    kx_box *item = items[i];
    item->x = cx;
    item->y = cy;
    layout_item(item, ts, P[i] + hsum(item->margin) + hframe(item));
    recorded[i] = outer_height(item);
    if (recorded[i] > H) H = recorded[i];
  }

  // Give-back: items that stayed narrower than offered hand the rest to
  // the growing items.
  if (sum_grow > 0) {
    double back = 0;
    for (int i = 0; i < n; i++) {
      kx_box *item = items[i];
      if (grow_of(item) > 0 || !(item->w >= 0) || !(item->w < P[i])) continue;
      back += P[i] - item->w;
      P[i] = item->w;
    }
    if (back > 0)
      for (int i = 0; i < n; i++) {
        kx_box *item = items[i];
        double g = grow_of(item);
        if (g <= 0) continue;
        P[i] += back * g / sum_grow;
        item->x = cx;
        item->y = cy;
        layout_item(item, ts, P[i] + hsum(item->margin) + hframe(item));
      }
  }

  double K = H > Q ? H : Q;
  double cursor = cx + offset;
  for (int k = 0; k < n; k++) {
    int i = reverse ? n - 1 - k : k;
    kx_box *item = items[i];
    double free_cross = K - recorded[i];
    int top_auto = keyword_is(item->style, KX_PROP_MARGIN_TOP, KX_KW_AUTO);
    int bottom_auto = keyword_is(item->style, KX_PROP_MARGIN_BOTTOM, KX_KW_AUTO);
    kx_keyword_id align = alignment_of(st, item);
    double y = cy;
    if (top_auto || bottom_auto) {
      double f = free_cross > 0 ? free_cross : 0;
      if (top_auto && bottom_auto)
        y = cy + f / 2;
      else if (top_auto)
        y = cy + f;
    } else if (word_is(align, KX_KW_CENTER)) {
      y = cy + free_cross / 2;
    } else if (is_end_alignment(align)) {
      y = cy + K - recorded[i];
    }
    item->x = cursor;
    item->y = y;
    layout_item(item, ts, P[i] + hsum(item->margin) + hframe(item));
    if (word_is(align, KX_KW_STRETCH) && !top_auto && !bottom_auto) {
      double want = K - vsum(item->margin) - vframe(item);
      if (want > item->h) item->h = want;
    }
    cursor += gap + P[i] + hsum(item->margin) + hframe(item) + spacing;
  }
  return K;
}

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

double layout_flex(kx_box *box, const kx_style *ts, double cx, double cy) {
  const kx_style *st = box->style;
  kx_keyword_id dir = keyword_of(st, KX_PROP_FLEX_DIRECTION);
  if (word_is(dir, KX_KW_COLUMN) || word_is(dir, KX_KW_COLUMN_REVERSE))
    return layout_column(box, ts, cx, cy, word_is(dir, KX_KW_COLUMN_REVERSE));
  int reverse = word_is(dir, KX_KW_ROW_REVERSE);
  kx_keyword_id wrap = keyword_of(st, KX_PROP_FLEX_WRAP);
  if (word_is(wrap, KX_KW_WRAP) || word_is(wrap, KX_KW_WRAP_REVERSE))
    return layout_wrapping_row(box, ts, cx, cy, reverse);
  return layout_single_row(box, ts, cx, cy, reverse);
}

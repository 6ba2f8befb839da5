// Grid tracks: reading line placements from grid-column and grid-row
// values, expanding auto repeats, and sizing column tracks (fixed, fr,
// auto and minmax) into an available width.
#include <string.h>

#include <algorithm>
#include <vector>

#include "layout/internal.h"

// ---------------------------------------------------------------------------
// Line placement
// ---------------------------------------------------------------------------

// "span" followed by a space or the end of the side.
static int starts_with_span(const char *t, size_t len) {
  return len >= 4 && strncmp(t, "span", 4) == 0 && (len == 4 || t[4] == ' ');
}

// One side of a placement from the text [t, t + len): "span N" (N 1 by
// default), a line number (ASCII decimal, whatever the process locale,
// negative numbers counting back from the end of the explicit grid), or
// auto for "auto", 0, names and anything else.
static kx_grid_line read_side(const char *t, size_t len) {
  while (len > 0 && *t == ' ') {
    t++;
    len--;
  }
  while (len > 0 && t[len - 1] == ' ') len--;
  char buf[32];
  kx_grid_line r = {KX_GRID_LINE_AUTO, 0};
  if (starts_with_span(t, len)) {
    size_t n = len - 4 < sizeof buf - 1 ? len - 4 : sizeof buf - 1;
    memcpy(buf, t + 4, n);
    buf[n] = 0;
    r.kind = KX_GRID_LINE_SPAN;
    r.n = (int32_t)kx_parse_int(buf, 1, 1, KX_GRID_MAX_LINE);
    return r;
  }
  size_t n = len < sizeof buf - 1 ? len : sizeof buf - 1;
  memcpy(buf, t, n);
  buf[n] = 0;
  int32_t line = (int32_t)kx_parse_int(buf, 0, -KX_GRID_MAX_LINE, KX_GRID_MAX_LINE);
  if (line != 0) {
    r.kind = KX_GRID_LINE_NUMBER;
    r.n = line;
  }
  return r;
}

// The `index`th "/"-separated part of a keyword value; 0 when it has fewer.
static int value_part(const kx_css_value *v, int index, kx_grid_line *out) {
  if (!v || v->kind != KX_CSS_KEYWORD || !v->text) return 0;
  const char *t = v->text;
  for (int i = 0; i < index; i++) {
    t = strchr(t, '/');
    if (!t) return 0;
    t++;
  }
  const char *slash = strchr(t, '/');
  *out = read_side(t, slash ? (size_t)(slash - t) : strlen(t));
  return 1;
}

void grid_item_lines(const kx_style *style, int rows, kx_grid_line *start, kx_grid_line *end) {
  *start = *end = {KX_GRID_LINE_AUTO, 0};
  if (!style) return;
  const kx_css_value *pair = style_value(style, rows ? KX_PROP_GRID_ROW : KX_PROP_GRID_COLUMN);
  if (value_part(pair, 0, start)) {
    value_part(pair, 1, end);
    return;
  }
  // grid-area: row start / column start / row end / column end.
  const kx_css_value *area = style_value(style, KX_PROP_GRID_AREA);
  if (value_part(area, rows ? 0 : 1, start)) {
    value_part(area, rows ? 2 : 3, end);
    return;
  }
  value_part(style_value(style, rows ? KX_PROP_GRID_ROW_START : KX_PROP_GRID_COLUMN_START), 0,
             start);
  value_part(style_value(style, rows ? KX_PROP_GRID_ROW_END : KX_PROP_GRID_COLUMN_END), 0, end);
}

// The 0-based line index of a line number against the explicit tracks.
static int32_t line_index(int32_t n, int32_t explicit_tracks) {
  return n > 0 ? n - 1 : explicit_tracks + 1 + n;
}

int grid_resolve_lines(kx_grid_line start, kx_grid_line end, int32_t explicit_tracks,
                       int32_t *first, int32_t *span) {
  *first = 0;
  *span = 1;
  int s_line = start.kind == KX_GRID_LINE_NUMBER, e_line = end.kind == KX_GRID_LINE_NUMBER;
  int32_t a = s_line ? line_index(start.n, explicit_tracks) : 0;
  int32_t b = e_line ? line_index(end.n, explicit_tracks) : 0;
  if (s_line && e_line) {
    // Equal lines take one track; reversed lines are swapped.
    if (a == b) b = a + 1;
    *first = a < b ? a : b;
    *span = a < b ? b - a : a - b;
    return 1;
  }
  if (s_line) {
    *first = a;
    if (end.kind == KX_GRID_LINE_SPAN) *span = end.n;
    return 1;
  }
  if (e_line) {
    *span = start.kind == KX_GRID_LINE_SPAN ? start.n : 1;
    *first = b - *span;
    return 1;
  }
  // No line: auto placement with the span of the start, else of the end.
  if (start.kind == KX_GRID_LINE_SPAN)
    *span = start.n;
  else if (end.kind == KX_GRID_LINE_SPAN)
    *span = end.n;
  return 0;
}

// ---------------------------------------------------------------------------
// Auto repeat
// ---------------------------------------------------------------------------

// The width one track claims when counting repetitions: its maximum when
// that is fixed, else its fixed minimum, else `otherwise`.
static double repeat_claim(const kx_css_track *t, double available, double otherwise) {
  if (t->size_kind == KX_TRACK_PX) return t->size;
  if (t->size_kind == KX_TRACK_PCT) return t->size * available / 100;
  if (t->minmax) {
    double m = -1;
    if (t->min_kind == KX_TRACK_PX) m = t->min;
    if (t->min_kind == KX_TRACK_PCT) m = t->min * available / 100;
    if (m > 0) return m;
  }
  return otherwise;
}

void expand_auto_repeat(kx_css_track_list *out, const kx_css_track_list *in, double available,
                        double gap) {
  *out = *in;
  int32_t count = in->count < 0 ? 0 : in->count > KX_CSS_MAX_TRACKS ? KX_CSS_MAX_TRACKS : in->count;
  out->count = count;
  int32_t first = in->repeat_first, reps = in->repeat_count;
  if (in->repeat_kind == 0 || reps < 1 || first < 0 || first + reps > count) return;

  double R = 0;
  for (int32_t i = first; i < first + reps; i++)
    R += repeat_claim(&in->tracks[i], available, 1);
  R += gap * reps;
  int32_t outside = count - reps;
  // The tracks outside the repeat, with their gaps, take their room first.
  double room = available;
  for (int32_t i = 0; i < count; i++) {
    if (i >= first && i < first + reps) continue;
    room -= repeat_claim(&in->tracks[i], available, 0) + gap;
  }
  available = room;
  // The count of repetitions that fit, limited first to what 24 tracks
  // can hold so that huge or non-finite quotients never reach an integer.
  int32_t most = (KX_CSS_MAX_TRACKS - outside) / reps;
  int32_t k;
  double q = R > 0 ? (available + gap) / R : 1e9;
  if (!(q >= 1))
    k = 1;
  else if (q >= KX_CSS_MAX_TRACKS + 1)
    k = KX_CSS_MAX_TRACKS + 1;
  else
    k = (int32_t)q;
  if (outside + k * reps > KX_CSS_MAX_TRACKS) k = most;
  if (k < 1) k = 1;

  int32_t n = 0;
  for (int32_t i = 0; i < first && n < KX_CSS_MAX_TRACKS; i++) out->tracks[n++] = in->tracks[i];
  for (int32_t r = 0; r < k; r++)
    for (int32_t i = first; i < first + reps && n < KX_CSS_MAX_TRACKS; i++)
      out->tracks[n++] = in->tracks[i];
  for (int32_t i = first + reps; i < count && n < KX_CSS_MAX_TRACKS; i++)
    out->tracks[n++] = in->tracks[i];
  out->count = n;
  out->repeat_kind = 0;
  out->repeat_first = 0;
  out->repeat_count = 0;
}

// ---------------------------------------------------------------------------
// Track sizing
// ---------------------------------------------------------------------------

static double fixed_size(int32_t kind, double value, double available) {
  if (kind == KX_TRACK_PX) return value;
  if (kind == KX_TRACK_PCT) return value * available / 100;
  return 0;
}

void resolve_track_sizes(const kx_css_track_list *list, const double *content, double *out,
                         double available) {
  int32_t n = list->count < 0                   ? 0
              : list->count > KX_CSS_MAX_TRACKS ? KX_CSS_MAX_TRACKS
                                                : list->count;
  double fixed_total = 0, room_total = 0, fr_total = 0;
  double room[KX_CSS_MAX_TRACKS] = {0};
  int32_t autos = 0, frs = 0;
  for (int32_t i = 0; i < n; i++) {
    const kx_css_track *t = &list->tracks[i];
    out[i] = 0;
    if (t->size_kind == KX_TRACK_PX || t->size_kind == KX_TRACK_PCT) {
      out[i] = layout_clamp_px(fixed_size(t->size_kind, t->size, available), 0);
      fixed_total += out[i];
      if (t->minmax) {
        double m = layout_clamp_px(fixed_size(t->min_kind, t->min, available), 0);
        if (m < out[i]) {
          room[i] = out[i] - m;
          room_total += room[i];
        }
      }
    } else if (t->size_kind == KX_TRACK_FR) {
      frs++;
      if (t->size > 0) fr_total += t->size;
    } else {
      autos++;
      if (content) {
        double c = content[i] > 0 ? layout_clamp_px(content[i], 0) : 0;
        out[i] = c;
        fixed_total += c;
      }
    }
  }
  double A = 0;
  if (fixed_total > available && room_total > 0) {
    A = fixed_total - available < room_total ? fixed_total - available : room_total;
    for (int32_t i = 0; i < n; i++)
      if (room[i] > 0) out[i] -= A * room[i] / room_total;
  }
  double L = available - fixed_total + A;
  if (L < 0) L = 0;
  double fr_unit = frs > 0 && fr_total > 0 ? L / fr_total : 0;
  double auto_share = frs == 0 && autos > 0 ? L / autos : 0;
  for (int32_t i = 0; i < n; i++) {
    const kx_css_track *t = &list->tracks[i];
    if (t->size_kind == KX_TRACK_FR)
      out[i] = fr_unit * (t->size > 0 ? t->size : 0);
    else if (t->size_kind != KX_TRACK_PX && t->size_kind != KX_TRACK_PCT)
      out[i] += auto_share;
    if (t->minmax) {
      double m = layout_clamp_px(fixed_size(t->min_kind, t->min, available), 0);
      if (out[i] < m) out[i] = m;
    }
    if (!(out[i] > 0)) out[i] = 0;
    out[i] = layout_clamp_px(out[i], 0);
  }
}

// ---------------------------------------------------------------------------
// Track sizing from item contributions
// ---------------------------------------------------------------------------

static const double GRID_NO_LIMIT = 1e300;

// px of a fixed size, or -1 when it is not fixed (a percentage without a
// definite base is not).
static double fixed_or_none(int32_t kind, double value, double percent_base) {
  if (kind == KX_TRACK_PX) return layout_clamp_px(value, 0);
  if (kind == KX_TRACK_PCT && percent_base >= 0) return layout_clamp_px(value * percent_base / 100, 0);
  return -1;
}

// Adds `amount` equally to the entries of `v` picked by `pick`, none past
// its cap (caps may be NULL); what a capped entry cannot take goes to the
// others.
static void share_equally(std::vector<double> &v, const std::vector<int> &pick,
                          const std::vector<double> *caps, double amount) {
  size_t n = v.size();
  std::vector<int> open(pick);
  for (size_t round = 0; round <= n && amount > 1e-9; round++) {
    int k = 0;
    for (size_t i = 0; i < n; i++) k += open[i];
    if (!k) return;
    double each = amount / k, given = 0;
    for (size_t i = 0; i < n; i++) {
      if (!open[i]) continue;
      double take = each;
      if (caps && v[i] + take >= (*caps)[i]) {
        take = (*caps)[i] - v[i];
        if (take < 0) take = 0;
        open[i] = 0;
      }
      v[i] += take;
      given += take;
    }
    amount -= given;
    if (!caps) return;
  }
}

// How one side of a track is sized: by a fixed length, by its items
// (auto, min-content, max-content) or, for the maximum, as a flexible
// fraction.
enum track_side { SIDE_FIXED, SIDE_AUTO, SIDE_MIN_CONTENT, SIDE_MAX_CONTENT, SIDE_FLEX };

static track_side side_of(int32_t kind, double fixed) {
  if (fixed >= 0) return SIDE_FIXED;
  if (kind == KX_TRACK_MIN_CONTENT) return SIDE_MIN_CONTENT;
  if (kind == KX_TRACK_MAX_CONTENT) return SIDE_MAX_CONTENT;
  if (kind == KX_TRACK_FR) return SIDE_FLEX;
  return SIDE_AUTO;  // auto, and percentages without a base
}

// The contribution an item gives a track side of the kind: max-content
// for max-content (and auto maximums), min-content otherwise.
static double contribution(track_side side, int is_max, double min_c, double max_c) {
  if (side == SIDE_MAX_CONTENT || (is_max && side == SIDE_AUTO)) return max_c;
  return min_c;
}

// The working state of one track sizing: per track its base size, growth
// limit, flex factor (-1 when not flexible), the largest max-content
// contribution to a flexible track, the kinds of its two sides, and
// whether its limit has been set.
struct track_sizing {
  int32_t n;
  std::vector<double> base, limit, flex, flex_content;
  std::vector<track_side> min_side, max_side;
  std::vector<int> limit_set;
};

// The sides of each track, fixed sizes as base sizes and limits, and the
// flex factors.
static void start_tracks(track_sizing &t, const kx_css_track *tracks, double percent_base) {
  int32_t n = t.n;
  t.base.assign((size_t)n, 0);
  t.limit.assign((size_t)n, 0);
  t.flex.assign((size_t)n, -1);
  t.flex_content.assign((size_t)n, 0);
  t.min_side.assign((size_t)n, SIDE_FIXED);
  t.max_side.assign((size_t)n, SIDE_FIXED);
  t.limit_set.assign((size_t)n, 0);
  for (int32_t i = 0; i < n; i++) {
    const kx_css_track *tr = &tracks[i];
    size_t u = (size_t)i;
    double mx = fixed_or_none(tr->size_kind, tr->size, percent_base);
    int32_t min_kind = tr->minmax ? tr->min_kind : tr->size_kind;
    double mn = tr->minmax ? fixed_or_none(tr->min_kind, tr->min, percent_base) : mx;
    t.max_side[u] = side_of(tr->size_kind, mx);
    // A flexible minimum sizes like auto.
    t.min_side[u] = min_kind == KX_TRACK_FR ? SIDE_AUTO : side_of(min_kind, mn);
    if (t.min_side[u] == SIDE_FIXED) t.base[u] = mn;
    if (t.max_side[u] == SIDE_FLEX) {
      t.flex[u] = tr->size > 0 ? layout_clamp_px(tr->size, 0) : 0;
    } else if (t.max_side[u] == SIDE_FIXED) {
      t.limit[u] = mx;
      t.limit_set[u] = 1;
    }
  }
}

// Items in one track raise its intrinsic base size and limit; a limit
// never set, and that of a flexible track, is its base size.
static void size_single_spans(track_sizing &t, const kx_grid_span *items, size_t n_items) {
  int32_t n = t.n;
  for (size_t k = 0; k < n_items; k++) {
    const kx_grid_span &s = items[k];
    if (s.count != 1 || s.first < 0 || s.first >= n) continue;
    size_t i = (size_t)s.first;
    double mn = s.min_c > 0 ? s.min_c : 0, mx = s.max_c > mn ? s.max_c : mn;
    if (t.min_side[i] != SIDE_FIXED)
      t.base[i] = std::max(t.base[i], contribution(t.min_side[i], 0, mn, mx));
    if (t.max_side[i] != SIDE_FIXED && t.max_side[i] != SIDE_FLEX) {
      double c = contribution(t.max_side[i], 1, mn, mx);
      if (!t.limit_set[i] || c > t.limit[i]) t.limit[i] = c;
      t.limit_set[i] = 1;
    }
    if (t.flex[i] >= 0 && mx > t.flex_content[i]) t.flex_content[i] = mx;
  }
  for (int32_t i = 0; i < n; i++) {
    size_t u = (size_t)i;
    if (t.flex[u] >= 0 || !t.limit_set[u]) t.limit[u] = t.base[u];
    if (t.limit[u] < t.base[u]) t.limit[u] = t.base[u];
  }
}

// An item spanning several tracks: its minimum goes to the flexible tracks
// it spans by flex factor, else its contributions grow the intrinsic base
// sizes and limits of the tracks it spans.
static void size_spanning_item(track_sizing &t, const kx_grid_span &s) {
  int32_t n = t.n;
  std::vector<double> &base = t.base, &limit = t.limit, &flex = t.flex;
  int32_t last = s.first + s.count > n ? n : s.first + s.count;
  double sum_flex = 0;
  int flexible = 0;
  std::vector<int> pick((size_t)n, 0);
  for (int32_t i = s.first; i < last; i++)
    if (flex[(size_t)i] >= 0) {
      flexible++;
      sum_flex += flex[(size_t)i];
    }
  double mn = s.min_c > 0 ? s.min_c : 0, mx = s.max_c > mn ? s.max_c : mn;
  // What the spanned tracks lack of `need` (by base or limit) goes
  // equally to those that `wanted` picks.
  auto grow = [&](std::vector<double> &v, double need, auto wanted) {
    double sum = 0;
    int any = 0;
    for (int32_t i = s.first; i < last; i++) {
      size_t u = (size_t)i;
      sum += v[u];
      pick[u] = wanted(u);
      any |= pick[u];
    }
    if (any && need > sum) share_equally(v, pick, NULL, need - sum);
    for (int32_t i = s.first; i < last; i++) pick[(size_t)i] = 0;
  };
  if (flexible) {
    // Spanning flexible tracks: the minimum goes to them by flex factor.
    double sum_base = 0;
    for (int32_t i = s.first; i < last; i++) sum_base += base[(size_t)i];
    double excess = mn - sum_base;
    if (excess > 0)
      for (int32_t i = s.first; i < last; i++) {
        size_t u = (size_t)i;
        if (flex[u] < 0) continue;
        double add = sum_flex > 0 ? excess * flex[u] / sum_flex : excess / flexible;
        base[u] += add;
        limit[u] = base[u];
      }
    for (int32_t i = s.first; i < last; i++)
      if (flex[(size_t)i] >= 0 && sum_flex > 0) {
        double c = mx * flex[(size_t)i] / sum_flex;
        if (c > t.flex_content[(size_t)i]) t.flex_content[(size_t)i] = c;
      }
    return;
  }
  const std::vector<track_side> &min_side = t.min_side, &max_side = t.max_side;
  // Minimums: the item's min-content contribution onto every intrinsic
  // minimum, then its max-content contribution onto max-content ones.
  grow(base, mn, [&](size_t u) { return min_side[u] != SIDE_FIXED; });
  grow(base, mx, [&](size_t u) { return min_side[u] == SIDE_MAX_CONTENT; });
  for (int32_t i = s.first; i < last; i++)
    if (limit[(size_t)i] < base[(size_t)i]) limit[(size_t)i] = base[(size_t)i];
  // Maximums likewise: min-content onto every intrinsic maximum, then
  // max-content onto auto and max-content ones.
  grow(limit, mn, [&](size_t u) { return max_side[u] != SIDE_FIXED; });
  grow(limit, mx,
       [&](size_t u) { return max_side[u] == SIDE_AUTO || max_side[u] == SIDE_MAX_CONTENT; });
}

// The size of one fr: with a definite space, what the inflexible tracks
// leave shared by the flex factors, tracks whose base is larger than their
// share taken out until none is; without one, the largest base size or
// max-content contribution per flex factor.
static double find_fr(const track_sizing &t, double available) {
  int32_t n = t.n;
  const std::vector<double> &base = t.base, &flex = t.flex;
  double fr = 0;
  if (available >= 0) {
    std::vector<int> flexible((size_t)n, 0);
    for (int32_t i = 0; i < n; i++) flexible[(size_t)i] = flex[(size_t)i] >= 0;
    for (int32_t round = 0; round <= n; round++) {
      double leftover = available, sum_flex = 0;
      for (int32_t i = 0; i < n; i++) {
        if (flexible[(size_t)i])
          sum_flex += flex[(size_t)i];
        else
          leftover -= base[(size_t)i];
      }
      if (sum_flex < 1) sum_flex = 1;
      fr = leftover > 0 ? leftover / sum_flex : 0;
      int changed = 0;
      for (int32_t i = 0; i < n; i++)
        if (flexible[(size_t)i] && fr * flex[(size_t)i] < base[(size_t)i]) {
          flexible[(size_t)i] = 0;
          changed = 1;
        }
      if (!changed) break;
    }
  } else {
    for (int32_t i = 0; i < n; i++) {
      size_t u = (size_t)i;
      if (flex[u] < 0) continue;
      double f = flex[u] > 1 ? flex[u] : 1;
      double c = base[u] / f, d = t.flex_content[u] / f;
      if (flex[u] > 0 && c > fr) fr = c;
      if (flex[u] > 0 && d > fr) fr = d;
    }
  }
  return fr;
}

void grid_size_tracks(const kx_css_track *tracks, int32_t n, const kx_grid_span *items,
                      size_t n_items, double available, double percent_base, int stretch_auto,
                      double *out) {
  if (n <= 0) return;
  track_sizing t;
  t.n = n;
  start_tracks(t, tracks, percent_base);
  std::vector<double> &base = t.base, &limit = t.limit, &flex = t.flex;
  size_single_spans(t, items, n_items);
  // Items spanning several tracks, shortest spans first.
  std::vector<size_t> order;
  for (size_t k = 0; k < n_items; k++)
    if (items[k].count > 1 && items[k].first >= 0 && items[k].first < n) order.push_back(k);
  for (size_t a = 1; a < order.size(); a++)
    for (size_t b = a; b > 0 && items[order[b - 1]].count > items[order[b]].count; b--) {
      size_t tmp = order[b - 1];
      order[b - 1] = order[b];
      order[b] = tmp;
    }
  for (size_t k : order) size_spanning_item(t, items[k]);
  for (int32_t i = 0; i < n; i++)
    if (limit[(size_t)i] < base[(size_t)i]) limit[(size_t)i] = base[(size_t)i];

  // Free space grows the tracks to their limits.
  if (available >= 0) {
    double free_space = available;
    for (int32_t i = 0; i < n; i++) free_space -= base[(size_t)i];
    if (free_space > 0) {
      std::vector<int> pick((size_t)n, 0);
      for (int32_t i = 0; i < n; i++)
        pick[(size_t)i] = flex[(size_t)i] < 0 && base[(size_t)i] < limit[(size_t)i];
      share_equally(base, pick, &limit, free_space);
    }
  } else {
    for (int32_t i = 0; i < n; i++)
      if (flex[(size_t)i] < 0) base[(size_t)i] = limit[(size_t)i];
  }

  // Flexible tracks.
  int any_flex = 0;
  for (int32_t i = 0; i < n; i++) any_flex |= flex[(size_t)i] >= 0;
  if (any_flex) {
    double fr = find_fr(t, available);
    for (int32_t i = 0; i < n; i++) {
      size_t u = (size_t)i;
      if (flex[u] >= 0 && fr * flex[u] > base[u]) base[u] = fr * flex[u];
    }
  }

  // What is left stretches the auto tracks.
  if (stretch_auto && available >= 0) {
    double free_space = available;
    int autos = 0;
    for (int32_t i = 0; i < n; i++) {
      free_space -= base[(size_t)i];
      if (tracks[i].size_kind == KX_TRACK_AUTO) autos++;
    }
    if (free_space > 0 && autos > 0)
      for (int32_t i = 0; i < n; i++)
        if (tracks[i].size_kind == KX_TRACK_AUTO) base[(size_t)i] += free_space / autos;
  }
  for (int32_t i = 0; i < n; i++) out[i] = layout_clamp_px(base[(size_t)i], 0);
}

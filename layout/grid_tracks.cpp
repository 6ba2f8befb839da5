// Grid tracks: reading line placements from grid-column and grid-row
// values, expanding auto repeats, and sizing column tracks (fixed, fr,
// auto and minmax) into an available width.
#include <string.h>

#include "layout/internal.h"

// ---------------------------------------------------------------------------
// Line placement
// ---------------------------------------------------------------------------

// Line numbers and spans are read as ASCII decimal integers, whatever the
// process locale, and clamped into the grid's 24 lines.
static int32_t read_int(const char *text, int32_t def, int32_t min, int32_t max) {
  return (int32_t)kx_parse_int(text, def, min, max);
}

// "span" followed by a space.
static int starts_with_span(const char *t) { return strncmp(t, "span", 4) == 0 && t[4] == ' '; }

int grid_pos_span(const kx_css_value *value, int32_t *start, int32_t *span) {
  *start = 0;
  *span = 1;
  if (!value || value->kind != KX_CSS_KEYWORD || !value->text) return 0;
  const char *t = value->text;
  if (strlen(t) >= 5 && starts_with_span(t)) {
    *span = read_int(t + 5, 1, 1, KX_CSS_MAX_TRACKS);
    return 0;
  }
  const char *slash = strchr(t, '/');
  if (!slash) {
    int32_t n = read_int(t, 0, 0, KX_CSS_MAX_TRACKS);
    if (n < 1) return 0;
    *start = n - 1;
    return 1;
  }
  // The integer before the slash ends at the slash at the latest.
  char head[32];
  size_t len = (size_t)(slash - t);
  if (len >= sizeof head) len = sizeof head - 1;
  memcpy(head, t, len);
  head[len] = 0;
  int32_t n = read_int(head, 0, 0, KX_CSS_MAX_TRACKS);
  *start = n >= 1 ? n - 1 : 0;
  const char *rest = slash + 1;
  while (*rest == ' ') rest++;
  if (starts_with_span(rest)) {
    *span = read_int(rest + 5, 1, 1, KX_CSS_MAX_TRACKS);
  } else {
    int32_t m = read_int(rest, 0, 0, KX_CSS_MAX_TRACKS);
    if (m > *start + 1) *span = m - *start - 1;
  }
  return 1;
}

// The line of a start or end longhand: 0 for a span, a non-keyword or no
// number.
static int32_t longhand_line(const kx_css_value *v) {
  if (!v || v->kind != KX_CSS_KEYWORD || !v->text) return 0;
  if (starts_with_span(v->text)) return 0;
  return read_int(v->text, 0, 0, KX_CSS_MAX_TRACKS);
}

int grid_resolve_pos(const kx_style *style, int32_t shorthand, int32_t start_prop, int32_t end_prop,
                     int32_t *start, int32_t *span) {
  if (!style) return grid_pos_span(NULL, start, span);
  if (grid_pos_span(style_value(style, shorthand), start, span)) return 1;
  const kx_css_value *sv = style_value(style, start_prop);
  const kx_css_value *ev = style_value(style, end_prop);
  int32_t b = longhand_line(sv), e = longhand_line(ev);
  if (b >= 1) {
    *start = b - 1;
    if (b < e) *span = e - b;
    return 1;
  }
  if (ev && ev->kind == KX_CSS_KEYWORD && ev->text && starts_with_span(ev->text))
    *span = read_int(ev->text + 5, *span, 1, KX_CSS_MAX_TRACKS);
  return 0;
}

// ---------------------------------------------------------------------------
// Auto repeat
// ---------------------------------------------------------------------------

// The width one repeated track claims when counting repetitions.
static double repeat_claim(const kx_css_track *t, double available) {
  if (t->minmax) {
    double m = -1;
    if (t->min_kind == KX_TRACK_PX) m = t->min;
    if (t->min_kind == KX_TRACK_PCT) m = t->min * available / 100;
    if (m > 0) return m;
  }
  if (t->size_kind == KX_TRACK_PX) return t->size;
  return 1;
}

void expand_auto_repeat(kx_css_track_list *out, const kx_css_track_list *in, double available,
                        double gap) {
  *out = *in;
  int32_t count = in->count < 0 ? 0 : in->count > KX_CSS_MAX_TRACKS ? KX_CSS_MAX_TRACKS : in->count;
  out->count = count;
  int32_t first = in->repeat_first, reps = in->repeat_count;
  if (in->repeat_kind == 0 || reps < 1 || first < 0 || first + reps > count) return;

  double R = 0;
  for (int32_t i = first; i < first + reps; i++) R += repeat_claim(&in->tracks[i], available);
  R += gap * reps;
  int32_t outside = count - reps;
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

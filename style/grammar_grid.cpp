// Grid track lists and template areas.
#include "style/props.h"

#include <string.h>

#include <string>
#include <vector>

namespace {

// Turns grid text into fixed-capacity tables of tracks or areas. For tracks, parse_tracks walks
// the list, sending plain tokens through parse_one_track to parse_track_token and each repeat() to
// read_repeat, which appends to the same list. parse_areas works apart from these: it first
// collects the quoted rows into a matrix of names, then joins equal neighbours into rectangles.
// Both entry points return a new value for the caller to free, or NULL when nothing usable was
// read, and entries beyond a table's capacity are dropped.
constexpr int kMaxRepeatTokens = 16;
// Limits both the rows and the cells of one row that parse_areas keeps.
constexpr int kMaxAreaCells = 24;

void append_track(kx_css_track_list *list, const kx_css_track &track) {
  if (list->count < KX_CSS_MAX_TRACKS)
    list->tracks[list->count++] = track;
}

// Reads one repeat() starting after "repeat(" at p; returns the position
// after its ")" (or end).
const char *read_repeat(const char *p, const char *end, kx_css_track_list *list) {
  char found = 0;
  const char *close = css_scan_until(p, end, ")", &found);
  // Without a ")" the rest of the text belongs to the repeat, and the caller's loop ends. Each
  // early return below also gives this position, so a rejected repeat is skipped whole.
  const char *after = found ? close + 1 : end;
  const char *comma = css_scan_until(p, close, ",", &found);
  if (!found)
    return after;
  std::string count(p, comma - p);
  char *trimmed = g_strstrip(g_strdup(count.c_str()));
  int auto_kind = 0;
  long times = 0;
  if (g_ascii_strcasecmp(trimmed, "auto-fill") == 0) {
    auto_kind = 2;
  } else if (g_ascii_strcasecmp(trimmed, "auto-fit") == 0) {
    auto_kind = 1;
  } else {
    char *rest = NULL;
    // strtol gives 0 for text that is not a number, which the test below rejects together with
    // zero and negative counts.
    times = strtol(trimmed, &rest, 10);
  }
  g_free(trimmed);
  if (!auto_kind && times < 1)
    return after;

  kx_css_track tracks[kMaxRepeatTokens];
  int n = 0;
  const char *q = comma + 1;
  while (q < close && n < kMaxRepeatTokens) {
    while (q < close && (css_is_ws(*q) || *q == ','))
      q++;
    if (q >= close)
      break;
    const char *stop = css_scan_until(q, close, " \t\n\r\f,", NULL);
    // n advances only on success, so a token that is no track, such as "[a]", is skipped and its
    // slot reused.
    if (parse_one_track(q, stop - q, &tracks[n]))
      n++;
    q = stop;
  }
  if (auto_kind) {
    if (list->repeat_kind != 0)
      return after;  // only the first auto repeat counts
    list->repeat_kind = auto_kind;
    // An auto repeat is stored once, with its place marked, because its count is not known here.
    // "100px repeat(auto-fill, 50px 1fr)" gives repeat_first 1 and repeat_count 2.
    list->repeat_first = list->count;
    int before = list->count;
    for (int i = 0; i < n; i++)
      append_track(list, tracks[i]);
    // Measured from the list rather than taken from n, since append_track may have dropped tracks.
    list->repeat_count = list->count - before;
    return after;
  }
  // Testing the list's count in both loops ends the expansion as soon as the list is full, however
  // large the count is.
  for (long t = 0; t < times && list->count < KX_CSS_MAX_TRACKS; t++)
    for (int i = 0; i < n && list->count < KX_CSS_MAX_TRACKS; i++)
      append_track(list, tracks[i]);
  return after;
}

}  // namespace

// Writes both outputs when it returns 1 and neither when it returns 0.
int parse_track_token(const char *token, int32_t *kind, double *size) {
  if (!token || !*token)
    return 0;
  if (g_ascii_strcasecmp(token, "auto") == 0) {
    *kind = KX_TRACK_AUTO;
    *size = 0;
    return 1;
  }
  if (g_ascii_strcasecmp(token, "min-content") == 0) {
    *kind = KX_TRACK_MIN_CONTENT;
    *size = 0;
    return 1;
  }
  if (g_ascii_strcasecmp(token, "max-content") == 0) {
    *kind = KX_TRACK_MAX_CONTENT;
    *size = 0;
    return 1;
  }
  const char *p = token;
  double number;
  if (!css_read_number(&p, p + strlen(p), &number))
    return 0;
  // A bare number counts as pixels. Percentages keep their written number, "50%" giving 50 and not
  // 0.5, and rem is converted at 16 pixels, so "1.5rem" is stored as 24.
  if (*p == '\0' || g_ascii_strcasecmp(p, "px") == 0) {
    *kind = KX_TRACK_PX;
    *size = number;
  } else if (*p == '%') {
    *kind = KX_TRACK_PCT;
    *size = number;
  } else if (g_ascii_strcasecmp(p, "fr") == 0) {
    *kind = KX_TRACK_FR;
    *size = number;
  } else if (g_ascii_strcasecmp(p, "em") == 0 || g_ascii_strcasecmp(p, "rem") == 0) {
    *kind = KX_TRACK_PX;
    *size = number * 16;
  } else {
    return 0;
  }
  return 1;
}

// A negative length means that text is NUL-terminated. The track is cleared before parsing, so its
// content is meaningful only when 1 is returned.
int parse_one_track(const char *text, gssize length, kx_css_track *track) {
  if (!text)
    return 0;
  if (length < 0)
    length = (gssize)strlen(text);
  char *t = css_trim_dup_range(text, text + length);
  size_t len = strlen(t);
  int ok = 0;
  *track = {};
  if (len >= 8 && g_ascii_strncasecmp(t, "minmax(", 7) == 0 && t[len - 1] == ')') {
    const char *inner = t + 7;
    const char *inner_end = t + len - 1;
    char found = 0;
    const char *comma = css_scan_until(inner, inner_end, ",", &found);
    if (found) {
      char *lo = css_trim_dup_range(inner, comma);
      char *hi = css_trim_dup_range(comma + 1, inner_end);
      // The upper bound goes where a plain track keeps its size: "minmax(100px, 1fr)" sets min to
      // 100 pixels and size to 1fr. Both bounds must parse for the track to count.
      ok = parse_track_token(lo, &track->min_kind, &track->min) &&
           parse_track_token(hi, &track->size_kind, &track->size);
      track->minmax = 1;
      g_free(lo);
      g_free(hi);
    }
  } else if (len > 0) {
    ok = parse_track_token(t, &track->size_kind, &track->size);
  }
  g_free(t);
  return ok;
}

kx_css_value *parse_tracks(const char *text) {
  if (!text || !*text)
    return NULL;
  const char *p = text;
  while (css_is_ws(*p))
    p++;
  // The character after the word is checked so that a longer identifier starting with "subgrid"
  // does not match. This case returns early because its list has no tracks, which the check at the
  // end would refuse.
  if (g_ascii_strncasecmp(p, "subgrid", 7) == 0 && (p[7] == '\0' || css_is_ws(p[7]) || p[7] == '[')) {
    kx_css_value *v = kx_css_value_new(KX_CSS_TRACKS);
    v->tracks.subgrid = 1;
    return v;
  }
  const char *end = p + strlen(p);
  kx_css_value *v = kx_css_value_new(KX_CSS_TRACKS);
  kx_css_track_list *list = &v->tracks;
  while (p < end && list->count < KX_CSS_MAX_TRACKS) {
    while (p < end && css_is_ws(*p))
      p++;
    if (p >= end)
      break;
    if (g_ascii_strncasecmp(p, "repeat(", 7) == 0) {
      p = read_repeat(p + 7, end, list);
    } else {
      const char *stop = css_scan_until(p, end, " \t\n\r\f,", NULL);
      kx_css_track track;
      // A token that is not a track is passed over without failing the whole list.
      if (parse_one_track(p, stop - p, &track))
        append_track(list, track);
      p = stop;
    }
    while (p < end && css_is_ws(*p))
      p++;
    // This also moves past a comma at which the token scan stopped at once, so a leading or
    // doubled comma cannot stall the loop.
    if (p < end && *p == ',')
      p++;
  }
  if (list->count == 0) {
    kx_css_value_free(v);
    return NULL;
  }
  return v;
}

kx_css_value *parse_areas(const char *text) {
  if (!text || !*text)
    return NULL;
  const char *p = text;
  const char *end = text + strlen(text);
  std::vector<std::vector<std::string>> rows;
  size_t columns = 0;
  while (p < end) {
    while (p < end && css_is_ws(*p))
      p++;
    if (p >= end)
      break;
    // Anything outside quotes, such as the keyword none, makes the whole value NULL.
    if (*p != '"' && *p != '\'')
      return NULL;
    char *row_text = read_css_string(&p, end);
    // Rows over the limit are still read, to move p forward, but are neither stored nor compared
    // in width.
    if ((int)rows.size() < kMaxAreaCells) {
      std::vector<std::string> cells;
      char **parts = g_strsplit_set(row_text, " \t\r\n", -1);
      for (int i = 0; parts[i] && (int)cells.size() < kMaxAreaCells; i++)
        if (*parts[i])
          cells.emplace_back(parts[i]);
      g_strfreev(parts);
      // The first row fixes the column count, and a later stored row of another width rejects the
      // whole text.
      if (rows.empty())
        columns = cells.size();
      if (cells.size() != columns) {
        g_free(row_text);
        return NULL;
      }
      rows.push_back(std::move(cells));
    }
    g_free(row_text);
  }
  if (rows.empty() || columns == 0)
    return NULL;
  size_t n_rows = rows.size();
  // One flag per cell, row after row, so cell (r, c) is at r * columns + c. It marks cells already
  // inside an area, which must not start another.
  std::vector<char> covered(n_rows * columns, 0);
  kx_css_value *v = kx_css_value_new(KX_CSS_AREAS);
  v->areas.rows = (int32_t)n_rows;
  v->areas.cols = (int32_t)columns;
  for (size_t r = 0; r < n_rows; r++) {
    for (size_t c = 0; c < columns; c++) {
      const std::string &name = rows[r][c];
      if (covered[r * columns + c] || name == ".")
        continue;
      size_t c_last = c;
      // The area grows right first, then down for as long as the next row repeats the name over
      // the full width. For "a a b" above "a a c", starting at (0, 0) gives c_last 1 and then
      // r_last 1.
      while (c_last + 1 < columns && !covered[r * columns + c_last + 1] && rows[r][c_last + 1] == name)
        c_last++;
      size_t r_last = r;
      for (;;) {
        size_t next = r_last + 1;
        if (next >= n_rows)
          break;
        int same = 1;
        for (size_t k = c; k <= c_last && same; k++)
          same = !covered[next * columns + k] && rows[next][k] == name;
        if (!same)
          break;
        r_last = next;
      }
      for (size_t rr = r; rr <= r_last; rr++)
        for (size_t k = c; k <= c_last; k++)
          covered[rr * columns + k] = 1;
      if (v->areas.count < KX_CSS_MAX_AREAS) {
        kx_css_area *a = &v->areas.areas[v->areas.count++];
        a->name = ascii_lower(name.c_str(), (gssize)name.size());
        // Rows and columns count from 0 and the last ones are inclusive: b in that example has
        // rows 0 to 0 and columns 2 to 2.
        a->row_first = (int32_t)r;
        a->row_last = (int32_t)r_last;
        a->col_first = (int32_t)c;
        a->col_last = (int32_t)c_last;
      }
    }
  }
  return v;
}

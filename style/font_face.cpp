// Readers of the three at-rules that give records rather than style rules:
// @font-face (a family and the one best source URL), @keyframes with its
// -webkit- form (the stops of an animation) and @property (a registered
// custom property). Each block is split into descriptors directly; only the
// descriptors the engine uses are kept.
#include "style/sheet.h"
#include "style/anim.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace {

int range_eq_ci(const char *start, const char *end, const char *word) {
  size_t n = strlen(word);
  return (size_t)(end - start) == n && g_ascii_strncasecmp(start, word, n) == 0;
}

// Calls fn(name start, name end, value start, value end) for each
// descriptor of the block text [start, end): pieces cut at ";" and "}" at
// depth 0, each cut at its first top-level ":" into a trimmed name and a
// trimmed value. Pieces without ":" are ignored.
template <typename Fn>
void for_each_descriptor(const char *start, const char *end, Fn fn) {
  const char *p = start;
  while (p < end) {
    char found = 0;
    const char *stop = css_scan_until(p, end, ";}", &found);
    const char *ps = p, *pe = stop;
    css_trim_range(&ps, &pe);
    const char *colon = ps < pe ? css_find_top_level_char(ps, pe, ':') : NULL;
    if (colon) {
      const char *ns = ps, *ne = colon, *vs = colon + 1, *ve = pe;
      css_trim_range(&ns, &ne);
      css_trim_range(&vs, &ve);
      fn(ns, ne, vs, ve);
    }
    if (!found)
      break;
    p = stop + 1;
  }
}

// Reads the prelude after an at-rule's name: returns the position of the
// "{", ";" or "}" that ends it (or end) and the byte found.
const char *prelude_end(const char *p, const char *end, char *found) {
  return css_scan_until(p, end, "{;}", found);
}

// Moves the cursor past a prelude that does not open a block: a ";" is
// consumed, a "}" or the end consumes nothing more.
void finish_statement(const char **cursor, const char *stop, char found) {
  *cursor = found == ';' ? stop + 1 : stop;
}

// ---------------------------------------------------------------------------
// @font-face
// ---------------------------------------------------------------------------

// Returns owned: the family name of a font-family value without surrounding
// spaces and quotes, or NULL when nothing is left.
char *family_from_value(const char *start, const char *end) {
  while (start < end && (*start == ' ' || *start == '\'' || *start == '"'))
    start++;
  while (end > start && (end[-1] == ' ' || end[-1] == '\'' || end[-1] == '"'))
    end--;
  return start < end ? g_strndup(start, end - start) : NULL;
}

// Walks a src value and keeps in *choice the url() candidate with the
// strictly highest score (the earlier one wins a tie).
void pick_font_source(const char *start, const char *end, char **choice, int *choice_score) {
  const char *p = start;
  while (p < end) {
    // Quoted strings outside url() (a format() argument) and comments
    // hold no candidates.
    if (*p == '"' || *p == '\'' || css_at_comment(p, end)) {
      p = css_skip_opaque(p, end);
      continue;
    }
    if ((end - p) < 4 || g_ascii_strncasecmp(p, "url(", 4) != 0) {
      p++;
      continue;
    }
    p = css_skip_ws_comments(p + 4, end);
    const char *us, *ue;
    if (p < end && (*p == '"' || *p == '\'')) {
      us = p + 1;
      p = css_string_bounds(p, end, &ue);
    } else {
      us = p;
      while (p < end && !css_is_ws(*p) && *p != ')') {
        if (*p == '\\' && p + 1 < end)
          p++;
        p++;
      }
      ue = p;
    }
    // The walk goes on after the next ")".
    while (p < end && *p != ')')
      p++;
    if (p < end)
      p++;
    if (ue <= us)
      continue;
    char *candidate = g_strndup(us, ue - us);
    int score = font_src_score(candidate);
    if (score >= 0 && score > *choice_score) {
      g_free(*choice);
      *choice = candidate;
      *choice_score = score;
    } else {
      g_free(candidate);
    }
  }
}

// ---------------------------------------------------------------------------
// @keyframes
// ---------------------------------------------------------------------------

// Reads a keyframe offset part ("from", "to", or a number followed by
// optional spaces and "%" or the end); returns 1 with the offset, else 0.
int keyframe_offset(const char *start, const char *end, double *offset) {
  if (range_eq_ci(start, end, "from")) {
    *offset = 0;
    return 1;
  }
  if (range_eq_ci(start, end, "to")) {
    *offset = 100;
    return 1;
  }
  const char *p = start;
  double number = 0;
  if (!css_read_number(&p, end, &number))
    return 0;
  while (p < end && *p == ' ')
    p++;
  if (p < end && *p != '%')
    return 0;
  *offset = number;
  return 1;
}

// Reads the declarations of one keyframe block into a stop template.
void read_keyframe_block(const char *start, const char *end, kx_keyframe_stop *stop) {
  for_each_descriptor(start, end, [stop](const char *ns, const char *ne, const char *vs,
                                         const char *ve) {
    char *value = g_strndup(vs, ve - vs);
    if (range_eq_ci(ns, ne, "opacity")) {
      // A number or a percentage, clamped to 0..1 (50% is 0.5).
      double number = 0;
      anim_parse_opacity(value, &number);
      stop->opacity = number;
      stop->has_opacity = 1;
    } else if (range_eq_ci(ns, ne, "transform")) {
      kx_css_value *v = parse_transform(value);
      if (v) {
        if (v->kind == KX_CSS_TRANSFORM) {
          stop->transform = v->transform;
          stop->has_transform = 1;
        }
        kx_css_value_free(v);
      }
    } else if (range_eq_ci(ns, ne, "color")) {
      kx_css_rgba c = {0, 0, 0, 255};
      if (parse_color(value, &c.r, &c.g, &c.b, &c.a)) {
        stop->color = c;
        stop->has_color = 1;
      }
    } else if (range_eq_ci(ns, ne, "background-color") || range_eq_ci(ns, ne, "background")) {
      kx_css_rgba c = {0, 0, 0, 255};
      if (parse_color(value, &c.r, &c.g, &c.b, &c.a)) {
        stop->background = c;
        stop->has_background = 1;
      }
    }
    g_free(value);
  });
}

// Returns owned: the name of a @keyframes prelude: trimmed, and without the
// quotes of a quoted name (whose backslash escapes are reduced to the byte
// they escape).
char *keyframes_name(const char *start, const char *end) {
  css_trim_range(&start, &end);
  size_t n = (size_t)(end - start);
  if (n >= 2 && (*start == '"' || *start == '\'') && end[-1] == *start) {
    char quote = *start;
    GString *name = g_string_new(NULL);
    for (const char *p = start + 1; p < end - 1; p++) {
      if (*p == '\\' && p + 1 < end - 1 && p[1] != quote) {
        p++;
      }
      g_string_append_c(name, *p);
    }
    return g_string_free(name, FALSE);
  }
  return g_strndup(start, n);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public routines
// ---------------------------------------------------------------------------

int font_url_suffix_eq(const char *url, const char *path_end, const char *suffix) {
  if (!url || !path_end || !suffix || path_end < url)
    return 0;
  size_t n = strlen(suffix);
  size_t len = (size_t)(path_end - url);
  return len >= n && g_ascii_strncasecmp(path_end - n, suffix, n) == 0;
}

int font_src_score(const char *url) {
  if (!url || !*url)
    return -1;
  size_t len = strlen(url);
  if (len > 4 && strncmp(url, "data:", 5) == 0) {
    if (strstr(url, "font/woff2"))
      return 80;
    if (strstr(url, "font/woff"))
      return 70;
    if (strstr(url, "font/"))
      return 40;
    return 20;
  }
  const char *path_end = url + strcspn(url, "?#");
  if (font_url_suffix_eq(url, path_end, ".woff2"))
    return 80;
  if (font_url_suffix_eq(url, path_end, ".woff"))
    return 70;
  if (font_url_suffix_eq(url, path_end, ".otf") || font_url_suffix_eq(url, path_end, ".ttf") ||
      font_url_suffix_eq(url, path_end, ".ttc"))
    return 60;
  if (font_url_suffix_eq(url, path_end, ".eot") || font_url_suffix_eq(url, path_end, ".svg"))
    return -1;
  return 10;
}

int keyframe_stop_cmp(const void *a, const void *b) {
  double x = ((const kx_keyframe_stop *)a)->offset;
  double y = ((const kx_keyframe_stop *)b)->offset;
  return x < y ? -1 : (x > y ? 1 : 0);
}

void font_face_clear(void *record) {
  kx_css_font_face *face = (kx_css_font_face *)record;
  if (!face)
    return;
  g_free(face->family);
  g_free(face->src);
  if (face->media_conds)
    g_ptr_array_unref(face->media_conds);
  face->family = NULL;
  face->src = NULL;
  face->media_conds = NULL;
}

void keyframes_clear(void *record) {
  kx_anim_keyframes *set = (kx_anim_keyframes *)record;
  if (!set)
    return;
  g_free(set->name);
  g_free(set->stops);
  if (set->media_conds)
    g_ptr_array_unref(set->media_conds);
  set->name = NULL;
  set->stops = NULL;
  set->stop_count = 0;
  set->media_conds = NULL;
}

void property_rule_clear(void *record) {
  kx_css_property_rule *rule = (kx_css_property_rule *)record;
  if (!rule)
    return;
  g_free(rule->name);
  g_free(rule->initial_value);
  if (rule->media_conds)
    g_ptr_array_unref(rule->media_conds);
  rule->name = NULL;
  rule->initial_value = NULL;
  rule->media_conds = NULL;
}

void css_read_font_face(const char **cursor, const char *end, kx_stylesheet *sheet) {
  char found = 0;
  const char *stop = prelude_end(*cursor, end, &found);
  if (found != '{') {
    finish_statement(cursor, stop, found);
    return;
  }
  const char *inner_end;
  const char *after = css_block_bounds(stop, end, &inner_end);
  char *family = NULL;
  char *src = NULL;
  int src_score = -1;
  for_each_descriptor(stop + 1, inner_end, [&](const char *ns, const char *ne, const char *vs,
                                               const char *ve) {
    if (range_eq_ci(ns, ne, "font-family")) {
      if (!family)
        family = family_from_value(vs, ve);
    } else if (range_eq_ci(ns, ne, "src")) {
      pick_font_source(vs, ve, &src, &src_score);
    }
  });
  *cursor = after;
  if (sheet) {
    if (!sheet->font_faces) {
      sheet->font_faces = g_array_new(FALSE, TRUE, sizeof(kx_css_font_face));
      g_array_set_clear_func(sheet->font_faces, font_face_clear);
    }
    if (family && src) {
      kx_css_font_face face = {family, src, NULL};
      g_array_append_val(sheet->font_faces, face);
      return;
    }
  }
  g_free(family);
  g_free(src);
}

void css_read_property_rule(const char **cursor, const char *end, kx_stylesheet *sheet) {
  const char *prelude = *cursor;
  char found = 0;
  const char *stop = prelude_end(prelude, end, &found);
  if (found != '{') {
    finish_statement(cursor, stop, found);
    return;
  }
  const char *inner_end;
  const char *after = css_block_bounds(stop, end, &inner_end);
  *cursor = after;
  const char *ns = prelude, *ne = stop;
  css_trim_range(&ns, &ne);
  if (ne - ns < 3 || ns[0] != '-' || ns[1] != '-' || !sheet)
    return;
  kx_css_property_rule rule = {g_strndup(ns, ne - ns), NULL, 1, 0, NULL};
  for_each_descriptor(stop + 1, inner_end, [&rule](const char *ds, const char *de, const char *vs,
                                                   const char *ve) {
    if (range_eq_ci(ds, de, "inherits")) {
      rule.inherits = range_eq_ci(vs, ve, "false") ? 0 : 1;
    } else if (range_eq_ci(ds, de, "initial-value")) {
      g_free(rule.initial_value);
      rule.initial_value = g_strndup(vs, ve - vs);
      rule.has_initial_value = 1;
    }
  });
  if (!sheet->property_rules) {
    sheet->property_rules = g_array_new(FALSE, TRUE, sizeof(kx_css_property_rule));
    g_array_set_clear_func(sheet->property_rules, property_rule_clear);
  }
  g_array_append_val(sheet->property_rules, rule);
}

void css_read_keyframes(const char **cursor, const char *end, kx_stylesheet *sheet) {
  const char *prelude = *cursor;
  char found = 0;
  const char *stop = prelude_end(prelude, end, &found);
  if (found != '{') {
    finish_statement(cursor, stop, found);
    return;
  }
  std::vector<kx_keyframe_stop> stops;
  const char *p = stop + 1;
  for (;;) {
    p = css_skip_ws_comments(p, end);
    if (p >= end)
      break;
    if (*p == '}') {
      p++;
      break;
    }
    const char *selector_end = css_scan_until(p, end, "{;}", &found);
    if (found != '{') {
      // Not a keyframe: the set ends and the sheet parser reads on from here.
      break;
    }
    const char *inner_end;
    const char *after = css_block_bounds(selector_end, end, &inner_end);
    kx_keyframe_stop values = {};
    read_keyframe_block(selector_end + 1, inner_end, &values);
    const char *part = p;
    for (;;) {
      char comma = 0;
      const char *part_end = css_scan_until(part, selector_end, ",", &comma);
      const char *ps = part, *pe = part_end;
      css_trim_range(&ps, &pe);
      double offset = 0;
      if (keyframe_offset(ps, pe, &offset)) {
        kx_keyframe_stop s = values;
        s.offset = offset;
        stops.push_back(s);
      }
      if (!comma)
        break;
      part = part_end + 1;
    }
    p = after;
  }
  *cursor = p;
  if (!sheet || stops.empty())
    return;
  char *name = keyframes_name(prelude, stop);
  if (!*name) {
    g_free(name);
    return;
  }
  std::stable_sort(stops.begin(), stops.end(), [](const kx_keyframe_stop &a,
                                                  const kx_keyframe_stop &b) {
    return keyframe_stop_cmp(&a, &b) < 0;
  });
  kx_anim_keyframes set;
  set.name = name;
  set.media_conds = NULL;
  set.stop_count = (int32_t)MIN(stops.size(), (size_t)INT32_MAX);
  set.stops = (kx_keyframe_stop *)g_memdup2(stops.data(), sizeof(kx_keyframe_stop) * set.stop_count);
  if (!sheet->keyframes) {
    sheet->keyframes = g_array_new(FALSE, TRUE, sizeof(kx_anim_keyframes));
    g_array_set_clear_func(sheet->keyframes, keyframes_clear);
  }
  g_array_append_val(sheet->keyframes, set);
}

uint32_t kx_css_stylesheet_font_face_count(const kx_stylesheet *sheet) {
  return sheet && sheet->font_faces ? sheet->font_faces->len : 0;
}

int kx_css_stylesheet_font_face(const kx_style_env *env, const kx_stylesheet *sheet, uint32_t index,
                                const char **family, const char **src) {
  if (index >= kx_css_stylesheet_font_face_count(sheet)) return 0;
  const kx_css_font_face &ff = g_array_index(sheet->font_faces, kx_css_font_face, index);
  if (!kx_css_media_conds_match(env, ff.media_conds)) return 0;
  if (family) *family = ff.family;
  if (src) *src = ff.src;
  return 1;
}

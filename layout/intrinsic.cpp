// Intrinsic widths (the narrowest a box can get, the width it takes without
// wrapping, and a cheap guess from character counts) and the used size of
// image and video boxes.
//
// OPTIMIZATION: shrink-to-fit boxes nested in each other measure the same
// subtrees again at every level. Within a layout pass the two measures are
// memoised per box, text style and query-container size. layout_box forgets
// the memo of every box it lays out and of all its ancestors, since the
// measures read the widths and edges that layout writes; a measure that
// leaves an atomic box unsized (so that the next measure would lay it out
// again) is not memoised. Results are the same with the memo off.
#include <math.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "layout/internal.h"

// ---------------------------------------------------------------------------
// Per-pass state
// ---------------------------------------------------------------------------

// The two intrinsic widths, the mode of the width walk (width_upto) and the
// kind of a memo entry.
enum { MEASURE_MIN = 0, MEASURE_NATURAL = 1 };

struct memo_entry {
  int kind;
  const kx_style *text_style;
  double container_w, container_h, viewport_w, viewport_h;
  double value;
};

// A box's memo entries: most boxes are measured under one set of
// conditions, so the first entry lives in place and further ones are
// chained from the pass's arena.
struct memo_more {
  memo_entry e;
  memo_more *next;
};

// Entries of kind NO_MEASURE match nothing: an emptied list keeps its place.
enum { NO_MEASURE = -1 };

struct memo_list {
  memo_entry first;
  memo_more *more;
  const memo_entry *find(int kind, const kx_style *ts, double cw, double ch, double vw,
                         double vh) const {
    auto same = [&](const memo_entry &e) {
      return e.kind == kind && e.text_style == ts && e.container_w == cw && e.container_h == ch &&
             e.viewport_w == vw && e.viewport_h == vh;
    };
    if (same(first)) return &first;
    for (const memo_more *m = more; m; m = m->next)
      if (same(m->e)) return &m->e;
    return NULL;
  }
};

struct image_preset {
  double w, h;
};

template <typename V>
using box_map = std::unordered_map<const kx_box *, V, std::hash<const kx_box *>,
                                   std::equal_to<const kx_box *>,
                                   arena_allocator<std::pair<const kx_box *const, V>>>;

// The part of the pass record this file keeps; it exists from
// intrinsic_pass_begin to intrinsic_pass_end (NULL: not in a pass). Its
// records live in the pass's arena.
struct intrinsic_pass_state {
  explicit intrinsic_pass_state(layout_arena *a)
      : arena(a), image_presets(arena_allocator<char>(a)) {}
  layout_arena *arena;
  // Counts the entries made in the pass, from 1 (see
  // intrinsic_memo_invalidate).
  uint64_t made = 1;
  box_map<image_preset> image_presets;
};

// A box's memo entries: its part of the box's record in the pass.
struct intrinsic_box_memo {
  memo_list list;
};

// Process-wide, main thread only: a switch for tests and benchmarks and
// two counters. None holds anything of a page.
static int g_memo_enabled = 1;
// Counts measures whose result must not be memoised; a measure compares it
// before and after to learn whether anything below it was such a measure
// (only differences are read, so it never needs resetting).
static uint64_t g_unsettled;
static uint64_t g_memo_hits;

void intrinsic_pass_begin(layout_pass *pass) {
  text_memo_pass_begin(pass);
  delete pass->intrinsic;
  pass->intrinsic = new intrinsic_pass_state(pass_arena(pass));
}

void intrinsic_pass_end(layout_pass *pass) {
  text_memo_pass_end(pass);
  delete pass->intrinsic;
  pass->intrinsic = NULL;
}

void intrinsic_memo_set_enabled(int enabled) { g_memo_enabled = enabled ? 1 : 0; }

uint64_t intrinsic_memo_hit_count(void) { return g_memo_hits; }

// OPTIMIZATION: a walk up that reaches a box an earlier walk passed while
// no entry has been made since stops there: that walk emptied every
// ancestor of the box, and nothing has filled one since. Each walk stamps
// the records it passes with the count of entries made; boxes without a
// record get one above the first box, so that the stamps are there to be
// met. Walks up only ever follow parent links, which layout does not change
// for boxes it has laid out or measured (boxes built while the pass runs
// are new and unstamped), so the stamp of a box stays true of its
// ancestors.
void intrinsic_memo_invalidate(layout_pass *pass, const kx_box *box) {
  intrinsic_pass_state *ps = pass->intrinsic;
  // Before the first entry there is nothing to forget.
  if (!ps || !box || ps->made == 1) return;
  uint64_t made = ps->made;
  box_memo *r = box_memo_find(pass, box);
  for (const kx_box *b = box;;) {
    if (r) {
      if (r->cleared == made) return;
      r->cleared = made;
      if (r->measures) {
        r->measures->list.first.kind = NO_MEASURE;
        r->measures->list.more = NULL;
      }
    }
    b = b->parent;
    if (!b) return;
    r = box_memo_get(pass, b);
  }
}

// 1 when the memo holds the measure (its value in *value when not NULL).
static int memo_peek(layout_pass *pass, int kind, const kx_box *box, const kx_style *ts,
                     double *value) {
  intrinsic_pass_state *ps = pass->intrinsic;
  if (!box || !ps || !g_memo_enabled) return 0;
  box_memo *r = box_memo_find(pass, box);
  if (!r || !r->measures) return 0;
  const memo_entry *e = r->measures->list.find(kind, ts, pass->container_w, pass->container_h,
                                                pass->viewport_w, pass->viewport_h);
  if (!e) return 0;
  if (value) *value = e->value;
  return 1;
}

// OPTIMIZATION: the measures of a leaf whose measure keeps no memo entry
// cost less than the memo's own lookup: a text run without atomic boxes
// reads its widths from its text memo record (found by its slot, not by
// hashing), and text, image and video boxes read their own width. Leaving
// them out keeps the memo to the boxes with children (about half of a
// text page's boxes), which is also less memory to touch.
static int measure_is_cheap(const kx_box *box) {
  switch (box->kind) {
    case KX_BOX_INLINE:
      return !box->first_child && !(box->atomics && box->atomics->len > 0) && text_memo_enabled();
    case KX_BOX_TEXT:
    case KX_BOX_IMAGE:
    case KX_BOX_VIDEO:
      return 1;
    default:
      return 0;
  }
}

static double width_upto(layout_pass *pass, kx_box *box, const kx_style *ts, int mode, double cap);

// The measure of the box in mode `kind` (MEASURE_MIN or MEASURE_NATURAL),
// from the memo when it holds it.
static double memoised(layout_pass *pass, int kind, kx_box *box, const kx_style *ts) {
  intrinsic_pass_state *ps = pass->intrinsic;
  if (!box || !ps || !g_memo_enabled || measure_is_cheap(box))
    return width_upto(pass, box, ts, kind, INFINITY);
  double cw = pass->container_w, ch = pass->container_h;
  double vw = pass->viewport_w, vh = pass->viewport_h;
  box_memo *r = box_memo_find(pass, box);
  if (r && r->measures) {
    const memo_entry *e = r->measures->list.find(kind, ts, cw, ch, vw, vh);
    if (e) {
      g_memo_hits++;
      return e->value;
    }
  }
  uint64_t before = g_unsettled;
  double value = width_upto(pass, box, ts, kind, INFINITY);
  if (g_unsettled == before) {
    memo_entry e = {kind, ts, cw, ch, vw, vh, value};
    // The measure may have made the record, or emptied or added entries.
    r = box_memo_get(pass, box);
    if (!r) return value;
    if (!r->measures) {
      r->measures = (intrinsic_box_memo *)layout_arena_alloc_or_die(ps->arena, sizeof *r->measures,
                                                                    alignof(intrinsic_box_memo));
      r->measures->list.first.kind = NO_MEASURE;
      r->measures->list.more = NULL;
    }
    memo_list &list = r->measures->list;
    if (list.first.kind == NO_MEASURE) {
      list.first = e;
    } else {
      memo_more *m = (memo_more *)layout_arena_alloc_or_die(ps->arena, sizeof *m, 16);
      m->e = e;
      m->next = NULL;
      memo_more **tail = &list.more;
      while (*tail) tail = &(*tail)->next;
      *tail = m;
    }
    ps->made++;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Measures
// ---------------------------------------------------------------------------

static double horizontal_edges(layout_pass *pass, const kx_style *style) {
  double m[4], p[4], b[4];
  edges_from_style(pass, style, m, p, b, 0);
  return m[KX_EDGE_RIGHT] + m[KX_EDGE_LEFT] + p[KX_EDGE_RIGHT] + p[KX_EDGE_LEFT] +
         b[KX_EDGE_RIGHT] + b[KX_EDGE_LEFT];
}

static int is_floated(const kx_style *style) {
  kx_keyword_id f = kx_style_keyword_id(style, KX_PROP_FLOAT);
  return f == KX_KW_LEFT || f == KX_KW_RIGHT;
}

// The width an unsized atomic box of a run is laid out at while measuring.
static double atomic_probe_width(layout_pass *pass, const kx_box *atomic) {
  double w = pass->container_w;
  if (!(w > 0)) {
    w = 0;
    for (const kx_box *b = atomic; b; b = b->parent)
      if (b->w > 0) {
        w = b->w;
        break;
      }
  }
  if (!(w > 0)) w = pass->viewport_w;
  if (!(w > 0)) w = 1000;
  return w < 32 ? 32 : w > 1600 ? 1600 : w;
}

static gboolean note_spacing_attr(PangoAttribute *attr, gpointer found) {
  if (attr->klass->type == PANGO_ATTR_LETTER_SPACING) *(int *)found = 1;
  return FALSE;
}

// Whether the narrowest width of a run can be read off one unwrapped line:
// printable ASCII words between single spaces, no atomic boxes, no spacing,
// plain wrapping. Elsewhere breaking at every opportunity could come out
// different from cutting the unwrapped line. A stretch that does not wrap
// (a span Pango breaks no line in) has no break opportunity inside in the
// line's break attributes either: the widest-word scan takes it whole, as
// one word, which is the line the wrapped layout gives it.
static int min_width_from_one_line(const kx_box *run, const kx_style *ts) {
  if (run->atomics && run->atomics->len > 0) return 0;
  if (kx_paint_wrap_mode_for(ts) != PANGO_WRAP_WORD) return 0;
  kx_keyword_id ws = kx_style_keyword_id(ts, KX_PROP_WHITE_SPACE);
  if (ws && ws != KX_KW_NORMAL) return 0;
  const unsigned char *t = (const unsigned char *)run->text;
  if (t[0] == ' ') return 0;
  size_t i = 0;
  for (; t[i]; i++) {
    if (t[i] == ' ' ? t[i + 1] == ' ' : t[i] < 0x21 || t[i] > 0x7e) return 0;
  }
  return t[i - 1] != ' ';
}

// The left edge of every character of a laid-out single line in Pango
// units, x[0..n), as pango_layout_iter_get_char_extents gives it: a
// cluster's characters share its width, character k of c getting
// (k * width) / c past the cluster's start. Only the logical widths of
// the glyphs are summed, where the iterator reads every glyph's extents
// from its font. Text of one byte per character only (x is indexed by
// byte), laid out left to right from x 0 without spacing offsets; returns
// 0 (x not filled) for any other line.
static int char_edges_from_glyphs(PangoLayout *layout, int n, std::vector<int> &x) {
  PangoLayoutLine *line = pango_layout_get_line_readonly(layout, 0);
  if (!line) return 0;
  int cluster_x = 0, covered = 0;
  for (GSList *l = line->runs; l; l = l->next) {
    PangoGlyphItem *run = (PangoGlyphItem *)l->data;
    if ((run->item->analysis.level & 1) || run->start_x_offset != 0 || run->end_x_offset != 0)
      return 0;
    const PangoGlyphString *gs = run->glyphs;
    int offset = run->item->offset, length = run->item->length;
    if (offset != covered || offset + length > n || run->item->num_chars != length) return 0;
    // Clusters in logical order: a glyph starts a new one where its
    // character offset changes.
    int g = 0;
    while (g < gs->num_glyphs) {
      int start = gs->log_clusters[g], width = 0, end_glyph = g;
      while (end_glyph < gs->num_glyphs && gs->log_clusters[end_glyph] == start)
        width += gs->glyphs[end_glyph++].geometry.width;
      int end = end_glyph < gs->num_glyphs ? gs->log_clusters[end_glyph] : length;
      if (start < 0 || end <= start || end > length || offset + start != covered) return 0;
      int count = end - start;
      for (int k = 0; k < count; k++) x[(size_t)(covered + k)] = cluster_x + (k * width) / count;
      cluster_x += width;
      covered += count;
      g = end_glyph;
    }
  }
  return covered == n;
}

// The narrowest width of a run in Pango units from one unwrapped layout of
// its text: the widest stretch between two break opportunities that follow
// a space, without that space (a wrapped line's final space takes no room).
// Returns -1 when the layout does not allow it, so that the caller breaks at
// every opportunity instead. With by_glyphs, the characters' edges are
// summed from the line's glyphs where that gives what the layout iterator
// gives (char_edges_from_glyphs), else read through the iterator.
int run_widest_word_units(PangoLayout *layout, int by_glyphs) {
  const char *text = pango_layout_get_text(layout);
  int n_attrs = 0;
  const PangoLogAttr *la = pango_layout_get_log_attrs_readonly(layout, &n_attrs);
  int n = (int)strlen(text);
  if (n_attrs != n + 1 || pango_layout_get_line_count(layout) != 1) return -1;
  if (pango_context_get_base_dir(pango_layout_get_context(layout)) != PANGO_DIRECTION_LTR &&
      !pango_layout_get_auto_dir(layout))
    return -1;
  PangoRectangle logical;
  pango_layout_get_extents(layout, NULL, &logical);
  if (logical.x != 0) return -1;
  std::vector<int> x((size_t)n + 1, 0);
  if (!by_glyphs || !char_edges_from_glyphs(layout, n, x)) {
    PangoLayoutIter *it = pango_layout_get_iter(layout);
    int count = 0;
    do {
      PangoRectangle r;
      pango_layout_iter_get_char_extents(it, &r);
      if (count < n) x[(size_t)count] = r.x;
      count++;
    } while (pango_layout_iter_next_char(it));
    pango_layout_iter_free(it);
    if (count < n) return -1;
  }
  x[(size_t)n] = logical.width;
  int best = 0, start = 0;
  for (int i = 1; i <= n; i++) {
    if (i < n && !la[i].is_line_break) continue;
    // A break inside a word would shape the two halves apart.
    if (i < n && text[i - 1] != ' ') return -1;
    int end = i < n ? i - 1 : n;
    if (x[(size_t)end] < x[(size_t)start]) return -1;
    if (x[(size_t)end] - x[(size_t)start] > best) best = x[(size_t)end] - x[(size_t)start];
    start = i;
  }
  return best;
}

// OPTIMIZATION: reading each character's extents through the layout
// iterator asks the font for every glyph's extents again; the line's
// glyph widths give the same edges.
static int widest_word_units(PangoLayout *layout, void *) { return run_widest_word_units(layout, 1); }

// A measuring layout of the run's text at width_units (-1: unwrapped),
// wrapped at words; *spaced is set to whether any letter spacing applies.
static PangoLayout *measure_layout(layout_pass *pass, const kx_box *run, const kx_style *ts,
                                   int width_units, int *spaced, PangoLayout *on = NULL) {
  PangoLayout *layout = on ? on : make_pango_layout();
  kx_paint_apply_inline_font(pass->env, layout, ts);
  pango_layout_set_width(layout, width_units);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_text(layout, run->text, -1);
  PangoAttrList *attrs = inline_run_attr_list(pass, layout, run, ts);
  *spaced = 0;
  PangoAttrList *none = pango_attr_list_filter(attrs, note_spacing_attr, spaced);
  if (none) pango_attr_list_unref(none);
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  return layout;
}

// Whether every span of the run starts and ends on a character boundary.
// Pango may break a line that fits where an attribute splits a character.
int run_spans_on_char_boundaries(const kx_box *run) {
  const char *t = run->text;
  size_t len = strlen(t);
  for (guint i = 0; run->spans && i < run->spans->len; i++) {
    const kx_style_span *s = &g_array_index(run->spans, kx_style_span, i);
    if (s->start >= len) continue;
    size_t end = s->len > len - s->start ? len : s->start + s->len;
    if ((t[s->start] & 0xC0) == 0x80) return 0;
    if (end < len && (t[end] & 0xC0) == 0x80) return 0;
  }
  return 1;
}

// Fills the memo entry from one unwrapped shaping of the run: its natural
// width, its narrowest width where one line gives it, and the line that run
// layout takes at any width it fits in. Pango lays a line out unchanged at
// a width it fits in unless letter spacing applies or an attribute splits a
// character (then it may wrap early), so those runs get no such line.
static void shape_unwrapped(layout_pass *pass, const kx_box *run, const kx_style *ts,
                            text_memo_entry *e) {
  int spaced = 0;
  // A process that paints what it lays out keeps this layout for painting
  // to draw the run's line from (kx_paint_shaped_inline_layout).
  uint64_t options = 0;
  PangoLayout *kept = kept_layout_new(pass, run, &options);
  PangoLayout *layout = measure_layout(pass, run, ts, -1, &spaced, kept);
  int from_one_line = min_width_from_one_line(run, ts);
  int bounds = run_spans_on_char_boundaries(run);
  text_memo_note_shaping();
  text_measure m;
  int widest = from_one_line && !spaced;
  int units = -1;
  if (kept) {
    int r = text_cache_measure_keep(pass, layout, &m, options, TEXT_CACHE_WIDEST_WORD,
                                    widest ? widest_word_units : NULL);
    if (widest) units = r;
  } else if (widest) {
    units = text_cache_measure_int(pass, layout, &m, TEXT_CACHE_WIDEST_WORD, widest_word_units, NULL);
  } else {
    text_cache_measure(pass, layout, &m);
  }
  int w = m.pixel_w;
  e->r.natural_px = w;
  e->r.min_px = -1;
  if (from_one_line) {
    // As run_pixel_width does without the memo.
    if (units >= 0) e->r.min_px = PANGO_PIXELS_CEIL(units);
    if (spaced) e->r.min_px = w;
  }
  e->r.one_line = !spaced && m.line_count == 1 && bounds;
  if (e->r.one_line) {
    e->r.width_units = m.logical_w;
    e->r.pixel_h = m.pixel_h;
    e->r.line_height = m.lines.empty() ? 0 : m.lines[0].ascent + m.lines[0].descent;
    e->r.line_ascent = m.lines.empty() ? 0 : m.lines[0].ascent;
  }
  e->unwrapped = 1;
  g_object_unref(layout);
}

// The pixel width of the run's text on the measuring context: broken at
// every opportunity (width_units 1) or on one line (-1).
static double run_pixel_width(layout_pass *pass, kx_box *run, const kx_style *ts, int width_units) {
  int laid_out = 0;
  for (guint i = 0; run->atomics && i < run->atomics->len; i++) {
    kx_box *a = g_array_index(run->atomics, kx_atomic_inline, i).box;
    if (!a || a->w != 0 || a->h != 0) continue;
    layout_box(pass, a, ts, atomic_probe_width(pass, a));
    laid_out = 1;
    if (a->w == 0 && a->h == 0) g_unsettled++;
  }
  // An atomic box's parent link is empty: its run and the run's ancestors
  // are told here instead.
  if (laid_out) intrinsic_memo_invalidate(pass, run);
  text_memo_entry *e = text_memo_lookup(pass, run, ts, 1);
  if (e) {
    if (!e->unwrapped) {
      // OPTIMIZATION: like runs (a table's cells, a sidebar's repeated
      // links) and the unchanged runs of a relayout take the results kept
      // under the run's inputs, without setting up a layout to find its
      // shaping in the text cache.
      thread_local std::string key;
      text_memo_run_key(pass, run, ts, -1, &key);
      const text_memo_results *known = text_memo_unwrapped_find(pass, key);
      if (known) {
        e->r = *known;
        e->unwrapped = 1;
      } else {
        shape_unwrapped(pass, run, ts, e);
        text_memo_unwrapped_keep(pass, key, e->r);
      }
    }
    if (width_units == -1) return e->r.natural_px;
    if (e->r.min_px >= 0) return e->r.min_px;
    if (e->r.min_wrapped_px < 0) {
      int spaced = 0;
      PangoLayout *layout = measure_layout(pass, run, ts, width_units, &spaced);
      text_memo_note_shaping();
      text_measure m;
      text_cache_measure(pass, layout, &m);
      e->r.min_wrapped_px = m.pixel_w;
      g_object_unref(layout);
      // The kept results gain the narrowest width too.
      std::string key;
      text_memo_run_key(pass, run, ts, -1, &key);
      text_memo_unwrapped_keep(pass, key, e->r);
    }
    return e->r.min_wrapped_px;
  }
  // OPTIMIZATION: breaking at every opportunity re-shapes the text at each
  // line; where the result is the same, the narrowest width is cut from one
  // unwrapped line instead.
  int one_line = width_units == 1 && min_width_from_one_line(run, ts);
  int spaced = 0;
  PangoLayout *layout = measure_layout(pass, run, ts, one_line ? -1 : width_units, &spaced);
  text_memo_note_shaping();
  // NOTE: with letter spacing the unwrapped width is taken as it stands.
  if (one_line && !spaced) {
    int units = text_cache_int(layout, TEXT_CACHE_WIDEST_WORD, widest_word_units, NULL);
    if (units >= 0) {
      g_object_unref(layout);
      return PANGO_PIXELS_CEIL(units);
    }
    pango_layout_set_width(layout, width_units);
    text_memo_note_shaping();
  }
  text_measure m;
  text_cache_measure(pass, layout, &m);
  g_object_unref(layout);
  return m.pixel_w;
}

static double replaced_width(const kx_box *box) { return box->w > 0 ? box->w : 200; }

// A textarea's box without a px width: as wide as its cols and its inset,
// at its narrowest too (its text wraps inside). -1 for other boxes.
static double textarea_width(const kx_box *box) {
  if (!box_is_textarea(box)) return -1;
  const kx_css_value *w = box->style ? box->style->values[KX_PROP_WIDTH] : NULL;
  if (w && w->kind == KX_CSS_LENGTH &&
      (w->length.unit == KX_UNIT_PX || w->length.unit == KX_UNIT_NUMBER) && w->length.number > 0)
    return -1;
  double tw, th;
  textarea_box_size(box, &tw, &th);
  return tw;
}

// The box's width when its style gives it in px (above 0), else -1.
static double given_px_width(const kx_box *box) {
  const kx_css_value *w = box->style ? box->style->values[KX_PROP_WIDTH] : NULL;
  if (w && w->kind == KX_CSS_LENGTH &&
      (w->length.unit == KX_UNIT_PX || w->length.unit == KX_UNIT_NUMBER) && w->length.number > 0)
    return layout_clamp_px(w->length.number, 0);
  return -1;
}

// The column gap of a flex row in px: column-gap, else gap, when a length.
static double flex_gap(layout_pass *pass, const kx_style *style) {
  const kx_css_value *g = style->values[KX_PROP_COLUMN_GAP];
  if (!g || g->kind != KX_CSS_LENGTH) g = style->values[KX_PROP_GAP];
  if (!g || g->kind != KX_CSS_LENGTH) return 0;
  return length_resolve(pass, g, 0, 0);
}

static int is_flex_row(const kx_style *style) {
  kx_keyword_id d = kx_style_keyword_id(style, KX_PROP_DISPLAY);
  if (!d || (d != KX_KW_FLEX && d != KX_KW_INLINE_FLEX)) return 0;
  kx_keyword_id fd = kx_style_keyword_id(style, KX_PROP_FLEX_DIRECTION);
  return !fd || (fd != KX_KW_COLUMN && fd != KX_KW_COLUMN_REVERSE);
}

// Stacked boxes (blocks, cells, captions that are not grids, flex rows or
// sized in px) take the widest of their children, so a measure that only
// has to know whether that exceeds a cap may stop at the first child that
// does.
static int natural_is_stacked(const kx_box *box) {
  if (box->kind != KX_BOX_BLOCK && box->kind != KX_BOX_CELL && box->kind != KX_BOX_CAPTION) return 0;
  if (given_px_width(box) >= 0 || (box->style && is_flex_row(box->style))) return 0;
  return !(box->kind == KX_BOX_BLOCK && style_is_grid_container(box->style));
}

// A child's natural width under a cap: exact (and memoised) without one or
// for boxes that are not stacked; else exact when at most `cap`, above
// `cap` otherwise.
static double natural_child_upto(layout_pass *pass, kx_box *c, const kx_style *ts, double cap) {
  if (!(cap < INFINITY) || !natural_is_stacked(c)) return measure_natural_width(pass, c, ts);
  return width_upto(pass, c, ts, MEASURE_NATURAL, cap);
}

// The intrinsic width of the box in one of the two modes: MEASURE_MIN, the
// narrowest it can get (its text broken at every opportunity), or
// MEASURE_NATURAL, the width it takes without wrapping. A natural width is
// exact when at most `cap`; above it the walk may stop early with a width
// above `cap` (what the children measured so far give). The narrowest
// width is always exact (its callers pass no cap).
static double width_upto(layout_pass *pass, kx_box *box, const kx_style *ts, int mode, double cap) {
  if (!box) return 0;
  int natural = mode == MEASURE_NATURAL;
  switch (box->kind) {
    case KX_BOX_INLINE:
      return box->text && box->text[0] ? run_pixel_width(pass, box, ts, natural ? -1 : 1) : 0;
    case KX_BOX_TEXT:
      return box->w > 0 ? box->w : 0;
    case KX_BOX_IMAGE:
    case KX_BOX_VIDEO:
      return replaced_width(box);
    case KX_BOX_TABLE:
      return table_intrinsic_width(pass, box, ts, natural);
    default:
      break;
  }
  if (textarea_width(box) >= 0) return textarea_width(box);
  if (box_is_frame(box) && given_px_width(box) < 0) {
    // A frame measures as its own size, never as its document.
    double fw, fh;
    frame_box_size(box, &fw, &fh);
    return fw;
  }
  // A box of a given px width is that wide in both modes; a table cell is
  // never narrower than its content, whatever its width says: its
  // narrowest width is the wider of the two, and its natural width grows
  // to its narrowest.
  double given = given_px_width(box);
  if (given >= 0 && box->kind != KX_BOX_CELL) return given;
  if (given >= 0 && natural) {
    double min = measure_min_width(pass, box, ts);
    return given > min ? given : min;
  }
  if (box->kind == KX_BOX_BLOCK && style_is_grid_container(box->style))
    return grid_intrinsic_width(pass, box, ts, natural);
  const kx_style *child_ts = box->style ? box->style : ts;
  int flex_row = natural && box->style && is_flex_row(box->style);
  // Cells and captions stack their children as blocks do; a row lines its
  // cells up.
  int stacked = box->kind == KX_BOX_BLOCK || box->kind == KX_BOX_CELL || box->kind == KX_BOX_CAPTION;
  int children = 0;
  double sum = 0, best = 0, floats = 0;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    if (!natural) {
      // At its narrowest every box is as wide as its widest child, edges
      // included, whatever lines its children up.
      double v = measure_min_width(pass, c, child_ts);
      if (c->style) v += horizontal_edges(pass, c->style);
      if (v > best) best = v;
      continue;
    }
    children++;
    double edges = c->style ? horizontal_edges(pass, c->style) : 0;
    // Under a cap only stacked boxes take the widest child, which never
    // shrinks: a child beyond its share of the cap ends the measure.
    double child_cap = stacked && !flex_row ? cap - (edges > 0 ? edges : 0) : INFINITY;
    double n = natural_child_upto(pass, c, child_ts, child_cap);
    double o = n;
    int floated = c->style && is_floated(c->style);
    if (c->style) {
      if (floated && n < 60) o = 60;
      o += edges;
    }
    if (flex_row) {
      sum += o;
    } else if (!stacked) {
      sum += n;
    } else if (floated) {
      floats += o;
      if (floats > best) best = floats;
    } else {
      floats = 0;
      if (o > best) best = o;
      if (n > best) best = n;
    }
    if (stacked && !flex_row && best > cap) return best;
  }
  // A cell's given width (the only given width that gets here) when its
  // content is narrower.
  if (!natural) return given > best ? given : best;
  if (flex_row) {
    if (children >= 2) sum += flex_gap(pass, box->style) * (children - 1);
    return layout_clamp_px(sum, 0);
  }
  return layout_clamp_px(!stacked ? sum : best, 0);
}

double measure_min_width(layout_pass *pass, kx_box *box, const kx_style *text_style) {
  return memoised(pass, MEASURE_MIN, box, text_style);
}

double measure_natural_width(layout_pass *pass, kx_box *box, const kx_style *text_style) {
  return memoised(pass, MEASURE_NATURAL, box, text_style);
}

// A switch for tests and benchmarks (process-wide, main thread only).
static int g_capped_enabled = 1;

void intrinsic_capped_set_enabled(int enabled) { g_capped_enabled = enabled ? 1 : 0; }

double measure_natural_width_upto(layout_pass *pass, kx_box *box, const kx_style *text_style,
                                  double cap, int *exceeded) {
  *exceeded = 0;
  if (!box || !g_capped_enabled || !(cap < INFINITY) || !natural_is_stacked(box) ||
      memo_peek(pass, MEASURE_NATURAL, box, text_style, NULL))
    return measure_natural_width(pass, box, text_style);
  double v = width_upto(pass, box, text_style, MEASURE_NATURAL, cap);
  *exceeded = v > cap;
  return v;
}

// ---------------------------------------------------------------------------
// Estimate
// ---------------------------------------------------------------------------

static int px_font_size(const kx_style *style, double *out) {
  const kx_css_value *v = style ? style->values[KX_PROP_FONT_SIZE] : NULL;
  if (v && v->kind == KX_CSS_LENGTH && v->length.unit == KX_UNIT_PX) {
    *out = v->length.number;
    return 1;
  }
  return 0;
}

static double estimate_font_px(const kx_box *box) {
  double f;
  if (box->style && box->style->values[KX_PROP_FONT_SIZE])
    return px_font_size(box->style, &f) ? f : 16;
  for (const kx_box *a = box->parent; a; a = a->parent)
    if (px_font_size(a->style, &f)) return f;
  return 16;
}

double estimate_natural_width(layout_pass *pass, const kx_box *box, double limit) {
  if (!box) return 0;
  double c;
  if (box->kind == KX_BOX_IMAGE || box->kind == KX_BOX_VIDEO) {
    c = box->w > 0 ? box->w : 0;
  } else if (box_is_frame(box)) {
    double fh;
    frame_box_size(box, &c, &fh);
  } else if (box->kind == KX_BOX_INLINE && box->text && box->text[0]) {
    double f = estimate_font_px(box);
    c = 0.65 * f * (double)g_utf8_strlen(box->text, -1) + 0.5 * f;
  } else {
    c = 0;
    for (const kx_box *ch = box->first_child; ch; ch = ch->next_sibling) {
      if (style_is_absolute_or_fixed(ch->style)) continue;
      double e = estimate_natural_width(pass, ch, limit);
      if (is_floated(ch->style) && e < 60) e = 60;
      const kx_style *s = ch->style;
      e += length_resolve(pass, s ? s->values[KX_PROP_MARGIN_LEFT] : NULL, 0, 0) +
           length_resolve(pass, s ? s->values[KX_PROP_MARGIN_RIGHT] : NULL, 0, 0);
      c += e;
    }
  }
  c += box->padding[KX_EDGE_RIGHT] + box->padding[KX_EDGE_LEFT] + box->border[KX_EDGE_RIGHT] +
       box->border[KX_EDGE_LEFT];
  c = layout_clamp_px(c, 0);
  return c < limit ? c : limit;
}

// ---------------------------------------------------------------------------
// Images and videos
// ---------------------------------------------------------------------------

// The size construction gave the box (from its attributes), kept for the
// pass so that laying the box out again starts from it, not from the size
// an earlier layout wrote.
static image_preset preset_of(layout_pass *pass, const kx_box *box) {
  intrinsic_pass_state *ps = pass->intrinsic;
  if (!ps) return {box->w, box->h};
  auto found = ps->image_presets.find(box);
  if (found != ps->image_presets.end()) return found->second;
  image_preset p = {box->w, box->h};
  ps->image_presets.emplace(box, p);
  return p;
}

static int is_percent_height(const kx_css_value *v) {
  if (!v) return 0;
  if (v->kind == KX_CSS_LENGTH) return v->length.unit == KX_UNIT_PCT;
  return v->kind == KX_CSS_MIX && v->mix.percent != 0;
}

static double css_image_height(layout_pass *pass, kx_box *box, double W) {
  const kx_css_value *h = box->style ? box->style->values[KX_PROP_HEIGHT] : NULL;
  if (!h) return -1;
  if (!is_percent_height(h)) return resolve_used_height(pass, box, h, W, -1);
  double ref = containing_block_definite_height(pass, box);
  if (ref < 0) return -1;
  if (h->kind == KX_CSS_LENGTH) return layout_clamp_px(h->length.number * ref / 100, -1);
  return layout_clamp_px(h->mix.percent * ref / 100 + h->mix.px, -1);
}

// The height of a replaced box whose content width its container settled
// at `w`: a given height (within min- and max-height), else the natural
// ratio's, else the height its own sizing gave.
static double height_at_width(layout_pass *pass, kx_box *box, double W, double w) {
  const kx_style *st = box->style;
  double h = css_image_height(pass, box, W);
  if (h < 0) {
    image_preset preset = preset_of(pass, box);
    const kx_image *img = box->media ? box->media->image : NULL;
    double iw = img && img->loaded && img->width > 0 ? img->width : preset.w;
    double ih = img && img->loaded && img->height > 0 ? img->height : preset.h;
    h = iw > 0 && ih > 0 ? w * ih / iw : box->h;
  }
  double max_h = resolve_used_height(pass, box, st ? st->values[KX_PROP_MAX_HEIGHT] : NULL, W, -1);
  if (max_h >= 0 && max_h < h) h = max_h;
  double min_h = resolve_used_height(pass, box, st ? st->values[KX_PROP_MIN_HEIGHT] : NULL, W, -1);
  if (min_h >= 0 && min_h > h) h = min_h;
  return h;
}

void layout_image_at_width(layout_pass *pass, kx_box *box, double W, double content_w) {
  layout_image(pass, box, W);
  double w = layout_clamp_px(content_w, 0);
  box->h = layout_clamp_px(height_at_width(pass, box, W, w), 0);
  box->w = w;
  intrinsic_memo_invalidate(pass, box);
}

double layout_image(layout_pass *pass, kx_box *box, double W) {
  const kx_style *st = box->style;
  // Percentages of the containing block, which may be wider than W.
  double base = layout_percent_base(pass, box, W);
  edges_from_style(pass, st, box->margin, box->padding, box->border, base);
  const kx_css_value *wv = st ? st->values[KX_PROP_WIDTH] : NULL;
  double css_w = wv && (wv->kind == KX_CSS_LENGTH || wv->kind == KX_CSS_MIX)
                     ? length_resolve(pass, wv, base, -1)
                     : -1;
  double css_h = css_image_height(pass, box, W);

  image_preset preset = preset_of(pass, box);
  double iw = -1, ih = -1;
  const kx_image *img = box->media ? box->media->image : NULL;
  if (img && img->loaded) {
    if (img->width > 0) iw = img->width;
    if (img->height > 0) ih = img->height;
  }
  if (iw < 0 && preset.w > 0) iw = preset.w;
  if (ih < 0 && preset.h > 0) ih = preset.h;
  box_media(box)->css_sized = css_w >= 0 && css_h >= 0;

  int intrinsic = iw > 0 && ih > 0;
  double w, h;
  if (css_w < 0 && css_h < 0) {
    w = intrinsic ? iw : 0;
    h = intrinsic ? ih : 0;
  } else if (css_w < 0) {
    h = css_h;
    w = intrinsic ? h * iw / ih : h;
  } else if (css_h < 0) {
    w = css_w;
    h = intrinsic ? w * ih / iw : w;
  } else {
    w = css_w;
    h = css_h;
  }

  double max_w = length_resolve(pass, st ? st->values[KX_PROP_MAX_WIDTH] : NULL, base, -1);
  if (max_w >= 0 && max_w < w) {
    if (w > 0 && h > 0) h *= max_w / w;
    w = max_w;
  }
  double max_h = resolve_used_height(pass, box, st ? st->values[KX_PROP_MAX_HEIGHT] : NULL, W, -1);
  if (max_h >= 0 && max_h < h) {
    if (w > 0 && h > 0) w *= max_h / h;
    h = max_h;
  }
  double min_h = resolve_used_height(pass, box, st ? st->values[KX_PROP_MIN_HEIGHT] : NULL, W, -1);
  if (min_h >= 0 && min_h > h) h = min_h;
  double min_w = length_resolve(pass, st ? st->values[KX_PROP_MIN_WIDTH] : NULL, base, -1);
  if (min_w >= 0 && min_w > w) w = min_w;

  if (W > 0 && w > W) {
    h *= w > 0 ? W / w : 0;
    w = W;
  }
  box->w = layout_clamp_px(w, 0);
  box->h = layout_clamp_px(h, 0);
  return box->h;
}

// Long runs laid out a piece of whole lines at a time.
//
// Pango keeps about a hundred bytes per character of a laid-out text (log
// attributes, items, glyph strings, the lines' runs), and it lays out and
// shapes the whole text of a layout even to draw one line of it. A text of
// a few megabytes then costs seconds and a gigabyte. A run longer than
// twice the piece size is laid out instead as a chain of pieces: a piece of
// text from a line start is laid out at the run's width, every line but the
// last few is kept, and the next piece starts at the first line not kept.
// Pango breaks lines greedily, each from its own start, and the breaks and
// widths of a line depend only on the text of the line and the few
// characters around its ends: the kept lines are the lines the whole text
// gives, as long as the piece goes on well past them (PIECE_MARGIN bytes
// at least). So measuring holds one piece at a time, and painting, hit
// testing and selection lay out only the pieces they draw or point into.
//
// Text in both directions: Pango resolves the embedding levels of a
// paragraph over its whole text, so a piece may start only at a line whose
// levels do not depend on the text before it (see bidi_cut_ok). Each line
// of a piece is then ordered for display as the whole paragraph orders it.
//
// The piece table (its starts, heights and line counts) is kept in the
// run's media record for the width and text it was made for; whoever finds
// it made for another width (or text) lays the run out whole.
//
// Runs whose lines depend on more than their own text are laid out whole:
// atomic inline boxes, controls, carets, an ellipsis or a line clamp,
// unwrapped text aligned other than to the left (Pango aligns it against
// the widest line).
#include <string.h>

#include <algorithm>
#include <vector>

#include "layout/internal.h"

// Bytes each piece holds beyond the last line kept from it.
#define PIECE_MARGIN 32

namespace {

struct run_piece {
  size_t from, to;  // byte range of the run text on the piece's lines
  size_t end;       // end of the text the piece is laid out with (past `to`)
  int64_t y;        // top of its first line, Pango units from the run's top
  int64_t height;   // its lines' logical height, Pango units
  int lines;
  // Top of its first line below the run's top, each line above it as tall
  // as its boxes and strut (inline_place_lines), and its lines' height so
  // placed, Pango units.
  int64_t run_y, run_h;
};

// Process-wide, main thread only: the piece size (tests set it small).
int g_piece_bytes = 8192;

}  // namespace

struct kx_run_pieces {
  const char *text;  // the run text the table was made for (identity only)
  size_t len;
  int width_units;
  int pixel_h;  // the whole run's logical height in px as Pango rounds it
  int64_t lines_h;  // its lines as tall as their boxes and strut, Pango units
  int lines;
  std::vector<run_piece> pieces;
};

void kx_run_pieces_free(kx_run_pieces *p) { delete p; }

void inline_line_pieces_set_bytes(int bytes) { g_piece_bytes = bytes > 0 ? bytes : 8192; }

namespace {

// Whether the code point takes a right-to-left class or is a bidi control:
// the blocks of the Hebrew, Arabic and other right-to-left scripts and
// their presentation forms, the marks and the embedding and isolate
// controls.
int is_rtl_or_bidi_control(gunichar c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
         (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) ||
         (c >= 0x1E800 && c <= 0x1EFFF) || c == 0x200F || c == 0x061C ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

int text_has_rtl(const char *text, size_t len) {
  for (size_t i = 0; i < len; i++) {
    unsigned char b = (unsigned char)text[i];
    // ASCII and the lead bytes of U+0080..U+057F stay left-to-right.
    if (b < 0xD6) continue;
    if ((b & 0xC0) == 0x80) continue;
    gunichar c = g_utf8_get_char_validated(text + i, (gssize)(len - i));
    if (c == (gunichar)-1 || c == (gunichar)-2) return 1;  // not valid UTF-8: taken with care
    if (is_rtl_or_bidi_control(c)) return 1;
  }
  return 0;
}

int span_blocks_pieces(int32_t kind) {
  return kind == KX_SPAN_FIELD || kind == KX_SPAN_FIELD_FOCUSED || kind == KX_SPAN_BUTTON ||
         kind == KX_SPAN_CARET;
}

int nowrap_style(const kx_style *cs) {
  kx_keyword_id ws = kx_style_keyword_id(cs, KX_PROP_WHITE_SPACE);
  return ws == KX_KW_NOWRAP || ws == KX_KW_PRE;
}

// Whether the run may be laid out in pieces at all (before its length).
int run_takes_pieces(layout_pass *pass, const kx_box *run, const kx_style *cs, size_t len) {
  if (len < 2 * (size_t)g_piece_bytes) return 0;
  if (run->atomics && run->atomics->len) return 0;
  for (guint i = 0; run->spans && i < run->spans->len; i++)
    if (span_blocks_pieces(g_array_index(run->spans, kx_style_span, i).kind)) return 0;
  if (kx_style_keyword_id(cs, KX_PROP_TEXT_OVERFLOW) == KX_KW_ELLIPSIS) return 0;
  const kx_css_value *clamp = cs ? cs->values[KX_PROP_WEBKIT_LINE_CLAMP] : NULL;
  if (clamp && clamp->kind == KX_CSS_LENGTH && clamp->length.number >= 1) return 0;
  if (nowrap_style(cs)) {
    // Unwrapped lines of a right-to-left paragraph are aligned to the right,
    // against the widest line.
    const char *lang = NULL;
    int dir = 0;
    run_i18n_of(pass, run, &lang, &dir);
    if (dir == 2) return 0;
    kx_keyword_id ta = kx_style_keyword_id(cs, KX_PROP_TEXT_ALIGN);
    if (ta && ta != KX_KW_LEFT && ta != KX_KW_START) return 0;
    if (text_has_rtl(run->text, len)) return 0;
  }
  return 1;
}

// The attributes of the whole run, sorted by start, handed out piece by
// piece: each piece takes copies of those that overlap it, moved to the
// piece's offsets. Pieces come in order of their start.
struct attr_slicer {
  GPtrArray *sorted;
  guint next;
  std::vector<const PangoAttribute *> active;
};

PangoAttrList *slice_attrs(attr_slicer *s, size_t from, size_t to) {
  while (s->next < s->sorted->len &&
         ((const PangoAttribute *)s->sorted->pdata[s->next])->start_index < to)
    s->active.push_back((const PangoAttribute *)s->sorted->pdata[s->next++]);
  s->active.erase(std::remove_if(s->active.begin(), s->active.end(),
                                 [from](const PangoAttribute *a) { return a->end_index <= from; }),
                  s->active.end());
  PangoAttrList *attrs = pango_attr_list_new();
  for (const PangoAttribute *a : s->active) {
    if (a->start_index >= to) continue;
    PangoAttribute *c = pango_attribute_copy(a);
    c->start_index = a->start_index > from ? a->start_index - (guint)from : 0;
    if (a->end_index != G_MAXUINT) c->end_index = a->end_index - (guint)from;
    pango_attr_list_insert(attrs, c);
  }
  return attrs;
}

// Sets up `layout` for text [from, to) of the run as inline_layout_setup
// sets up the whole run (the run has no ellipsis and no clamp here).
void piece_setup(layout_pass *pass, PangoLayout *layout, const kx_box *run, const kx_style *cs,
                 double width, attr_slicer *slicer, size_t from, size_t to) {
  kx_paint_apply_inline_font(pass->env, layout, cs);
  pango_layout_set_width(layout, nowrap_style(cs) ? -1 : pango_units_from_px(width));
  pango_layout_set_wrap(layout, (PangoWrapMode)kx_paint_wrap_mode_for(cs));
  // Pango indents the first line of every paragraph: a piece starting
  // inside one has none.
  double indent = text_indent_px(pass, cs, width);
  if (indent > 0 && (from == 0 || run->text[from - 1] == '\n'))
    pango_layout_set_indent(layout, pango_units_from_px(indent));
  pango_layout_set_text(layout, run->text + from, (int)(to - from));
  inline_apply_i18n(pass, layout, NULL, run);
  PangoAttrList *attrs = slice_attrs(slicer, from, to);
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  apply_text_align(layout, cs);
}

// The end of a piece of about `bytes` from `from`, on a character boundary.
size_t piece_to(const char *text, size_t len, size_t from, size_t bytes) {
  if (bytes >= len - from) return len;
  size_t to = from + bytes;
  while (to > from && ((unsigned char)text[to] & 0xC0) == 0x80) to--;
  return to > from ? to : len;
}

// Bidi classes as the cut rules below tell them apart.
enum bidi_kind {
  BIDI_NEUTRAL,  // white space, separators, terminators, marks, other neutrals
  BIDI_L,
  BIDI_R,
  BIDI_AL,
  BIDI_NUMBER,
  BIDI_EMBED,    // LRE, RLE, LRO, RLO
  BIDI_ISOLATE,  // LRI, RLI, FSI
  BIDI_POP_EMBED,
  BIDI_POP_ISOLATE,
  BIDI_BREAK,  // a paragraph separator of the bidi algorithm
};

bidi_kind bidi_kind_of(gunichar c) {
  // Pango's reading of the character database, the one its bidi
  // resolution uses (deprecated in favour of FriBidi's, which it wraps).
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  PangoBidiType type = pango_bidi_type_for_unichar(c);
  G_GNUC_END_IGNORE_DEPRECATIONS
  switch (type) {
    case PANGO_BIDI_TYPE_L:
      return BIDI_L;
    case PANGO_BIDI_TYPE_R:
      return BIDI_R;
    case PANGO_BIDI_TYPE_AL:
      return BIDI_AL;
    case PANGO_BIDI_TYPE_EN:
    case PANGO_BIDI_TYPE_AN:
      return BIDI_NUMBER;
    case PANGO_BIDI_TYPE_LRE:
    case PANGO_BIDI_TYPE_RLE:
    case PANGO_BIDI_TYPE_LRO:
    case PANGO_BIDI_TYPE_RLO:
      return BIDI_EMBED;
    case PANGO_BIDI_TYPE_LRI:
    case PANGO_BIDI_TYPE_RLI:
    case PANGO_BIDI_TYPE_FSI:
      return BIDI_ISOLATE;
    case PANGO_BIDI_TYPE_PDF:
      return BIDI_POP_EMBED;
    case PANGO_BIDI_TYPE_PDI:
      return BIDI_POP_ISOLATE;
    case PANGO_BIDI_TYPE_B:
      return BIDI_BREAK;
    default:
      return BIDI_NEUTRAL;
  }
}

// Pango starts a new paragraph after these (and after CR LF).
int is_paragraph_break(gunichar c) { return c == '\n' || c == '\r' || c == 0x2029; }

// Whether an explicit embedding, override or isolate control came since
// the paragraph's start, at a point of a piece's text followed from its
// start. FriBidi's levels inside and after them may depend on the text
// before them, beyond what the rules below look at: a paragraph is not cut
// after the first of them. (None comes between the paragraph's start and
// the piece's: a piece starts only where none did.)
struct bidi_scan {
  size_t at = 0;  // bytes of the text followed
  int explicit_seen = 0;
};

void bidi_scan_follow(bidi_scan *s, const char *text, size_t to) {
  while (s->at < to) {
    unsigned char b = (unsigned char)text[s->at];
    if (b < 0x80) {
      // Of ASCII only the line breaks matter here.
      if (b == '\n' || b == '\r') s->explicit_seen = 0;
      s->at++;
      continue;
    }
    gunichar c = g_utf8_get_char(text + s->at);
    s->at = (size_t)(g_utf8_next_char(text + s->at) - text);
    switch (bidi_kind_of(c)) {
      case BIDI_EMBED:
      case BIDI_ISOLATE:
      case BIDI_POP_EMBED:
      case BIDI_POP_ISOLATE:
        s->explicit_seen = 1;
        break;
      case BIDI_BREAK:
        if (is_paragraph_break(c)) s->explicit_seen = 0;
        break;
      default:
        break;
    }
  }
}

// Whether a piece may start at byte `c` of `text` (a line start of the
// laid-out piece holding it, `len` bytes, in a paragraph of direction
// `rtl`): whether the lines from `c` on, laid out from `c`, take the
// embedding levels the whole paragraph gives them, and the lines before it
// keep theirs without the text after the piece.
//
// The level of a character depends on the text around it only up to the
// nearest strong character (L, R or AL) on either side at the same
// embedding level: weak types look back to the last strong one, neutrals
// to the strong characters or numbers on both sides. A piece starting at
// the cut sees the paragraph's direction before its text. So a cut is safe
// where no explicit embedding or isolate came before it in the paragraph
// (see bidi_scan), a strong character follows within
// the piece with only neutrals and numbers between, and what comes before
// that strong character resolves alike with either context: nothing (a
// strong character starts the line), only neutrals with the paragraph's
// direction on one side (they take it whatever the other side), or numbers
// after a strong character of the paragraph's direction (R, not AL, which
// turns the numbers after it into Arabic ones). When the paragraph takes
// its direction from its text, the strong character must have it, as the
// piece takes its own from it. A paragraph start or the piece's own start
// (a cut itself, with only neutrals since) counts as the paragraph's
// direction before the cut.
int bidi_cut_ok(const char *text, size_t len, size_t c, int rtl, int auto_dir,
                const bidi_scan &scan) {
  if (scan.explicit_seen) return 0;
  bidi_kind own = rtl ? BIDI_R : BIDI_L;
  // On to the next strong character.
  const char *q = text + c;
  int numbers = 0;
  bidi_kind after = BIDI_NEUTRAL;
  for (; q < text + len; q = g_utf8_next_char(q)) {
    bidi_kind k = bidi_kind_of(g_utf8_get_char(q));
    if (k == BIDI_NEUTRAL) continue;
    if (k == BIDI_NUMBER) {
      numbers = 1;
      continue;
    }
    if (k != BIDI_L && k != BIDI_R && k != BIDI_AL) return 0;
    after = k;
    break;
  }
  if (after == BIDI_NEUTRAL) return 0;
  int after_own = (after == BIDI_L) == !rtl;
  if (auto_dir && !after_own) return 0;
  if (q == text + c) return 1;
  // Back to the last character that is not neutral.
  int before_own = 1;
  for (const char *p = text + c; p > text;) {
    p = g_utf8_prev_char(p);
    gunichar ch = g_utf8_get_char(p);
    bidi_kind k = bidi_kind_of(ch);
    if (k == BIDI_NEUTRAL) continue;
    before_own = k == own || (k == BIDI_BREAK && is_paragraph_break(ch));
    break;
  }
  return numbers ? before_own : before_own || after_own;
}

// Where a laid-out piece is cut: the last line that starts PIECE_MARGIN
// bytes or more before the piece's end, is not its last line, and (when
// the piece holds text of both directions) starts where the levels of the
// text do not depend on what is around the cut, starts the next piece.
struct piece_cut {
  run_strut strut;  // of the run's style
  const kx_box *run;  // whose text the piece holds from `from`
  size_t from;
  int done;
  int to, lines, height;
  int lines_h;  // the height of the lines before the cut with the strut
};

piece_cut *cut_of(PangoLayout *layout, void *data) {
  piece_cut *c = (piece_cut *)data;
  if (c->done) return c;
  c->done = 1;
  const char *text = pango_layout_get_text(layout);
  size_t piece_len = strlen(text);
  // Left-to-right text alone: every line start is a cut.
  int bidi = text_has_rtl(text, piece_len) ||
             (!pango_layout_get_auto_dir(layout) &&
              pango_context_get_base_dir(pango_layout_get_context(layout)) == PANGO_DIRECTION_RTL);
  // Text that is not UTF-8 is not read character by character: no cut, so
  // that the piece grows to the whole run.
  int readable = !bidi || g_utf8_validate(text, (gssize)piece_len, NULL);
  int auto_dir = pango_layout_get_auto_dir(layout);
  bidi_scan scan;
  std::vector<inline_line_box> boxes;
  inline_line_boxes(layout, boxes);
  inline_raise_to_elements(c->run, c->from, layout, boxes);
  int64_t lines_h = 0;
  PangoLayoutIter *it = pango_layout_get_iter(layout);
  int index = 0;
  do {
    const PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
    size_t start = (size_t)line->start_index;
    if (index > 0 && start + PIECE_MARGIN <= piece_len && !pango_layout_iter_at_last_line(it)) {
      int ok = readable;
      if (ok && bidi) {
        bidi_scan_follow(&scan, text, start);
        int rtl = line->resolved_dir == PANGO_DIRECTION_RTL;
        ok = bidi_cut_ok(text, piece_len, start, rtl, auto_dir, scan);
      }
      if (ok) {
        int y0 = 0, y1 = 0;
        pango_layout_iter_get_line_yrange(it, &y0, &y1);
        c->to = (int)start;
        c->lines = index;
        c->height = y0;
        c->lines_h = (int)lines_h;
      }
    }
    if ((size_t)index < boxes.size())
      lines_h += line_with_strut(boxes[index].ascent, boxes[index].ascent + boxes[index].descent,
                                 c->strut);
    index++;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return c;
}

int cut_to(PangoLayout *layout, void *data) { return cut_of(layout, data)->to; }
int cut_lines(PangoLayout *layout, void *data) { return cut_of(layout, data)->lines; }
int cut_height(PangoLayout *layout, void *data) { return cut_of(layout, data)->height; }
int cut_lines_h(PangoLayout *layout, void *data) { return cut_of(layout, data)->lines_h; }

}  // namespace

kx_run_pieces *run_pieces_make(layout_pass *pass, const kx_box *run, const kx_style *cs,
                               double width) {
  if (!run || !run->text) return NULL;
  const char *text = run->text;
  size_t len = strlen(text);
  if (!run_takes_pieces(pass, run, cs, len)) return NULL;
  kx_run_pieces *table = new kx_run_pieces();
  table->text = text;
  table->len = len;
  table->width_units = pango_units_from_px(width);
  PangoLayout *probe = make_pango_layout();
  attr_slicer slicer = {inline_run_attrs_sorted(pass, probe, run, cs), 0, {}};
  g_object_unref(probe);
  run_strut strut = inline_strut_of(pass, cs);
  int64_t y = 0, lines_h = 0;
  size_t from = 0;
  size_t bytes = (size_t)g_piece_bytes;
  while (from < len) {
    size_t to = piece_to(text, len, from, bytes);
    PangoLayout *layout = make_pango_layout();
    piece_setup(pass, layout, run, cs, width, &slicer, from, to);
    text_memo_note_shaping();
    run_piece p = {from, to, to, y, 0, 0, lines_h, 0};
    int64_t piece_lines_h = 0;
    if (to == len) {
      text_measure m;
      text_cache_measure(pass, layout, &m);
      p.lines = m.line_count;
      p.height = m.logical_h;
      std::vector<inline_line_box> boxes;
      inline_line_boxes_of(m, boxes);
      inline_raise_to_elements(run, from, len, boxes);
      for (const inline_line_box &b : boxes)
        piece_lines_h += line_with_strut(b.ascent, b.ascent + b.descent, strut);
    } else {
      // A relayout finds the cut of each piece in the text cache.
      piece_cut cut = {};
      cut.strut = strut;
      cut.run = run;
      cut.from = from;
      int at = text_cache_int(layout, TEXT_CACHE_PIECE_TO, cut_to, &cut);
      if (at > 0) {
        p.to = from + (size_t)at;
        p.lines = text_cache_int(layout, TEXT_CACHE_PIECE_LINES, cut_lines, &cut);
        p.height = text_cache_int(layout, TEXT_CACHE_PIECE_HEIGHT, cut_height, &cut);
        piece_lines_h = text_cache_int(layout, TEXT_CACHE_PIECE_LINES_H, cut_lines_h, &cut);
      }
    }
    g_object_unref(layout);
    if (p.lines == 0) {
      // No line ends in the piece far enough from its end: a longer piece.
      bytes *= 2;
      continue;
    }
    p.run_h = piece_lines_h;
    table->pieces.push_back(p);
    table->lines += p.lines;
    y += p.height;
    lines_h += piece_lines_h;
    from = p.to;
    bytes = (size_t)g_piece_bytes;
  }
  g_ptr_array_free(slicer.sorted, TRUE);
  table->pixel_h = (int)((y + PANGO_SCALE - 1) / PANGO_SCALE);
  table->lines_h = lines_h;
  return table;
}

int run_pieces_long(const kx_box *run) {
  if (!run || !run->text) return 0;
  size_t limit = 2 * (size_t)g_piece_bytes;
  return strnlen(run->text, limit) >= limit;
}

int run_pieces_lines(const kx_run_pieces *t) { return t ? t->lines : 0; }

int run_pieces_pixel_h(const kx_run_pieces *t) { return t ? t->pixel_h : 0; }

double run_pieces_lines_h(const kx_run_pieces *t) {
  return t ? (double)t->lines_h / PANGO_SCALE : 0;
}

// The run's table when it was made for the run's text at the run's width.
static const kx_run_pieces *valid_pieces(const kx_box *run) {
  const kx_run_pieces *t = run && run->media ? run->media->pieces : NULL;
  if (!t || !run->text || t->text != run->text || t->width_units != pango_units_from_px(run->w))
    return NULL;
  return t;
}

void run_pieces_attach(kx_box *run, kx_run_pieces *table) {
  if (!table && !run->media) return;
  kx_box_media *m = box_media(run);
  if (m->pieces != table) kx_run_pieces_free(m->pieces);
  m->pieces = table;
}

int run_pieces_current(const kx_box *run, double width) {
  const kx_run_pieces *t = run && run->media ? run->media->pieces : NULL;
  return t && t->text == run->text && t->width_units == pango_units_from_px(width);
}

int kx_inline_piece_count(const kx_box *run) {
  const kx_run_pieces *t = valid_pieces(run);
  return t ? (int)t->pieces.size() : 0;
}

int kx_inline_piece_range(const kx_box *run, int index, size_t *from, size_t *to, double *y,
                          double *height, int *lines) {
  const kx_run_pieces *t = valid_pieces(run);
  if (!t || index < 0 || (size_t)index >= t->pieces.size()) return 0;
  const run_piece &p = t->pieces[(size_t)index];
  if (from) *from = p.from;
  if (to) *to = p.to;
  if (y) *y = p.run_y / (double)PANGO_SCALE;
  if (height) *height = p.run_h / (double)PANGO_SCALE;
  if (lines) *lines = p.lines;
  return 1;
}

int kx_inline_piece_at_offset(const kx_box *run, size_t offset) {
  const kx_run_pieces *t = valid_pieces(run);
  if (!t) return -1;
  // The last piece starting at or before the offset.
  auto at = std::upper_bound(t->pieces.begin(), t->pieces.end(), offset,
                             [](size_t o, const run_piece &p) { return o < p.from; });
  return at == t->pieces.begin() ? 0 : (int)(at - t->pieces.begin()) - 1;
}

int kx_inline_piece_at_y(const kx_box *run, double y) {
  const kx_run_pieces *t = valid_pieces(run);
  if (!t) return -1;
  int64_t units = (int64_t)(y * PANGO_SCALE);
  auto at = std::upper_bound(t->pieces.begin(), t->pieces.end(), units,
                             [](int64_t u, const run_piece &p) { return u < p.run_y; });
  return at == t->pieces.begin() ? 0 : (int)(at - t->pieces.begin()) - 1;
}

kx_run_line *kx_inline_piece_lines(const kx_style_env *env, const kx_box *run, int index,
                                   PangoLayout *layout, int *count) {
  *count = 0;
  const kx_run_pieces *t = valid_pieces(run);
  if (!t || !layout || index < 0 || (size_t)index >= t->pieces.size()) return NULL;
  const run_piece &p = t->pieces[(size_t)index];
  std::vector<inline_line_box> boxes;
  inline_line_boxes(layout, boxes);
  inline_raise_to_elements(run, p.from, layout, boxes);
  size_t n = std::min(boxes.size(), (size_t)p.lines);
  if (n == 0) return NULL;
  const kx_style *cs = NULL;
  for (const kx_box *b = run->parent; b && !cs; b = b->parent) cs = b->style;
  run_strut strut = inline_strut(env, cs, pango_layout_get_font_description(layout));
  kx_run_line *out = g_new0(kx_run_line, n);
  inline_place_lines(boxes, n, strut, p.run_y, out);
  *count = (int)n;
  return out;
}

int kx_inline_pieces_pixel_height(const kx_box *run) {
  const kx_run_pieces *t = valid_pieces(run);
  return t ? t->pixel_h : -1;
}

PangoLayout *kx_paint_build_inline_piece(const kx_style_env *env, cairo_t *cr, const kx_box *run,
                                         int index) {
  const kx_run_pieces *t = valid_pieces(run);
  if (!cr || !t || index < 0 || (size_t)index >= t->pieces.size()) return NULL;
  size_t from = t->pieces[(size_t)index].from, to = t->pieces[(size_t)index].end;
  layout_pass pass = {};
  layout_pass_outside(env, &pass);
  const kx_style *cs = NULL;
  for (const kx_box *b = run->parent; b && !cs; b = b->parent) cs = b->style;
  PangoLayout *layout = pango_cairo_create_layout(cr);
  attr_slicer slicer = {inline_run_attrs_sorted(&pass, layout, run, cs), 0, {}};
  // The painting context starts left-to-right as the measuring one does.
  piece_setup(&pass, layout, run, cs, run->w, &slicer, from, to);
  g_ptr_array_free(slicer.sorted, TRUE);
  layout_pass_free_parts(&pass);
  return layout;
}

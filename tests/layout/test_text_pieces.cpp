// Long runs laid out a piece of lines at a time: the pieces give the lines,
// heights, boxes, glyphs in display order and hit-test offsets of the run
// laid out whole, across piece edges that fall next to multi-byte
// characters and combining marks and inside text of both directions, and a
// run laid out at a new width never keeps the pieces of the old one.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "laid_out_page.h"

namespace {

// Piece sizes the cases run with: small and odd, so that piece ends fall
// on every kind of byte of the texts below.
const int kPieceBytes[] = {40, 41, 43, 47, 64};

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

// Words with two-, three- and four-byte characters and combining marks
// (e + U+0301, a + U+0308 + U+0323).
const std::string kWords = repeat(
    "plain words caf\u00e9 na\u00efve e\u0301te\u0301 a\u0308\u0323b \u6f22\u5b57\u304b\u306a "
    "\U0001F600 x\u0301\u0301\u0301 <b>bold run</b> more text ",
    12);

// Words of six scripts in both directions, with digits and brackets
// between them.
const std::string kMixed = repeat(
    "lorem 2024 привет καλημέρα "
    "你好世界 مرحبا بالعالم "
    "1995 שלום עולם (dolor) 42 ירושלים "
    "amet 3.14 «القاهرة» ",
    10);

// Arabic words followed by numbers, which take the Arabic number class
// after them: a piece that started at the numbers would see them as
// European ones.
const std::string kArabicNumbers = repeat(
    "مرحبا 1+2 عالم 3,5 4-4 القاهرة "
    "%7 ",
    16);

// Hebrew sentences longer than a piece inside left-to-right text.
const std::string kHebrewRuns = repeat(
    "start " + repeat("שלום עולם ירושלים ", 4) +
        "end, ",
    6);

struct piece_case {
  const char *name;
  std::string html;
};

std::vector<piece_case> cases() {
  return {
      {"plain", "<p id=t>" + kWords + "</p>"},
      {"justify", "<p id=t style=text-align:justify>" + kWords + "</p>"},
      {"centre and indent", "<p id=t style=\"text-align:center;text-indent:30px\">" + kWords + "</p>"},
      {"spacing", "<p id=t style=\"letter-spacing:1.5px;word-spacing:4px\">" + kWords + "</p>"},
      {"sizes", "<p id=t>" + repeat("a <span style=font-size:30px>tall words</span> and "
                                    "<span style=font-family:monospace>mono</span> ", 20) + "</p>"},
      {"cjk", "<p id=t>" + repeat("\u6f22\u5b57\u304b\u306a\u307e\u3058\u308a\u6587", 40) + "</p>"},
      {"pre-wrap", "<pre id=t style=white-space:pre-wrap>" +
                       repeat("line  with   spaces\n\n" + kWords.substr(0, 90) + "\n", 6) + "</pre>"},
      {"pre", "<pre id=t>" + repeat("short line \u00e9\u0301\nanother\n\n", 20) + "</pre>"},
      {"break-all", "<p id=t style=word-break:break-all>" +
                        repeat("averyveryverylongwordwithoutanyspace\u0301", 12) + "</p>"},
      {"anywhere", "<p id=t style=overflow-wrap:anywhere>" +
                       repeat("short ", 5) + repeat("longwordlongword", 30) + " end</p>"},
      {"mixed", "<p id=t>" + kMixed + "</p>"},
      {"mixed rtl", "<p id=t dir=rtl>" + kMixed + "</p>"},
      {"mixed rtl justify", "<p id=t style=\"direction:rtl;text-align:justify\">" + kMixed + "</p>"},
      {"arabic numbers", "<p id=t>" + kArabicNumbers + "</p>"},
      {"arabic numbers rtl", "<p id=t dir=rtl>" + kArabicNumbers + "</p>"},
      {"hebrew runs", "<p id=t>" + kHebrewRuns + "</p>"},
      {"hebrew runs rtl", "<p id=t dir=rtl>" + kHebrewRuns + "</p>"},
      // A paragraph is cut only before its first embedding or isolate.
      {"embeddings", "<pre id=t style=white-space:pre-wrap>" +
                         repeat("words \u202bembedded \u05e9\u05dc\u05d5\u05dd words\u202c and more "
                                "\u2067isolated \u05e2\u05d5\u05dc\u05dd text\u2069 its tail\n", 8) + "</pre>"},
      {"numbers after arabic", "<p id=t>" + repeat("\u0645\u0631\u062d\u0628\u0627 12+34 ", 40) + "</p>"},
      {"numbers after arabic rtl",
       "<p id=t dir=rtl>" + repeat("\u0645\u0631\u062d\u0628\u0627 12+34 ", 40) + "</p>"},
      // Embeddings and isolates of several lines, one or more in a paragraph.
      {"an isolate", "<p id=t>" + repeat("plain words ", 30) + "\u2067" +
                         repeat("isolated words ", 12) + "\u2069 " + repeat("plain words ", 30) + "</p>"},
      {"an embedding", "<p id=t>" + repeat("plain words ", 30) + "\u202b" +
                           repeat("embedded words ", 12) + "\u202c " + repeat("plain words ", 30) + "</p>"},
      {"long embeddings", "<p id=t>" + repeat(repeat("plain words ", 8) + "\u202b" +
                                                  repeat("embedded words ", 12) + "\u202c " +
                                                  repeat("plain words ", 8) + "\u2067" +
                                                  repeat("isolated words ", 12) + "\u2069 ",
                                              3) + "</p>"},
      {"paragraphs of both directions", "<pre id=t style=white-space:pre-wrap>" +
                       repeat("\u05e9\u05dc\u05d5\u05dd " + kMixed.substr(0, 120) + "\n123 456\n"
                              "hello " + kMixed.substr(0, 100) + "\n\n", 3) + "</pre>"},
  };
}

// The run holding the text of the element with id t.
kx_box *text_run(const laid_out_page &q) {
  kx_box *b = q.box("t");
  for (kx_box *c = b ? b->first_child : NULL; c; c = c->next_sibling)
    if (c->kind == KX_BOX_INLINE && c->text && c->text[0]) return c;
  return NULL;
}

struct scratch_cr {
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  ~scratch_cr() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// The lines of a layout whose text starts at byte `base` of the run, one
// record each: its start, its logical x and width in Pango units (the
// lines must also be placed and justified alike), then its glyphs in
// display order, each as its glyph, the byte of the run text it draws and
// its embedding level. (Where Pango splits the line into runs may differ:
// a run of spaces goes with the script before it or after it.)
typedef std::vector<std::vector<int64_t>> line_list;

void add_lines(PangoLayout *layout, size_t base, line_list *out) {
  PangoLayoutIter *it = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, NULL, &logical);
    PangoLayoutLine *line = pango_layout_iter_get_line_readonly(it);
    std::vector<int64_t> rec = {(int64_t)(base + (size_t)line->start_index), logical.x,
                                logical.width};
    for (GSList *r = line->runs; r; r = r->next) {
      const PangoGlyphItem *run = (const PangoGlyphItem *)r->data;
      for (int g = 0; g < run->glyphs->num_glyphs; g++) {
        rec.push_back(run->glyphs->glyphs[g].glyph);
        rec.push_back((int64_t)base + run->item->offset + run->glyphs->log_clusters[g]);
        rec.push_back(run->item->analysis.level);
      }
    }
    out->push_back(rec);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
}

// The lines of the run laid out whole, and of its pieces.
void line_starts(const laid_out_page &q, const kx_box *run, line_list *whole, line_list *pieces) {
  scratch_cr s;
  whole->clear();
  pieces->clear();
  PangoLayout *all = kx_paint_build_inline_layout(&q.page.env, s.cr, run);
  ASSERT_NE(all, nullptr);
  add_lines(all, 0, whole);
  g_object_unref(all);
  int n = kx_inline_piece_count(run);
  for (int i = 0; i < n; i++) {
    size_t from = 0, to = 0;
    int lines = 0;
    ASSERT_TRUE(kx_inline_piece_range(run, i, &from, &to, NULL, NULL, &lines));
    EXPECT_EQ(kx_inline_piece_at_offset(run, from), i);
    PangoLayout *piece = kx_paint_build_inline_piece(&q.page.env, s.cr, run, i);
    ASSERT_NE(piece, nullptr);
    ASSERT_GE(strlen(pango_layout_get_text(piece)), to - from);
    line_list own;
    add_lines(piece, from, &own);
    // Only the piece's own lines: its text goes on into the next piece's.
    ASSERT_GE(own.size(), (size_t)lines);
    if (i + 1 < n) {
      own.resize((size_t)lines);
      EXPECT_LT((size_t)own.back()[0], to);
    }
    // The piece ends where the next one starts, on a character boundary.
    if (i + 1 < n) {
      EXPECT_NE((unsigned char)run->text[to] & 0xC0, 0x80u);
    }
    pieces->insert(pieces->end(), own.begin(), own.end());
    g_object_unref(piece);
  }
}

// A point on the first line of every piece maps to the offset the whole
// layout gives there, its lines placed in the run as the pieces' are.
void expect_hits_match(const laid_out_page &q, const kx_box *run) {
  scratch_cr s;
  PangoLayout *all = kx_paint_build_inline_layout(&q.page.env, s.cr, run);
  ASSERT_NE(all, nullptr);
  int count = 0;
  kx_run_line *lines = kx_inline_run_lines(&q.page.env, run, all, &count);
  ASSERT_NE(lines, nullptr);
  for (int i = 0; i < kx_inline_piece_count(run); i++) {
    double top = 0;
    ASSERT_TRUE(kx_inline_piece_range(run, i, NULL, NULL, &top, NULL, NULL));
    // The whole layout's line there.
    int line = 0;
    while (line + 1 < count && lines[line].bottom <= top + 0.001) line++;
    EXPECT_NEAR(lines[line].top, top, 0.001) << "piece " << i;
    double off = lines[line].shift;
    for (double x : {3.0, 57.5, 140.0}) {
      double y = top + 3 - off;
      int index = 0, trailing = 0;
      pango_layout_xy_to_index(all, pango_units_from_px(x), pango_units_from_px(y), &index,
                               &trailing);
      size_t want = (size_t)index;
      if (trailing > 0 && want < strlen(run->text))
        want = (size_t)(g_utf8_next_char(run->text + want) - run->text);
      size_t got = 0;
      ASSERT_TRUE(kx_paint_inline_xy_to_byte(&q.page.env, run, &got, x, y + off));
      EXPECT_EQ(got, want) << "piece " << i << " x " << x;
    }
  }
  g_free(lines);
  g_object_unref(all);
}

class TextPieces : public ::testing::Test {
 protected:
  void TearDown() override { inline_line_pieces_set_bytes(0); }
};

TEST_F(TextPieces, PiecesGiveTheLinesOfTheWholeRun) {
  for (const piece_case &c : cases()) {
    inline_line_pieces_set_bytes(1 << 28);
    laid_out_page whole_page(c.html, 300);
    std::string whole_dump = whole_page.dump();
    ASSERT_NE(text_run(whole_page), nullptr) << c.name;
    EXPECT_EQ(kx_inline_piece_count(text_run(whole_page)), 0) << c.name;
    for (int bytes : kPieceBytes) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(bytes));
      inline_line_pieces_set_bytes(bytes);
      laid_out_page q(c.html, 300);
      kx_box *run = text_run(q);
      ASSERT_NE(run, nullptr);
      EXPECT_GT(kx_inline_piece_count(run), 1) << c.name << " " << bytes;
      EXPECT_EQ(q.dump(), whole_dump) << c.name << " " << bytes;
      line_list whole, pieces;
      line_starts(q, run, &whole, &pieces);
      EXPECT_EQ(pieces, whole) << c.name << " " << bytes;
      EXPECT_GT(whole.size(), 3u) << c.name;
      expect_hits_match(q, run);
    }
  }
}

// Text whose lines depend on more than their own text is laid out whole.
TEST_F(TextPieces, EllipsisAndAlignedUnwrappedTextStayWhole) {
  inline_line_pieces_set_bytes(40);
  const std::string words = repeat("words ", 20);
  const std::string pages[] = {
      "<p id=t style=\"white-space:nowrap;overflow:hidden;text-overflow:ellipsis\">" + words + "</p>",
      "<pre id=t style=text-align:center>" + repeat("a line\nanother line\n", 6) + "</pre>",
      // Unwrapped right-to-left lines are aligned against the widest one.
      "<pre id=t>" + repeat("a line\n\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd\n", 6) + "</pre>",
      "<pre id=t dir=rtl>" + repeat("a line\nanother line\n", 6) + "</pre>",
  };
  for (const std::string &html : pages) {
    laid_out_page q(html, 300);
    kx_box *run = text_run(q);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(kx_inline_piece_count(run), 0) << html;
  }
  // Long enough for pieces without those.
  laid_out_page q("<p id=t>" + words + "</p>", 300);
  EXPECT_GT(kx_inline_piece_count(text_run(q)), 1);
}

// A run laid out again at another width takes new pieces: those of the
// old width are never used for it, and the lines follow the new width.
TEST_F(TextPieces, NewWidthTakesNewPieces) {
  inline_line_pieces_set_bytes(43);
  std::string html = "<p id=t>" + kWords + "</p>";
  laid_out_page q(html, 300);
  kx_box *run = text_run(q);
  ASSERT_NE(run, nullptr);
  line_list whole, pieces, narrow;
  line_starts(q, run, &whole, &pieces);
  EXPECT_EQ(pieces, whole);

  // The same run measured at other widths in one pass, then at the first.
  layout_pass pass = {};
  layout_pass_outside(&q.page.env, &pass);
  text_memo_pass_begin(&pass);
  const kx_style *cs = q.box("t")->style;
  double first = run->w;
  for (double w : {first / 2, first, first / 3}) {
    layout_inline_run(&pass, run, cs, w);
    EXPECT_TRUE(run_pieces_current(run, w));
    line_list a, b;
    line_starts(q, run, &a, &b);
    EXPECT_EQ(b, a) << w;
    if (w == first / 2) narrow = a;
  }
  EXPECT_GT(narrow.size(), whole.size());  // more lines when narrower
  text_memo_pass_end(&pass);
  layout_pass_free_parts(&pass);

  // A box whose width changed without layout lays its text out whole.
  run->w = first;
  EXPECT_EQ(kx_inline_piece_count(run), 0);

  // A relayout of the page at a new viewport width.
  q.input.viewport_width = 180;
  q.relayout();
  run = text_run(q);
  ASSERT_NE(run, nullptr);
  line_starts(q, run, &whole, &pieces);
  EXPECT_GT(kx_inline_piece_count(run), 1);
  EXPECT_EQ(pieces, whole);
}

// A long node of text in six scripts and both directions, in hundreds of
// pieces: they follow each other without a gap, and give the lines, glyph
// order and height of the node laid out whole.
TEST_F(TextPieces, LongMixedNodeInManyPieces) {
  std::string text = repeat(kMixed + kArabicNumbers + kHebrewRuns, 24);  // about 90 KB
  std::string html = "<p id=t>" + text + "</p>";
  inline_line_pieces_set_bytes(1 << 28);
  laid_out_page whole_page(html, 500);
  std::string whole_dump = whole_page.dump();

  inline_line_pieces_set_bytes(700);
  laid_out_page q(html, 500);
  kx_box *run = text_run(q);
  ASSERT_NE(run, nullptr);
  int n = kx_inline_piece_count(run);
  EXPECT_GT(n, 50);
  size_t end = 0;
  int lines = 0;
  for (int i = 0; i < n; i++) {
    size_t from = 0, to = 0;
    int piece_lines = 0;
    ASSERT_TRUE(kx_inline_piece_range(run, i, &from, &to, NULL, NULL, &piece_lines));
    EXPECT_EQ(from, end) << i;
    EXPECT_GT(piece_lines, 0) << i;
    end = to;
    lines += piece_lines;
  }
  EXPECT_EQ(end, strlen(run->text));
  EXPECT_EQ(q.dump(), whole_dump);
  line_list whole, pieces;
  line_starts(q, run, &whole, &pieces);
  EXPECT_EQ((size_t)lines, whole.size());
  EXPECT_TRUE(pieces == whole);
}

}  // namespace

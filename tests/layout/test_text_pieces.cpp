// Long runs laid out a piece of lines at a time: the pieces give the lines,
// heights, boxes and hit-test offsets of the run laid out whole, across
// piece edges that fall next to multi-byte characters and combining marks,
// and a run laid out at a new width never keeps the pieces of the old one.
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

// Line starts (bytes of the run text) of a layout whose text starts at
// byte `base` of the run.
// Each line gives its start and, after it, its logical x and width in
// Pango units: the lines must also be placed and justified alike.
void add_line_starts(PangoLayout *layout, size_t base, std::vector<size_t> *out) {
  PangoLayoutIter *it = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, NULL, &logical);
    out->push_back(base + (size_t)pango_layout_iter_get_line_readonly(it)->start_index);
    out->push_back((size_t)logical.x);
    out->push_back((size_t)logical.width);
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
}

// The line starts of the run laid out whole, and of its pieces.
void line_starts(const laid_out_page &q, const kx_box *run, std::vector<size_t> *whole,
                 std::vector<size_t> *pieces) {
  scratch_cr s;
  whole->clear();
  pieces->clear();
  PangoLayout *all = kx_paint_build_inline_layout(&q.page.env, s.cr, run);
  ASSERT_NE(all, nullptr);
  add_line_starts(all, 0, whole);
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
    std::vector<size_t> starts;
    add_line_starts(piece, from, &starts);
    // Only the piece's own lines: its text goes on into the next piece's.
    ASSERT_GE(starts.size(), 3 * (size_t)lines);
    if (i + 1 < n) {
      starts.resize(3 * (size_t)lines);
      EXPECT_LT(starts[starts.size() - 3], to);
    }
    // The piece ends where the next one starts, on a character boundary.
    if (i + 1 < n) {
      EXPECT_NE((unsigned char)run->text[to] & 0xC0, 0x80u);
    }
    pieces->insert(pieces->end(), starts.begin(), starts.end());
    g_object_unref(piece);
  }
}

// A point on the first line of every piece maps to the offset the whole
// layout gives there.
void expect_hits_match(const laid_out_page &q, const kx_box *run) {
  scratch_cr s;
  PangoLayout *all = kx_paint_build_inline_layout(&q.page.env, s.cr, run);
  ASSERT_NE(all, nullptr);
  double off = kx_paint_inline_y_offset_for_layout(run, all);
  for (int i = 0; i < kx_inline_piece_count(run); i++) {
    double top = 0;
    ASSERT_TRUE(kx_inline_piece_range(run, i, NULL, NULL, &top, NULL, NULL));
    for (double x : {3.0, 57.5, 140.0}) {
      double y = top + 3;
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
      std::vector<size_t> whole, pieces;
      line_starts(q, run, &whole, &pieces);
      EXPECT_EQ(pieces, whole) << c.name << " " << bytes;
      EXPECT_GT(whole.size(), 3 * 3u) << c.name;
      expect_hits_match(q, run);
    }
  }
}

// Text whose lines depend on the whole paragraph is laid out whole.
TEST_F(TextPieces, RightToLeftAndEllipsisStayWhole) {
  inline_line_pieces_set_bytes(40);
  const char *pages[] = {
      "<p id=t>words words words \u05e9\u05dc\u05d5\u05dd words words words words words</p>",
      "<p id=t dir=rtl>words words words words words words words words words words</p>",
      "<p id=t>words words \u202bembedded\u202c words words words words words words words</p>",
      "<p id=t style=\"white-space:nowrap;overflow:hidden;text-overflow:ellipsis\">words words "
      "words words words words words words words</p>",
      "<pre id=t style=text-align:center>a line\nanother line\na third line\nand a fourth one\n"
      "a fifth line</pre>",
  };
  for (const char *html : pages) {
    laid_out_page q(html, 300);
    kx_box *run = text_run(q);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(kx_inline_piece_count(run), 0) << html;
  }
}

// A run laid out again at another width takes new pieces: those of the
// old width are never used for it, and the lines follow the new width.
TEST_F(TextPieces, NewWidthTakesNewPieces) {
  inline_line_pieces_set_bytes(43);
  std::string html = "<p id=t>" + kWords + "</p>";
  laid_out_page q(html, 300);
  kx_box *run = text_run(q);
  ASSERT_NE(run, nullptr);
  std::vector<size_t> whole, pieces, narrow;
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
    std::vector<size_t> a, b;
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

}  // namespace

// The text selection: points resolved to run positions, anchor and extend
// in either direction, select-all, the copied text, bounds and highlight.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "painted_page.h"

namespace {

void collect_runs(kx_box *b, std::vector<kx_box *> *out) {
  for (; b; b = b->next_sibling) {
    if (b->kind == KX_BOX_INLINE && b->text && b->text[0]) out->push_back(b);
    collect_runs(b->first_child, out);
  }
}

std::vector<kx_box *> runs_of(kx_box *root) {
  std::vector<kx_box *> out;
  collect_runs(root, &out);
  return out;
}

std::string collected(kx_box *root, const kx_selection *s) {
  char *t = kx_selection_collect_text(root, s);
  std::string out = t ? t : "(null)";
  g_free(t);
  return out;
}

const char *kThree =
    "<style>body{margin:0;font-size:16px}p{margin:0 0 10px 0}</style>"
    "<p>Hello world</p><p>Second</p><p>Third line</p>";

TEST(Selection, CollectsAcrossRunsInEitherDirection) {
  laid_out_page page(kThree, 400, 200);
  std::vector<kx_box *> runs = runs_of(page.root);
  ASSERT_EQ(runs.size(), 3u);
  kx_selection s = {};
  EXPECT_EQ(collected(page.root, &s), "(null)") << "inactive";
  s = {runs[0], 6, runs[2], 3, 1};
  EXPECT_EQ(collected(page.root, &s), "world\nSecond\nThi") << "two newlines, none at the end";
  kx_selection back = {runs[2], 3, runs[0], 6, 1};
  EXPECT_EQ(collected(page.root, &back), "world\nSecond\nThi") << "backwards";
  kx_selection one = {runs[1], 4, runs[1], 1, 1};
  EXPECT_EQ(collected(page.root, &one), "eco");
  kx_selection collapsed = {runs[1], 2, runs[1], 2, 1};
  EXPECT_EQ(collected(page.root, &collapsed), "(null)");
  EXPECT_EQ(kx_selection_has_range(&collapsed), 0);
  kx_selection past = {runs[1], 2, runs[1], 999, 1};
  EXPECT_EQ(collected(page.root, &past), "cond") << "ends past the text are clamped";
  kx_selection tail = {runs[0], 11, runs[1], 0, 1};
  EXPECT_EQ(collected(page.root, &tail), "\n") << "end of one run to start of the next";
  EXPECT_EQ(kx_selection_has_range(&tail), 1);
  kx_selection_clear(&tail);
  EXPECT_EQ(tail.active, 0u);
  EXPECT_EQ(tail.anchor_run, nullptr);
}

// Copied text is the page's text: an inline block's text in place of its
// object mark, a push button's label, nothing of other form controls (nor
// the gap layout leaves before a text field), and a U+FFFC the page itself
// wrote stays.
TEST(Selection, CopiedTextHoldsOnlyThePagesText) {
  struct copy_case {
    const char *body;
    const char *copied;
  };
  const copy_case cases[] = {
      {"<p>one <span style='display:inline-block'>two</span> three</p>", "one two three"},
      {"<p>a <textarea>kept</textarea> b</p>", "a  b"},
      {"<p>a <input value=typed> b</p>", "a  b"},
      {"<p>a <input type=checkbox checked> b <select><option>chosen</select></p>", "a  b "},
      {"<p>a <button>Go</button> b</p>", "a Go b"},
      {"<p>a \xEF\xBF\xBC b</p>", "a \xEF\xBF\xBC b"},
      {"<p>a <span style='display:inline-block'><span style='display:inline-block'>deep</span>"
       "</span> b</p>",
       "a deep b"},
  };
  for (const copy_case &c : cases) {
    laid_out_page page((std::string("<style>body{margin:0}</style>") + c.body).c_str(), 600, 200);
    kx_selection s = {};
    ASSERT_EQ(kx_selection_select_all(&s, page.root), 1) << c.body;
    EXPECT_EQ(collected(page.root, &s), c.copied) << c.body;
  }
}

TEST(Selection, PointerAnchorExtendAndBounds) {
  laid_out_page page(kThree, 400, 200);
  std::vector<kx_box *> runs = runs_of(page.root);
  ASSERT_EQ(runs.size(), 3u);
  kx_selection s = {};
  EXPECT_EQ(kx_selection_extend_to(NULL, &s, page.root, 5, 5), 0) << "nothing to extend";
  // Anchor at the end of the last run, drag back to the start of the first.
  ASSERT_EQ(kx_selection_anchor_at(NULL, &s, page.root, runs[2]->x + runs[2]->w + 50,
                                   runs[2]->y + runs[2]->h / 2),
            1);
  EXPECT_EQ(s.anchor_run, runs[2]);
  EXPECT_EQ(s.anchor_offset, strlen("Third line"));
  ASSERT_EQ(kx_selection_extend_to(NULL, &s, page.root, runs[0]->x - 20, runs[0]->y + 2), 1);
  EXPECT_EQ(s.focus_run, runs[0]);
  EXPECT_EQ(s.focus_offset, 0u);
  EXPECT_EQ(collected(page.root, &s), "Hello world\nSecond\nThird line");

  double x, y, w, h;
  ASSERT_EQ(kx_selection_bounds(page.root, &s, &x, &y, &w, &h), 1);
  EXPECT_DOUBLE_EQ(y, runs[0]->y);
  EXPECT_DOUBLE_EQ(y + h, runs[2]->y + runs[2]->h);
  EXPECT_DOUBLE_EQ(x, fmin(fmin(runs[0]->x, runs[1]->x), runs[2]->x));
  kx_selection one = {runs[1], 1, runs[1], 3, 1};
  ASSERT_EQ(kx_selection_bounds(page.root, &one, &x, &y, &w, &h), 1);
  EXPECT_DOUBLE_EQ(w, runs[1]->w) << "a selection in one run gives its whole box";
  kx_selection collapsed = {runs[1], 1, runs[1], 1, 1};
  EXPECT_EQ(kx_selection_bounds(page.root, &collapsed, &x, &y, &w, &h), 0);
}

TEST(Selection, PointInGapGoesToNearestRunCentre) {
  // A wide first run and a narrow second one with a gap between them. The
  // point lies nearer to the first run's edge but to the second's centre.
  laid_out_page page(
      "<style>body{margin:0;font-size:16px}div{margin:0}</style>"
      "<div style='width:390px;margin-bottom:40px'>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</div>"
      "<div style='width:20px'>b</div>",
      400, 200);
  std::vector<kx_box *> runs = runs_of(page.root);
  ASSERT_EQ(runs.size(), 2u);
  double py = runs[0]->y + runs[0]->h + 15;
  ASSERT_LT(py - (runs[0]->y + runs[0]->h), runs[1]->y - py) << "nearer to the first run's edge";
  kx_selection s = {};
  ASSERT_EQ(kx_selection_anchor_at(NULL, &s, page.root, runs[1]->x + 2, py), 1);
  EXPECT_EQ(s.anchor_run, runs[1]);
}

TEST(Selection, SelectAll) {
  laid_out_page page(kThree, 400, 200);
  std::vector<kx_box *> runs = runs_of(page.root);
  kx_selection s = {};
  ASSERT_EQ(kx_selection_select_all(&s, page.root), 1);
  EXPECT_EQ(collected(page.root, &s), "Hello world\nSecond\nThird line");

  laid_out_page empty("<div style='height:50px'></div>", 400, 200);
  kx_selection kept = {runs[0], 3, runs[1], 2, 1};
  EXPECT_EQ(kx_selection_select_all(&kept, empty.root), 0);
  EXPECT_EQ(kept.anchor_run, runs[0]);
  EXPECT_EQ(kept.anchor_offset, 3u);
  EXPECT_EQ(kept.active, 1u);
  kx_selection none = {};
  EXPECT_EQ(kx_selection_anchor_at(NULL, &kept, empty.root, 5, 5), 0);
  EXPECT_EQ(memcmp(&kept, &none, sizeof none), 0) << "no position: cleared";
}

// Paints the page with the whole first run selected; returns counts of
// pixels near `highlight` and near `text` inside the run's box.
struct highlight_counts {
  int highlight = 0, text = 0;
};
highlight_counts paint_selected(const std::string &css, px_rgba highlight, px_rgba text) {
  painted_page p("<style>body{margin:0;background:#fff;font-size:20px}p{margin:0;color:#f00}" +
                     css + "</style><p>Hello world</p>",
                 300, 60);
  std::vector<kx_box *> runs = runs_of(p.page.root);
  EXPECT_EQ(runs.size(), 1u);
  highlight_counts n;
  if (runs.empty()) return n;
  kx_selection s = {runs[0], 0, runs[0], strlen(runs[0]->text), 1};
  p.repaint_with(nullptr, [](cairo_t *) {});
  cairo_t *cr = cairo_create(p.surface);
  kx_paint_with_selection(cr, p.page.root, nullptr, &s);
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_flush(p.surface);
  for (int y = 0; y < 60; y++)
    for (int x = 0; x < 300; x++) {
      n.highlight += px_near(p.at(x, y), highlight, 6);
      n.text += px_near(p.at(x, y), text, 40);
    }
  return n;
}

TEST(Selection, HighlightColours) {
  const px_rgba kBlueOverWhite = {194, 209, 243, 255};  // rgba(0.2, 0.4, 0.85, 0.3) on white
  const px_rgba kYellow = {255, 255, 0, 255}, kRed = {255, 0, 0, 255};
  const px_rgba kWhite = {255, 255, 255, 255};
  // Default: translucent blue, the text is not redrawn (red shows through).
  highlight_counts d = paint_selected("", kBlueOverWhite, kWhite);
  EXPECT_GT(d.highlight, 200);
  // Opaque ::selection background: yellow, with the text redrawn in red.
  highlight_counts y = paint_selected("p::selection{background-color:#ff0}", kYellow, kRed);
  EXPECT_GT(y.highlight, 200);
  EXPECT_GT(y.text, 20);
  // Only a ::selection colour: the default blue with the text in white.
  highlight_counts w = paint_selected("p::selection{color:#fff}", kBlueOverWhite, kRed);
  EXPECT_GT(w.highlight, 200);
  EXPECT_LT(w.text, y.text / 4) << "the red text is drawn over in white";
}

}  // namespace

// Two pages laid out and painted one after another on one thread, as the
// window does with its tabs and frames: each gives the boxes and pixels it
// gives alone. The pages go through the memos of a layout pass (like
// paragraphs, flex items, intrinsic widths of table cells and grid tracks,
// list numbers, lang and dir) and are painted with different inputs (a
// find-in-page highlight on one of them only).
#include <string.h>

#include <string>
#include <vector>

#include "painted_page.h"

namespace {

const char *kPageA =
    "<!doctype html><style>"
    "body{margin:4px;font-size:12px}"
    ".row{display:flex;gap:4px}.row div{flex:1 1 auto;border:1px solid #00f}"
    ".row .row{border-color:#f0f}"
    "table{border-collapse:collapse}td{border:1px solid #0a0}"
    ".s{display:flex;padding:2px;background:#eef}.s p{margin:0}"
    "</style>"
    "<p>lorem ipsum dolor sit amet</p><p>lorem ipsum dolor sit amet</p>"
    "<p>lorem ipsum dolor sit amet</p>"
    "<div class=row><div>lorem one</div><div class=row><div>two</div><div>words</div></div>"
    "<div>lorem</div></div>"
    "<div class=row><div>lorem one</div><div class=row><div>two</div><div>words</div></div>"
    "<div>lorem</div></div>"
    "<table><tr><td>lorem cell</td><td>a much longer cell text</td></tr>"
    "<tr><td>x</td><td>lorem</td></tr></table>"
    "<ol start=5><li>first<li>second<li>third</ol>"
    // Nested flex containers, each stretched by a paragraph taller than the
    // next level: their items are laid out again with the same inputs.
    "<div class=s><p style='height:40px'>level 0</p><div class=s><p style='height:34px'>1</p>"
    "<div class=s><p style='height:28px'>2</p><div class=s><p style='height:22px'>3</p>"
    "<div class=s><p style='height:16px'>4</p><div class=s><p style='height:10px'>5</p>"
    "</div></div></div></div></div></div>";

const char *kPageB =
    "<!doctype html><style>"
    "body{margin:6px;font-size:14px}"
    ".grid{display:grid;grid-template-columns:auto 1fr auto;gap:3px;position:relative}"
    ".grid div{background:#fc9}"
    ".grid .abs{position:absolute;grid-column:2/3;top:0;background:#9cf}"
    ".col{display:inline-flex;flex-direction:column;border:1px solid #c00}"
    "</style>"
    "<div class=grid><div>alpha</div><div>beta gamma delta</div><div>epsilon</div>"
    "<div>zeta eta</div><div>theta</div><div>iota kappa lambda mu</div>"
    "<div class=abs>abs</div></div>"
    "<p lang=de dir=rtl>ipsum lorem rechts</p><p lang=fr>ipsum lorem</p>"
    "<div class=col><span>one</span><span>three three</span></div>"
    "<ol reversed><li>a<li>b</ol>";

constexpr int kWidth = 240, kHeight = 220, kStep = 5;

// The first inline run whose text holds `word`, or NULL.
kx_box *run_with(kx_box *box, const char *word) {
  if (!box) return nullptr;
  if (box->kind == KX_BOX_INLINE && box->text && strstr(box->text, word)) return box;
  for (kx_box *c = box->first_child; c; c = c->next_sibling)
    if (kx_box *r = run_with(c, word)) return r;
  return nullptr;
}

// Lays the page out again from its document, as a tab does.
void relayout(painted_page &p) {
  kx_box_free(p.page.root);
  p.page.root = nullptr;
  if (p.page.styles) g_hash_table_destroy(p.page.styles);
  p.page.styles = kx_render_relayout(&p.page.input, &p.page.root);
}

// Paints the page with its own inputs: page A with the search for "lorem"
// and its first such run as the current match, page B with none.
void paint(painted_page &p, int with_search) {
  p.inputs = {};
  if (with_search) {
    p.inputs.match_run = run_with(p.page.root, "lorem");
    ASSERT_NE(p.inputs.match_run, nullptr);
  }
  p.repaint(with_search ? "lorem" : nullptr);
  ASSERT_EQ(p.status, CAIRO_STATUS_SUCCESS);
}

std::vector<px_rgba> samples(const painted_page &p) {
  std::vector<px_rgba> out;
  for (int y = 0; y < kHeight; y += kStep)
    for (int x = 0; x < kWidth; x += kStep) out.push_back(p.at(x, y));
  return out;
}

struct outcome {
  std::string dump;
  std::vector<px_rgba> pixels;
};

outcome alone(const char *html, int with_search) {
  painted_page p(html, kWidth, kHeight);
  paint(p, with_search);
  return {p.page.dump(), samples(p)};
}

void expect_same(const outcome &want, const painted_page &p, const char *what) {
  EXPECT_EQ(p.page.dump(), want.dump) << what;
  std::vector<px_rgba> got = samples(p);
  ASSERT_EQ(got.size(), want.pixels.size());
  int differing = 0;
  for (size_t i = 0; i < got.size(); i++)
    if (!px_near(got[i], want.pixels[i], 2) && differing++ < 3)
      ADD_FAILURE() << what << ": pixel (" << (i % (kWidth / kStep)) * kStep << ", "
                    << (i / (kWidth / kStep)) * kStep << ") " << px_text(got[i]) << " alone "
                    << px_text(want.pixels[i]);
  EXPECT_EQ(differing, 0) << what;
}

TEST(PaintPages, AlternatingPagesMatchEachAlone) {
  const outcome a = alone(kPageA, 1), b = alone(kPageB, 0);
  // The inputs differ where they should: the search highlights page A
  // only, in the current-match colour and the plain one.
  {
    painted_page p(kPageA, kWidth, kHeight);
    paint(p, 1);
    EXPECT_GT(p.bounds_of({255, 255, 102, 255}, 2).w, 0) << "current match";
    EXPECT_GT(p.bounds_of({255, 238, 176, 255}, 2).w, 0) << "other hits";
  }
  {
    painted_page p(kPageB, kWidth, kHeight);
    paint(p, 0);
    EXPECT_EQ(p.bounds_of({255, 238, 176, 255}, 2).w, 0) << "page B has no search";
  }

  painted_page pa(kPageA, kWidth, kHeight), pb(kPageB, kWidth, kHeight);
  uint64_t items = item_memo_hit_count(), measures = intrinsic_memo_hit_count();
  uint64_t shapings = text_memo_shaping_count();
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    // Both laid out before either is painted, then the other way round.
    relayout(pa);
    relayout(pb);
    paint(pa, 1);
    paint(pb, 0);
    expect_same(a, pa, "page A after page B's layout");
    expect_same(b, pb, "page B after page A's paint");
    relayout(pb);
    paint(pb, 0);
    relayout(pa);
    paint(pa, 1);
    expect_same(b, pb, "page B laid out and painted first");
    expect_same(a, pa, "page A after page B");
  }
  // The memos of the pass took part.
  EXPECT_GT(item_memo_hit_count(), items);
  EXPECT_GT(intrinsic_memo_hit_count(), measures);
  // Every run of the relayouts took the lines or widths kept for it,
  // without a measuring layout of its own.
  EXPECT_EQ(text_memo_shaping_count(), shapings);
}

}  // namespace

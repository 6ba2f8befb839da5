// Tables: construction of captions, columns, rows and cells, the fixed and
// automatic column algorithms, row spans, vertical alignment, captions,
// auto margins and the collapsing border model.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "laid_out_page.h"
#include "styled_doc.h"

namespace {

std::vector<kx_box *> children_of(const kx_box *b, uint32_t kind) {
  std::vector<kx_box *> out;
  for (kx_box *c = b->first_child; c; c = c->next_sibling)
    if (c->kind == kind) out.push_back(c);
  return out;
}

// The first table box of a tree.
kx_box *first_table(kx_box *b) {
  if (!b) return NULL;
  if (b->kind == KX_BOX_TABLE) return b;
  for (kx_box *c = b->first_child; c; c = c->next_sibling)
    if (kx_box *t = first_table(c)) return t;
  return NULL;
}

double h_frame(const kx_box *b) {
  return b->padding[1] + b->padding[3] + b->border[1] + b->border[3];
}

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TEST(TableBuild, SpansAreClamped) {
  struct {
    const char *value;
    int32_t expected;
  } cases[] = {{"0", 1}, {"-3", 1}, {"abc", 1}, {"", 1}, {"2", 2}, {" 3", 3}, {"500", 100}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    std::string html = std::string("<table><tr><td colspan='") + c.value + "' rowspan='" +
                       c.value + "'>x</td></tr></table>";
    styled_doc d(html.c_str());
    kx_box *t = build_table(test_pass(), d.el("table"), d.styles);
    kx_box *cell = t->first_child->first_child;
    ASSERT_EQ(cell->kind, (uint32_t)KX_BOX_CELL);
    EXPECT_EQ(cell->colspan, c.expected);
    EXPECT_EQ(cell->rowspan, c.expected);
    EXPECT_EQ(t->cols, nullptr);
    kx_box_free(t);
  }
}

TEST(TableBuild, ColumnEntries) {
  styled_doc d(
      "<style>.w { width: 30px }</style><table>"
      "<col span='5000'><colgroup class='w' span='4'><col id='c1'><col span='2' id='c2'></colgroup>"
      "<colgroup id='g' span='3'></colgroup><tr><td>x</td></tr></table>");
  kx_box *t = build_table(test_pass(), d.el("table"), d.styles);
  ASSERT_TRUE(t->cols);
  ASSERT_EQ(t->cols->len, 4u);
  const kx_table_col *c = (const kx_table_col *)t->cols->data;
  EXPECT_EQ(c[0].span, 1000);
  EXPECT_EQ(c[1].span, 1);
  EXPECT_EQ(c[1].style, d.style("#c1"));
  EXPECT_EQ(c[2].span, 2);
  EXPECT_EQ(c[2].style, d.style("#c2"));
  EXPECT_EQ(c[3].span, 3);
  EXPECT_EQ(c[3].style, d.style("#g"));
  kx_box_free(t);
  // Without a style table the entries carry no style.
  kx_box *bare = build_table(test_pass(), d.el("table"), NULL);
  ASSERT_TRUE(bare->cols);
  EXPECT_EQ(((const kx_table_col *)bare->cols->data)[0].style, nullptr);
  kx_box_free(bare);
}

// Kinds and tags of the table's children, with the text of each row's cells.
std::string shape(const kx_box *t) {
  std::string s;
  for (const kx_box *c = t->first_child; c; c = c->next_sibling) {
    s += kx_box_kind_name(c->kind);
    if (c->kind == KX_BOX_ROW) {
      s += "(";
      for (const kx_box *cell = c->first_child; cell; cell = cell->next_sibling) {
        char *text = cell->node ? kx_node_collect_all_text(cell->node) : NULL;
        s += text ? text : (cell->first_child && cell->first_child->text ? cell->first_child->text : "?");
        s += cell->next_sibling ? "," : "";
        g_free(text);
      }
      s += ")";
    }
    s += " ";
  }
  return s;
}

struct shape_case {
  const char *html;
  const char *expected;
};

TEST(TableBuild, RowsCaptionsAndAnonymousCells) {
  const shape_case cases[] = {
      {"<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>b</td></tr></tbody>"
       "<thead><tr><th>h</th></tr></thead><caption>c</caption></table>",
       "caption row(h) row(b) row(f) "},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c<table><tr><td>inner</td></tr></table>"
       "</td></tr></table>",
       "row(a,b) row(cinner) "},
      // (Text and divs inside a table element are moved out by the parser;
      // display: table builds tables of any elements.)
      {"<div style='display: table'><div style='display: table-footer-group'>"
       "<div style='display: table-row'><span style='display: table-cell'>x</span></div></div>"
       "<p style='display: table-row'><b style='display: table-cell'>y</b></p></div>",
       "row(y) row(x) "},
      {"<table><tr style='display: none'><td>hidden</td></tr><tbody style='display: none'>"
       "<tr><td>gone</td></tr></tbody><tr><td>a</td><td style='display: none'>n</td></tr></table>",
       "row(a) "},
      {"<div style='display: table'>just text</div>", "row(just text) "},
      {"<table> \n\t </table>", ""},
      {"<table><caption>only</caption>  </table>", "caption "},
      {"<div style='display: table'><span>a</span>b</div>", "row(ab) "},
  };
  for (const shape_case &c : cases) {
    SCOPED_TRACE(c.html);
    styled_doc d(c.html);
    kx_node *el = d.el("table") ? d.el("table") : d.el("div");
    ASSERT_TRUE(is_table_box(el, d.styles));
    kx_box *t = build_table(test_pass(), el, d.styles);
    EXPECT_EQ(shape(t), c.expected);
    kx_box_free(t);
  }
}

TEST(TableBuild, AnonymousRowAndPredicates) {
  styled_doc d(
      "<div id=t style='display: table'>text <b>bold</b><div style='display: table-caption'>c"
      "</div></div><p id=p></p>");
  kx_box *t = build_table(test_pass(), d.el("#t"), d.styles);
  std::vector<kx_box *> rows = children_of(t, KX_BOX_ROW);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(children_of(t, KX_BOX_CAPTION).size(), 1u);
  EXPECT_EQ(rows[0]->node, d.el("#t"));
  EXPECT_EQ(rows[0]->style, nullptr);
  ASSERT_TRUE(rows[0]->first_child);
  EXPECT_EQ(rows[0]->first_child->node, nullptr);
  EXPECT_EQ(rows[0]->first_child->style, nullptr);
  kx_box_free(t);
  EXPECT_FALSE(is_table_box(d.el("#p"), d.styles));
  EXPECT_FALSE(is_table_box(NULL, d.styles));
  EXPECT_TRUE(style_display_is_table(d.style("#t")));
  EXPECT_FALSE(style_display_is_table(NULL));
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

const char *kPlain = "<style>body { margin: 0 } table { border-spacing: 0 } td { padding: 0 }"
                     ".b { display: block; height: 10px }</style>";

std::string page(const char *body) { return std::string(kPlain) + body; }

TEST(TableLayout, FixedLayoutUsesFirstRowOnly) {
  laid_out_page p(page("<table style='width: 600px; table-layout: fixed'>"
                       "<tr><td id=a style='width: 100px'>a</td><td id=b>b</td><td id=c>c</td></tr>"
                       "<tr><td style='width: 400px'>x</td><td>y</td><td id=z>z</td></tr></table>")
                      .c_str());
  EXPECT_DOUBLE_EQ(p.box("a")->w, 100);
  EXPECT_DOUBLE_EQ(p.box("b")->w, 250);
  EXPECT_DOUBLE_EQ(p.box("c")->w, 250);
  EXPECT_DOUBLE_EQ(p.box("b")->x, 100);
  EXPECT_DOUBLE_EQ(p.box("z")->x, 350);
  EXPECT_DOUBLE_EQ(first_table(p.root)->w, 600);
}

TEST(TableLayout, AutoLayoutShrinksOrSpreads) {
  // Natural widths 50 and 100 (blocks with a px width).
  const char *cells =
      "<tr><td id=a><div class=b style='width: 50px'></div></td>"
      "<td id=b><div class=b style='width: 100px'></div></td></tr></table>";
  {
    laid_out_page p((std::string(kPlain) + "<table style='border-spacing: 4px'>" + cells).c_str());
    kx_box *t = first_table(p.root);
    EXPECT_DOUBLE_EQ(t->w, 50 + 100 + 3 * 4);
    EXPECT_DOUBLE_EQ(p.box("a")->x, 4);
    EXPECT_DOUBLE_EQ(p.box("b")->x, 4 + 50 + 4);
  }
  {
    // A given width: the extra goes to the column without a specified width.
    laid_out_page p(
        (std::string(kPlain) + "<table style='width: 400px'><tr><td id=a style='width: 50px'>"
                               "<div class=b style='width: 50px'></div></td>"
                               "<td id=b><div class=b style='width: 100px'></div></td></tr></table>")
            .c_str());
    EXPECT_DOUBLE_EQ(p.box("a")->w, 50);
    EXPECT_DOUBLE_EQ(p.box("b")->w, 350);
  }
  {
    // Nothing measurable: equal shares.
    laid_out_page p(page("<table style='width: 300px'><tr><td id=a></td><td id=b></td>"
                         "<td></td></tr></table>")
                        .c_str());
    EXPECT_DOUBLE_EQ(p.box("a")->w, 100);
    EXPECT_DOUBLE_EQ(p.box("b")->x, 100);
  }
}

// A cell's width narrower than its content is only a wish: the column is
// at least as wide as the content's narrowest layout, so the text never
// runs into the next cell. A wider width is kept.
TEST(TableLayout, CellWidthBelowTheContentMinimum) {
  struct {
    const char *name, *cell;
  } cases[] = {
      {"a word", "<td id=a style='width: 20px'>XXXXXX</td>"},
      {"a block", "<td id=a style='width: 20px'><div class=b style='width: 80px'></div></td>"},
      {"an image", "<td id=a style='width: 20px'><img width=80 height=5></td>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(page((std::string("<table><tr>") + c.cell + "<td id=n>y</td></tr></table>")
                             .c_str()));
    kx_box *a = p.box("a"), *n = p.box("n");
    ASSERT_TRUE(a && n);
    double min = measure_min_width(test_pass(), a->first_child, a->style);
    ASSERT_GT(min, 20);
    EXPECT_GE(a->w + 0.01, min);
    EXPECT_GE(n->x + 0.01, a->x + a->w);
  }
  // A width above the content's minimum stays the column's width.
  laid_out_page q(page("<table><tr><td id=a style='width: 120px'>XX</td><td>y</td></tr></table>"));
  EXPECT_DOUBLE_EQ(q.box("a")->w, 120);
}

TEST(TableLayout, TooWideColumnsShrink) {
  // Minimums alone exceed the width: scaled in proportion.
  laid_out_page p(page("<table style='width: 400px'><tr><td id=a><img class=b width=300 height=5>"
                       "</td><td id=b><img class=b width=500 height=5></td></tr></table>")
                      .c_str());
  EXPECT_DOUBLE_EQ(p.box("a")->w, 150);
  EXPECT_DOUBLE_EQ(p.box("b")->w, 250);

  // Natural widths exceed it, minimums do not: interpolated.
  const char *words = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu";
  std::string html = std::string(kPlain) + "<table style='width: 300px'><tr><td id=a>" + words +
                     "</td><td id=b>" + words + " " + words + "</td></tr></table>";
  laid_out_page q(html.c_str());
  kx_box *a = q.box("a"), *b = q.box("b");
  double na = measure_natural_width(test_pass(), a, a->style),
         ma = measure_min_width(test_pass(), a, a->style);
  double nb = measure_natural_width(test_pass(), b, b->style),
         mb = measure_min_width(test_pass(), b, b->style);
  ASSERT_GT(na + nb, 300);
  ASSERT_LT(ma + mb, 300);
  double f = (300 - ma - mb) / (na + nb - ma - mb);
  EXPECT_NEAR(a->w, ma + (na - ma) * f, 1e-6);
  EXPECT_NEAR(b->w, mb + (nb - mb) * f, 1e-6);
  EXPECT_NEAR(a->w + b->w, 300, 1e-6);
}

TEST(TableLayout, RowSpanReachesBelowLastRow) {
  laid_out_page p(page("<table style='border-spacing: 5px'>"
                       "<tr><td id=a rowspan=2><div class=b></div></td><td id=r1><div class=b>"
                       "</div></td></tr><tr><td id=tall><div class=b style='height: 100px'>"
                       "</div></td></tr><tr><td id=after>x</td></tr></table>")
                      .c_str());
  kx_box *a = p.box("a"), *tall = p.box("tall");
  // Two rows (10 and 100) and the spacing between them: the cell ends
  // where its last row does.
  EXPECT_DOUBLE_EQ(a->y + a->h, tall->y + tall->h);
  EXPECT_DOUBLE_EQ(a->h, 10 + 5 + 100);
  // The cell of the second row sits in the second column.
  EXPECT_DOUBLE_EQ(tall->x, p.box("r1")->x);
  EXPECT_DOUBLE_EQ(p.box("after")->x, a->x);
}

TEST(TableLayout, VerticalAlign) {
  struct {
    const char *align;
    double shift;
  } cases[] = {{"middle", 20}, {"MIDDLE", 20}, {"bottom", 40}, {"top", 0}, {"baseline", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.align);
    std::string html = page("<table><tr><td id=s style='vertical-align: ") + c.align +
                       "'><div id=k class=b></div></td><td><div class=b style='height: 50px'>"
                       "</div></td></tr></table>";
    laid_out_page p(html.c_str());
    kx_box *s = p.box("s");
    EXPECT_DOUBLE_EQ(p.box("k")->y - s->y, c.shift);
    EXPECT_DOUBLE_EQ(s->h, 50);
  }
}

// Cells take vertical-align from their row or row group, middle unless
// the page says otherwise; elements that are cells by display alone keep
// the baseline.
TEST(TableLayout, VerticalAlignFromRowsAndGroups) {
  struct {
    const char *name, *table;
    double shift;
  } cases[] = {
      {"middle by default", "<tr><td id=s>", 20},
      {"from the row", "<tr style='vertical-align: bottom'><td id=s>", 40},
      {"from the row group", "<tbody style='vertical-align: top'><tr><td id=s>", 0},
      {"the cell's own wins", "<tr style='vertical-align: bottom'><td id=s valign=top>", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string html = page("<table>") + c.table +
                       "<div id=k class=b></div></td><td><div class=b style='height: 50px'>"
                       "</div></td></tr></table>";
    laid_out_page p(html.c_str());
    EXPECT_DOUBLE_EQ(p.box("k")->y - p.box("s")->y, c.shift);
  }
  laid_out_page p(page("<div style='display: table'><span id=s style='display: table-cell'>"
                       "<div id=k class=b></div></span><span style='display: table-cell'>"
                       "<div class=b style='height: 50px'></div></span></div>")
                      .c_str());
  EXPECT_DOUBLE_EQ(p.box("k")->y - p.box("s")->y, 40);
}

// Baseline cells line up their first lines of text, or the bottoms of their
// content when they hold none; the row grows to hold them.
TEST(TableLayout, BaselineCells) {
  const char *style = "<style>td { vertical-align: baseline; font: 16px sans-serif }</style>";
  {
    laid_out_page p(page(style) + std::string("<table><tr><td id=a style='padding-top: 20px'>x</td>"
                                              "<td id=b>x</td></tr></table>"));
    kx_box *a = p.box("a"), *b = p.box("b");
    ASSERT_TRUE(a->first_child && b->first_child);
    double ya = a->first_child->y, yb = b->first_child->y;
    EXPECT_DOUBLE_EQ(ya - a->y, 20);
    EXPECT_DOUBLE_EQ(yb - b->y, 20);
    EXPECT_DOUBLE_EQ(a->h + 20, b->h);  // the padding is outside the content
    EXPECT_DOUBLE_EQ(b->h, 20 + a->first_child->h);
  }
  {
    // No text: the content bottoms (10 and 30 below the tops) line up.
    laid_out_page p(page(style) + std::string("<table><tr><td id=a><div id=k class=b></div></td>"
                                              "<td id=b><div class=b style='height: 30px'></div>"
                                              "</td><td id=c style='vertical-align: top'>"
                                              "<div class=b style='height: 5px'></div></td>"
                                              "</tr></table>"));
    EXPECT_DOUBLE_EQ(p.box("k")->y - p.box("a")->y, 20);
    EXPECT_DOUBLE_EQ(p.box("a")->h, 30);
    EXPECT_DOUBLE_EQ(p.box("c")->h, 30);
  }
  {
    // A cell hanging below the baseline makes the row taller than any cell.
    laid_out_page p(page(style) + std::string("<table><tr><td id=a style='padding-bottom: 40px'>"
                                              "<div class=b></div></td><td id=b>"
                                              "<div class=b style='height: 30px'></div></td>"
                                              "</tr></table>"));
    EXPECT_DOUBLE_EQ(p.box("a")->h, 20 + 10);
    EXPECT_DOUBLE_EQ(p.box("b")->h, 70);
  }
}

// A box sized to the min- or max-content width of a table is as wide as
// the table's columns with their cells' paddings and borders and the
// border spacing.
TEST(TableLayout, IntrinsicWidths) {
  const char *cells =
      "<tr><td><div class=b style='width: 50px'></div></td>"
      "<td><div class=b style='width: 100px'></div></td></tr>";
  struct {
    const char *name, *css, *table;
    double width;
  } cases[] = {
      {"spacing, paddings and borders", "td { padding: 3px; border: 2px solid }",
       "<table style='border-spacing: 4px'>", 4 * 3 + 60 + 110},
      {"the table's own frame", "",
       "<table style='border-spacing: 0; padding: 5px; border: 1px solid'>", 150 + 12},
      {"a given width wider than the columns", "", "<table style='width: 400px'>", 400},
      {"collapsed borders count by halves",
       "table { border-collapse: collapse } td { border: 4px solid; padding: 1px }",
       "<table>", 2 + 56 + 106 + 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *sizing : {"min-content", "max-content"}) {
      SCOPED_TRACE(sizing);
      std::string html = std::string(kPlain) + "<style>" + c.css + "</style><div id=f style='width: " +
                         sizing + "'>" + c.table + cells + "</table></div>";
      laid_out_page p(html.c_str());
      EXPECT_DOUBLE_EQ(p.box("f")->w, c.width);
      EXPECT_DOUBLE_EQ(first_table(p.root)->w + h_frame(first_table(p.root)), c.width);
    }
  }
}

TEST(TableLayout, CaptionsSpacingAndRowHeight) {
  laid_out_page p(page("<style>caption { padding: 0; height: 20px }</style>"
                       "<table style='border-spacing: 10px 6px'>"
                       "<caption id=bot style='caption-side: bottom'>b</caption>"
                       "<caption id=top>t</caption>"
                       "<tr id=r style='height: 40px'><td id=c><div class=b></div></td></tr>"
                       "</table>")
                      .c_str());
  kx_box *t = first_table(p.root);
  kx_box *top = p.box("top"), *bot = p.box("bot"), *r = p.box("r"), *c = p.box("c");
  EXPECT_DOUBLE_EQ(top->y, 0);
  EXPECT_DOUBLE_EQ(r->y, top->y + top->h + 6);
  EXPECT_DOUBLE_EQ(r->h, 40);
  EXPECT_DOUBLE_EQ(c->x, 10);
  EXPECT_DOUBLE_EQ(bot->y, r->y + 40 + 6);
  EXPECT_DOUBLE_EQ(t->h, bot->y + bot->h);
  EXPECT_DOUBLE_EQ(top->w, t->w);
}

TEST(TableLayout, CaptionsOnlyAndAutoMargins) {
  laid_out_page p(page("<table id=t style='width: 200px; margin: 0 auto'><tr><td>x</td></tr>"
                       "</table><table id=e><caption style='height: 30px; padding: 0'>c</caption>"
                       "</table>")
                      .c_str());
  kx_box *t = p.box("t");
  EXPECT_DOUBLE_EQ(t->margin[3], 300);
  EXPECT_DOUBLE_EQ(t->margin[1], 300);
  kx_box *e = p.box("e");
  EXPECT_DOUBLE_EQ(e->h, 30);
  EXPECT_DOUBLE_EQ(e->w, 800);
}

TEST(TableLayout, WidthHoldsBordersAndPadding) {
  struct {
    const char *style;
    double content, border_box;
  } cases[] = {{"width: 200px; border: 10px solid; padding: 5px", 170, 200},
               {"width: 100%; border: 1px solid", 798, 800},
               {"width: 300px; max-width: 250px; padding: 0 10px", 230, 250},
               {"width: 300px; border-collapse: collapse; border: 8px solid", 292, 300}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.style);
    laid_out_page p(page("<table id=t style='") + c.style + "'><tr><td>x</td></tr></table>");
    kx_box *t = p.box("t");
    EXPECT_DOUBLE_EQ(t->w, c.content);
    EXPECT_DOUBLE_EQ(t->w + t->padding[1] + t->padding[3] + t->border[1] + t->border[3],
                     c.border_box);
  }
}

TEST(TableLayout, CollapsingBorders) {
  // Each edge takes the widest border meeting there (a hidden one wins);
  // cells and the table get half of it on each side.
  laid_out_page p(page("<style>td { border: 2px solid black }</style>"
                       "<table id=t style='border-collapse: collapse; border: 4px solid black;"
                       " padding: 9px'>"
                       "<tr><td id=a>a</td><td id=b style='border-width: 6px'>b</td></tr>"
                       "<tr><td id=c style='border-top-style: hidden'>c</td><td id=d>d</td></tr>"
                       "</table>")
                      .c_str());
  struct {
    const char *id;
    double top, right, bottom, left;
  } cases[] = {{"t", 3, 3, 2, 2},   {"a", 2, 3, 0, 2}, {"b", 3, 3, 3, 3},
               {"c", 0, 1, 2, 2},   {"d", 3, 2, 2, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    kx_box *b = p.box(c.id);
    EXPECT_DOUBLE_EQ(b->border[0], c.top);
    EXPECT_DOUBLE_EQ(b->border[1], c.right);
    EXPECT_DOUBLE_EQ(b->border[2], c.bottom);
    EXPECT_DOUBLE_EQ(b->border[3], c.left);
  }
  kx_box *t = p.box("t"), *a = p.box("a"), *b = p.box("b");
  // No table padding; the cell's content sits a full border in.
  EXPECT_DOUBLE_EQ(t->padding[3], 0);
  EXPECT_DOUBLE_EQ(content_left(a), t->x + 4);
  EXPECT_DOUBLE_EQ(content_top(a), t->y + 3 + 2);
  EXPECT_DOUBLE_EQ(border_left(b), border_left(a) + 2 + a->w + 3);
}

// A cell's height is the height of its content: its paddings and borders
// (in the collapsing model its halves of the collapsed borders) come on
// top and make the row taller, unless box-sizing puts them inside.
TEST(TableLayout, CellHeightIsAContentHeight) {
  struct {
    const char *table, *cell;
    double content, border_box, table_h;
  } cases[] = {
      {"", "height: 200px; padding: 10px", 200, 220, 220},
      {"", "height: 200px; padding: 10px; box-sizing: border-box", 180, 200, 200},
      {"", "min-height: 50px; padding: 5px", 50, 60, 60},
      {"border-collapse: collapse", "height: 50px; border: 10px solid", 50, 60, 70},
      {"border-collapse: collapse", "border: 10px solid", 10, 20, 30},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cell);
    laid_out_page p(page("<table id=t style='") + c.table + "'><tr id=r><td id=c style='" +
                    c.cell + "'><div class=b></div></td></tr></table>");
    kx_box *t = p.box("t"), *r = p.box("r"), *cell = p.box("c");
    EXPECT_DOUBLE_EQ(cell->h, c.content);
    EXPECT_DOUBLE_EQ(border_height(cell), c.border_box);
    EXPECT_DOUBLE_EQ(r->h, c.border_box);
    EXPECT_DOUBLE_EQ(border_height(t), c.table_h);
  }
}

// A relatively positioned row group has no box of its own, yet it is the
// containing block of what it holds: the rectangle of its rows' border
// boxes, where its offset has moved them.
TEST(TableLayout, PositionedRowGroupContainsAbsoluteBoxes) {
  struct {
    const char *group, *offsets;
    double x, y;
  } cases[] = {
      {"position:relative", "top:0;left:0", 0, 20},
      {"position:relative", "bottom:0;right:0", 100 - 5, 20 + 40 - 5},
      {"position:relative;top:10px;left:5px", "top:0;left:0", 5, 30},
      {"position:relative", "top:50%;left:50%", 50, 20 + 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.group) + " " + c.offsets);
    laid_out_page p(page("<table style='margin-top:20px'><tbody style='") + c.group +
                    "'><tr><td style='width:100px;height:20px'>a</td></tr>"
                    "<tr><td style='height:20px'>b<div id=a style='position:absolute;width:5px;"
                    "height:5px;" +
                    c.offsets + "'></div></td></tr></tbody></table>");
    kx_box *a = p.box("a");
    ASSERT_NE(a, nullptr);
    EXPECT_DOUBLE_EQ(a->x, c.x);
    EXPECT_DOUBLE_EQ(a->y, c.y);
  }
}

TEST(TableLayout, ColumnCountIsCapped) {
  // 2000 columns in the first row, many narrow rows below: the grid keeps
  // 1000 columns, cells past them sit at the left with no width, and the
  // collapsing model needs no columns-times-rows grid.
  std::string html = page("<table id=t style='border-collapse: collapse; width: 2000px'><tr>");
  for (int i = 0; i < 2000; i++) html += "<td></td>";
  html += "</tr>";
  for (int i = 0; i < 3000; i++) html += "<tr><td colspan=100></td></tr>";
  html += "</table>";
  laid_out_page p(html.c_str());
  kx_box *t = p.box("t");
  kx_box *row = t->first_child;
  kx_box *c999 = row->first_child, *c1000 = NULL;
  for (int i = 0; i < 999; i++) c999 = c999->next_sibling;
  c1000 = c999->next_sibling;
  EXPECT_DOUBLE_EQ(c999->w, 2);  // 2000 px over 1000 columns
  EXPECT_DOUBLE_EQ(c1000->w, 0);
  EXPECT_DOUBLE_EQ(c1000->x, t->x);
  // Row 2's cell spans 100 columns.
  EXPECT_DOUBLE_EQ(row->next_sibling->first_child->w, 200);
}

TEST(TableLayout, CollapseGridOfManyRows) {
  // Direct check of the grid without layout: 1000 columns, 20000 rows;
  // even rows hold a thick cell spanning two rows, odd rows two thin cells.
  styled_doc d("<style>td { border: 2px solid } #thick { border-width: 6px }</style>"
               "<table><tr><td id=thin></td><td id=thick></td></tr></table>");
  const kx_style *thin = d.style("#thin"), *thick = d.style("#thick");
  kx_box *t = box_new(KX_BOX_TABLE);
  std::vector<kx_box *> cells;
  for (int r = 0; r < 20000; r++) {
    kx_box *row = box_new(KX_BOX_ROW);
    kx_box *cell = box_new(KX_BOX_CELL);
    cell->colspan = r == 0 ? 100 : 1;
    cell->rowspan = r % 2 == 0 ? 2 : 1;
    cell->style = r % 2 == 0 ? thick : thin;
    box_append(row, cell);
    if (r % 2 == 1) {
      kx_box *right = box_new(KX_BOX_CELL);
      right->style = thin;
      box_append(row, right);
    }
    box_append(t, row);
    cells.push_back(cell);
  }
  table_collapse_borders(t, 1000);
  // Row 0: a 100-wide cell spanning rows 0-1; row 1: its first cell goes to
  // column 100 (0-99 covered), the second to 101.
  EXPECT_DOUBLE_EQ(cells[0]->border[1], 3);  // its own 6 px against column 100 of row 1
  EXPECT_DOUBLE_EQ(cells[0]->border[2], 3);  // the thick cell of row 2 is below it
  EXPECT_DOUBLE_EQ(cells[1]->border[3], 3);  // the thick cell to its left
  EXPECT_DOUBLE_EQ(cells[1]->border[0], 1);  // nothing above column 100 in row 0
  EXPECT_DOUBLE_EQ(cells[1]->border[1], 1);  // a thin neighbour to its right
  EXPECT_DOUBLE_EQ(cells[2]->border[1], 3);  // row 3's thin cell sits in column 1
  EXPECT_DOUBLE_EQ(cells[19999]->border[2], 1);
  EXPECT_DOUBLE_EQ(t->border[0], 3);
  kx_box_free(t);
}

}  // namespace

// The text measure cache: a layout with the same inputs as one measured
// before gets the same results without being shaped, a layout differing in
// any input that changes Pango's result is measured on its own, and laid-out
// pages are the same with the cache on, warm, and off.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <functional>
#include <string>
#include <vector>

#include "laid_out_page.h"
#include "tests/layout/test_pass.h"

namespace {

const char kText[] = "The quick brown fox jumps over the lazy dog, twice and again.";

// A measuring layout of kText at 120 px in 14 px sans-serif, changed by `tweak`.
PangoLayout *make(const std::function<void(PangoLayout *)> &tweak) {
  PangoLayout *layout = make_pango_layout();
  PangoFontDescription *fd = pango_font_description_from_string("sans-serif 14px");
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  pango_layout_set_width(layout, 120 * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  pango_layout_set_text(layout, kText, -1);
  if (tweak) tweak(layout);
  return layout;
}

void add_attr(PangoLayout *layout, PangoAttribute *a, guint start, guint end) {
  PangoAttrList *list = pango_layout_get_attributes(layout);
  list = list ? pango_attr_list_copy(list) : pango_attr_list_new();
  a->start_index = start;
  a->end_index = end;
  pango_attr_list_insert(list, a);
  pango_layout_set_attributes(layout, list);
  pango_attr_list_unref(list);
}

// The lines of a measure: start, ascent and descent of each, in order.
std::vector<int> lines_of(const text_measure &m) {
  std::vector<int> out;
  for (const text_line &l : m.lines) out.insert(out.end(), {l.start, l.ascent, l.descent});
  return out;
}

std::vector<int> line_starts(const text_measure &m) {
  std::vector<int> out;
  for (const text_line &l : m.lines) out.push_back(l.start);
  return out;
}

void expect_same(const text_measure &a, const text_measure &b) {
  EXPECT_EQ(a.logical_x, b.logical_x);
  EXPECT_EQ(a.logical_y, b.logical_y);
  EXPECT_EQ(a.logical_w, b.logical_w);
  EXPECT_EQ(a.logical_h, b.logical_h);
  EXPECT_EQ(a.pixel_w, b.pixel_w);
  EXPECT_EQ(a.pixel_h, b.pixel_h);
  EXPECT_EQ(a.line_count, b.line_count);
  EXPECT_EQ(lines_of(a), lines_of(b));
}

text_measure measure(const std::function<void(PangoLayout *)> &tweak, int cached) {
  text_cache_set_enabled(cached);
  PangoLayout *layout = make(tweak);
  text_measure m;
  text_cache_measure(test_pass(), layout, &m);
  g_object_unref(layout);
  text_cache_set_enabled(1);
  return m;
}

}  // namespace

// Each variant differs from the plain layout in one input; each is measured
// cold (a miss), then again (a hit), and both equal Pango's own answer.
TEST(TextCache, EveryInputSeparatesEntriesAndHitsMatchPango) {
  struct variant {
    const char *name;
    std::function<void(PangoLayout *)> tweak;
  };
  const std::vector<variant> variants = {
      {"plain", nullptr},
      {"width", [](PangoLayout *l) { pango_layout_set_width(l, 121 * PANGO_SCALE); }},
      {"unwrapped", [](PangoLayout *l) { pango_layout_set_width(l, -1); }},
      {"wrap", [](PangoLayout *l) { pango_layout_set_wrap(l, PANGO_WRAP_CHAR); }},
      {"indent", [](PangoLayout *l) { pango_layout_set_indent(l, 30 * PANGO_SCALE); }},
      {"text", [](PangoLayout *l) { pango_layout_set_text(l, "The quick brown fox", -1); }},
      {"font",
       [](PangoLayout *l) {
         PangoFontDescription *fd = pango_font_description_from_string("sans-serif 20px");
         pango_layout_set_font_description(l, fd);
         pango_font_description_free(fd);
       }},
      {"weight", [](PangoLayout *l) { add_attr(l, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 4, 9); }},
      {"weight range", [](PangoLayout *l) { add_attr(l, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 4, 15); }},
      {"letter spacing", [](PangoLayout *l) { add_attr(l, pango_attr_letter_spacing_new(2048), 0, 20); }},
      {"size", [](PangoLayout *l) { add_attr(l, pango_attr_size_new_absolute(30 * PANGO_SCALE), 10, 15); }},
      {"family", [](PangoLayout *l) { add_attr(l, pango_attr_family_new("monospace"), 0, 9); }},
      {"shape",
       [](PangoLayout *l) {
         PangoRectangle r = {0, -40 * PANGO_SCALE, 50 * PANGO_SCALE, 40 * PANGO_SCALE};
         add_attr(l, pango_attr_shape_new(&r, &r), 4, 5);
       }},
      {"tall shape",
       [](PangoLayout *l) {
         PangoRectangle r = {0, -60 * PANGO_SCALE, 50 * PANGO_SCALE, 60 * PANGO_SCALE};
         add_attr(l, pango_attr_shape_new(&r, &r), 4, 5);
       }},
      {"tabs",
       [](PangoLayout *l) {
         pango_layout_set_text(l, "a\tb\tc", -1);
         PangoTabArray *t = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, 40);
         pango_layout_set_tabs(l, t);
         pango_tab_array_free(t);
       }},
      {"tabs plain", [](PangoLayout *l) { pango_layout_set_text(l, "a\tb\tc", -1); }},
      {"hanging indent", [](PangoLayout *l) { pango_layout_set_indent(l, -30 * PANGO_SCALE - 300); }},
      {"centred", [](PangoLayout *l) { pango_layout_set_alignment(l, PANGO_ALIGN_CENTER); }},
      {"right to left",
       [](PangoLayout *l) {
         pango_layout_set_text(l, "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd7\xa2\xd7\x95\xd7\x9c\xd7\x9d", -1);
         pango_layout_set_alignment(l, PANGO_ALIGN_RIGHT);
       }},
      {"fractional size", [](PangoLayout *l) { add_attr(l, pango_attr_size_new_absolute(13 * PANGO_SCALE + 517), 0, 30); }},
  };
  text_cache_clear();
  std::vector<text_measure> direct;
  for (const variant &v : variants) {
    direct.push_back(measure(v.tweak, 0));
    // The pixel size is Pango's own.
    PangoLayout *layout = make(v.tweak);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    EXPECT_EQ(direct.back().pixel_w, w) << v.name;
    EXPECT_EQ(direct.back().pixel_h, h) << v.name;
    g_object_unref(layout);
  }
  for (size_t i = 0; i < variants.size(); i++) {
    SCOPED_TRACE(variants[i].name);
    uint64_t misses = text_cache_miss_count(), hits = text_cache_hit_count();
    expect_same(measure(variants[i].tweak, 1), direct[i]);
    EXPECT_EQ(text_cache_miss_count(), misses + 1) << "an earlier variant's entry was taken";
    expect_same(measure(variants[i].tweak, 1), direct[i]);
    EXPECT_EQ(text_cache_hit_count(), hits + 1);
  }
  // The variants that change the result did change it.
  EXPECT_NE(line_starts(direct[1]), line_starts(direct[2]));
  EXPECT_NE(direct[0].logical_h, direct[6].logical_h);
  EXPECT_NE(direct[12].logical_h, direct[13].logical_h);
}

// A cache that empties itself every few entries still answers every
// layout as Pango does: entries made after an emptying never take the
// settings of entries made before it.
TEST(TextCache, EmptyingItselfKeepsAnswersRight) {
  std::vector<std::function<void(PangoLayout *)>> tweaks = {
      nullptr,
      [](PangoLayout *l) {
        PangoFontDescription *fd = pango_font_description_from_string("sans-serif 22px");
        pango_layout_set_font_description(l, fd);
        pango_font_description_free(fd);
      },
      [](PangoLayout *l) { pango_layout_set_width(l, 60 * PANGO_SCALE); },
      [](PangoLayout *l) { pango_layout_set_wrap(l, PANGO_WRAP_CHAR); },
      [](PangoLayout *l) { pango_layout_set_text(l, "Short", -1); },
      [](PangoLayout *l) {
        PangoFontDescription *fd = pango_font_description_from_string("monospace bold 9px");
        pango_layout_set_font_description(l, fd);
        pango_font_description_free(fd);
        pango_layout_set_text(l, "A longer text of another font, to wrap at its width.", -1);
      },
  };
  std::vector<text_measure> direct;
  for (const auto &t : tweaks) direct.push_back(measure(t, 0));
  text_cache_clear();
  for (size_t limit : {(size_t)700, (size_t)1500, (size_t)4000}) {
    text_cache_set_limit(limit);
    for (int round = 0; round < 4; round++) {
      for (size_t i = 0; i < tweaks.size(); i++) {
        size_t k = (i * (round + 1)) % tweaks.size();
        SCOPED_TRACE(testing::Message() << "limit " << limit << " round " << round << " layout " << k);
        expect_same(measure(tweaks[k], 1), direct[k]);
      }
    }
  }
  text_cache_set_limit(0);
  text_cache_clear();
}

// Colours never change a layout: texts differing only in colour share one
// entry; a cached int is kept per tag.
TEST(TextCache, ColoursShareAnEntryAndIntsAreKeptPerTag) {
  text_cache_clear();
  measure([](PangoLayout *l) { add_attr(l, pango_attr_foreground_new(65535, 0, 0), 0, 5); }, 1);
  uint64_t hits = text_cache_hit_count();
  measure([](PangoLayout *l) { add_attr(l, pango_attr_foreground_new(0, 0, 65535), 0, 5); }, 1);
  EXPECT_EQ(text_cache_hit_count(), hits + 1);

  int calls = 0;
  auto fn = [](PangoLayout *, void *data) -> int { return ++*(int *)data * 10; };
  PangoLayout *layout = make(nullptr);
  EXPECT_EQ(text_cache_int(layout, 7, fn, &calls), 10);
  EXPECT_EQ(text_cache_int(layout, 7, fn, &calls), 10);
  EXPECT_EQ(text_cache_int(layout, 8, fn, &calls), 20);
  EXPECT_EQ(calls, 2);
  g_object_unref(layout);
}

// The measure and an int read together share the entries the two calls
// apart make and read: the answers are the same in either order, and the
// fn runs once per key and tag.
TEST(TextCache, MeasureWithAnIntSharesTheEntries) {
  text_cache_clear();
  int calls = 0;
  auto fn = [](PangoLayout *l, void *data) -> int {
    ++*(int *)data;
    return pango_layout_get_line_count(l);
  };
  PangoLayout *a = make(nullptr);
  text_measure together, apart;
  int n = text_cache_measure_int(test_pass(), a, &together, 9, fn, &calls);
  g_object_unref(a);
  EXPECT_EQ(calls, 1);
  PangoLayout *b = make(nullptr);
  uint64_t misses = text_cache_miss_count();
  text_cache_measure(test_pass(), b, &apart);
  EXPECT_EQ(text_cache_int(b, 9, fn, &calls), n);
  g_object_unref(b);
  EXPECT_EQ(text_cache_miss_count(), misses);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(together.logical_w, apart.logical_w);
  EXPECT_EQ(together.line_count, apart.line_count);
  EXPECT_EQ(n, together.line_count);

  // Cold, the measure runs first and the int reads the laid-out layout.
  text_cache_clear();
  PangoLayout *c = make(nullptr);
  text_measure cold;
  EXPECT_EQ(text_cache_measure_int(test_pass(), c, &cold, 9, fn, &calls), n);
  g_object_unref(c);
  EXPECT_EQ(lines_of(cold), lines_of(together));
  EXPECT_EQ(calls, 2);
}

// Every case page of the layout tests and a page of repeated texts: the
// dumps with the cache off, on and cold, and on and warm are the same.
TEST(TextCache, PagesAreIdenticalWithAndWithoutIt) {
  std::vector<std::string> pages;
  for (const auto &page : layout_case_pages()) pages.push_back(page.second);
  ASSERT_GT(pages.size(), 20u);
  std::string repeated = "<style>li{width:90px} .b{font-weight:bold}</style><ul>";
  for (int i = 0; i < 40; i++)
    repeated += i % 2 ? "<li>default: <code>off</code> and more words</li>"
                      : "<li class=b>default: <code>off</code> and more words</li>";
  pages.push_back(repeated + "</ul>");
  for (const std::string &html : pages) {
    SCOPED_TRACE(html.substr(0, 200));
    text_cache_set_enabled(0);
    std::string off = laid_out_page(html).dump();
    text_cache_set_enabled(1);
    text_cache_clear();
    std::string cold = laid_out_page(html).dump();
    std::string warm = laid_out_page(html).dump();
    EXPECT_EQ(off, cold);
    EXPECT_EQ(off, warm);
  }
}

// Painting keeps laid-out layouts in the entries: a layout with the key and
// font options of a kept one gets the kept one; another key or other font
// options get their own; the kept ones stay within their budget and go
// with the cache.
TEST(TextCache, ShapedLayoutsAreKeptPerKeyAndFontOptions) {
  text_cache_clear();
  PangoLayout *first = make(nullptr);
  PangoLayout *kept = text_cache_shaped(first, 1);
  EXPECT_EQ(kept, first);
  g_object_unref(kept);
  struct {
    const char *name;
    std::function<void(PangoLayout *)> tweak;
    uint64_t options;
    int shared;
  } cases[] = {
      {"same inputs", nullptr, 1, 1},
      {"another width", [](PangoLayout *l) { pango_layout_set_width(l, 90 * PANGO_SCALE); }, 1, 0},
      {"another weight",
       [](PangoLayout *l) { add_attr(l, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, 5); }, 1, 0},
      {"other font options", nullptr, 2, 0},
  };
  for (const auto &c : cases) {
    PangoLayout *fresh = make(c.tweak);
    PangoLayout *got = text_cache_shaped(fresh, c.options);
    EXPECT_EQ(got == first, c.shared == 1) << c.name;
    EXPECT_EQ(got == fresh, c.shared == 0) << c.name;
    g_object_unref(got);
    g_object_unref(fresh);
  }
  // The other font options took the entry's place.
  PangoLayout *again = make(nullptr);
  PangoLayout *got = text_cache_shaped(again, 1);
  EXPECT_EQ(got, again);
  g_object_unref(got);
  g_object_unref(again);

  // Let go with the cache: the kept layout is freed once nothing else holds it.
  g_object_add_weak_pointer(G_OBJECT(again), (gpointer *)&again);
  EXPECT_NE(again, nullptr);
  text_cache_clear();
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(text_cache_shaped_bytes(), 0u);
  g_object_unref(first);

  // Within a small budget: many texts never hold more than it, and a text
  // larger than the budget is handed back without being kept.
  text_cache_set_shaped_limit(16 * 1024);
  for (int i = 0; i < 200; i++) {
    std::string text = "Text number " + std::to_string(i);
    PangoLayout *l = make([&](PangoLayout *x) { pango_layout_set_text(x, text.c_str(), -1); });
    g_object_unref(text_cache_shaped(l, 1));
    g_object_unref(l);
    EXPECT_LE(text_cache_shaped_bytes(), (size_t)16 * 1024);
  }
  std::string huge(64 * 1024, 'x');
  PangoLayout *big = make([&](PangoLayout *x) { pango_layout_set_text(x, huge.c_str(), -1); });
  size_t before = text_cache_shaped_bytes();
  PangoLayout *big_got = text_cache_shaped(big, 1);
  EXPECT_EQ(big_got, big);
  EXPECT_EQ(text_cache_shaped_bytes(), before);
  g_object_unref(big_got);
  g_object_unref(big);
  text_cache_set_shaped_limit(0);

  // With the cache off, each layout is its own.
  text_cache_set_enabled(0);
  PangoLayout *a = make(nullptr), *b = make(nullptr);
  PangoLayout *ga = text_cache_shaped(a, 1), *gb = text_cache_shaped(b, 1);
  EXPECT_EQ(ga, a);
  EXPECT_EQ(gb, b);
  for (PangoLayout *l : {ga, gb, a, b}) g_object_unref(l);
  text_cache_set_enabled(1);
  text_cache_clear();
}

namespace {

// The first run with text under the element with id `id`.
kx_box *run_under(kx_box *box, kx_node *node, int inside = 0) {
  for (; box; box = box->next_sibling) {
    int in = inside || (node && box->node == node);
    if (in && box->kind == KX_BOX_INLINE && box->text && box->text[0]) return box;
    kx_box *hit = run_under(box->first_child, node, in);
    if (hit) return hit;
  }
  return nullptr;
}

// Each line's glyphs (id and advance) and the layout's logical extents.
std::string glyphs_of(PangoLayout *layout) {
  std::string out;
  PangoRectangle logical;
  pango_layout_get_extents(layout, NULL, &logical);
  out += std::to_string(logical.x) + "," + std::to_string(logical.y) + " " +
         std::to_string(logical.width) + "x" + std::to_string(logical.height) + ":";
  for (GSList *l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
    out += " |";
    for (GSList *r = ((PangoLayoutLine *)l->data)->runs; r; r = r->next) {
      PangoGlyphString *g = ((PangoGlyphItem *)r->data)->glyphs;
      for (int i = 0; i < g->num_glyphs; i++)
        out += " " + std::to_string(g->glyphs[i].glyph) + "/" +
               std::to_string(g->glyphs[i].geometry.width) + "/" +
               std::to_string(g->glyphs[i].geometry.x_offset);
    }
  }
  return out;
}

}  // namespace

// With layout keeping what it shapes, painting draws a run from the layout
// that layout shaped for it: the one line intrinsic sizing shaped when the
// run is placed as that line (left-aligned, left to right, fitting its
// width), the layout run layout measured at the run's width otherwise;
// either way with the glyphs of the run's own layout.
TEST(TextCache, PaintingDrawsTheLinesLayoutShaped) {
  const std::string html =
      "<style>td,p{font:16px sans-serif} .c{text-align:center} .s{letter-spacing:2px}"
      " .n{width:40px} p{width:120px}</style><table><tr>"
      "<td id=left>Office efficient AV</td><td id=centre class=c>Office efficient AV</td>"
      "<td id=rtl dir=rtl>\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d world</td>"
      "<td id=spaced class=s>Office efficient</td>"
      "<td id=narrow class=n>Office efficient AV words</td></tr></table>"
      "<p id=para>A paragraph of several words that wraps over lines.</p>"
      "<p id=short class=c>Centred short</p>";
  // kept: 1 the unwrapped line, 2 the layout at the run's width, 0 painting's own.
  // Letter spacing and a narrow cell keep the run from its unwrapped line,
  // so run layout shapes it at its width.
  const struct {
    const char *id;
    int kept;
  } cases[] = {{"left", 1},   {"centre", 0}, {"rtl", 0},  {"spaced", 2},
               {"narrow", 2}, {"para", 2},   {"short", 2}};
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
  cairo_t *cr = cairo_create(surface);
  for (int keep = 0; keep <= 1; keep++) {
    text_cache_clear();
    kx_layout_set_keep_shaped(keep);
    laid_out_page page(html);
    kx_layout_set_keep_shaped(0);
    EXPECT_EQ(text_cache_shaped_bytes() > 0, keep == 1);
    PangoContext *kept_context = NULL;  // the one layout's left-to-right layouts share
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.id << " keep " << keep);
      kx_box *run = run_under(page.root, page.el(c.id));
      ASSERT_NE(run, nullptr);
      PangoLayout *own = kx_paint_build_inline_layout(NULL, cr, run);
      PangoLayout *shaped = kx_paint_shaped_inline_layout(NULL, cr, run);
      ASSERT_NE(shaped, nullptr);
      EXPECT_EQ(pango_layout_get_width(shaped) == -1, keep && c.kept == 1);
      if (keep && c.kept == 1) kept_context = pango_layout_get_context(shaped);
      if (kept_context && c.kept != 1) {
        EXPECT_EQ(pango_layout_get_context(shaped) == kept_context, c.kept == 2);
      }
      EXPECT_EQ(glyphs_of(shaped), glyphs_of(own));
      g_object_unref(shaped);
      g_object_unref(own);
    }
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  text_cache_clear();
}

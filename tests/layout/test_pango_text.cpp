// Pango text setup: fonts and tab stops, wrap modes, language and
// direction, spacing, atomic shapes, alignment, the run layout of painting,
// point-to-byte mapping, the installed-family check and the limits on
// lengths handed to Pango.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>

#include "styled_doc.h"

namespace {

// A block box for `element` of the document with one inline run of `text`
// below it; the run is w by h. Freed with the parent.
struct run_under {
  // Destroying this fixture frees parent, and run goes with it because it was appended as a child.
  // Tests therefore must not free run themselves or keep pointers into it past the scope.
  kx_box *parent;
  kx_box *run;
  run_under(const styled_doc &d, const char *element, const char *text, double w = 400,
            double h = 0) {
    // With a NULL element the node and style assignments are skipped, which suits tests such as
    // AtomicShapes, where the style under test sits on another box.
    parent = box_new(KX_BOX_BLOCK);
    if (element) {
      parent->node = d.el(element);
      parent->style = d.style(element);
    }
    run = box_new(KX_BOX_INLINE);
    run->text = g_strdup(text);
    // The array has to exist before span() is called, and a test that adds no spans still hands
    // over an empty array.
    run->spans = span_array_new();
    run->w = w;
    run->h = h;
    box_append(parent, run);
  }
  ~run_under() { kx_box_free(parent); }
  // Start and len count bytes of the run's text. No range check happens here, so a test can pass a
  // span that runs past the text on purpose. The family field stays NULL from the zero
  // initialiser; a test that needs one sets it on the stored element afterwards.
  void span(int32_t kind, size_t start, size_t len, double value = 0, int32_t weight = 0) {
    kx_style_span s = {};
    s.kind = kind;
    s.start = start;
    s.len = len;
    s.value = value;
    s.weight = weight;
    kx_box_array_append(&run->spans, &s, 1, sizeof s);
  }
};

// Supplies the cairo context that kx_paint_build_inline_layout takes. One pixel is enough, since
// these tests read the layout and look at no painted pixels.
struct scratch_cairo {
  // Members are initialised in declaration order, so surface must stay above cr, whose initialiser
  // uses it.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t *cr = cairo_create(surface);
  ~scratch_cairo() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
};

// Every attribute of the list, in list order.
std::vector<PangoAttribute *> attrs_of(PangoAttrList *list) {
  // Pango returns copies of the attributes, so the vector stays valid after the list is
  // unreferenced. The caller owns those copies and passes the vector to free_attrs; an empty
  // result needs no freeing.
  std::vector<PangoAttribute *> out;
  GSList *all = pango_attr_list_get_attributes(list);
  for (GSList *l = all; l; l = l->next) out.push_back((PangoAttribute *)l->data);
  g_slist_free(all);  // the attributes stay alive until the caller frees them
  return out;
}
// Clearing the vector leaves no dangling pointers behind, so the same variable can take the
// attributes of the next list.
void free_attrs(std::vector<PangoAttribute *> &v) {
  for (PangoAttribute *a : v) pango_attribute_destroy(a);
  v.clear();
}

TEST(PangoText, WeightRounding) {
  // Weights between hundreds go up, not to the nearest: 101 becomes 200 and 601 becomes 700, while
  // exact hundreds stay. Zero and negative values are raised to 100. Above 900 there is no
  // rounding up, so 950 stays 950.
  const struct {
    int css, pango;
  } cases[] = {{650, 700}, {50, 100}, {0, 100}, {-40, 100}, {100, 100}, {101, 200},
               {601, 700}, {700, 700}, {900, 900}, {950, 950}};
  for (const auto &c : cases) EXPECT_EQ(pango_weight_from_css(c.css), c.pango) << c.css;
}

TEST(PangoText, UnitsAreFiniteAndLimited) {
  // One pixel is 1024 Pango units, so 1.5 px gives 1536.
  EXPECT_EQ(pango_units_from_px(1.5), 1536);
  EXPECT_EQ(pango_units_from_px(-0.0009), 0);  // toward zero
  // -1.0009 px is about -1024.9 units; dropping the fraction gives -1024, where rounding down
  // would give -1025.
  EXPECT_EQ(pango_units_from_px(-1.0009), -1024);
  // NaN has no usable sign or size and becomes 0, while infinities and huge values stop at the
  // layout limit with their sign kept. Converting such doubles straight to int would be undefined
  // behaviour.
  EXPECT_EQ(pango_units_from_px(NAN), 0);
  EXPECT_EQ(pango_units_from_px(INFINITY), (int)(KX_LAYOUT_MAX_PX * 1024));
  EXPECT_EQ(pango_units_from_px(-1e300), -(int)(KX_LAYOUT_MAX_PX * 1024));
}

TEST(PangoText, FontFromStyle) {
  styled_doc d(
      "<style>#a{font-family:monospace;font-size:20px;font-weight:650;font-style:italic}"
      "#b{font-style:oblique}</style><p id=a>x</p><p id=b>y</p>");
  // One layout serves all three styles in turn, so each call also has to replace the font that the
  // previous one set.
  PangoLayout *l = make_pango_layout();
  kx_paint_apply_inline_font(NULL, l, d.style("#a"));
  const PangoFontDescription *fd = pango_layout_get_font_description(l);
  EXPECT_STREQ(pango_font_description_get_family(fd), "monospace");
  EXPECT_EQ(pango_font_description_get_size(fd), 20 * PANGO_SCALE);
  // An absolute size is in device units, so 20 px stays 20 px. A size in points would be scaled by
  // the font resolution.
  EXPECT_TRUE(pango_font_description_get_size_is_absolute(fd));
  // 650 passes through the same rounding up to hundreds as in WeightRounding.
  EXPECT_EQ(pango_font_description_get_weight(fd), 700);
  EXPECT_EQ(pango_font_description_get_style(fd), PANGO_STYLE_ITALIC);

  kx_paint_apply_inline_font(NULL, l, d.style("#b"));
  EXPECT_EQ(pango_font_description_get_style(pango_layout_get_font_description(l)),
            PANGO_STYLE_OBLIQUE);

  kx_paint_apply_inline_font(NULL, l, NULL);
  // The description belongs to the layout and is replaced by each call, so the earlier fd must not
  // be read again and is fetched anew.
  fd = pango_layout_get_font_description(l);
  // Without a style the fallback is 16 px sans-serif, and no tab stops are set.
  EXPECT_STREQ(pango_font_description_get_family(fd), "sans-serif");
  EXPECT_EQ(pango_font_description_get_size(fd), 16 * PANGO_SCALE);
  EXPECT_EQ(pango_layout_get_tabs(l), nullptr);
  g_object_unref(l);
}

// The first three tab stops in pixels, or -1 each without tabs.
void first_tabs(PangoLayout *l, int out[3]) {
  // pango_layout_get_tabs returns a copy that the caller must free, or NULL when the layout uses
  // Pango's default tabs.
  PangoTabArray *t = pango_layout_get_tabs(l);
  for (int i = 0; i < 3; i++) out[i] = -1;
  if (!t) return;
  EXPECT_EQ(pango_tab_array_get_size(t), 32);
  EXPECT_TRUE(pango_tab_array_get_positions_in_pixels(t));
  for (int i = 0; i < 3; i++) pango_tab_array_get_tab(t, i, NULL, &out[i]);
  pango_tab_array_free(t);
}

TEST(PangoText, TabStops) {
  styled_doc d(
      "<style>p{font-family:monospace;font-size:20px}#n{tab-size:4}#px{tab-size:10px}"
      "#z{tab-size:0}#h{tab-size:1e30px}</style><p id=n>a</p><p id=px>b</p><p id=z>c</p>"
      "<p id=h>d</p>");
  PangoLayout *l = make_pango_layout();
  kx_paint_apply_inline_font(NULL, l, d.style("#n"));
  // The width of one space in this font.
  PangoLayout *probe = make_pango_layout();
  // The probe borrows the description that #n just put on l, so the space is measured in the very
  // font the tab stops were computed for.
  pango_layout_set_font_description(probe, pango_layout_get_font_description(l));
  pango_layout_set_text(probe, " ", 1);
  int space = 0;
  pango_layout_get_size(probe, &space, NULL);
  g_object_unref(probe);
  double sp = space / 1024.0;
  // Guards the comparison below: with a zero-width space, stops that were all zero would pass.
  ASSERT_GT(sp, 5);
  int tabs[3];
  first_tabs(l, tabs);
  // A unitless tab-size counts spaces. Each stop is rounded from the exact product, not added up
  // from a rounded first stop: with a space of 12.3 px the stops are 49.2, 98.4 and 147.6, giving
  // 49, 98 and 148, whereas three times 49 would be 147.
  for (int k = 0; k < 3; k++) EXPECT_EQ(tabs[k], (int)(4 * sp * (k + 1) + 0.5)) << k;

  kx_paint_apply_inline_font(NULL, l, d.style("#px"));
  first_tabs(l, tabs);
  EXPECT_EQ(tabs[0], 10);
  EXPECT_EQ(tabs[1], 20);
  EXPECT_EQ(tabs[2], 30);

  // A fresh layout is used because l still carries the stops from #px; here -1 has to mean that
  // tab-size 0 set none.
  PangoLayout *z = make_pango_layout();
  kx_paint_apply_inline_font(NULL, z, d.style("#z"));
  first_tabs(z, tabs);
  EXPECT_EQ(tabs[0], -1);
  g_object_unref(z);

  // A huge tab size stays within range instead of overflowing.
  PangoLayout *h = make_pango_layout();
  kx_paint_apply_inline_font(NULL, h, d.style("#h"));
  first_tabs(h, tabs);
  // The limit must not collapse the stops to zero either, so the first has to stay positive while
  // the third stays within the layout maximum.
  EXPECT_GT(tabs[0], 0);
  EXPECT_LE(tabs[2], (int)KX_LAYOUT_MAX_PX);
  g_object_unref(h);
  g_object_unref(l);
}

TEST(PangoText, WrapModes) {
  styled_doc d(
      "<style>#a{word-break:break-all}#b{word-break:keep-all;overflow-wrap:anywhere}"
      "#c{overflow-wrap:break-word}#d{overflow-wrap:anywhere}#e{word-break:normal}</style>"
      "<p id=a></p><p id=b></p><p id=c></p><p id=d></p><p id=e></p>");
  // The modes seen here are 0 for no breaking inside words, 1 for break-all and 2 for breaking a
  // word when needed. keep-all wins over overflow-wrap, so #b gives 0 although #d, with the same
  // overflow-wrap, gives 2. A NULL style counts as normal.
  EXPECT_EQ(kx_paint_wrap_mode_for(d.style("#a")), 1);
  EXPECT_EQ(kx_paint_wrap_mode_for(d.style("#b")), 0);
  EXPECT_EQ(kx_paint_wrap_mode_for(d.style("#c")), 2);
  EXPECT_EQ(kx_paint_wrap_mode_for(d.style("#d")), 2);
  EXPECT_EQ(kx_paint_wrap_mode_for(d.style("#e")), 0);
  EXPECT_EQ(kx_paint_wrap_mode_for(NULL), 0);
}

TEST(PangoText, DirectionFromAttributesAndStyle) {
  styled_doc d(
      "<style>#auto,#plain-rtl{direction:rtl}#ltr-el{direction:ltr}</style>"
      "<div id=auto dir=auto></div><div id=upper dir=LTR><span id=in></span></div>"
      "<div dir=RtL><p id=deep></p></div><div id=ltr-el></div><div id=plain-rtl></div>");
  // Except for #ltr-el, each start direction is the opposite of the expected one, so a call that
  // did nothing would fail. dir=auto decides nothing by itself and the style's rtl applies; LTR
  // and RtL match in any letter case. A style direction of ltr without a dir attribute changes
  // neither the context nor auto-dir.
  const struct {
    const char *el;
    PangoDirection start, expected;
    int auto_dir;
  } cases[] = {
      {"#auto", PANGO_DIRECTION_LTR, PANGO_DIRECTION_RTL, 0},
      {"#upper", PANGO_DIRECTION_RTL, PANGO_DIRECTION_LTR, 0},
      {"#in", PANGO_DIRECTION_RTL, PANGO_DIRECTION_LTR, 0},  // inherited from the parent's dir
      {"#deep", PANGO_DIRECTION_LTR, PANGO_DIRECTION_RTL, 0},
      {"#ltr-el", PANGO_DIRECTION_RTL, PANGO_DIRECTION_RTL, 1},  // left as it was
      {"#plain-rtl", PANGO_DIRECTION_LTR, PANGO_DIRECTION_RTL, 0},
  };
  for (const auto &c : cases) {
    run_under r(d, c.el, "abc");
    PangoLayout *l = make_pango_layout();
    // The start direction has to be set after the layout is made, since make_pango_layout puts the
    // context back to left-to-right.
    pango_context_set_base_dir(pango_layout_get_context(l), c.start);
    kx_paint_apply_i18n(NULL, l, NULL, r.run);
    EXPECT_EQ(pango_context_get_base_dir(pango_layout_get_context(l)), c.expected) << c.el;
    // With auto-dir on, Pango takes the direction from the text itself, and "abc" would come out
    // left-to-right despite dir=rtl. Auto-dir must therefore be off wherever a direction was
    // found.
    EXPECT_EQ(pango_layout_get_auto_dir(l), c.auto_dir) << c.el;
    g_object_unref(l);
  }
  kx_paint_apply_i18n(NULL, NULL, NULL, NULL);  // nothing to do, no crash
}

TEST(PangoText, LanguageAndHyphens) {
  // The language sits on the div, not on #p, so it has to be found by walking up from the run's
  // parent.
  styled_doc d("<div lang=de-CH><p id=p></p></div><p id=none></p>");
  run_under r(d, "#p", "Strasse");
  PangoAttrList *list = pango_attr_list_new();
  // Layout and attribute list are independent outputs: with a NULL layout only the attributes are
  // written, just as the direction test passes a NULL list.
  kx_paint_apply_i18n(NULL, NULL, list, r.run);
  std::vector<PangoAttribute *> a = attrs_of(list);
  int lang = 0, hyph = 0;
  for (PangoAttribute *at : a) {
    if (at->klass->type == PANGO_ATTR_LANGUAGE) {
      lang++;
      // Pango stores language tags in lower case, hence de-ch for the de-CH in the markup.
      EXPECT_STREQ(pango_language_to_string(((PangoAttrLanguage *)at)->value), "de-ch");
    }
    if (at->klass->type == PANGO_ATTR_INSERT_HYPHENS) {
      hyph++;
      // Value 0 stops Pango from adding a hyphen where a line breaks inside a word.
      EXPECT_EQ(((PangoAttrInt *)at)->value, 0);
    }
  }
  EXPECT_EQ(lang, 1);
  EXPECT_EQ(hyph, 1);
  free_attrs(a);
  pango_attr_list_unref(list);

  run_under n(d, "#none", "x");
  list = pango_attr_list_new();
  kx_paint_apply_i18n(NULL, NULL, list, n.run);
  a = attrs_of(list);
  // Without a lang attribute there is no language entry, but hyphens are still turned off.
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]->klass->type, PANGO_ATTR_INSERT_HYPHENS);
  free_attrs(a);
  pango_attr_list_unref(list);
}

// During a layout pass the nearest lang and dir attributes are kept per
// element: runs asked in either order get what the walk to the root gives
// outside a pass (also below an element deeper than the kept path), and a
// new pass sees attributes changed since the last.
TEST(PangoText, LanguageAndDirectionKeptWithinAPass) {
  std::string deep = "<div id=top lang=nl dir=rtl>";
  for (int i = 0; i < 300; i++) deep += "<div>";
  deep += "<p id=e></p>";
  for (int i = 0; i < 300; i++) deep += "</div>";
  deep += "</div>";
  std::string html =
      "<div id=outer lang=fr dir=rtl><section id=mid lang=de><p id=a></p><p id=b dir=ltr></p>"
      "</section><p id=c lang=''></p></div><p id=d></p>" + deep;
  styled_doc d(html.c_str());
  // The dir codes are 0 for none found, 1 for ltr and 2 for rtl. Language and direction are looked
  // up separately: #b takes de from the section but ltr from itself. The empty lang on #c does not
  // end the search, so it gets fr from the outer div.
  const struct {
    const char *el, *lang;
    int dir;
  } cases[] = {{"#a", "de", 2}, {"#b", "de", 1}, {"#c", "fr", 2}, {"#d", NULL, 0}, {"#e", "nl", 2}};
  auto check = [&](const char *when) {
    for (int pass = 0; pass < 2; pass++) {
      for (int k = 0; k < 5; k++) {
        // The second round runs the table backwards, from #e to #a, so an answer kept for one
        // element is also met from the other side.
        const auto &c = cases[pass ? 4 - k : k];
        run_under r(d, c.el, "abc");
        const char *lang = NULL;
        // -1 is not a valid code, so a call that leaves dir unwritten fails even for #d, where 0
        // is expected.
        int dir = -1;
        run_i18n_of(test_pass(), r.run, &lang, &dir);
        EXPECT_STREQ(lang, c.lang) << when << " " << c.el;
        EXPECT_EQ(dir, c.dir) << when << " " << c.el;
      }
    }
  };
  check("outside a pass");
  text_memo_pass_begin(test_pass());
  check("in a pass");
  text_memo_pass_end(test_pass());
  // Both changes are made on ancestors of #a between two passes. Had the first pass's answers
  // survived, #a would still report de and 2 instead of it and 1.
  kx_element_set_attr(d.el("#mid"), "lang", "it");
  kx_element_set_attr(d.el("#outer"), "dir", "ltr");
  text_memo_pass_begin(test_pass());
  const char *lang = NULL;
  int dir = -1;
  run_under r(d, "#a", "abc");
  run_i18n_of(test_pass(), r.run, &lang, &dir);
  text_memo_pass_end(test_pass());
  EXPECT_STREQ(lang, "it");
  EXPECT_EQ(dir, 1);
}

// The measuring context is shared: a right-to-left run must not leave later
// layouts right-to-left.
TEST(PangoText, MeasuringContextStartsLeftToRight) {
  styled_doc d("<p id=r dir=rtl></p>");
  run_under r(d, "#r", "abc");
  PangoLayout *a = make_pango_layout();
  kx_paint_apply_i18n(NULL, a, NULL, r.run);
  EXPECT_EQ(pango_context_get_base_dir(pango_layout_get_context(a)), PANGO_DIRECTION_RTL);
  g_object_unref(a);
  PangoLayout *b = make_pango_layout();
  EXPECT_EQ(pango_context_get_base_dir(pango_layout_get_context(b)), PANGO_DIRECTION_LTR);
  // Auto-dir belongs to the layout and starts switched on, while the base direction belongs to the
  // shared context and has to be reset.
  EXPECT_TRUE(pango_layout_get_auto_dir(b));
  g_object_unref(b);
}

TEST(PangoText, Spacing) {
  styled_doc d(
      "<style>#w{word-spacing:4px}#l{letter-spacing:2px;word-spacing:3px}</style>"
      "<p id=w></p><p id=l></p>");
  PangoAttrList *list = pango_attr_list_new();
  // Word spacing is expressed as letter spacing on the space alone: in "a b" the attribute covers
  // bytes 1 to 2 with 4 px.
  apply_inline_spacing(list, d.style("#w"), "a b");
  std::vector<PangoAttribute *> a = attrs_of(list);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0]->klass->type, PANGO_ATTR_LETTER_SPACING);
  EXPECT_EQ(((PangoAttrInt *)a[0])->value, 4 * 1024);
  EXPECT_EQ(a[0]->start_index, 1u);
  EXPECT_EQ(a[0]->end_index, 2u);
  free_attrs(a);
  pango_attr_list_unref(list);

  list = pango_attr_list_new();
  apply_inline_spacing(list, d.style("#l"), "a b c");
  a = attrs_of(list);
  ASSERT_EQ(a.size(), 3u);  // whole text, then each space
  int whole = 0, spaces = 0;
  for (PangoAttribute *at : a) {
    int v = ((PangoAttrInt *)at)->value;
    if (at->start_index == 0) {
      whole++;
      EXPECT_EQ(v, 2 * 1024);
    } else {
      spaces++;
      // Where attributes of one type overlap, Pango applies one value and does not add them. The
      // attribute on each space therefore carries the sum, 2 px of letter spacing plus 3 px of
      // word spacing.
      EXPECT_EQ(v, 5 * 1024);
      EXPECT_EQ(at->end_index - at->start_index, 1u);
    }
  }
  EXPECT_EQ(whole, 1);
  EXPECT_EQ(spaces, 2);
  free_attrs(a);
  pango_attr_list_unref(list);

  // Only px lengths count: 1em letter spacing is ignored.
  kx_style em = {};
  // Only this one value is set, so an empty attribute list shows that the em length was skipped.
  // The value is allocated here and must be freed by hand at the end.
  em.values[KX_PROP_LETTER_SPACING] = kx_css_value_new_length(1, KX_UNIT_EM);
  list = pango_attr_list_new();
  apply_inline_spacing(list, &em, "a b");
  a = attrs_of(list);
  EXPECT_TRUE(a.empty());
  pango_attr_list_unref(list);
  kx_css_value_free(em.values[KX_PROP_LETTER_SPACING]);
}

TEST(PangoText, AtomicShapes) {
  styled_doc d(
      "<style>b{display:inline-block;font-size:16px}#m{vertical-align:middle}"
      "#t{vertical-align:top}#bo{vertical-align:bottom}#su{vertical-align:super}"
      "#sb{vertical-align:sub}#bl{vertical-align:baseline}</style>"
      "<b id=m></b><b id=t></b><b id=bo></b><b id=su></b><b id=sb></b><b id=bl></b>");
  // Tops are in pixels from the baseline, negative upwards, for a box 20 high in a 16 px font.
  // Baseline puts the bottom edge on it, at -20. Super goes up another 0.3 of the font size (4.8)
  // to -24.8; sub and bottom go down 0.2 (3.2) to -16.8. Top is 0.8 of the font size, -12.8.
  // Middle is half the height plus a quarter of the font size, -10 - 4 = -14.
  const struct {
    const char *el;
    double top;
  } cases[] = {{"#m", -14}, {"#t", -12.8}, {"#bo", -16.8}, {"#su", -24.8}, {"#sb", -16.8},
               {"#bl", -20}};
  for (const auto &c : cases) {
    // The placeholder U+FFFC takes three bytes in UTF-8, so the shape must cover bytes 1 to 4,
    // between x and y.
    run_under r(d, NULL, "x\xEF\xBF\xBCy");
    kx_box *a = box_new(KX_BOX_BLOCK);
    a->style = d.style(c.el);
    a->w = 40;
    a->h = 10;
    // The shape spans the margin box: 40 plus four sides of 2.5 makes 50 wide, and 10 plus 5 plus
    // 5 makes 20 high. The sides are spread over margin, border and padding so that leaving one
    // out shows in the result.
    a->margin[1] = a->padding[3] = a->border[1] = a->border[3] = 2.5;  // 50 wide
    a->padding[0] = a->margin[2] = 5;                                  // 20 high
    r.run->atomics = kx_box_array_copy(NULL, 0, sizeof(kx_atomic_inline));
    kx_atomic_inline e = {1, a};
    kx_box_array_append(&r.run->atomics, &e, 1, sizeof e);
    PangoAttrList *list = pango_attr_list_new();
    kx_inline_apply_atomic_shapes(list, r.run);
    std::vector<PangoAttribute *> at = attrs_of(list);
    ASSERT_EQ(at.size(), 1u) << c.el;
    PangoAttrShape *s = (PangoAttrShape *)at[0];
    EXPECT_EQ(at[0]->start_index, 1u);
    EXPECT_EQ(at[0]->end_index, 4u);
    EXPECT_EQ(s->logical_rect.x, 0);
    EXPECT_EQ(s->logical_rect.width, 50 * 1024);
    EXPECT_EQ(s->logical_rect.height, 20 * 1024);
    // The cast drops the fraction as the unit conversion does: -12.8 px is -13107.2 units and
    // becomes -13107.
    EXPECT_EQ(s->logical_rect.y, (int)(c.top * 1024)) << c.el;
    EXPECT_EQ(s->ink_rect.y, s->logical_rect.y);
    free_attrs(at);
    pango_attr_list_unref(list);
  }
  // An entry whose placeholder would lie past the text is skipped.
  run_under r(d, NULL, "ab");
  r.run->atomics = kx_box_array_copy(NULL, 0, sizeof(kx_atomic_inline));
  // The placeholder would end at byte 1 + 3 = 4, but the text has only 2 bytes.
  kx_atomic_inline e = {1, box_new(KX_BOX_BLOCK)};
  kx_box_array_append(&r.run->atomics, &e, 1, sizeof e);
  PangoAttrList *list = pango_attr_list_new();
  kx_inline_apply_atomic_shapes(list, r.run);
  EXPECT_TRUE(attrs_of(list).empty());
  pango_attr_list_unref(list);
}

TEST(PangoText, Alignment) {
  styled_doc d(
      "<style>#c{text-align:center}#r{text-align:right}#e{text-align:end}"
      "#s{text-align:start}#j{text-align:justify}#l{text-align:left}</style>"
      "<p id=c></p><p id=r></p><p id=e></p><p id=s></p><p id=j></p><p id=l></p><p id=n></p>");
  // start and end follow the base direction, while left, right and center do not. A style without
  // text-align (#n) behaves like start. Justify keeps left alignment in both directions and sets
  // the separate justify flag.
  const struct {
    const char *el;
    PangoDirection dir;
    PangoAlignment align;
    int justify;
  } cases[] = {
      {"#c", PANGO_DIRECTION_RTL, PANGO_ALIGN_CENTER, 0},
      {"#r", PANGO_DIRECTION_LTR, PANGO_ALIGN_RIGHT, 0},
      {"#e", PANGO_DIRECTION_LTR, PANGO_ALIGN_RIGHT, 0},
      {"#e", PANGO_DIRECTION_RTL, PANGO_ALIGN_LEFT, 0},
      {"#s", PANGO_DIRECTION_RTL, PANGO_ALIGN_RIGHT, 0},
      {"#n", PANGO_DIRECTION_RTL, PANGO_ALIGN_RIGHT, 0},
      {"#s", PANGO_DIRECTION_LTR, PANGO_ALIGN_LEFT, 0},
      {"#j", PANGO_DIRECTION_LTR, PANGO_ALIGN_LEFT, 1},
      {"#j", PANGO_DIRECTION_RTL, PANGO_ALIGN_LEFT, 1},
      {"#l", PANGO_DIRECTION_RTL, PANGO_ALIGN_LEFT, 0},
  };
  for (const auto &c : cases) {
    PangoLayout *l = make_pango_layout();
    // The direction must be on the context before apply_text_align runs, because start and end are
    // resolved from it.
    pango_context_set_base_dir(pango_layout_get_context(l), c.dir);
    apply_text_align(l, d.style(c.el));
    EXPECT_EQ(pango_layout_get_alignment(l), c.align) << c.el << " " << c.dir;
    EXPECT_EQ(pango_layout_get_justify(l), c.justify) << c.el;
    g_object_unref(l);
  }
}

TEST(PangoText, RunLayoutAsPaintingSeesIt) {
  styled_doc d(
      "<style>#a{text-indent:10px}#n{white-space:nowrap}#e{white-space:nowrap;"
      "text-overflow:ellipsis}#c{-webkit-line-clamp:2}#h{-webkit-line-clamp:0.5}</style>"
      "<p id=a></p><p id=n></p><p id=e></p><p id=c></p><p id=h></p>");
  scratch_cairo sc;
  {
    run_under r(d, "#a", "bold text", 300);
    // Both the numeric weight 650, rounded up, and the plain bold span must end as 700, so the
    // loop below expects two weight attributes with one value.
    r.span(KX_SPAN_WEIGHT, 0, 4, 0, 650);
    r.span(KX_SPAN_BOLD, 5, 4);
    r.span(KX_SPAN_SIZE, 0, 100, 24);  // longer than the text: cut to it
    r.span(KX_SPAN_UNDERLINE, 0, 4);   // not a Pango attribute here
    PangoLayout *l = kx_paint_build_inline_layout(NULL, sc.cr, r.run);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(pango_layout_get_width(l), 300 * 1024);
    EXPECT_EQ(pango_layout_get_indent(l), 10 * 1024);
    std::vector<PangoAttribute *> a = attrs_of(pango_layout_get_attributes(l));
    int weights = 0, sizes = 0;
    for (PangoAttribute *at : a) {
      if (at->klass->type == PANGO_ATTR_WEIGHT) {
        weights++;
        int v = ((PangoAttrInt *)at)->value;
        EXPECT_EQ(v, 700);
      }
      if (at->klass->type == PANGO_ATTR_ABSOLUTE_SIZE) {
        sizes++;
        EXPECT_EQ(((PangoAttrSize *)at)->size, 24 * 1024);
        // "bold text" has 9 bytes, so the span given as 100 long ends at 9.
        EXPECT_EQ(at->end_index, 9u);
      }
    }
    EXPECT_EQ(weights, 2);
    EXPECT_EQ(sizes, 1);
    free_attrs(a);
    g_object_unref(l);
  }
  // Width -1 means no wrapping, which is how nowrap reaches Pango; with an ellipsis the width is
  // needed to know where to cut. A negative height counts lines, so a clamp of 2 becomes -2. A
  // clamp of 0.5 gives no whole line and leaves Pango's default of -1 with no ellipsis.
  const struct {
    const char *el;
    int width_set, height, ellipsize;
  } cases[] = {{"#n", 0, -1, 0}, {"#e", 1, -1, 1}, {"#c", 1, -2, 1}, {"#h", 1, -1, 0}};
  for (const auto &c : cases) {
    run_under r(d, c.el, "some text", 200);
    PangoLayout *l = kx_paint_build_inline_layout(NULL, sc.cr, r.run);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(pango_layout_get_width(l), c.width_set ? 200 * 1024 : -1) << c.el;
    EXPECT_EQ(pango_layout_get_height(l), c.height) << c.el;
    EXPECT_EQ(pango_layout_get_ellipsize(l) == PANGO_ELLIPSIZE_END, c.ellipsize) << c.el;
    g_object_unref(l);
  }
  run_under empty(d, "#a", "");
  // An empty run has no layout, so callers have to handle NULL.
  EXPECT_EQ(kx_paint_build_inline_layout(NULL, sc.cr, empty.run), nullptr);
}

// A measured run is painted on the lines it was measured with: for runs
// with bold, size, weight, family and monospace spans (and spacing from the
// style), the layout that painting builds at the run's width has the line
// count measuring counted, and its lines as painting places them end at the
// measured height. With line-height 20px that is lines x 20 where the spans
// keep the 16 px size (the text's 20 px boxes are the strut's); larger
// text reaches further around the baseline. With line-height normal the
// measured height is that layout's height or more (lines x 19 for a 16 px
// font), never less.
TEST(PangoText, MeasuredRunMatchesPaintedLayout) {
  styled_doc d(
      "<style>p{font:16px sans-serif}#f{line-height:20px}#n{line-height:normal}"
      "#fs{line-height:20px;letter-spacing:2px;word-spacing:3px}</style>"
      "<p id=f></p><p id=n></p><p id=fs></p>");
  const char *text = "Several words of running text that wrap over more than one line";
  const size_t len = strlen(text);
  struct span_spec {
    int32_t kind;
    size_t start, len;
    double value;
    int32_t weight;
    const char *family;
  };
  const struct {
    const char *name;
    span_spec spans[2];
    // Only this many entries of spans are used; a one-span case leaves the second entry zeroed,
    // and it must not be added.
    int count;
    int sized;  // a span sets a larger font size
  } cases[] = {
      {"bold", {{KX_SPAN_BOLD, 0, 40, 0, 0, NULL}}, 1, 0},
      {"size", {{KX_SPAN_SIZE, 8, 30, 26, 0, NULL}}, 1, 1},
      {"size-all", {{KX_SPAN_SIZE, 0, len, 30, 0, NULL}}, 1, 1},
      {"weight", {{KX_SPAN_WEIGHT, 0, len, 0, 900, NULL}}, 1, 0},
      {"family", {{KX_SPAN_FAMILY, 0, len, 0, 0, "serif"}}, 1, 0},
      {"mono", {{KX_SPAN_MONO, 9, 40, 0, 0, NULL}}, 1, 0},
      {"mono+bold", {{KX_SPAN_MONO, 0, len, 0, 0, NULL}, {KX_SPAN_BOLD, 0, 20, 0, 0, NULL}}, 2, 0},
  };
  scratch_cairo sc;
  int differs_from_plain = 0;
  for (const char *el : {"#f", "#n", "#fs"}) {
    for (const auto &c : cases) {
      for (double width : {90.0, 170.0, 260.0}) {
        run_under r(d, el, text, 0, 0);
        for (int i = 0; i < c.count; i++) {
          const span_spec &sp = c.spans[i];
          r.span(sp.kind, sp.start, sp.len, sp.value, sp.weight);
          // span() takes no family, so it is written into the element just appended. The pointers
          // are string literals and outlive the run.
          g_array_index(r.run->spans, kx_style_span, r.run->spans->len - 1).family = sp.family;
        }
        // Measuring sets the run's width and height, which start at 0 here. Painting then reads
        // them, so this has to come before the layout is built.
        layout_box(test_pass(), r.run, r.parent->style, width);
        ASSERT_EQ(r.run->w, width);
        PangoLayout *l = kx_paint_build_inline_layout(NULL, sc.cr, r.run);
        ASSERT_NE(l, nullptr);
        int lines = pango_layout_get_line_count(l), painted_h = 0;
        pango_layout_get_pixel_size(l, NULL, &painted_h);
        int placed = 0;
        kx_run_line *places = kx_inline_run_lines(NULL, r.run, l, &placed);
        // Stops before the last entry of places is read if the line counts disagree.
        ASSERT_EQ(placed, lines);
        EXPECT_NEAR(places[placed - 1].bottom, r.run->h, 1e-9) << el << " " << c.name << " " << width;
        g_free(places);
        g_object_unref(l);
        if (strcmp(el, "#n") == 0) {
          // Normal line height of the 16 px sans-serif run: 19 px a line.
          double want = lines * 19.0 > painted_h ? lines * 19.0 : painted_h;
          EXPECT_NEAR(r.run->h, want, 1e-9) << c.name << " " << width;
        } else if (!c.sized) {
          EXPECT_NEAR(r.run->h, lines * 20.0, 1e-9) << el << " " << c.name << " " << width;
        } else {
          // A 26 or 30 px span needs more room than the 20 px line height gives, so only a lower
          // bound is checked, not an exact height.
          EXPECT_GT(r.run->h, lines * 20.0) << el << " " << c.name << " " << width;
        }
        // The same run without its spans: the spans must matter somewhere,
        // or the table would not show anything.
        r.run->spans->len = 0;
        // The run is measured again at the same width with its span array emptied, so a different
        // line count can only come from the spans.
        layout_box(test_pass(), r.run, r.parent->style, width);
        PangoLayout *plain = kx_paint_build_inline_layout(NULL, sc.cr, r.run);
        if (pango_layout_get_line_count(plain) != lines) differs_from_plain++;
        g_object_unref(plain);
      }
    }
  }
  // There are 3 styles, 7 span sets and 3 widths, 63 runs in all. At least 7 of them must wrap
  // differently with spans, which also guards against spans ignored by measuring and painting
  // alike.
  EXPECT_GT(differs_from_plain, 6);
}

// Hostile sizes reach Pango only as finite, limited units.
TEST(PangoText, HostileLengthsStayInRange) {
  styled_doc d(
      "<style>#a{font-size:1e300px;text-indent:1e300px;tab-size:1e300;"
      "letter-spacing:1e300px;word-spacing:-1e300px}</style><p id=a></p>");
  scratch_cairo sc;
  run_under r(d, "#a", "a b", NAN, INFINITY);
  r.span(KX_SPAN_SIZE, 0, 1, 1e300);
  PangoLayout *l = kx_paint_build_inline_layout(NULL, sc.cr, r.run);
  ASSERT_NE(l, nullptr);
  // The run's width is NaN, which converts to 0 units and not to Pango's -1 for unlimited width.
  EXPECT_EQ(pango_layout_get_width(l), 0);
  int w = 0, h = 0;
  pango_layout_get_size(l, &w, &h);
  EXPECT_GE(h, 0);
  // A NaN offset would fail here too, since comparing NaN with 0 is false.
  EXPECT_EQ(kx_paint_inline_y_offset_for_layout(r.run, l) >= 0, true);
  g_object_unref(l);
  PangoAttrList *list = pango_attr_list_new();
  apply_inline_spacing(list, d.style("#a"), "a b");
  std::vector<PangoAttribute *> a = attrs_of(list);
  for (PangoAttribute *at : a) {
    int v = ((PangoAttrInt *)at)->value;
    // Spaces combine a huge positive letter spacing with a huge negative word spacing, so the
    // limit has to hold for the sum as well as for each part.
    EXPECT_LE(abs(v), (int)(KX_LAYOUT_MAX_PX * 1024));
  }
  free_attrs(a);
  pango_attr_list_unref(list);
  size_t off = 99;
  // A point that is not a number still gives a position. off starts at 99 so that a call that
  // never wrote it would fail the check against the 3 bytes of text.
  EXPECT_EQ(kx_paint_inline_xy_to_byte(NULL, r.run, &off, NAN, -INFINITY), 1);
  EXPECT_LE(off, 3u);
}

TEST(PangoText, VerticalOffset) {
  styled_doc d("<p id=p></p>");
  scratch_cairo sc;
  run_under r(d, "#p", "text", 300, 60);
  PangoLayout *l = kx_paint_build_inline_layout(NULL, sc.cr, r.run);
  int h = 0;
  pango_layout_get_pixel_size(l, NULL, &h);
  // Spare height is split evenly above and below: a layout 20 px high in a 60 px run starts 20 px
  // down.
  EXPECT_DOUBLE_EQ(kx_paint_inline_y_offset_for_layout(r.run, l), (60 - h) / 2.0);
  r.run->h = 1;
  // When the text is taller than its run the offset stops at 0 and does not go negative, which
  // would move the first line above the box.
  EXPECT_DOUBLE_EQ(kx_paint_inline_y_offset_for_layout(r.run, l), 0);
  // The height goes back to 60 so that spare room exists again, and the 0 that follows is due to
  // the button span alone.
  r.run->h = 60;
  r.span(KX_SPAN_BUTTON, 0, 4);
  EXPECT_DOUBLE_EQ(kx_paint_inline_y_offset_for_layout(r.run, l), 0);
  EXPECT_DOUBLE_EQ(kx_paint_inline_y_offset_for_layout(NULL, l), 0);
  EXPECT_DOUBLE_EQ(kx_paint_inline_y_offset_for_layout(r.run, NULL), 0);
  g_object_unref(l);
}

TEST(PangoText, PointToByte) {
  // The string literal below is split before b because b is a hex digit, and the escape \xA9 would
  // otherwise swallow it.
  styled_doc d("<p id=p></p>");
  // "é" is two bytes; the text is "aéb".
  run_under r(d, "#p", "a\xC3\xA9"
                       "b",
              300, 19);
  scratch_cairo sc;
  PangoLayout *l = kx_paint_build_inline_layout(NULL, sc.cr, r.run);
  PangoRectangle e;
  // Byte 1 is where é starts, so this rectangle is its cell; the points tested below are placed
  // relative to its measured edges and do not depend on the font.
  pango_layout_index_to_pos(l, 1, &e);
  g_object_unref(l);
  double left = e.x / 1024.0, right = (e.x + e.width) / 1024.0;
  size_t off = 99;
  ASSERT_EQ(kx_paint_inline_xy_to_byte(NULL, r.run, &off, -50, 5), 1);
  EXPECT_EQ(off, 0u);
  ASSERT_EQ(kx_paint_inline_xy_to_byte(NULL, r.run, &off, left + 0.25 * (right - left), 5), 1);
  // The left half of a character gives the byte before it and the right half the byte after it.
  // For é that is 1 or 3, not 2, which would cut the character in two.
  EXPECT_EQ(off, 1u);
  ASSERT_EQ(kx_paint_inline_xy_to_byte(NULL, r.run, &off, left + 0.75 * (right - left), 5), 1);
  EXPECT_EQ(off, 3u);  // past the whole two-byte character
  ASSERT_EQ(kx_paint_inline_xy_to_byte(NULL, r.run, &off, 1000, 500), 1);
  // Points outside the text go to the nearest end: far left gave 0, and far right and below gives
  // 4, the length of the text.
  EXPECT_EQ(off, 4u);

  run_under empty(d, "#p", "");
  // Without text there is no position to report, and the return value 0 tells the caller so.
  EXPECT_EQ(kx_paint_inline_xy_to_byte(NULL, empty.run, &off, 0, 0), 0);
}

int g_oracle_calls;
TEST(PangoText, InstalledFamilies) {
  // An empty or NULL name asks for no particular family and counts as available. The named checks
  // ignore letter case and need the DejaVu fonts installed where the tests run.
  EXPECT_EQ(kx_paint_font_available("", NULL), 1);
  EXPECT_EQ(kx_paint_font_available(NULL, NULL), 1);
  EXPECT_EQ(kx_paint_font_available("DejaVu Sans", NULL), 1);
  EXPECT_EQ(kx_paint_font_available("dejavu SANS mono", NULL), 1);
  EXPECT_EQ(kx_paint_font_available("No Such Family Here", NULL), 0);

  // The callback is global to the style engine, so the previous one is kept and put back at the
  // end; otherwise later tests would resolve font families differently.
  kx_font_available_fn before = kx_css_font_available_cb();
  kx_paint_register_font_oracle(&g_oracle_calls);
  kx_font_available_fn cb = kx_css_font_available_cb();
  ASSERT_NE(cb, nullptr);
  EXPECT_EQ(cb("DejaVu Serif"), 1);
  EXPECT_EQ(cb("No Such Family Here"), 0);
  // The style engine now skips families that are not installed.
  char *f = kx_css_font_family_for_pango(NULL, "No Such Family Here, DejaVu Serif");
  EXPECT_STREQ(f, "DejaVu Serif");
  g_free(f);
  kx_css_set_font_available_cb(before);
}

}  // namespace

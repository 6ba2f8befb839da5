// Pages styled and laid out one after another on one thread: each page's
// viewport, target fragment and colour scheme live in its own style record,
// its cascade state in its own pass and its web fonts under its own
// document, so a page laid out between two layouts of another changes
// nothing of it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "laid_out_page.h"
#include "net/kx_net.h"
#include "resources/kx_resources.h"
#include "tests/support/http_server.h"
#include "tests/support/net_home.h"

namespace {

// Web fonts are written to the per-user cache: a folder of the test's own.
kx_test_net_home g_home("kx-page-env");

// Each page carries the rules of the other, which would show if the other
// page's inputs leaked into its pass; both have viewport units inside calc()
// in a style attribute and in a custom property, whose parses are cached.
const char kDarkPage[] =
    "<!DOCTYPE html><style>body{margin:0} #a{width:20vw;height:10px}"
    "@media (prefers-color-scheme: dark){#a{width:50vw;height:30px}}"
    ":target{height:40px} #w{--w:calc(20vw);width:var(--w)}</style><body><div id=a></div>"
    "<p id=t>x</p><div id=v style=\"width:calc(10vw + 1px)\"></div><div id=w></div></body>";
const char kTargetPage[] =
    "<!DOCTYPE html><style>body{margin:0} #t{width:10vw;height:5vh}"
    "#t:target{height:40px} @media (prefers-color-scheme: dark){#t{width:1px}}"
    "@media (min-width: 700px){#u{height:7px}} #w{--w:calc(20vw);width:var(--w)}</style>"
    "<body><div id=t></div><div id=u>y</div><div id=v style=\"width:calc(10vw + 1px)\"></div>"
    "<div id=w></div></body>";

struct page_settings {
  const char *html;
  double width, height;
  int dark;
  const char *fragment;
};

const page_settings kDark = {kDarkPage, 600, 400, 1, NULL};
const page_settings kTarget = {kTargetPage, 900, 500, 0, "t"};

// A page laid out with its settings; its record is a copy of them.
struct page_run {
  kx_style_env settings;
  laid_out_page *page;

  explicit page_run(const page_settings &s) {
    kx_style_env_init(&settings);
    settings.color_scheme = s.dark;
    kx_style_env_set_target_fragment(&settings, s.fragment);
    page = new laid_out_page(s.html, &settings, s.width, s.height);
  }
  ~page_run() {
    delete page;
    kx_style_env_clear(&settings);
  }
  page_run(const page_run &) = delete;
  page_run &operator=(const page_run &) = delete;
};

std::string alone(const page_settings &s) {
  page_run run(s);
  return run.page->dump();
}

}  // namespace

TEST(PageEnv, EachPageSeesOnlyItsOwnInputs) {
  page_run dark(kDark);
  ASSERT_NE(dark.page->box("a"), nullptr);
  EXPECT_DOUBLE_EQ(dark.page->box("a")->w, 300);  // 50vw of 600, from the dark rule
  EXPECT_DOUBLE_EQ(dark.page->box("a")->h, 30);
  EXPECT_NE(dark.page->box("t")->h, 40);  // no target on this page
  EXPECT_DOUBLE_EQ(dark.page->box("v")->w, 61);
  EXPECT_DOUBLE_EQ(dark.page->box("w")->w, 120);

  page_run target(kTarget);
  ASSERT_NE(target.page->box("t"), nullptr);
  EXPECT_DOUBLE_EQ(target.page->box("t")->w, 90);  // 10vw of 900, no dark rule
  EXPECT_DOUBLE_EQ(target.page->box("t")->h, 40);
  EXPECT_DOUBLE_EQ(target.page->box("u")->h, 7);  // its own width's media rule
  EXPECT_DOUBLE_EQ(target.page->box("v")->w, 91);
  EXPECT_DOUBLE_EQ(target.page->box("w")->w, 180);
}

TEST(PageEnv, AlternateLayoutsMatchEachPageLaidOutAlone) {
  const std::string dark_alone = alone(kDark);
  const std::string target_alone = alone(kTarget);
  ASSERT_NE(dark_alone, target_alone);

  page_run dark(kDark);
  page_run target(kTarget);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    dark.page->relayout();
    EXPECT_EQ(dark.page->dump(), dark_alone);
    target.page->relayout();
    EXPECT_EQ(target.page->dump(), target_alone);
  }
  // A page styled in between leaves the other's record as it was.
  EXPECT_DOUBLE_EQ(dark.page->page.env.viewport_w, 600);
  EXPECT_EQ(dark.page->page.env.target_fragment, nullptr);
  EXPECT_STREQ(target.page->page.env.target_fragment, "t");
  EXPECT_EQ(target.page->page.env.color_scheme, 0);
}

// Styles computed straight from the style engine follow the record given
// to the pass.
TEST(PageEnv, ComputeTakesTheRecordItIsGiven) {
  kx_node *doc = kx_html_parse(kDarkPage, -1);
  kx_node *style_el = kx_node_find_first_element(doc, "style");
  char *text = kx_node_collect_all_text(style_el);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, text, -1);
  g_free(text);
  kx_style_env dark, light;
  kx_style_env_init(&dark);
  kx_style_env_init(&light);
  dark.color_scheme = 1;
  kx_style_env_set_viewport(&dark, 600, 400);
  kx_style_env_set_viewport(&light, 400, 400);
  kx_node *a = kx_node_find_by_id(doc, "a");
  for (int round = 0; round < 2; round++) {
    GHashTable *ds = kx_css_compute(&dark, doc, &sheet, 1);
    GHashTable *ls = kx_css_compute(&light, doc, &sheet, 1);
    const kx_style *d = (const kx_style *)g_hash_table_lookup(ds, a);
    const kx_style *l = (const kx_style *)g_hash_table_lookup(ls, a);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_DOUBLE_EQ(kx_css_length_or(d->values[KX_PROP_WIDTH], 0), 300);
    EXPECT_DOUBLE_EQ(kx_css_length_or(l->values[KX_PROP_WIDTH], 0), 80);
    g_hash_table_destroy(ds);
    g_hash_table_destroy(ls);
  }
  kx_style_env_clear(&dark);
  kx_style_env_clear(&light);
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
}

namespace {

// Every page input decides something here: the viewport (a container
// query through the container's 60vw, the sizes of an img), the colour
// scheme (a media rule, the source of a picture), the target fragment, the
// focused element and the defined custom elements.
const char kInputsPage[] =
    "<!DOCTYPE html><style>body{margin:0} div,x-el,img{display:block}"
    "#c{container-type:inline-size;width:60vw} #k{height:1px}"
    "@container (min-width: 500px){#k{height:20px}}"
    "#m{height:1px} @media (prefers-color-scheme: dark){#m{height:30px}}"
    "#t{height:1px} #t:target{height:40px} #fs{height:1px} #f:focus + #fs{height:50px}"
    "x-el{height:1px} x-el:defined{height:60px}</style><body>"
    "<div id=c><div id=k></div></div><div id=m></div><div id=t></div>"
    "<input id=f><div id=fs></div><x-el id=x></x-el>"
    "<img id=i srcset='s.png 400w, l.png 1600w' sizes='(min-width: 900px) 1000px, 100px'>"
    "<picture><source media='(prefers-color-scheme: dark)' srcset=dark.png>"
    "<img id=pi src=light.png></picture></body>";

struct inputs_case {
  double width;
  int dark;
  const char *fragment;
  int focus;      // the input #f is focused
  int defined;    // x-el is a defined custom element
  double k, m, t, fs, x;
  const char *img, *picture;
};

// Page A has every input, page B none of them and a narrower viewport.
const inputs_case kInputsA = {1000, 1, "t", 1, 1, 20, 30, 40, 50, 60, "l.png", "dark.png"};
const inputs_case kInputsB = {600, 0, NULL, 0, 0, 1, 1, 1, 1, 1, "s.png", "light.png"};

struct inputs_run {
  kx_style_env settings;
  laid_out_page *page;

  explicit inputs_run(const inputs_case &c) {
    kx_style_env_init(&settings);
    settings.color_scheme = c.dark;
    kx_style_env_set_target_fragment(&settings, c.fragment);
    if (c.defined) kx_style_env_define_element(&settings, "x-el");
    page = new laid_out_page(kInputsPage, &settings, c.width, 500);
    if (c.focus) {
      page->input.focus = page->el("f");
      page->relayout();
    }
  }
  ~inputs_run() {
    delete page;
    kx_style_env_clear(&settings);
  }
  inputs_run(const inputs_run &) = delete;
  inputs_run &operator=(const inputs_run &) = delete;

  void expect(const inputs_case &c) const {
    const struct {
      const char *id;
      double height;
    } heights[] = {{"k", c.k}, {"m", c.m}, {"t", c.t}, {"fs", c.fs}, {"x", c.x}};
    for (const auto &h : heights) {
      kx_box *b = page->box(h.id);
      ASSERT_NE(b, nullptr) << h.id;
      EXPECT_DOUBLE_EQ(b->h, h.height) << h.id;
    }
    const struct {
      const char *id, *url;
    } urls[] = {{"i", c.img}, {"pi", c.picture}};
    for (const auto &u : urls) {
      kx_box *b = page->box(u.id);
      ASSERT_NE(b, nullptr) << u.id;
      ASSERT_NE(b->media, nullptr) << u.id;
      EXPECT_STREQ(b->media->image_url, u.url) << u.id;
    }
  }
};

}  // namespace

TEST(PageEnv, EveryInputFollowsItsPageWhenLaidOutInTurn) {
  std::string a_alone, b_alone;
  {
    inputs_run a(kInputsA);
    a.expect(kInputsA);
    a_alone = a.page->dump();
  }
  {
    inputs_run b(kInputsB);
    b.expect(kInputsB);
    b_alone = b.page->dump();
  }
  inputs_run a(kInputsA);
  inputs_run b(kInputsB);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    b.page->relayout();
    a.page->relayout();
    a.expect(kInputsA);
    EXPECT_EQ(a.page->dump(), a_alone);
    b.expect(kInputsB);
    EXPECT_EQ(b.page->dump(), b_alone);
  }
}

// The style engine's own calls, given two records in turn: sheets parsed
// for each (calc() turns viewport units into px as it is parsed), the
// cascade, media queries, sizes and selectors answer for the record given.
TEST(PageEnv, StyleCallsTakeTheRecordTheyAreGiven) {
  kx_style_env wide, narrow;
  kx_style_env_init(&wide);
  kx_style_env_init(&narrow);
  kx_style_env_set_viewport(&wide, 1000, 800);
  kx_style_env_set_viewport(&narrow, 500, 400);
  wide.color_scheme = 1;
  kx_style_env_set_target_fragment(&narrow, "a");
  kx_style_env_define_element(&narrow, "x-el");
  const char css[] =
      "#a{width:calc(10vw + 1px)} @media (min-width: 700px){#a{height:5px}}"
      "@media (prefers-color-scheme: dark){#a{min-height:2px}}";
  kx_node *doc = kx_html_parse("<div id=a><x-el></x-el></div>", -1);
  kx_node *a = kx_node_find_by_id(doc, "a");
  kx_node *x = kx_node_find_first_element(doc, "x-el");
  wide.focus = x;
  kx_css_selector_list *target = kx_css_parse_selector_list(":target");
  kx_css_selector_list *defined = kx_css_parse_selector_list(":defined");
  kx_css_selector_list *focus = kx_css_parse_selector_list(":focus");
  auto first = [](kx_css_selector_list *list) { return kx_css_selector_list_at(list, 0); };
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    kx_stylesheet *sw = kx_css_stylesheet_parse(&wide, css, -1);
    kx_stylesheet *sn = kx_css_stylesheet_parse(&narrow, css, -1);
    GHashTable *tn = kx_css_compute(&narrow, doc, &sn, 1);
    GHashTable *tw = kx_css_compute(&wide, doc, &sw, 1);
    const kx_style *w = (const kx_style *)g_hash_table_lookup(tw, a);
    const kx_style *n = (const kx_style *)g_hash_table_lookup(tn, a);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_DOUBLE_EQ(w->values[KX_PROP_WIDTH]->mix.px, 101);
    EXPECT_DOUBLE_EQ(n->values[KX_PROP_WIDTH]->mix.px, 51);
    EXPECT_DOUBLE_EQ(kx_css_length_or(w->values[KX_PROP_HEIGHT], 0), 5);
    EXPECT_EQ(n->values[KX_PROP_HEIGHT], nullptr);
    EXPECT_DOUBLE_EQ(kx_css_length_or(w->values[KX_PROP_MIN_HEIGHT], 0), 2);
    EXPECT_EQ(n->values[KX_PROP_MIN_HEIGHT], nullptr);
    g_hash_table_destroy(tw);
    g_hash_table_destroy(tn);
    kx_css_stylesheet_free(sw);
    kx_css_stylesheet_free(sn);

    EXPECT_EQ(kx_css_media_query_matches(&narrow, "(min-width: 700px)"), 0);
    EXPECT_EQ(kx_css_media_query_matches(&wide, "(min-width: 700px)"), 1);
    EXPECT_EQ(kx_css_media_query_matches(&narrow, "(prefers-color-scheme: dark)"), 0);
    EXPECT_EQ(kx_css_media_query_matches(&wide, "(prefers-color-scheme: dark)"), 1);
    EXPECT_DOUBLE_EQ(kx_css_sizes_resolve(&narrow, "(min-width: 700px) 50vw, 10vw"), 50);
    EXPECT_DOUBLE_EQ(kx_css_sizes_resolve(&wide, "(min-width: 700px) 50vw, 10vw"), 500);

    EXPECT_EQ(kx_css_selector_matches(&wide, first(target), a), 0);
    EXPECT_EQ(kx_css_selector_matches(&narrow, first(target), a), 1);
    EXPECT_EQ(kx_css_selector_matches(&wide, first(defined), x), 0);
    EXPECT_EQ(kx_css_selector_matches(&narrow, first(defined), x), 1);
    EXPECT_EQ(kx_css_selector_matches(&narrow, first(focus), x), 0);
    EXPECT_EQ(kx_css_selector_matches(&wide, first(focus), x), 1);
  }
  kx_css_selector_list_free(target);
  kx_css_selector_list_free(defined);
  kx_css_selector_list_free(focus);
  kx_node_free(doc);
  kx_style_env_clear(&wide);
  kx_style_env_clear(&narrow);
}

namespace {

std::string read_file(const char *path) {
  gchar *data = NULL;
  gsize len = 0;
  if (!g_file_get_contents(path, &data, &len, NULL)) return std::string();
  std::string out(data, len);
  g_free(data);
  return out;
}

// Runs the main context until no font fetch is left (10 s at most).
void wait_fonts() {
  gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (kx_font_pending_count() > 0 && g_get_monotonic_time() < end) {
    g_main_context_iteration(NULL, FALSE);
    g_usleep(1000);
  }
  ASSERT_EQ(kx_font_pending_count(), 0);
}

// A page whose family "Page Font" comes from `font` on the server, with the
// cascade state a pass builds: a registered custom property (its own
// initial value, not inherited), custom properties read through var() and
// like siblings that share a style.
std::string font_page(const std::string &base, const char *font, const char *registered) {
  return std::string("<!DOCTYPE html><style>body{margin:0}") +
         "@font-face{font-family:'Page Font';src:url(" + base + font + ")}" +
         "#p{display:inline-block;font-size:16px;font-family:'Page Font',sans-serif}" + registered +
         "#g{width:var(--gap,3px);height:2px} #k{--gap:40px} .s{height:var(--h,4px)}"
         "</style><body><p id=p>iiiiiiiiii mmm</p><div id=k><div id=g></div></div>"
         "<div class=s></div><div class=s style='--h:9px'></div><div class=s></div></body>";
}

}  // namespace

// Two pages with the same family name from different font files, different
// registered properties, viewports and colour schemes, laid out in turn:
// each gives the boxes it gives alone, once its fonts have arrived.
TEST(PageEnv, AlternateLayoutsKeepTheirWebFontsAndCascadeState) {
  kx_config_init();
  kx_net_init();
  kx_font_init();
  kx_test_http *srv = kx_test_http_start(NULL);
  ASSERT_NE(srv, nullptr);
  std::string mono = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  std::string serif = read_file("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  ASSERT_GT(mono.size(), 1000u);
  ASSERT_GT(serif.size(), 1000u);
  for (auto &r : {std::make_pair("/mono.ttf", &mono), std::make_pair("/serif.ttf", &serif)}) {
    kx_test_http_reply reply = {};
    reply.body = r.second->data();
    reply.body_len = r.second->size();
    kx_test_http_route(srv, r.first, &reply);
  }
  const std::string base = kx_test_http_base_url(srv);
  const std::string html_a = font_page(
      base, "/mono.ttf",
      "@property --gap{syntax:'<length>';inherits:false;initial-value:7px}"
      "@media (prefers-color-scheme: dark){#k #g{height:5px}}");
  const std::string html_b = font_page(base, "/serif.ttf", "#p{letter-spacing:0}");
  kx_style_env dark;
  kx_style_env_init(&dark);
  dark.color_scheme = 1;
  kx_style_env light;
  kx_style_env_init(&light);

  // A page once its fonts are in, laid out again.
  auto settled = [](const std::string &html, const kx_style_env *settings, double width) {
    laid_out_page *page = new laid_out_page(html.c_str(), settings, width, 500);
    wait_fonts();
    page->relayout();
    return page;
  };
  std::string a_alone, b_alone;
  double a_width = 0, b_width = 0;
  {
    laid_out_page *a = settled(html_a, &dark, 700);
    a_alone = a->dump();
    ASSERT_NE(a->box("p"), nullptr);
    a_width = a->box("p")->w;
    EXPECT_DOUBLE_EQ(a->box("g")->w, 7);  // registered, not inherited: its initial value
    EXPECT_DOUBLE_EQ(a->box("g")->h, 5);
    delete a;
    laid_out_page *b = settled(html_b, &light, 500);
    b_alone = b->dump();
    ASSERT_NE(b->box("p"), nullptr);
    b_width = b->box("p")->w;
    EXPECT_DOUBLE_EQ(b->box("g")->w, 40);  // unregistered: inherited from #k
    EXPECT_DOUBLE_EQ(b->box("g")->h, 2);
    delete b;
  }
  EXPECT_GT(std::abs(a_width - b_width), 5);  // the two fonts differ plainly

  laid_out_page *a = settled(html_a, &dark, 700);
  laid_out_page *b = settled(html_b, &light, 500);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE(round);
    a->relayout();
    EXPECT_EQ(a->dump(), a_alone);
    b->relayout();
    EXPECT_EQ(b->dump(), b_alone);
  }
  // Each page's record names its own document, for text measured between
  // layouts.
  EXPECT_EQ(a->page.env.document, a->doc);
  EXPECT_EQ(b->page.env.document, b->doc);
  delete b;
  delete a;
  kx_style_env_clear(&dark);
  kx_style_env_clear(&light);
  kx_test_http_stop(srv);
  kx_font_shutdown();
  kx_net_shutdown();
}

// Pages styled and laid out one after another on one thread: each page's
// viewport, target fragment and colour scheme live in its own style record,
// so a page laid out between two layouts of another changes nothing of it.
#include <gtest/gtest.h>

#include <string>

#include "laid_out_page.h"

namespace {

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
  page_run target(kTarget);  // its record is the thread's active one from here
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

// Styles computed straight from the style engine, with no record active,
// follow the record given to the pass.
TEST(PageEnv, ComputeTakesTheRecordItIsGiven) {
  kx_node *doc = kx_html_parse(kDarkPage, -1);
  kx_node *style_el = kx_node_find_first_element(doc, "style");
  char *text = kx_node_collect_all_text(style_el);
  kx_stylesheet *sheet = kx_css_stylesheet_parse(text, -1);
  g_free(text);
  kx_style_env dark, light;
  kx_style_env_init(&dark);
  kx_style_env_init(&light);
  dark.color_scheme = 1;
  kx_style_env_set_viewport(&dark, 600, 400);
  kx_style_env_set_viewport(&light, 400, 400);
  kx_node *a = kx_node_find_by_id(doc, "a");
  for (int round = 0; round < 2; round++) {
    GHashTable *ds = kx_css_compute_in(&dark, doc, &sheet, 1);
    GHashTable *ls = kx_css_compute_in(&light, doc, &sheet, 1);
    const kx_style *d = (const kx_style *)g_hash_table_lookup(ds, a);
    const kx_style *l = (const kx_style *)g_hash_table_lookup(ls, a);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_DOUBLE_EQ(kx_css_length_or(d->values[KX_PROP_WIDTH], 0), 300);
    EXPECT_DOUBLE_EQ(kx_css_length_or(l->values[KX_PROP_WIDTH], 0), 80);
    g_hash_table_destroy(ds);
    g_hash_table_destroy(ls);
  }
  EXPECT_EQ(kx_style_env_active(), nullptr);
  kx_style_env_clear(&dark);
  kx_style_env_clear(&light);
  kx_css_stylesheet_free(sheet);
  kx_node_free(doc);
}

// The one relayout entry of the page pipeline in process: the width a page
// is laid out at (its meta viewport read once) is the one its sheets are
// matched against, the one kept in the page's style record and the one the
// boxes are laid out at.
#include <gtest/gtest.h>

#include <string>

#include "engine/kx_engine.h"
#include "script/kx_script.h"
#include "style/kx_style.h"
#include "tests/support/style_env.h"

namespace {

TEST(Relayout, ThePageIsLaidOutAndStyledAtItsMetaViewportWidth) {
  struct {
    const char *meta;
    double width;  // laid out at, from a view 800 px wide
    double box;    // #w: 50vw from 1100 px of viewport up, else 10 px
  } cases[] = {
      {"", 800, 10},
      {"<meta name=viewport content='width=1200'>", 1200, 600},
      {"<meta name=viewport content='width=device-width'>", 800, 10},
      {"<meta name=viewport content='width=600'>", 800, 10},  // only ever widens
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.meta);
    std::string html = std::string("<!doctype html><head>") + c.meta +
                       "<style>body{margin:0} #w{width:10px;height:5px}"
                       "@media (min-width: 1100px) { #w{width:50vw} }</style></head>"
                       "<body><div id=w></div></body>";
    kx_node *doc = kx_html_parse(html.c_str(), -1);
    style_env_scope page(320, 200);
    kx_engine_sheets *kept = kx_engine_sheets_new();
    kx_page_relayout layout = {};
    layout.document = doc;
    layout.base_url = "about:blank";
    layout.viewport_width = 800;
    layout.sheets = kept;
    layout.style_env = &page.env;
    kx_box *root = NULL;
    GHashTable *styles = kx_engine_relayout(&layout, &root);
    ASSERT_NE(root, nullptr);
    EXPECT_DOUBLE_EQ(root->w, c.width);
    EXPECT_DOUBLE_EQ(kx_css_viewport_w(&page.env), c.width);
    // The height is the view's: three quarters of its width, not widened.
    EXPECT_DOUBLE_EQ(kx_css_viewport_h(&page.env), 600);
    EXPECT_EQ(page.env.document, doc);
    const kx_box *w = kx_box_find_by_dom(NULL, root, kx_node_find_by_id(doc, "w"));
    ASSERT_NE(w, nullptr);
    EXPECT_DOUBLE_EQ(w->w, c.box);
    kx_box_free(root);
    if (styles) g_hash_table_destroy(styles);
    kx_engine_sheets_free(kept);
    kx_node_free(doc);
  }
}

// The default height is the page pipeline's alone: three quarters of the
// width, whoever lays the page out (the runner without --viewport-height,
// a tab before its view has a size); a height given is kept.
TEST(Relayout, DefaultViewportHeight) {
  struct {
    double width, height, expected;
  } cases[] = {
      {800, 0, 600},  {1000, 0, 750}, {1000, -1, 750},
      {1000, 300, 300}, {0, 0, 0},    {320, 0.5, 0.5},
  };
  for (auto &c : cases)
    EXPECT_DOUBLE_EQ(kx_engine_viewport_height(c.width, c.height), c.expected)
        << c.width << " " << c.height;
  // The page's record gets the same default.
  style_env_scope page(320, 200);
  kx_engine_set_page_viewport(&page.env, NULL, 1000, 0);
  EXPECT_DOUBLE_EQ(kx_css_viewport_h(&page.env), 750);
}

}  // namespace

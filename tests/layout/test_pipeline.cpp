// The render pipeline: meta viewport widths, text zoom, animations and web
// fonts of the style pass, the second pass for container queries, and the
// hand-over of the results to the receiver's callbacks (the root after the
// call has returned, never in the middle of a pass, never nested).
#include <gtest/gtest.h>

#include <locale.h>

#include <string>
#include <vector>

#include "laid_out_page.h"
#include "tests/support/comma_locale.h"

// The pages of these tests name web fonts on hosts a test must not reach
// (and relative to no real page): requests are recorded, never fetched, so
// no fetch is still running on a worker thread when the binary exits.
struct NoFontFetches : ::testing::Environment {
  void SetUp() override { kx_font_set_fetching_for_testing(0); }
};
const ::testing::Environment *const g_no_font_fetches =
    ::testing::AddGlobalTestEnvironment(new NoFontFetches);

namespace {

// A receiver of relayout results, standing for a page's script context.
struct receiver {
  int id;
};

struct js_call {
  std::string what;
  receiver *js;
  const void *value;
};
std::vector<js_call> g_calls;
// Run from inside the root callback, like an observer callback.
void (*g_on_layout_root)(receiver *js, kx_box *root);

void record_styles(GHashTable *styles, void *data) {
  g_calls.push_back({"styles", (receiver *)data, styles});
}

void record_root(kx_box *root, void *data) {
  g_calls.push_back({"root", (receiver *)data, root});
  if (g_on_layout_root) g_on_layout_root((receiver *)data, root);
}

// Installs the recording callbacks with `js` as their data.
void hand_over_to(kx_render_input *in, receiver *js) {
  in->deliver_styles = record_styles;
  in->deliver_root = record_root;
  in->deliver_data = js;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Meta viewport
// ---------------------------------------------------------------------------

TEST(Pipeline, MetaViewportWidensTheLayout) {
  struct meta_case {
    const char *meta;
    double width;
  };
  const meta_case cases[] = {
      {"<meta name=viewport content=\"width=device-width, width=1200\">", 1000},
      {"<meta name=viewport content=\"initial-scale=1; width=1400\">", 1400},
      {"<meta name=viewport content=\"width=200\">", 1000},
      {"<meta name=viewport content=\"width=5000\">", 1000},
      {"<meta name=viewport content=\"width=800\">", 1000},  // only ever widens
      {"<meta name=viewport content=\"width=5000, width=1100\">", 1100},
      {"<meta name=viewport content=\"width=abc; width = 1300px\">", 1300},
      {"<meta name=viewport content=\"WIDTH=1250.5\">", 1250.5},
      {"<meta name=viewport content=\"width=inf, width=nan, width=0x600\">", 1000},
      {"<meta name=viewport content=\"width\">", 1000},
      {"<meta name=viewport content=\"\">", 1000},
      {"<meta name=Viewport content=\"width=1500\">", 1500},
      {"<meta name=view content=\"width=1500\">", 1000},
      {"<meta name=viewport content=\"width=4096\"><meta name=viewport content=\"width=2000\">",
       4096},
  };
  for (const meta_case &c : cases) {
    SCOPED_TRACE(c.meta);
    std::string html = std::string("<!DOCTYPE html><head>") + c.meta + "</head><body>x</body>";
    laid_out_page p(html.c_str(), 1000);
    ASSERT_NE(p.root, nullptr);
    EXPECT_DOUBLE_EQ(p.root->w, c.width);
    EXPECT_DOUBLE_EQ(kx_css_viewport_w(&p.page.env), c.width);
    EXPECT_DOUBLE_EQ(kx_render_layout_width(p.doc, 1000), c.width);
  }
}

// The relayout only reads the page's record: the widened viewport is the
// caller's to keep.
TEST(Pipeline, RelayoutLeavesThePageRecordAsItWas) {
  kx_node *doc = kx_html_parse("<!DOCTYPE html><head><meta name=viewport content=\"width=1500\">"
                               "</head><body>x</body>",
                               -1);
  style_env_scope page(700, 500);
  kx_render_input in = {};
  in.document = doc;
  in.viewport_width = 1000;
  in.viewport_height = 600;
  in.style_env = &page.env;
  kx_box *root = NULL;
  GHashTable *styles = kx_render_relayout(&in, &root);
  ASSERT_NE(root, nullptr);
  EXPECT_DOUBLE_EQ(root->w, 1500);
  EXPECT_DOUBLE_EQ(kx_css_viewport_w(&page.env), 700);
  EXPECT_DOUBLE_EQ(kx_css_viewport_h(&page.env), 500);
  EXPECT_EQ(page.env.document, nullptr);
  kx_box_free(root);
  g_hash_table_destroy(styles);
  kx_node_free(doc);
}

// A caller that found the layout width already hands it in: the relayout
// lays out at it and does not search the document again; without one it
// finds the width itself.
TEST(Pipeline, ALayoutWidthHandedInIsTheOneLaidOutAt) {
  struct {
    const char *head;
    double layout_width;  // handed in; 0: none
    double width;         // laid out at, from a viewport 1000 px wide
  } cases[] = {
      {"<meta name=viewport content=\"width=1500\">", 1500, 1500},
      {"<meta name=viewport content=\"width=1500\">", 0, 1500},
      {"", 1200, 1200},
      {"", 0, 1000},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.head) + " " + std::to_string(c.layout_width));
    std::string html = std::string("<!DOCTYPE html><head>") + c.head + "</head><body>x</body>";
    kx_node *doc = kx_html_parse(html.c_str(), -1);
    style_env_scope page(1000, 750);
    kx_render_input in = {};
    in.document = doc;
    in.viewport_width = 1000;
    in.viewport_height = 750;
    in.layout_width = c.layout_width;
    in.style_env = &page.env;
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&in, &root);
    ASSERT_NE(root, nullptr);
    EXPECT_DOUBLE_EQ(root->w, c.width);
    kx_box_free(root);
    g_hash_table_destroy(styles);
    kx_node_free(doc);
  }
}

TEST(Pipeline, MetaViewportNumbersIgnoreTheLocale) {
  kx_comma_locale comma;
  KX_NEED_COMMA_LOCALE(comma);
  laid_out_page p("<!DOCTYPE html><head><meta name=viewport content=\"width=1250.5\">"
                  "</head><body>x</body>",
                  1000);
  comma.end();
  EXPECT_DOUBLE_EQ(p.root->w, 1250.5);
}

TEST(Pipeline, ViewportMetaNeedsTheExactTagName) {
  kx_node *doc = kx_node_new_document();
  kx_node *upper = kx_node_new_element(g_strdup("META"));
  kx_element_set_attr(upper, "name", "viewport");
  kx_node_append_child(doc, upper);
  EXPECT_EQ(render_find_viewport_meta(doc), nullptr);
  kx_node *div = kx_node_new_element(g_strdup("div"));
  kx_node *meta = kx_node_new_element(g_strdup("meta"));
  kx_element_set_attr(meta, "name", "VIEWPORT");
  kx_node_append_child(div, meta);
  kx_node_append_child(doc, div);
  EXPECT_EQ(render_find_viewport_meta(doc), meta);
  // The search stays below the node it starts from.
  EXPECT_EQ(render_find_viewport_meta(upper), nullptr);
  kx_node_free(doc);
}

// ---------------------------------------------------------------------------
// Text zoom
// ---------------------------------------------------------------------------

double font_px(const laid_out_page &p, const char *id) {
  const kx_style *st = style_of(p.styles, p.el(id));
  return kx_css_length_or(st ? st->values[KX_PROP_FONT_SIZE] : NULL, -1);
}

TEST(Pipeline, TextZoomScalesEveryFontSizeOnce) {
  const char *html = "<!DOCTYPE html><style>p{font-size:20px}</style>"
                     "<body><p id=a>a</p><p id=b>b<span id=c>c</span></p></body>";
  struct zoom_case {
    double zoom, px;
  };
  const zoom_case cases[] = {{1.25, 25}, {1.0005, 20}, {0, 20}, {-2, 20}, {0.5, 10}};
  for (const zoom_case &c : cases) {
    SCOPED_TRACE(c.zoom);
    laid_out_page p(html, 800, 600, c.zoom);
    EXPECT_DOUBLE_EQ(font_px(p, "a"), c.px);
    EXPECT_DOUBLE_EQ(font_px(p, "b"), c.px);
    EXPECT_DOUBLE_EQ(font_px(p, "c"), c.px);  // inherits the shared value
  }
}

TEST(Pipeline, TextZoomDoesNotCompoundAcrossPasses) {
  laid_out_page p("<!DOCTYPE html><style>p{font-size:20px}</style><body><p id=a>a</p>"
                  "<p id=b>b</p></body>",
                  800, 600, 1.25);
  // The same sheets styled again: the rule's value record was left alone.
  for (int pass = 0; pass < 3; pass++) {
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&p.input, &root);
    const kx_style *st = style_of(styles, p.el("a"));
    EXPECT_DOUBLE_EQ(kx_css_length_or(st->values[KX_PROP_FONT_SIZE], -1), 25);
    kx_box_free(root);
    g_hash_table_destroy(styles);
  }
}

// ---------------------------------------------------------------------------
// Style pass: web fonts and animations
// ---------------------------------------------------------------------------

struct font_log {
  int resolves = 0;
  int allow = 1;
  int nested_null = 0;
};

char *resolve_cb(const char *ref, void *data) {
  font_log *log = (font_log *)data;
  log->resolves++;
  return g_strconcat("https://fonts.test/", ref, NULL);
}

int allow_cb(const char *url, void *data) {
  (void)url;
  return ((font_log *)data)->allow;
}

TEST(Pipeline, FontFaceRequests) {
  struct font_case {
    const char *family;
    int callbacks, allow;
    const char *expected;
  };
  const font_case cases[] = {
      {"PipeA", 0, 1, "https://base.test/dir/a.woff"},
      {"PipeB", 1, 1, "https://fonts.test/a.woff"},
      {"PipeC", 1, 0, NULL},
  };
  for (const font_case &c : cases) {
    SCOPED_TRACE(c.family);
    std::string html = std::string("<!DOCTYPE html><style>@font-face{font-family:") + c.family +
                       ";src:url(a.woff)}</style><body>x</body>";
    kx_node *doc = kx_html_parse(html.c_str(), -1);
    char *text = kx_node_collect_all_text(kx_node_find_first_element(doc, "style"));
    kx_stylesheet *sheet = kx_css_stylesheet_parse(NULL, text, -1);
    g_free(text);
    font_log log;
    log.allow = c.allow;
    kx_render_input in = {};
    in.document = doc;
    in.sheets = &sheet;
    in.sheet_count = 1;
    in.viewport_width = 800;
    in.viewport_height = 600;
    in.base_url = "https://base.test/dir/page.html";
    if (c.callbacks) {
      in.resolve_url = resolve_cb;
      in.font_allowed = allow_cb;
      in.user_data = &log;
    }
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&in, &root);
    const char *url = kx_font_requested_url(doc, c.family);
    if (c.expected)
      EXPECT_STREQ(url, c.expected);
    else
      EXPECT_EQ(url, nullptr);
    EXPECT_EQ(log.resolves, c.callbacks);
    kx_box_free(root);
    g_hash_table_destroy(styles);
    kx_css_stylesheet_free(sheet);
    kx_node_free(doc);
  }
}

TEST(Pipeline, AnimationsAreFed) {
  kx_anim *anim = kx_anim_new();
  const char *html = "<!DOCTYPE html><style>@keyframes spin{from{opacity:0}to{opacity:1}}"
                     "#a{animation:spin 1s infinite}</style><body><p id=a>a</p></body>";
  {
    laid_out_page p(html);
    EXPECT_EQ(g_hash_table_size(anim->keyframes), 0u);
  }
  laid_out_page q(html);
  q.input.anim = anim;
  kx_box *root = NULL;
  GHashTable *styles = kx_render_relayout(&q.input, &root);
  EXPECT_NE(g_hash_table_lookup(anim->keyframes, "spin"), nullptr);
  EXPECT_NE(g_hash_table_lookup(anim->states, q.el("a")), nullptr);
  kx_box_free(root);
  g_hash_table_destroy(styles);
  kx_anim_prune(anim, NULL);
  kx_anim_free(anim);
}

// ---------------------------------------------------------------------------
// Container queries
// ---------------------------------------------------------------------------

TEST(Pipeline, SecondPassForContainerQueries) {
  struct cq_case {
    const char *name;
    const char *css;
    double k_height;
    int passes;
  };
  const char *rule = "@container (width > 400px){.k{height:50px}}";
  const cq_case cases[] = {
      {"wide container", ".c{container-type:inline-size;width:500px}", 50, 2},
      {"narrow container", ".c{container-type:inline-size;width:300px}", 0, 2},
      {"named container", ".c{container:box / inline-size;width:500px}", 50, 2},
      {"no container", ".c{width:500px}", 0, 1},
  };
  for (const cq_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each style pass resolves the @font-face source once: a pass counter.
    std::string html = std::string("<!DOCTYPE html><style>@font-face{font-family:Cq;"
                                   "src:url(x.woff)} body{margin:0} ") +
                       c.css + " " + rule +
                       "</style><body><div class=c><div class=k id=k></div></div></body>";
    laid_out_page p(html.c_str());
    font_log log;
    p.input.resolve_url = resolve_cb;
    p.input.user_data = &log;
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&p.input, &root);
    EXPECT_EQ(log.resolves, c.passes);
    kx_box *k = find_box_by_dom(root, p.el("k"));
    ASSERT_NE(k, nullptr);
    EXPECT_DOUBLE_EQ(k->h, c.k_height);
    EXPECT_EQ(kx_css_container_map_installed(&p.page.env), nullptr);
    EXPECT_EQ(kx_css_focus_node(&p.page.env), nullptr);
    kx_box_free(root);
    g_hash_table_destroy(styles);
  }
  // Containers without any @container rule: one pass.
  laid_out_page p("<!DOCTYPE html><style>@font-face{font-family:Cq;src:url(x.woff)}"
                  ".c{container-type:size}</style><body><div class=c></div></body>");
  font_log log;
  p.input.resolve_url = resolve_cb;
  p.input.user_data = &log;
  kx_box *root = NULL;
  GHashTable *styles = kx_render_relayout(&p.input, &root);
  EXPECT_EQ(log.resolves, 1);
  kx_box_free(root);
  g_hash_table_destroy(styles);
}

// ---------------------------------------------------------------------------
// Hand-over to the receiver
// ---------------------------------------------------------------------------

const char *kPage = "<!DOCTYPE html><style>@font-face{font-family:Hand;src:url(h.woff)}"
                    "</style><body><p>x</p></body>";

TEST(Pipeline, NullArguments) {
  kx_box *root = (kx_box *)0x1;
  EXPECT_EQ(kx_render_relayout(NULL, &root), nullptr);
  EXPECT_EQ(root, nullptr);
  kx_render_input in = {};
  EXPECT_EQ(kx_render_relayout(&in, NULL), nullptr);
}

TEST(Pipeline, RootIsHandedOverAfterTheCallReturns) {
  g_calls.clear();
  laid_out_page p(kPage);
  EXPECT_TRUE(g_calls.empty());  // no callbacks, nothing handed over
  receiver js = {1};
  hand_over_to(&p.input, &js);
  kx_box *root = NULL;
  GHashTable *styles = kx_render_relayout(&p.input, &root);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].what, "styles");
  EXPECT_EQ(g_calls[0].value, styles);
  // The main loop delivers the root.
  while (g_main_context_iteration(NULL, FALSE)) {
  }
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[1].what, "root");
  EXPECT_EQ(g_calls[1].js, &js);
  EXPECT_EQ(g_calls[1].value, root);
  kx_render_deliver();  // nothing left
  EXPECT_EQ(g_calls.size(), 2u);
  kx_box_free(root);
  g_hash_table_destroy(styles);
}

TEST(Pipeline, FreedTreeIsNotHandedOver) {
  g_calls.clear();
  laid_out_page p(kPage);
  receiver a = {1}, b = {2};
  hand_over_to(&p.input, &a);
  kx_box *root_a = NULL, *root_b = NULL, *root_a2 = NULL;
  GHashTable *sa = kx_render_relayout(&p.input, &root_a);
  hand_over_to(&p.input, &b);
  GHashTable *sb = kx_render_relayout(&p.input, &root_b);
  // The caller drops a's tree and lays out again: only the new one arrives.
  kx_box_free(root_a);
  g_hash_table_destroy(sa);
  hand_over_to(&p.input, &a);
  GHashTable *sa2 = kx_render_relayout(&p.input, &root_a2);
  g_calls.clear();
  kx_render_deliver();
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].js, &b);
  EXPECT_EQ(g_calls[0].value, root_b);
  EXPECT_EQ(g_calls[1].js, &a);
  EXPECT_EQ(g_calls[1].value, root_a2);
  kx_box_free(root_b);
  kx_box_free(root_a2);
  g_hash_table_destroy(sb);
  g_hash_table_destroy(sa2);
}

// Each callback works without the other, and a tree freed before its
// hand-over is never handed over.
TEST(Pipeline, CallbacksAreIndependentAndFreedTreesAreDropped) {
  struct hand_case {
    const char *name;
    int styles, root, free_first;
    std::vector<std::string> before_return, after_return;
  };
  const hand_case cases[] = {
      {"both", 1, 1, 0, {"styles"}, {"styles", "root"}},
      {"styles only", 1, 0, 0, {"styles"}, {"styles"}},
      {"root only", 0, 1, 0, {}, {"root"}},
      {"tree freed before delivery", 1, 1, 1, {"styles"}, {"styles"}},
  };
  for (const hand_case &c : cases) {
    SCOPED_TRACE(c.name);
    laid_out_page p(kPage);
    receiver js = {4};
    p.input.deliver_styles = c.styles ? record_styles : NULL;
    p.input.deliver_root = c.root ? record_root : NULL;
    p.input.deliver_data = &js;
    g_calls.clear();
    kx_box *root = NULL;
    GHashTable *styles = kx_render_relayout(&p.input, &root);
    std::vector<std::string> seen;
    for (const js_call &call : g_calls) seen.push_back(call.what);
    EXPECT_EQ(seen, c.before_return);
    if (c.free_first) {
      kx_box_free(root);
      root = NULL;
    }
    while (g_main_context_iteration(NULL, FALSE)) {
    }
    kx_render_deliver();
    seen.clear();
    for (const js_call &call : g_calls) {
      seen.push_back(call.what);
      EXPECT_EQ(call.js, &js);
      EXPECT_EQ(call.value, call.what == "root" ? (const void *)root : (const void *)styles);
    }
    EXPECT_EQ(seen, c.after_return);
    kx_box_free(root);
    g_hash_table_destroy(styles);
  }
}

// A layout flush asked for from inside a pass (here from the URL callback)
// starts no nested pass.
laid_out_page *g_nested_page;

char *flush_resolve_cb(const char *ref, void *data) {
  font_log *log = (font_log *)data;
  log->resolves++;
  kx_box *root = (kx_box *)0x1;
  GHashTable *styles = kx_render_relayout(&g_nested_page->input, &root);
  if (!styles && !root) log->nested_null++;
  return g_strdup(ref);
}

TEST(Pipeline, NoNestedRelayoutDuringAPass) {
  laid_out_page p(kPage);
  g_nested_page = &p;
  font_log log;
  p.input.resolve_url = flush_resolve_cb;
  p.input.user_data = &log;
  kx_box *root = NULL;
  GHashTable *styles = kx_render_relayout(&p.input, &root);
  EXPECT_EQ(log.resolves, 1);
  EXPECT_EQ(log.nested_null, 1);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(styles, nullptr);
  EXPECT_NE(kx_box_count_matches(root, "x", 1), 0u);
  kx_box_free(root);
  g_hash_table_destroy(styles);
  g_nested_page = NULL;
}

// Page code run by the hand-over may lay the page out again: by then the
// first call has returned, and the new tree is handed over on the next
// round rather than from inside this one.
struct reentry {
  laid_out_page *page;
  kx_box *root;
  GHashTable *styles;
  int done;
};
reentry g_reentry;

void relayout_from_observer(receiver *js, kx_box *root) {
  (void)js;
  if (!root || g_reentry.done) return;
  g_reentry.done = 1;
  g_reentry.styles = kx_render_relayout(&g_reentry.page->input, &g_reentry.root);
}

TEST(Pipeline, RelayoutFromAnObserverIsDeliveredNextRound) {
  laid_out_page p(kPage);
  receiver js = {3};
  hand_over_to(&p.input, &js);
  g_reentry = {&p, NULL, NULL, 0};
  g_on_layout_root = relayout_from_observer;
  kx_box *root = NULL;
  GHashTable *styles = kx_render_relayout(&p.input, &root);
  g_calls.clear();
  kx_render_deliver();
  ASSERT_EQ(g_reentry.done, 1);
  ASSERT_NE(g_reentry.root, nullptr);
  // The first root, then the new style table; the new root waits.
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].value, root);
  EXPECT_EQ(g_calls[1].what, "styles");
  kx_render_deliver();
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[2].value, g_reentry.root);
  g_on_layout_root = NULL;
  kx_box_free(root);
  g_hash_table_destroy(styles);
  kx_box_free(g_reentry.root);
  g_hash_table_destroy(g_reentry.styles);
}

}  // namespace

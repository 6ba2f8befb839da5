// The page pipeline of a tab on a virtual X server, against pages from a
// loopback server: the first paint waits for preloaded sheets, integrity,
// @import (and its bounds), mixed content and the content security policy
// for sheets, the deferred relayout after a script change, and a tab's
// picture against the headless runner's PNG of the same page. Also the
// small decisions of the pipeline as tables.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>
#include <vector>

#include "engine/kx_engine.h"
#include "graphics/kx_graphics.h"
#include "shell/shell_internal.h"
#include "tests/shell/gui_env.h"
#include "tests/support/http_server.h"

namespace {

using kx_gui_test::wait_until;

// ---------------------------------------------------------------------------
// Decisions without a window
// ---------------------------------------------------------------------------

TEST(PipelineDecisions, HtmlContentTypes) {
  struct row {
    const char *type;
    int html;
  };
  const row rows[] = {{"text/html", 1},          {"TEXT/HTML; charset=utf-8", 1},
                      {"application/xhtml+xml", 1}, {"application/xml", 1},
                      {"text/xml", 1},           {"text/plain", 0},
                      {"image/png", 0},          {"", 0},
                      {NULL, 0}};
  for (const row &r : rows) EXPECT_EQ(is_html_content_type(r.type), r.html) << (r.type ? r.type : "NULL");
}

TEST(PipelineDecisions, RelNamesAStyleSheet) {
  struct row {
    const char *rel;
    int sheet;
  };
  const row rows[] = {{"stylesheet", 1},           {"StyleSheet", 1},
                      {" icon\tstylesheet\n", 1},  {"alternate stylesheet", 0},
                      {"stylesheet ALTERNATE", 0}, {"stylesheets", 0},
                      {"preload", 0},              {"", 0},
                      {NULL, 0}};
  for (const row &r : rows) EXPECT_EQ(kx_rel_is_stylesheet(r.rel), r.sheet) << (r.rel ? r.rel : "NULL");
}

TEST(PipelineDecisions, AttributeValuesOfRawTags) {
  struct row {
    const char *tag, *name, *value;  // value NULL: none
  };
  const row rows[] = {
      {"<link rel=stylesheet href=\"a.css\">", "href", "a.css"},
      {"<link rel='style sheet' href=a.css>", "rel", "style sheet"},
      {"<link href = b.css/>", "href", "b.css"},
      {"<link HREF=\"c.css\">", "href", "c.css"},
      // A name inside a longer word counts; one not followed by "=" does not.
      {"<link data-href=d.css>", "href", "d.css"},
      {"<link href rel=x>", "href", NULL},
      {"<link rel=x>", "integrity", NULL},
      {"<link href=\"unterminated", "href", "unterminated"},
  };
  for (const row &r : rows) {
    char *v = extract_attr_value(r.tag, r.tag + strlen(r.tag), r.name);
    if (r.value)
      EXPECT_STREQ(v, r.value) << r.tag;
    else
      EXPECT_EQ(v, nullptr) << r.tag;
    g_free(v);
  }
}

TEST(PipelineDecisions, ScriptNavigationTargets) {
  struct row {
    const char *url, *target;
  };
  const row rows[] = {{"next.html", "http://a.test/dir/next.html"},
                      {"/top", "http://a.test/top"},
                      {"https://b.test/x", "https://b.test/x"},
                      {"about:blank", "about:blank"},
                      {"data:text/html,hi", "data:text/html,hi"},
                      {"mailto:x@y.test", "mailto:x@y.test"},
                      {"", ""}};
  for (const row &r : rows) {
    char *t = kx_script_nav_target("http://a.test/dir/page.html", r.url);
    EXPECT_STREQ(t, r.target) << r.url;
    g_free(t);
  }
}

TEST(PipelineDecisions, SubresourceChecks) {
  kx_csp_policy *none = kx_csp_parse("style-src 'none'; img-src *");
  struct row {
    const char *page, *url;
    const kx_csp_policy *policy;
    int32_t kind;
    int blocked;
  };
  const row rows[] = {
      // Mixed content: an http resource of an https page, whatever the policy.
      {"https://a.test/", "http://a.test/s.css", NULL, KX_CSP_STYLE_SRC, 1},
      {"https://a.test/", "http://a.test/i.png", NULL, KX_CSP_IMG_SRC, 1},
      {"https://a.test/", "https://a.test/s.css", NULL, KX_CSP_STYLE_SRC, 0},
      {"http://a.test/", "http://b.test/s.css", NULL, KX_CSP_STYLE_SRC, 0},
      // The page's policy, per directive kind.
      {"http://a.test/", "http://a.test/s.css", none, KX_CSP_STYLE_SRC, 1},
      {"http://a.test/", "http://a.test/i.png", none, KX_CSP_IMG_SRC, 0},
      {"http://a.test/", "kx-inline-svg:1", none, KX_CSP_STYLE_SRC, 0},
  };
  for (const row &r : rows)
    EXPECT_EQ(kx_subresource_blocked(r.page, r.policy, r.url, r.kind, "test"), r.blocked)
        << r.page << " " << r.url;
  kx_csp_free(none);
}

// ---------------------------------------------------------------------------
// Pages in a window
// ---------------------------------------------------------------------------

class Pipeline : public ::testing::Test {
 protected:
  static GtkApplication *app;
  kx_test_http *srv = NULL;

  static void SetUpTestSuite() {
    if (!kx_gui_test::gtk_ready() || app) return;
    kx_config_init();
    kx_net_init();
    kx_app_set_home_url("about:blank");
    app = kx_app_new();
    g_application_register(G_APPLICATION(app), NULL, NULL);
  }

  void SetUp() override {
    KX_REQUIRE_GTK();
    srv = kx_test_http_start(NULL);
    ASSERT_NE(srv, nullptr);
  }

  void TearDown() override {
    if (srv) {
      kx_test_http_release(srv, -1);
      kx_test_http_stop(srv);
    }
    if (!app) return;
    kx_gui_test::close_windows(app);
  }

  std::string url(const char *path) { return std::string(kx_test_http_base_url(srv)) + path; }

  void route(const char *path, const std::string &body, const char *type,
             const char *const *headers = NULL, int hold = 0) {
    std::string ct = std::string("Content-Type: ") + type;
    std::vector<const char *> lines{ct.c_str()};
    for (const char *const *h = headers; h && *h; h++) lines.push_back(*h);
    lines.push_back(NULL);
    kx_test_http_reply reply = {};
    reply.headers = lines.data();
    reply.body = body.c_str();
    reply.body_len = body.size();
    reply.hold = hold;
    kx_test_http_route(srv, path, &reply);
  }

  int requests_for(const char *path) {
    int n = 0;
    for (int i = 0; i < kx_test_http_request_count(srv); i++)
      if (strcmp(kx_test_http_request_target(srv, i), path) == 0) n++;
    return n;
  }

  kx_window *open_tab(const std::string &address) {
    kx_window_open(app, address.c_str());
    GtkWindow *shell = gtk_application_get_active_window(app);
    if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
    kx_window *tab = kx_browser_active_tab(shell);
    wait_until([tab] { return tab && tab->document && !tab->busy; });
    return tab;
  }

  static int painted(kx_window *tab) {
    return wait_until([tab] { return tab->first_frame_us != 0 && tab->root && !tab->dirty; });
  }
};

GtkApplication *Pipeline::app = NULL;

// The computed background colour of the first element with that name, as
// the tab's style table holds it (0xRRGGBB), or -1.
long background_of(kx_window *tab, const char *name) {
  kx_node *node = tab->document ? kx_node_find_first_element(tab->document, name) : NULL;
  const kx_style *style = node && tab->styles ? (const kx_style *)g_hash_table_lookup(tab->styles, node) : NULL;
  if (!style) return -1;
  const kx_css_value *bg = style->values[KX_PROP_BACKGROUND_COLOR];
  if (!bg) return -1;
  return (long)(((uint32_t)bg->color.r << 16) | ((uint32_t)bg->color.g << 8) | bg->color.b);
}

TEST_F(Pipeline, FirstPaintWaitsForAPreloadedSheet) {
  route("/late.css", "body { background: rgb(0, 128, 0) }", "text/css", NULL, 1);
  route("/page.html", "<link rel=stylesheet href=late.css><p>text</p>", "text/html");
  kx_window *tab = open_tab(url("/page.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(kx_test_http_wait_held(srv, 1, 10000));
  // The page is parsed and the window drawn, but not the page itself.
  for (int i = 0; i < 50; i++) g_main_context_iteration(NULL, FALSE);
  EXPECT_EQ(tab->pending_sheets, 1);
  EXPECT_EQ(tab->first_paint_released, 0);
  EXPECT_EQ(tab->first_frame_us, 0);
  kx_test_http_release(srv, 1);
  ASSERT_TRUE(painted(tab));
  EXPECT_EQ(tab->pending_sheets, 0);
  EXPECT_EQ(kx_engine_sheets_link_sheets(tab->kept_sheets, url("/late.css").c_str()), 1u);
  EXPECT_EQ(background_of(tab, "body"), 0x008000);
  // A sheet linked twice is asked for once.
  EXPECT_EQ(requests_for("/late.css"), 1);
}

// A 404 answer still gives its body as a sheet; an alternate sheet is
// neither asked for nor applied.
TEST_F(Pipeline, NotFoundSheetsApplyAlternateSheetsDoNot) {
  kx_test_http_reply missing = {};
  const char *const css[] = {"Content-Type: text/css", NULL};
  missing.status = 404;
  missing.headers = css;
  missing.body = "body { background: rgb(0, 90, 90) }";
  kx_test_http_route(srv, "/gone.css", &missing);
  route("/alt.css", "body { background: rgb(90, 0, 0) !important }", "text/css");
  route("/page.html",
        "<link rel=stylesheet href=gone.css><link rel='alternate stylesheet' href=alt.css><p>x",
        "text/html");
  kx_window *tab = open_tab(url("/page.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(painted(tab));
  EXPECT_EQ(background_of(tab, "body"), 0x005A5A);
  EXPECT_EQ(requests_for("/alt.css"), 0);
}

TEST_F(Pipeline, IntegrityDecidesWhetherASheetApplies) {
  const std::string css = "body { background: rgb(0, 0, 200) }";
  GChecksum *sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, (const guchar *)css.data(), (gssize)css.size());
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  char *b64 = g_base64_encode(digest, len);
  const std::string good = std::string("sha256-") + b64;
  g_free(b64);
  struct row {
    std::string integrity;
    long background;
  };
  const row rows[] = {{good, 0x0000C8},
                      {"sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", -2}};
  int n = 0;
  for (const row &r : rows) {
    std::string sheet = "/s" + std::to_string(n) + ".css", page = "/p" + std::to_string(n) + ".html";
    n++;
    route(sheet.c_str(), css, "text/css");
    route(page.c_str(),
          "<link rel=stylesheet integrity='" + r.integrity + "' href=" + sheet.substr(1) + "><p>x",
          "text/html");
    kx_window *tab = open_tab(url(page.c_str()));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(painted(tab)) << r.integrity;
    EXPECT_EQ(tab->first_paint_released, 1);
    if (r.background >= 0) {
      EXPECT_EQ(background_of(tab, "body"), r.background);
      EXPECT_EQ(kx_engine_sheets_link_sheets(tab->kept_sheets, url(sheet.c_str()).c_str()), 1u);
    } else {
      // Refused: nothing stored, the body keeps its default background.
      EXPECT_EQ(kx_engine_sheets_link_sheets(tab->kept_sheets, url(sheet.c_str()).c_str()), 0u);
      EXPECT_NE(background_of(tab, "body"), 0x0000C8);
    }
    gtk_window_destroy(GTK_WINDOW(tab->shell));
    wait_until([] { return gtk_application_get_windows(app) == NULL; });
  }
}

TEST_F(Pipeline, ImportsPrecedeTheirSheetAndStopAfterEightLevels) {
  route("/base.css", "body { background: rgb(10, 20, 30) }", "text/css");
  route("/main.css", "@import url(base.css); p { color: rgb(1, 2, 3) }", "text/css");
  // A chain of nine nested imports from a style element.
  for (int i = 1; i <= 9; i++) {
    std::string path = "/c" + std::to_string(i) + ".css";
    std::string body = i < 9 ? "@import 'c" + std::to_string(i + 1) + ".css';" : "";
    body += "h" + std::to_string(i % 6 + 1) + " { margin: 0 }";
    route(path.c_str(), body, "text/css");
  }
  // A sheet that imports itself.
  route("/self.css", "@import 'self.css'; div { color: red }", "text/css");
  route("/page.html",
        "<link rel=stylesheet href=main.css><link rel=stylesheet href=self.css>"
        "<style>@import 'c1.css';</style><p>x",
        "text/html");
  kx_window *tab = open_tab(url("/page.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(painted(tab));
  EXPECT_EQ(background_of(tab, "body"), 0x0A141E);
  // main.css is stored after the sheet it imports.
  EXPECT_EQ(kx_engine_sheets_link_sheets(tab->kept_sheets, url("/main.css").c_str()), 2u);
  EXPECT_EQ(requests_for("/self.css"), 1);
  for (int i = 1; i <= 8; i++) EXPECT_EQ(requests_for(("/c" + std::to_string(i) + ".css").c_str()), 1) << i;
  EXPECT_EQ(requests_for("/c9.css"), 0);
}

// A slow import server keeps the tab's kept sheets waiting at most the
// page's import budget: the import is then left out instead of hanging the
// main loop, and a spent budget asks for nothing more.
TEST_F(Pipeline, ImportWaitsAreBoundedByTheBudget) {
  route("/slow.css", "p { color: red }", "text/css", NULL, 1);
  kx_window *tab = open_tab("about:blank");
  ASSERT_NE(tab, nullptr);
  kx_engine_sheets *kept = kx_window_sheets(tab);
  tab->import_budget.left_us = 300000;
  const std::string page = url("/page.html");
  GPtrArray *sheets = g_ptr_array_new();
  kx_node *doc = kx_html_parse("<style>@import 'slow.css'; body { margin: 0 }</style>", -1);
  kx_engine_sheets_collect(&tab->style_env, kept, doc, page.c_str(), NULL, sheets, NULL);
  EXPECT_EQ(sheets->len, 1u);  // the sheet itself, without its import
  EXPECT_EQ(requests_for("/slow.css"), 1);
  EXPECT_EQ(tab->import_budget.left_us, 0);
  int before = kx_test_http_request_count(srv);
  kx_node *again = kx_html_parse("<style>@import 'other.css';</style>", -1);
  g_ptr_array_set_size(sheets, 0);
  kx_engine_sheets_collect(&tab->style_env, kept, again, page.c_str(), NULL, sheets, NULL);
  EXPECT_EQ(kx_test_http_request_count(srv), before);
  g_ptr_array_free(sheets, TRUE);
  // The tab makes its record again at its next layout, without the parses
  // of these documents.
  kx_window_drop_sheets(tab);
  kx_node_free(again);
  kx_node_free(doc);
}

TEST_F(Pipeline, SheetsOfAnHttpsPageOverHttpAreNeverRequested) {
  // The preload scan of an https page: an http sheet is mixed content.
  kx_window *tab = open_tab("about:blank");
  ASSERT_NE(tab, nullptr);
  g_ptr_array_add(tab->history, g_strdup("https://secure.test/page.html"));
  tab->history_index = (int32_t)tab->history->len - 1;
  route("/mixed.css", "body { color: red }", "text/css");
  std::string html = "<link rel=stylesheet href='" + url("/mixed.css") + "'>";
  kx_window_preload_stylesheets(tab, html.c_str(), html.size());
  EXPECT_EQ(tab->pending_sheets, 0);
  EXPECT_EQ(g_hash_table_size(tab->requested_sheets), 0u);
  for (int i = 0; i < 20; i++) g_main_context_iteration(NULL, FALSE);
  EXPECT_EQ(requests_for("/mixed.css"), 0);
  // Images are checked the same way.
  EXPECT_EQ(kx_window_subresource_blocked(tab, url("/i.png").c_str(), KX_CSP_IMG_SRC, "image"), 1);
}

TEST_F(Pipeline, StyleSrcPolicyKeepsSheetsOut) {
  const char *const policy[] = {"Content-Security-Policy: style-src 'none'", NULL};
  struct row {
    const char *page;
    const char *const *headers;
    int requested;
  };
  const row rows[] = {{"/open.html", NULL, 1}, {"/closed.html", policy, 0}};
  for (const row &r : rows) {
    std::string sheet = std::string(r.page) + ".css";
    route(sheet.c_str(), "body { background: rgb(200, 0, 0) }", "text/css");
    route(r.page, "<link rel=stylesheet href=" + sheet.substr(1) + "><p>x", "text/html", r.headers);
    kx_window *tab = open_tab(url(r.page));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(painted(tab));
    EXPECT_EQ(requests_for(sheet.c_str()), r.requested) << r.page;
    EXPECT_EQ(background_of(tab, "body") == 0xC80000, r.requested == 1) << r.page;
    gtk_window_destroy(GTK_WINDOW(tab->shell));
    wait_until([] { return gtk_application_get_windows(app) == NULL; });
  }
}

TEST_F(Pipeline, ScriptChangesAreLaidOutAfterTheDelay) {
  route("/script.html",
        "<p id=a>before</p><script>setTimeout(function () {"
        " document.getElementById('a').textContent = 'after'; }, 100);</script>",
        "text/html");
  kx_window *tab = open_tab(url("/script.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(tab->js, nullptr);
  ASSERT_TRUE(painted(tab));
  kx_box *first = tab->root;
  ASSERT_TRUE(wait_until([tab] { return tab->script_modified == 1; }));
  // The change waits for the deferred relayout: the tree is the old one.
  EXPECT_NE(tab->relayout_timer, 0u);
  EXPECT_EQ(tab->root, first);
  EXPECT_EQ(tab->dirty, 0);
  ASSERT_TRUE(wait_until([tab] { return tab->relayout_timer == 0 && tab->root && !tab->dirty; }));
  GString *dump = kx_box_dump(tab->root);
  EXPECT_NE(strstr(dump->str, "after"), nullptr);
  EXPECT_EQ(strstr(dump->str, "before"), nullptr);
  g_string_free(dump, TRUE);
}

TEST_F(Pipeline, ScriptsThatAskForGeometryAreLaidOutAtOnce) {
  route("/flush.html",
        "<p id=a>before</p><script>setTimeout(function () {"
        " var p = document.getElementById('a'); p.textContent = 'after';"
        " window.h = p.offsetHeight; }, 100);</script>",
        "text/html");
  kx_window *tab = open_tab(url("/flush.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(painted(tab));
  auto laid_out_after = [tab] {
    GString *dump = tab->root ? kx_box_dump(tab->root) : NULL;
    int found = dump && strstr(dump->str, "after") != NULL;
    if (dump) g_string_free(dump, TRUE);
    return found;
  };
  ASSERT_TRUE(wait_until(laid_out_after));
  // Laid out inside the script's call, which left the DOM-mutated flag
  // clear: no deferred relayout was needed, and the script read a height.
  EXPECT_EQ(tab->relayout_timer, 0u);
  char *height = kx_js_eval_source(tab->js, "window.h > 0", NULL);
  EXPECT_STREQ(height, "true");
  g_free(height);
}

// A change the deferred relayout is waiting for (here a frame's document,
// grafted at the frame tick, which took the change) is laid out at once
// when a script asks for geometry before that relayout: the script never
// reads the old tree, where the frame was not shown yet.
TEST_F(Pipeline, GeometryAfterADeferredChangeIsLaidOutAtOnce) {
  route("/inner.html", "<p>one</p><p>two</p><p>three</p>", "text/html");
  route("/outer.html",
        "<iframe id=f src='/inner.html'></iframe><script>"
        "var f = document.getElementById('f');"
        "f.addEventListener('load', function () { setTimeout(function () {"
        " window.h = f.offsetHeight; }, 100); });</script>",
        "text/html");
  kx_window *tab = open_tab(url("/outer.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(painted(tab));
  ASSERT_TRUE(wait_until([tab] {
    char *h = kx_js_eval_source(tab->js, "String(window.h)", NULL);
    int read = h && strcmp(h, "undefined") != 0;
    g_free(h);
    return read;
  }));
  char *height = kx_js_eval_source(tab->js, "window.h > 40", NULL);
  EXPECT_STREQ(height, "true");
  g_free(height);
}

// The tab keeps the parses of its sheets: laying the page out again after a
// resize or a script's attribute change parses nothing, and a style
// element whose text a script changed is the only one parsed again.
TEST_F(Pipeline, RelayoutsParseOnlyTheSheetsThatChanged) {
  std::string big = "<style id=big>body { margin: 0 }";
  for (int i = 0; i < 300; i++)
    big += " .c" + std::to_string(i) + " { padding: " + std::to_string(i % 7) + "px }";
  big += "</style>";
  route("/parses.html",
        "<!doctype html>" + big +
            "<style id=small>#a { background: rgb(0, 100, 0) }</style>"
            "<div id=a style='height: 40px'></div><script>window.ready = 1;</script>",
        "text/html");
  kx_window *tab = open_tab(url("/parses.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_NE(tab->js, nullptr);
  ASSERT_TRUE(painted(tab));
  ASSERT_NE(tab->kept_sheets, nullptr);
  EXPECT_EQ(background_of(tab, "div"), 0x006400);
  const int64_t parsed = kx_engine_sheets_parse_count(tab->kept_sheets);
  EXPECT_EQ(parsed, 2);
  // A resize past the step lays the page out again from the kept parses.
  kx_box *before = tab->root;
  ASSERT_TRUE(kx_window_ensure_layout(tab, tab->layout_width + 40));
  EXPECT_NE(tab->root, before);
  EXPECT_EQ(kx_engine_sheets_parse_count(tab->kept_sheets), parsed);
  // A script's attribute change, laid out at once for its geometry query.
  before = tab->root;
  g_free(kx_js_eval_source(tab->js,
                           "document.getElementById('a').className = 'c3';"
                           "window.h = document.getElementById('a').offsetHeight;",
                           "test"));
  ASSERT_TRUE(wait_until([tab, before] { return tab->root != before && tab->root && !tab->dirty; },
                         10000));
  EXPECT_EQ(kx_engine_sheets_parse_count(tab->kept_sheets), parsed);
  // New text for the small style element: that one sheet is parsed again.
  before = tab->root;
  g_free(kx_js_eval_source(tab->js,
                           "document.getElementById('small').textContent ="
                           " '#a { background: rgb(0, 0, 150) }';"
                           "window.h = document.getElementById('a').offsetHeight;",
                           "test"));
  ASSERT_TRUE(wait_until([tab, before] { return tab->root != before && tab->root && !tab->dirty; },
                         10000));
  EXPECT_EQ(kx_engine_sheets_parse_count(tab->kept_sheets), parsed + 1);
  EXPECT_EQ(background_of(tab, "div"), 0x000096);
}

TEST_F(Pipeline, WidthChangesBelowSixteenPixelsKeepTheLayout) {
  route("/w.html", "<p>width</p>", "text/html");
  kx_window *tab = open_tab(url("/w.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(painted(tab));
  double width = tab->layout_width;
  struct row {
    double delta;
    int relaid;
  };
  const row rows[] = {{10, 0}, {-15, 0}, {16, 1}, {-20, 1}};
  for (const row &r : rows) {
    kx_box *before = tab->root;
    EXPECT_TRUE(kx_window_ensure_layout(tab, tab->layout_width + r.delta));
    EXPECT_EQ(tab->root != before, r.relaid) << r.delta;
    if (r.relaid) kx_window_ensure_layout(tab, width);
  }
}

TEST_F(Pipeline, ViewModesShowTextOrDumps) {
  route("/plain.txt", "just <b>text</b>", "text/plain");
  route("/dom.html", "<p id=a>before</p><script>document.getElementById('a').textContent = 'aft' + 'er'</script>",
        "text/html");
  kx_window *tab = open_tab(url("/plain.txt"));
  ASSERT_NE(tab, nullptr);
  auto shown = [&tab] {
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(tab->source_view));
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(buffer, &a, &b);
    char *text = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
    std::string out = text;
    g_free(text);
    return out;
  };
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(tab->content_stack)), "text");
  EXPECT_EQ(shown(), "just <b>text</b>");
  EXPECT_EQ(tab->root, nullptr);
  gtk_window_destroy(GTK_WINDOW(tab->shell));
  wait_until([] { return gtk_application_get_windows(app) == NULL; });
  tab = open_tab(url("/dom.html"));
  ASSERT_NE(tab, nullptr);
  // The DOM dump is of the source as parsed, not as the script changed it.
  tab->view_mode = 2;
  kx_window_render(tab);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(tab->content_stack)), "text");
  EXPECT_NE(shown().find("before"), std::string::npos);
  EXPECT_EQ(shown().find("after"), std::string::npos);
  tab->view_mode = 3;
  kx_window_render(tab);
  EXPECT_NE(shown().find("after"), std::string::npos);
  tab->view_mode = 0;
  kx_window_render(tab);
  EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(tab->content_stack)), "render");
}

// Loads a page's script starts ask on behalf of the page.
TEST_F(Pipeline, ScriptNavigationsCarryThePageAsInitiator) {
  const char *const scripts[] = {"location.href = 'next0.html'", "window.open('next1.html')"};
  for (int i = 0; i < 2; i++) {
    std::string page = "/from" + std::to_string(i) + ".html";
    std::string next = "/next" + std::to_string(i) + ".html";
    route(next.c_str(), "<p>next", "text/html");
    route(page.c_str(), std::string("<p>from<script>") + scripts[i] + "</script>", "text/html");
    kx_window *tab = open_tab(url(page.c_str()));
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(wait_until([&] { return requests_for(next.c_str()) == 1; })) << scripts[i];
    const char *referer = NULL;
    for (int r = 0; r < kx_test_http_request_count(srv); r++)
      if (next == kx_test_http_request_target(srv, r))
        referer = kx_test_http_request_header(srv, r, "Referer");
    EXPECT_STREQ(referer, url(page.c_str()).c_str()) << scripts[i];
    gtk_window_destroy(GTK_WINDOW(tab->shell));
    wait_until([] { return gtk_application_get_windows(app) == NULL; });
  }
}

// Runs the built browser headless on `url` into a PNG at `width` CSS px;
// its exit status, or -1 when it did not run.
int headless_png(const std::string &home, const std::string &url, const std::string &png, int width,
                 std::string *err) {
  const char *bin = g_getenv("KX_BINARY");
  if (!bin) return -1;
  std::string dump = "--dump=png:" + png, viewport = "--viewport=" + std::to_string(width);
  const char *argv[] = {bin, "--headless", dump.c_str(), viewport.c_str(), url.c_str(), NULL};
  char **env = g_get_environ();
  env = g_environ_setenv(env, "HOME", home.c_str(), TRUE);
  env = g_environ_setenv(env, "KX_ALLOW_ROOT", "1", TRUE);
  env = g_environ_setenv(env, "KX_NO_CACHE", "1", TRUE);
  char *error_text = NULL;
  int wait = 0;
  gboolean ran = g_spawn_sync(NULL, (char **)argv, env, G_SPAWN_STDOUT_TO_DEV_NULL, NULL, NULL,
                              NULL, &error_text, &wait, NULL);
  g_strfreev(env);
  if (err && error_text) *err = error_text;
  g_free(error_text);
  return ran && WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
}

// Reads pixel (x, y) of a PNG file or surface as 0xRRGGBB; -1 when outside.
long pixel_at(cairo_surface_t *s, int x, int y) {
  if (x >= cairo_image_surface_get_width(s) || y >= cairo_image_surface_get_height(s)) return -1;
  cairo_surface_flush(s);
  const unsigned char *data = cairo_image_surface_get_data(s);
  uint32_t p = *(const uint32_t *)(data + (size_t)y * cairo_image_surface_get_stride(s) + x * 4);
  return (long)(p & 0xFFFFFF);
}

int close_to(long a, long b, int tolerance) {
  for (int shift = 0; shift <= 16; shift += 8)
    if (labs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)) > tolerance) return 0;
  return 1;
}

TEST_F(Pipeline, TabPictureMatchesTheHeadlessPicture) {
  if (!g_getenv("KX_BINARY")) GTEST_SKIP() << "no browser binary";
  route("/look.css", ".b { height: 60px; margin: 10px; } #r { background: rgb(220, 30, 30) }",
        "text/css");
  route("/look.html",
        "<!doctype html><link rel=stylesheet href=look.css>"
        "<style>body { margin: 0; background: rgb(250, 250, 240) }"
        " #g { background: rgb(30, 160, 60); width: 50% } #b { background: rgb(20, 40, 200) }"
        "</style><div class=b id=r></div><div class=b id=g></div><div class=b id=b>"
        "<span style='color: white'>words</span></div>",
        "text/html");
  kx_window *tab = open_tab(url("/look.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(painted(tab));
  const std::string dir = std::string(g_getenv("XDG_CACHE_HOME"));
  const std::string shot = dir + "/tab.png", headless = dir + "/headless.png";
  ASSERT_TRUE(kx_window_screenshot_to(tab, shot.c_str()));
  int width = (int)(tab->layout_width + 0.5);
  std::string err;
  ASSERT_EQ(headless_png(dir, url("/look.html"), headless, width, &err), 0) << err;
  cairo_surface_t *a = cairo_image_surface_create_from_png(shot.c_str());
  cairo_surface_t *b = cairo_image_surface_create_from_png(headless.c_str());
  ASSERT_EQ(cairo_surface_status(a), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_surface_status(b), CAIRO_STATUS_SUCCESS);
  // Sampled points: each block, the space between them, the half-width
  // block's right side and the page background below.
  const int points[][2] = {{20, 40},          {width / 2, 40},   {width - 20, 40},
                           {20, 120},         {width / 4, 120},  {width * 3 / 4, 120},
                           {20, 200},         {width - 20, 200}, {width / 2, 75},
                           {width / 2, 300}};
  int compared = 0;
  for (const auto &p : points) {
    long pa = pixel_at(a, p[0], p[1]), pb = pixel_at(b, p[0], p[1]);
    if (pa < 0 || pb < 0) continue;
    compared++;
    EXPECT_TRUE(close_to(pa, pb, 8)) << p[0] << "," << p[1] << ": tab " << std::hex << pa
                                     << " headless " << pb;
  }
  EXPECT_GE(compared, 8);
  EXPECT_TRUE(close_to(pixel_at(a, 20, 40), 0xDC1E1E, 8));
  cairo_surface_destroy(a);
  cairo_surface_destroy(b);
}

// A page's 2D canvas and WebGL canvas, drawn by its scripts, are in the
// tab's picture (the WebGL permission is given beforehand, so no prompt).
TEST_F(Pipeline, CanvasPixelsAreInTheTabPicture) {
  std::string base = url("");
  if (!base.empty() && base.back() == '/') base.pop_back();
  kx_webgl_permission_set(base.c_str(), 1);
  route("/canvas.html",
        "<!doctype html><style>body { margin: 0 } canvas { display: block }</style>"
        "<canvas id=c width=100 height=50></canvas><canvas id=g width=100 height=50></canvas>"
        "<script>var c = document.getElementById('c').getContext('2d');"
        "c.fillStyle = 'rgb(10, 200, 30)'; c.fillRect(0, 0, 100, 50);"
        "var gl = document.getElementById('g').getContext('webgl');"
        "window.hasGl = !!gl;"
        "if (gl) { gl.clearColor(0.8, 0.1, 0.6, 1); gl.clear(gl.COLOR_BUFFER_BIT); }</script>",
        "text/html");
  kx_window *tab = open_tab(url("/canvas.html"));
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(painted(tab));
  const std::string shot = std::string(g_getenv("XDG_CACHE_HOME")) + "/canvas.png";
  ASSERT_TRUE(kx_window_screenshot_to(tab, shot.c_str()));
  cairo_surface_t *a = cairo_image_surface_create_from_png(shot.c_str());
  ASSERT_EQ(cairo_surface_status(a), CAIRO_STATUS_SUCCESS);
  EXPECT_TRUE(close_to(pixel_at(a, 50, 25), 0x0AC81E, 8)) << std::hex << pixel_at(a, 50, 25);
  char *has_gl = tab->js ? kx_js_eval_source(tab->js, "String(window.hasGl)", "test") : NULL;
  if (has_gl && strcmp(has_gl, "true") == 0)
    EXPECT_TRUE(close_to(pixel_at(a, 50, 75), 0xCC1A99, 8)) << std::hex << pixel_at(a, 50, 75);
  else
    ADD_FAILURE() << "no WebGL context in the tab: " << (has_gl ? has_gl : "(null)");
  g_free(has_gl);
  cairo_surface_destroy(a);
}

}  // namespace

// The runner keeps a page's style table and box tree while nothing they
// depend on changed, and makes them again after any change: the built
// kestrava binary runs pages whose scripts ask for layout, change the page
// in a later task and ask again; the render debug channel counts the
// cascades and relayouts. One in-process case checks that a table kept for
// one viewport is not reused at another.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

// Before the engine's header, whose kx_headless_run function hides the
// name of the result record.
#include "tests/support/headless_run.h"
#include "headless/headless_internal.h"
#include "tests/support/net_home.h"

static kx_test_net_home g_home("kx-headless-layout-reuse");

namespace {

typedef struct kx_headless_run RunResult;

// Runs `kestrava --headless --debug=render args...`.
RunResult run_headless(const std::vector<std::string> &args) {
  return kx_run_headless(g_home.root, {"--debug=render"}, args);
}

int count_lines(const std::string &text, const char *prefix) {
  int n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    if (text.compare(pos, strlen(prefix), prefix) == 0) n++;
    pos = nl + 1;
  }
  return n;
}

class LayoutReuse : public ::testing::Test {
 protected:
  // The page as a file of the test's home folder, written anew each time.
  std::string page(const std::string &html) {
    std::string path = g_home.root + "/page.html";
    g_file_set_contents(path.c_str(), html.c_str(), -1, NULL);
    return "file://" + path;
  }
};

// Each kind of change, made by a timer task after the page was laid out
// for a query, is seen by the query of a later task: the layout (or the
// style table) of the first query is not handed out again.
TEST_F(LayoutReuse, QueryAfterAChangeSeesIt) {
  struct {
    const char *name, *css, *body, *change, *query, *answer;
  } cases[] = {
      {"child added", "", "<div id=b>x</div>",
       "var d = document.createElement('div'); d.id = 'n'; d.style.width = '123px';"
       "d.textContent = 'n'; document.body.appendChild(d);",
       "document.getElementById('n').offsetWidth", "123"},
      {"child removed", "", "<div id=w><div id=c style='height:40px'></div></div>",
       "document.getElementById('c').remove();", "document.getElementById('w').offsetHeight",
       "0"},
      {"attribute", "#b[data-w]{width:77px}", "<div id=b>x</div>",
       "document.getElementById('b').setAttribute('data-w', '1');",
       "document.getElementById('b').offsetWidth", "77"},
      {"class", ".wide{width:88px}", "<div id=b>x</div>",
       "document.getElementById('b').classList.add('wide');",
       "document.getElementById('b').getBoundingClientRect().width", "88"},
      {"style attribute", "", "<div id=b>x</div>",
       "document.getElementById('b').style.width = '66px';",
       "document.getElementById('b').offsetWidth", "66"},
      {"text", "", "<div id=t></div>", "document.getElementById('t').textContent = 'line';",
       "document.getElementById('t').offsetHeight > 0", "true"},
      {"text data", "", "<div id=s style='width:20px'>a</div>",
       "document.getElementById('s').firstChild.data = 'a a a a a a a a';",
       "document.getElementById('s').offsetHeight > 2 * window.h0", "true"},
      {"sheet added", "", "<div id=b>x</div>",
       "var s = document.createElement('style'); s.textContent = '#b{width:55px}';"
       "document.head.appendChild(s);",
       "document.getElementById('b').offsetWidth", "55"},
      {"sheet removed", "#b{width:44px}", "<div id=b>x</div>",
       "document.querySelector('style').remove();",
       "document.getElementById('b').offsetWidth != 44", "true"},
      {"sheet edited", "#b{height:5px}", "<div id=b>x</div>",
       "var sh = document.styleSheets[0]; sh.insertRule('#b{width:33px}', sh.cssRules.length);",
       "document.getElementById('b').offsetWidth", "33"},
      {"computed style", ".red{color:rgb(255,0,0)}", "<div id=b>x</div>",
       "document.getElementById('b').className = 'red';",
       "getComputedStyle(document.getElementById('b')).color", "rgb(255, 0, 0)"},
      {"computed style of an added element", "p{margin-left:7px}", "<div id=b>x</div>",
       "document.body.appendChild(document.createElement('p')).id = 'p';",
       "getComputedStyle(document.getElementById('p')).marginLeft", "7px"},
      {"computed style under a container query",
       ".c{container-type:inline-size;width:300px}"
       "@container (min-width:200px){.g{color:rgb(0,0,255)}}",
       "<div class=c><p id=b>x</p></div>", "document.getElementById('b').className = 'g';",
       "getComputedStyle(document.getElementById('b')).color", "rgb(0, 0, 255)"},
      {"focus", "#i:focus{width:99px}", "<div id=i tabindex=0>x</div>",
       "document.getElementById('i').focus();", "document.getElementById('i').offsetWidth",
       "99"},
      {"blur", "#i{width:50px}#i:focus{width:99px;color:rgb(0,0,255)}",
       "<div id=i tabindex=0>x</div><script>document.getElementById('i').focus()</script>",
       "document.getElementById('i').blur();",
       "getComputedStyle(document.getElementById('i')).color + ' ' +"
       "document.getElementById('i').offsetWidth",
       "rgb(26, 26, 26) 50"},
      {"custom element defined", "x-a:not(:defined){display:none}", "<x-a id=x>hi</x-a>",
       "customElements.define('x-a', class extends HTMLElement {});",
       "getComputedStyle(document.getElementById('x')).display != 'none'", "true"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string html = std::string("<style>") + c.css + "</style>" + c.body +
                       "<script>"
                       "window.h0 = document.body.offsetHeight;"
                       "var s0 = document.getElementById('s');"
                       "if (s0) window.h0 = s0.offsetHeight;"
                       "getComputedStyle(document.body).color;"
                       "setTimeout(function () {" +
                       c.change +
                       "}, 0);"
                       "setTimeout(function () { window.r = String(" +
                       c.query + "); }, 5);</script>";
    RunResult r = run_headless({"--settle-ms=2000", "--dump=text", "--eval=window.r", page(html)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), std::string("eval: ") + c.answer) << r.out;
  }
}

// With nothing changed between them, a page's queries and the runner's
// phases share one cascade and one layout: the style phase's table is laid
// out once, at the first query, and kept to the output.
TEST_F(LayoutReuse, QueriesWithNothingChangedShareOneCascade) {
  std::string url = page(
      "<style>#b{width:40px}</style><div id=b>x</div><script>"
      "var b = document.getElementById('b'), sum = 0;"
      "for (var i = 0; i < 3; i++) sum += b.offsetWidth + b.getBoundingClientRect().width +"
      "  parseInt(getComputedStyle(b).width) + (getComputedStyle(b).display == 'block');"
      "window.sum = sum;</script>");
  RunResult r = run_headless({"--settle-ms=50", "--dump=text", "--eval=window.sum", url});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "eval: 363\nx\n");
  EXPECT_EQ(count_lines(r.err, "[render cascade] computed"), 1) << r.err;
  EXPECT_EQ(count_lines(r.err, "[render relayout] styles="), 1) << r.err;
}

// A change followed by reads of computed styles alone restyles the page
// without laying it out; the one layout comes with the output.
TEST_F(LayoutReuse, ComputedStyleReadsDoNotLayOut) {
  std::string url = page(
      "<style>.on{color:rgb(0,128,0)}</style><div id=b>x</div><script>"
      "var b = document.getElementById('b'), seen = [];"
      "for (var i = 0; i < 3; i++) {"
      "  b.className = i % 2 ? '' : 'on';"
      "  seen.push(getComputedStyle(b).color);"
      "}"
      "document.title = seen.join(' ');</script>");
  RunResult r = run_headless({"--settle-ms=0", "--dump=text", "--eval=document.title", url});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "eval: rgb(0, 128, 0) rgb(26, 26, 26) rgb(0, 128, 0)\nx\n");
  EXPECT_EQ(count_lines(r.err, "[render restyle]"), 3) << r.err;
  EXPECT_EQ(count_lines(r.err, "[render relayout] styles="), 1) << r.err;
}

// Settling ends early only when nothing is left to happen: a timer due
// later in the settling time still runs and its change is in the output.
TEST_F(LayoutReuse, SettlingWaitsForPendingTimers) {
  std::string url = page(
      "<p id=p>before</p><script>setTimeout(function () {"
      "  document.getElementById('p').textContent = 'after';"
      "}, 150);</script>");
  RunResult r = run_headless({"--settle-ms=5000", "--dump=text", url});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "after\n");
}

// In process: a style table computed at one viewport is handed to a
// relayout at another, where a media query now applies; the relayout
// computes the styles again rather than keep the stale table.
TEST(LayoutReuseEngine, TableOfAnotherViewportIsNotKept) {
  kx_node *doc = kx_html_parse(
      "<style>#b{width:10px}@media (min-width:600px){#b{width:20px}}</style><div id=b>x</div>",
      -1);
  kx_engine_sheets *kept = kx_engine_sheets_new();
  kx_style_env env;
  kx_style_env_init(&env);
  kx_style_env_set_viewport(&env, 500, 400);
  kx_engine_cascade_key key = {};
  GHashTable *styles = kx_engine_compute_cascade(doc, "about:blank", kept, NULL, &env, &key);
  ASSERT_NE(styles, nullptr);
  for (double width : {500.0, 800.0}) {
    SCOPED_TRACE(width);
    kx_page_relayout page = {};
    page.document = doc;
    page.base_url = "about:blank";
    page.viewport_width = width;
    page.viewport_height = 400;
    page.sheets = kept;
    page.style_env = &env;
    page.given = styles;
    page.given_key = &key;
    kx_engine_cascade_key out = {};
    page.key_out = &out;
    kx_box *root = NULL;
    GHashTable *result = kx_engine_relayout(&page, &root);
    ASSERT_NE(result, nullptr);
    const kx_box *b = root;
    while (b && !(b->node && b->node->kind == KX_NODE_ELEMENT && b->node->name &&
                  strcmp(b->node->name, "div") == 0))
      b = b->first_child;
    ASSERT_NE(b, nullptr);
    EXPECT_DOUBLE_EQ(b->w, width < 600 ? 10 : 20);
    EXPECT_DOUBLE_EQ(out.viewport_w, width);
    kx_box_free(root);
    // The second pass is given the first one's table, made at 500 px.
    styles = result;
    key = out;
    key.viewport_w = 500;
  }
  g_hash_table_destroy(styles);
  kx_style_env_clear(&env);
  kx_engine_sheets_free(kept);
  kx_node_free(doc);
}

}  // namespace

// Counters and generated content: counter declarations, the pre-pass with
// its snapshots, content resolution and pseudo-element runs.
#include <gtest/gtest.h>

#include <string>

#include "laid_out_page.h"
#include "styled_doc.h"

namespace {

TEST(CounterDecl, ResetIncrementAndNone) {
  GHashTable *t = counter_table_new();
  struct {
    const char *text;
    int increment;
    const char *name;
    int64_t expected;
  } steps[] = {
      {"c", 1, "c", 1},           {"c -2", 1, "c", -1},       {"c", 0, "c", 0},
      {"c 7 d", 0, "d", 0},       {"c 7 d", 1, "c", 14},      {"c   3", 1, "c", 17},
      {"none c 5", 1, "c", 17},   {"c 1 none d 9", 1, "c", 18}, {"", 1, "d", 1},
      {"e -", 1, "e", 1},         {"", 1, "c", 18},           {"c\t\n2", 0, "c", 2},
      {"x 08", 0, "x", 8},
      // a signed integer keeps its sign
      {"c +10", 0, "c", 10},      {"c +3", 1, "c", 13},       {"c -4 d +2", 0, "c", -4},
      {"c -4 d +2", 0, "d", 2},   {"f +", 1, "f", 1},
  };
  for (const auto &s : steps) {
    counter_apply_decl(t, s.text, s.increment);
    EXPECT_EQ(counter_value(t, s.name), s.expected) << s.text;
  }
  counter_apply_decl(t, nullptr, 1);
  counter_apply_decl(nullptr, "c", 1);
  g_hash_table_destroy(t);
}

TEST(CounterDecl, SaturatesInsteadOfOverflowing) {
  GHashTable *t = counter_table_new();
  counter_apply_decl(t, "c 9223372036854775807", 0);
  counter_apply_decl(t, "c 5", 1);
  EXPECT_EQ(counter_value(t, "c"), G_MAXINT64);
  counter_apply_decl(t, "c 99999999999999999999999", 0);  // beyond 64 bits
  EXPECT_EQ(counter_value(t, "c"), G_MAXINT64);
  counter_apply_decl(t, "c -99999999999999999999999", 0);
  counter_apply_decl(t, "c -1", 1);
  EXPECT_EQ(counter_value(t, "c"), G_MININT64);
  // 32-bit values no longer wrap.
  counter_apply_decl(t, "d 2147483647", 0);
  counter_apply_decl(t, "d", 1);
  EXPECT_EQ(counter_value(t, "d"), 2147483648LL);
  g_hash_table_destroy(t);
}

// Resolves content text for an element whose snapshot holds item = value.
std::string resolve(const char *content, int64_t value, kx_node *el = nullptr) {
  kx_node *own = el ? nullptr : kx_node_new_element(g_strdup("span"));
  if (!el) el = own;
  GHashTable *snaps = g_hash_table_new_full(NULL, NULL, NULL, counter_snapshot_destroy);
  GHashTable *snap = counter_table_new();
  g_hash_table_insert(snap, g_strdup("item"), g_memdup2(&value, sizeof value));
  g_hash_table_insert(snaps, el, snap);
  test_pass()->counter_snapshots = snaps;
  char *r = resolve_pseudo_content(test_pass(), content, el);
  test_pass()->counter_snapshots = nullptr;
  std::string s = r ? r : "(null)";
  g_free(r);
  g_hash_table_destroy(snaps);
  kx_node_free(own);
  return s;
}

TEST(PseudoContent, CounterFormats) {
  struct {
    const char *content;
    int64_t value;
    const char *expected;
  } cases[] = {
      {"counter(item)", 3, "3"},
      {"counter(item, upper-roman)", 14, "XIV"},
      {"counter(item, upper-roman)", 3999, "MMMCMXCIX"},
      {"counter(item, upper-roman)", 4000, "4000"},
      {"counter(item, lower-roman)", 0, "0"},
      {"counter(item, lower-alpha)", 28, "ab"},
      {"counter(item, lower-alpha)", 0, "0"},
      {"counter(item, upper-latin)", 27, "AA"},
      {"counter(item, decimal-leading-zero)", 7, "07"},
      {"counter(item, decimal-leading-zero)", -3, "-3"},
      {"counter(item, lower-greek)", 25, "\u03b1\u03b1"},
      {"counter(item, lower-greek)", 18, "\u03c3"},  // no final sigma
      {"counter(item, lower-greek)", 24, "\u03c9"},
      {"counter(item, unknown-style)", 5, "5"},
      {"counter(item, lower-alpha)", G_MAXINT64, "crpxnlskvljfhg"},
      {"counter(item)", G_MININT64, "-9223372036854775808"},
      {"counter(missing)", 5, "0"},
      {"counter()", 5, ""},
      {"counters(item, \".\", upper-roman)", 4, "IV"},
      {"counter(item) \".\"", 2, "2."},
      {"\"[\" counter(item, lower-roman) \"]\"", 9, "[ix]"},
  };
  for (const auto &c : cases) EXPECT_EQ(resolve(c.content, c.value), c.expected) << c.content;
}

TEST(PseudoContent, StringsAttrAndTokens) {
  kx_node *el = kx_node_new_element(g_strdup("span"));
  kx_element_set_attr(el, "data-label", "Hi");
  struct {
    const char *content;
    const char *expected;
  } cases[] = {
      {"", "(null)"},
      {"none", "(null)"},
      {"normal", "(null)"},
      {"open-quote", "open-quote"},  // plain text comes back unchanged
      {"\"\\201C x\"", "\u201cx"},   // the space after an escape is consumed
      {"'a\\'b'", "a'b"},
      {"\"\\0\"", ""},               // code point 0 appends nothing
      {"\"\\110000\"", "\ufffd"},    // beyond Unicode: replacement character
      {"\"\\D800\"", "\ufffd"},      // a surrogate
      {"\"unterminated", "unterminated"},
      {"attr(data-label) \":\"", "Hi:"},
      {"attr( data-label)", "Hi"},
      {"attr(data-missing)", ""},
      {"foo(bar) \"x\"", "foo(bar)x"},
      {"counter(item", "0"},
      // An image is never its URL's text; alternative text after "/" is
      // not shown.
      {"url(a.png)", ""},
      {"\"<\" url( 'a b.png' ) \">\"", "<>"},
      {"\"a\" / \"alt\"", "a"},
      {"\"a/b\" c/d", "a/bc/d"},
      {"\"url(x)\"", "url(x)"},
  };
  for (const auto &c : cases) EXPECT_EQ(resolve(c.content, 0, el), c.expected) << c.content;
  kx_node_free(el);
}

TEST(PseudoContent, NoSnapshotsGiveZero) {
  kx_node *el = kx_node_new_element(g_strdup("span"));
  char *r = resolve_pseudo_content(test_pass(), "counter(item)", el);
  EXPECT_STREQ(r, "0");
  g_free(r);
  kx_node_free(el);
}

std::string run_text(const kx_box *b) { return b && b->text ? b->text : "(none)"; }

TEST(CounterWalk, ListNumberingAndAfterSnapshot) {
  styled_doc d(
      "<style>ol{counter-reset:item} li::before{counter-increment:item;"
      "content:counter(item) \". \"} ol::after{content:\"n=\" counter(item)}</style>"
      "<ol id=o><li id=a>x<li id=b>y<li id=c>z</ol>");
  const char *ids[] = {"#a", "#b", "#c"};
  for (int i = 0; i < 3; i++) {
    kx_box *b = build_pseudo_inline_for(test_pass(), d.style(ids[i])->pseudo[KX_STYLE_SUB_BEFORE],
                                        d.el(ids[i]));
    EXPECT_EQ(run_text(b), std::to_string(i + 1) + ". ");
    kx_box_free(b);
  }
  // ::after shows the counters as they stood before the children counted.
  kx_box *after =
      build_pseudo_inline_for(test_pass(), d.style("#o")->pseudo[KX_STYLE_SUB_AFTER], d.el("#o"));
  EXPECT_EQ(run_text(after), "n=0");
  kx_box_free(after);
  // After the whole walk the table holds the final value.
  EXPECT_EQ(counter_value(d.counters, "item"), 3);
}

TEST(CounterWalk, SignedStartAndStep) {
  styled_doc d(
      "<style>ol{counter-reset:item +10} li::before{counter-increment:item +2;"
      "content:counter(item)}</style><ol><li id=a>x<li id=b>y</ol>");
  const char *ids[] = {"#a", "#b"};
  for (int i = 0; i < 2; i++) {
    kx_box *b = build_pseudo_inline_for(test_pass(), d.style(ids[i])->pseudo[KX_STYLE_SUB_BEFORE],
                                        d.el(ids[i]));
    EXPECT_EQ(run_text(b), std::to_string(12 + 2 * i));
    kx_box_free(b);
  }
}

TEST(CounterWalk, DeepMarkupIsCountedToTheEnd) {
  GString *html = g_string_new("<style>div{counter-increment:n}</style>");
  for (int i = 0; i < 700; i++) g_string_append(html, "<div>");
  styled_doc d(html->str);
  g_string_free(html, TRUE);
  // The walk's depth limit lies below every element the parser keeps
  // (those past its cap follow as siblings at the deepest level).
  EXPECT_EQ(counter_value(d.counters, "n"), 700);
}

// url() in content shows its image as an img would, through the image
// cache: an atomic image box at its place in the text, as large as the
// loaded picture (0 by 0 while the cache has none), and never the URL's
// text. A string that reads like a url() is text; the alternative text
// after "/" is not shown.
TEST(PseudoContent, UrlGivesItsImage) {
  kx_image_cache *cache = kx_image_cache_new();
  const char *svg = "<svg xmlns='http://www.w3.org/2000/svg' width='12' height='8'><rect "
                    "width='12' height='8'/></svg>";
  int32_t w = 0, h = 0;
  kx_texture *t = kx_image_decode_bytes(svg, strlen(svg), &w, &h);
  ASSERT_NE(kx_image_cache_insert_loaded(cache, "https://example.test/img/caret.png", t, w, h),
            nullptr);
  laid_out_page p(
      "<style>body{margin:0;font:16px/20px sans-serif} p{margin:0}"
      "#a::before{content:url(../img/caret.png) \" menu\"} #b::after{content:url(missing.png)}"
      "#c::before{content:\"url(x)\"} #d::before{content:url(../img/caret.png) / \"Open\"}"
      "#e::before{content:url(../img/caret.png);display:block}"
      "#f::before{content:URL( '../img/caret.png' )}</style>"
      "<p id=a>A</p><p id=b>B</p><p id=c>C</p><p id=d>D</p><p id=e>E</p><p id=g>x <b id=f>F</b></p>");
  kx_box_free(p.root);
  p.root = nullptr;
  g_hash_table_destroy(p.styles);
  p.input.images = cache;
  p.input.base_url = "https://example.test/doc/page.html";
  p.styles = kx_render_relayout(&p.input, &p.root);
  struct url_case {
    const char *id;
    const char *text;     // of the run that holds the image
    size_t offset;        // of its placeholder
    double w, h;          // of its box
  };
  const url_case cases[] = {
      {"a", "\uFFFC menuA", 0, 12, 8},
      {"b", "B\uFFFC", 1, 0, 0},
      {"d", "\uFFFCD", 0, 12, 8},
      {"g", "x \uFFFCF", 2, 12, 8},
  };
  for (const url_case &c : cases) {
    SCOPED_TRACE(c.id);
    const kx_box *run = p.box(c.id)->first_child;
    ASSERT_TRUE(run && run->kind == KX_BOX_INLINE);
    EXPECT_EQ(run_text(run), c.text);
    ASSERT_TRUE(run->atomics);
    ASSERT_EQ(run->atomics->len, 1u);
    const kx_atomic_inline &a = g_array_index(run->atomics, kx_atomic_inline, 0);
    EXPECT_EQ(a.offset, c.offset);
    ASSERT_EQ(a.box->kind, (uint32_t)KX_BOX_IMAGE);
    EXPECT_EQ(a.box->w, c.w);
    EXPECT_EQ(a.box->h, c.h);
  }
  EXPECT_EQ(run_text(p.box("c")->first_child), "url(x)C");
  // A block ::before holds the image in its run.
  const kx_box *e = p.box("e")->first_child;
  ASSERT_TRUE(e && e->kind == KX_BOX_BLOCK && e->first_child);
  EXPECT_EQ(run_text(e->first_child), "\uFFFC");
  ASSERT_TRUE(e->first_child->atomics);
  EXPECT_EQ(g_array_index(e->first_child->atomics, kx_atomic_inline, 0).box->w, 12);
  kx_box_free(p.root);
  p.root = nullptr;
  kx_image_cache_free(cache);
}

TEST(PseudoBox, QuotesSpansAndEmptyContent) {
  styled_doc d(
      "<style>#q::before{content:open-quote} #n::before{content:no-open-quote}"
      "#c::before{content:close-quote}"
      "#e::before{content:attr(data-none)} #x::before{content:none}"
      "#s::before{content:\"ab\";color:rgb(1,2,3);background-color:rgba(4,5,6,0.5);"
      "font-size:20px;font-weight:bold;font-style:italic}</style>"
      "<p id=q>1<p id=n>2<p id=c>3<p id=e>4<p id=x>5<p id=s>6");
  auto pseudo = [&](const char *id) {
    return build_pseudo_inline_for(test_pass(), d.style(id)->pseudo[KX_STYLE_SUB_BEFORE], d.el(id));
  };
  kx_box *q = pseudo("#q");
  EXPECT_EQ(run_text(q), "\u201c");
  EXPECT_EQ(pseudo("#n"), nullptr);
  kx_box *c = pseudo("#c");
  EXPECT_EQ(run_text(c), "\u201d");
  kx_box *e = pseudo("#e");
  ASSERT_NE(e, nullptr);  // an empty text still gets a box
  EXPECT_EQ(run_text(e), "");
  EXPECT_EQ(e->spans->len, 0u);
  EXPECT_EQ(d.style("#x")->pseudo[KX_STYLE_SUB_BEFORE] ? pseudo("#x") : nullptr, nullptr);
  kx_box *s = pseudo("#s");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->kind, (uint32_t)KX_BOX_INLINE);
  EXPECT_EQ(s->style, d.style("#s")->pseudo[KX_STYLE_SUB_BEFORE]);
  EXPECT_EQ(s->colspan, 1);
  const int32_t kinds[] = {KX_SPAN_COLOR, KX_SPAN_BACKGROUND, KX_SPAN_SIZE, KX_SPAN_WEIGHT,
                           KX_SPAN_ITALIC};
  ASSERT_EQ(s->spans->len, 5u);
  for (guint i = 0; i < 5; i++) {
    const kx_style_span &sp = g_array_index(s->spans, kx_style_span, i);
    EXPECT_EQ(sp.kind, kinds[i]);
    EXPECT_EQ(sp.start, 0u);
    EXPECT_EQ(sp.len, 2u);
  }
  const kx_style_span *sp = (const kx_style_span *)s->spans->data;
  EXPECT_EQ(sp[0].rgba[0], 1);
  EXPECT_EQ(sp[0].rgba[2], 3);
  EXPECT_EQ(sp[1].rgba[2], 6);
  EXPECT_DOUBLE_EQ(sp[2].value, 20);
  EXPECT_EQ(sp[3].weight, 700);
  for (kx_box *b : {q, c, e, s}) kx_box_free(b);
}

// One value per counter name for the whole document: a nested reset starts
// the name over and the outer list goes on from the inner value; counters()
// prints that single value. Snapshots answer for every name an element's
// ::before or ::after content uses, among pages with many names.
TEST(CounterWalk, NestedResetsAndManyNames) {
  std::string html =
      "<style>ol{counter-reset:item} li{counter-increment:item}"
      "li::before{content:counters(item, \".\") \" \"}"
      "section::before{content:counter(own) \"/\" counter(item, lower-roman)}"
      "section::after{content:\"counter(fake) \" counter(total)}"
      "section{counter-increment:total 2}</style>"
      "<ol><li id=a>a<li id=b>b<ol><li id=c>c<li id=d>d</ol><li id=e>e</ol>";
  for (int k = 0; k < 300; k++) {
    std::string n = std::to_string(k);
    html += "<section id=s" + n + " style='counter-reset: own " + n + " x" + n + "'>s</section>";
  }
  styled_doc d(html.c_str());
  auto text = [&](const std::string &id, int sub) {
    const kx_style *st = d.style(("#" + id).c_str());
    kx_box *b = st ? build_pseudo_inline_for(test_pass(), st->pseudo[sub], d.el(("#" + id).c_str()))
                   : nullptr;
    std::string t = run_text(b);
    kx_box_free(b);
    return t;
  };
  struct {
    const char *id;
    int sub;
    const char *expected;
  } cases[] = {
      {"a", KX_STYLE_SUB_BEFORE, "1 "},          {"b", KX_STYLE_SUB_BEFORE, "2 "},
      {"c", KX_STYLE_SUB_BEFORE, "1 "},          {"d", KX_STYLE_SUB_BEFORE, "2 "},
      {"e", KX_STYLE_SUB_BEFORE, "3 "},          {"s0", KX_STYLE_SUB_BEFORE, "0/iii"},
      {"s0", KX_STYLE_SUB_AFTER, "counter(fake) 2"}, {"s7", KX_STYLE_SUB_BEFORE, "7/iii"},
      {"s299", KX_STYLE_SUB_BEFORE, "299/iii"},  {"s299", KX_STYLE_SUB_AFTER, "counter(fake) 600"},
  };
  for (const auto &c : cases) EXPECT_EQ(text(c.id, c.sub), c.expected) << c.id;
  EXPECT_EQ(counter_value(d.counters, "x299"), 0);
  EXPECT_EQ(counter_value(d.counters, "total"), 600);
}

// The counters pre-pass runs only when some ::before or ::after shows a
// counter; whichever element that is, a whole layout must still number it.
// The run texts of the element's subtree in order, joined by "|".
std::string texts_under(const laid_out_page &p, const char *id) {
  const kx_box *b = p.box(id);
  if (!b) return "(no box)";
  std::string out;
  std::vector<const kx_box *> stack{b};
  while (!stack.empty()) {
    const kx_box *x = stack.back();
    stack.pop_back();
    if (x->text) out += (out.empty() ? "" : "|") + std::string(x->text);
    std::vector<const kx_box *> kids;
    for (const kx_box *c = x->first_child; c; c = c->next_sibling) kids.push_back(c);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return out;
}

TEST(CounterWalk, WholeLayoutNumbersPseudoElementsOfNestedLists) {
  struct counter_case {
    const char *css, *html, *id, *want;
  };
  const counter_case cases[] = {
      // Nested lists: the inner list starts again.
      {"ol{counter-reset:i;list-style:none} li{counter-increment:i} "
       "li::before{content:counter(i) \". \"}",
       "<ol><li>a<li>b<li>c<ol><li>d<li id=x>e</ol></ol>", "x", "2. e"},
      // Only an ::after reads the counter, incremented by plain elements
      // (it shows the value from before its element's children counted).
      {"p{counter-increment:n} div::after{content:\"n=\" counter(n)}",
       "<p>1</p><p>2</p><div id=x><p>3</p></div>", "x", "3|n=2"},
      // The counter is set deep in the tree, far from the element showing it.
      {"b{counter-reset:k 41} section{counter-increment:k} "
       "section::before{content:counter(k, upper-roman)}",
       "<div><div><div><b>x</b></div></div></div><section id=x>y</section>", "x", "XLIIy"},
  };
  for (const counter_case &c : cases) {
    SCOPED_TRACE(c.css);
    laid_out_page p(std::string("<!DOCTYPE html><style>") + c.css + "</style><body>" + c.html);
    EXPECT_EQ(texts_under(p, c.id), c.want);
  }
}

}  // namespace

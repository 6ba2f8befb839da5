// The text memo: laid-out pages are the same to the last bit with the memo
// on and off (case pages, a generated documentation page and pages of the
// text features that keep a run from the memo's shortcuts or from sharing
// another run's shaping), and a run of a flex item is shaped once per pass.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "laid_out_page.h"

namespace {

// Every box with its exact geometry, the atomic boxes of runs included.
void exact_dump(const kx_box *b, std::string &out, int depth) {
  char line[256];
  snprintf(line, sizeof line, "%*s%d x=%.17g y=%.17g w=%.17g h=%.17g\n", depth * 2, "", b->kind,
           b->x, b->y, b->w, b->h);
  out += line;
  for (guint i = 0; b->atomics && i < b->atomics->len; i++) {
    const kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
    if (a) exact_dump(a, out, depth + 1);
  }
  for (const kx_box *c = b->first_child; c; c = c->next_sibling) exact_dump(c, out, depth + 1);
}

std::string dump_with_memo(const std::string &html, int on, double width = 800) {
  text_memo_set_enabled(on);
  laid_out_page p(html, width);
  text_memo_set_enabled(1);
  std::string s = p.dump();
  if (p.root) exact_dump(p.root, s, 0);
  return s;
}

// A documentation page of about `elements` elements, as the docpage
// benchmark writes it: a header, a flex row of a sidebar of nested link lists
// and the article (paragraphs with links and inline code, nested lists, code
// blocks, notes and reference tables).
std::string docpage(int elements) {
  std::string h =
      "<!doctype html><style>"
      "html { font-family: sans-serif; font-size: 16px; line-height: 1.5; color: #222 }"
      "body { margin: 0 }"
      "header.top { display: flex; align-items: center; padding: 8px 16px }"
      "header.top .logo { font-weight: bold; font-size: 20px; margin-right: 24px }"
      "header.top nav a { margin: 0 8px }"
      ".page { display: flex; align-items: flex-start }"
      ".sidebar { flex: 0 0 260px; padding: 12px; border-right: 1px solid #ddd; font-size: 14px }"
      ".sidebar ul { list-style: none; margin: 0; padding-left: 12px }"
      ".sidebar li { margin: 2px 0 }"
      ".sidebar li.current > a { font-weight: bold }"
      ".content { flex: 1 1 auto; min-width: 0; padding: 16px 32px; max-width: 900px }"
      "h1 { font-size: 32px; margin: 16px 0 12px }"
      "h2 { font-size: 24px; margin: 28px 0 10px; padding-bottom: 4px }"
      "h3 { font-size: 19px; margin: 20px 0 8px }"
      "p { margin: 8px 0 }"
      "code { font-family: monospace; font-size: 14px; padding: 1px 3px }"
      "pre { font-family: monospace; font-size: 13px; padding: 10px; line-height: 1.4 }"
      "pre code { padding: 0 }"
      "ul, ol { margin: 6px 0; padding-left: 28px }"
      "li { margin: 3px 0 }"
      ".note { border-left: 4px solid #39f; padding: 8px 12px; margin: 12px 0 }"
      "table.ref { border-collapse: collapse; width: 100%; margin: 12px 0; font-size: 14px }"
      "table.ref th, table.ref td { border: 1px solid #ddd; padding: 4px 8px; vertical-align: top }"
      ".hl-k { font-weight: bold } .hl-c { font-style: italic }"
      ".content .api-1 > code { font-weight: bold }"
      "</style><body><header class=top><span class=logo>Project</span><nav>";
  for (int k = 0; k < 6; k++)
    h += "<a href=\"/s" + std::to_string(k) + "\">Section " + std::to_string(k) + "</a>";
  h += "</nav></header><div class=page><aside class=sidebar><ul>";
  int n = 17;
  for (int c = 0; n < elements / 6; c++) {
    h += "<li" + std::string(c == 2 ? " class=current" : "") + "><a href=\"/c\">Chapter " +
         std::to_string(c) + "</a><ul>";
    n += 3;
    for (int t = 0; t < 6; t++, n += 2)
      h += "<li><a href=\"/t\">Topic " + std::to_string(t) + " of chapter " + std::to_string(c) +
           "</a></li>";
    h += "</ul></li>";
  }
  h += "</ul></aside><main class=content><h1>Reference manual</h1>";
  for (int s = 0; n < elements; s++) {
    h += "<section class=api-" + std::to_string(s % 3) + "><h2>Section " + std::to_string(s) +
         "</h2>";
    n += 2;
    for (int p = 0; p < 3; p++, n += 5) {
      int k = s * 3 + p;
      h += "<p>The <code>option_" + std::to_string(k) +
           "</code> setting controls how the <a href=\"/ref\">item reference</a> is resolved "
           "when a build runs. Set it to <code>true</code> to keep the cached value, or see "
           "<a href=\"#s\">the section below</a> for details and <em>caveats</em>.</p>";
    }
    h += "<h3>Options</h3><ul>";
    for (int i = 0; i < 4; i++, n += 6)
      h += "<li><code>flag_" + std::to_string(i) + "</code>: enables the " + std::to_string(i) +
           "th behaviour<ul><li>default: <code>off</code></li><li>since version " +
           std::to_string(s % 9) + ".0</li></ul></li>";
    h += "</ul>";
    if (s % 2 == 0) {
      h += "<pre><code><span class=hl-k>let</span> value = \"item\";\n<span class=hl-k>if"
           "</span> (value) run(value); <span class=hl-c>// runs once</span>\n</code></pre>";
      n += 5;
    }
    if (s % 3 == 0) {
      h += "<div class=note><p>Note: section " + std::to_string(s) +
           " changed in the last release; <a href=\"/changes\">see the changes</a>.</p></div>";
      n += 3;
    }
    if (s % 5 == 0) {
      h += "<table class=ref><thead><tr><th>Name</th><th>Type</th><th>Description</th></tr>"
           "</thead><tbody>";
      for (int r = 0; r < 6; r++, n += 6)
        h += "<tr><td><code>field_" + std::to_string(r) + "</code></td><td>int</td><td>The " +
             std::to_string(r) + "th field of the record, in <em>bytes</em>.</td></tr>";
      h += "</tbody></table>";
    }
    h += "</section>";
  }
  return h + "</main></div><footer>Generated documentation.</footer></body></html>";
}

TEST(TextMemo, TheCasePagesAreIdenticalWithoutIt) {
  const char *d = g_getenv("KX_TEST_DATA");
  std::string base = std::string(d ? d : KX_TEST_DATA_DIR) + "/layout/cases";
  int count = 0;
  for (std::string dir : {base, base + "/laid-out"}) {
    GDir *dh = g_dir_open(dir.c_str(), 0, NULL);
    ASSERT_TRUE(dh) << dir;
    while (const char *n = g_dir_read_name(dh)) {
      if (!g_str_has_suffix(n, ".html")) continue;
      char *html = NULL;
      ASSERT_TRUE(g_file_get_contents((dir + "/" + n).c_str(), &html, NULL, NULL));
      SCOPED_TRACE(n);
      EXPECT_EQ(dump_with_memo(html, 1), dump_with_memo(html, 0));
      g_free(html);
      count++;
    }
    g_dir_close(dh);
  }
  EXPECT_GT(count, 10);
}

TEST(TextMemo, TheDocumentationPageIsIdenticalWithoutIt) {
  std::string html = docpage(400);
  for (double width : {1280.0, 700.0}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(dump_with_memo(html, 1, width), dump_with_memo(html, 0, width));
  }
}

// Text that the shortcuts must leave alone or get exactly right, each in a
// shrink-to-fit float, a flex row (measured, then laid out at its natural
// width) and a narrow block.
TEST(TextMemo, TextFeaturesAreIdenticalWithoutIt) {
  const char *const kTexts[] = {
      "plain words that fit",
      "<span style=\"letter-spacing:2px\">spaced words here</span> and more",
      "<span style=\"word-spacing:5px\">word spaced text</span>",
      "mid<b>word</b>bold and <code>code</code>mixed fonts",
      "em\xe2\x80\x94" "dash and en\xe2\x80\x93" "dash, na\xc3\xafve caf\xc3\xa9",
      "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d mixed \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7 "
      "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e text",
      "<span style=\"font-size:30px\">big</span> and <sub>sub</sub> <sup>sup</sup>",
      "box <span style=\"display:inline-block;width:40px;height:30px\"></span> inside",
      "field <input value=x> and <button>go</button>",
      "<textarea rows=3>t</textarea> after",
      "<img width=30 height=40> image run",
      "tabs\tinside\ttext",
      "a_very_long_unbreakable_word_that_overflows_narrow_boxes_easily",
  };
  const char *const kStyles[] = {
      "",
      "white-space:nowrap",
      "white-space:pre",
      "white-space:pre-wrap",
      "word-break:break-all",
      "overflow-wrap:anywhere",
      "text-indent:12px",
      "text-indent:-8px",
      "text-overflow:ellipsis;overflow:hidden;white-space:nowrap",
      "-webkit-line-clamp:1;display:-webkit-box;overflow:hidden",
      "text-align:justify",
      "text-align:center;line-height:30px",
      "direction:rtl",
      "font:italic 13px serif",
      "tab-size:3",
  };
  for (const char *style : kStyles) {
    std::string body;
    for (const char *text : kTexts) {
      std::string s = std::string("style=\"") + style + "\"";
      body += "<div style=\"float:left\"><div " + s + ">" + text + "</div></div>";
      body += "<div style=\"display:flex\"><div " + s + ">" + text + "</div><div>x</div></div>";
      body += "<div style=\"width:60px\"><p " + s + ">" + text + "</p></div>";
    }
    std::string html = "<!doctype html><body style=\"margin:0\">" + body + "</body>";
    SCOPED_TRACE(style);
    EXPECT_EQ(dump_with_memo(html, 1), dump_with_memo(html, 0));
  }
}

// One text under everything that changes how it is shaped, side by side in
// one page, so that runs alike share their shaping and no others do.
TEST(TextMemo, RunsAlikeShareAndOthersDoNot) {
  const char *const kAround[] = {
      "<div>%s</div>",
      "<div style=\"font-family:serif\">%s</div>",
      "<div style=\"font-family:monospace\">%s</div>",
      "<div style=\"font-size:13px\">%s</div>",
      "<div style=\"font-size:1.3em\">%s</div>",
      "<div style=\"font-weight:bold\">%s</div>",
      "<div style=\"font-style:italic\">%s</div>",
      "<div style=\"font-variant:small-caps\">%s</div>",
      "<div style=\"letter-spacing:1px\">%s</div>",
      "<div style=\"word-spacing:4px\">%s</div>",
      "<div style=\"white-space:pre\">%s</div>",
      "<div style=\"word-break:break-all\">%s</div>",
      "<div style=\"white-space:pre;tab-size:2\">%s</div>",
      "<div lang=tr>%s</div>",
      "<div lang=ja>%s</div>",
      "<div dir=rtl>%s</div>",
      "<div dir=ltr>%s</div>",
      "<div style=\"direction:rtl\">%s</div>",
      "<div>x<b>%s</b></div>",
      "<div><b>%s</b>x</div>",
      "<div><span style=\"font-size:20px\">%s</span></div>",
      "<div><sup>%s</sup></div>",
  };
  const char *const kTexts[] = {"fit in one", "fi\tinside  spaced", "ilk \xc4\xb0stanbul"};
  std::string body = "<div style=\"display:flex;flex-wrap:wrap\">";
  for (const char *text : kTexts) {
    for (const char *around : kAround) {
      char *item = g_strdup_printf(around, text);
      // Three times: a text is shared from its second sighting on, so the
      // third shares the second's shaping.
      for (int k = 0; k < 3; k++) body += item;
      g_free(item);
    }
  }
  body += "</div><div style=\"float:left\">";
  for (const char *around : kAround) {
    char *item = g_strdup_printf(around, "fit in one");
    body += item;
    g_free(item);
  }
  std::string html = "<!doctype html><body style=\"margin:0\">" + body + "</div></body>";
  EXPECT_EQ(dump_with_memo(html, 1), dump_with_memo(html, 0));
}

uint64_t shapings_for(const std::string &html, int memo) {
  text_memo_set_enabled(memo);
  uint64_t before = text_memo_shaping_count();
  laid_out_page p(html);
  uint64_t n = text_memo_shaping_count() - before;
  text_memo_set_enabled(1);
  return n;
}

// Items of a flex row are measured (natural and narrowest width) and then
// laid out more than once; with the memo each run of theirs is shaped once
// in the pass, at its unwrapped width.
TEST(TextMemo, FlexItemRunsAreShapedOncePerPass) {
  const int kItems = 5;
  std::string body = "<div style=\"display:flex;align-items:flex-start\">";
  for (int i = 0; i < kItems; i++)
    body += "<div style=\"flex:0 1 auto\">item " + std::to_string(i) + " has words</div>";
  body += "</div>";
  std::string html = "<!doctype html><body style=\"margin:0\">" + body + "</body>";
  EXPECT_EQ(shapings_for(html, 1), (uint64_t)kItems);
  EXPECT_GE(shapings_for(html, 0), (uint64_t)kItems * 3);
  // Items of one text in one style share the shaping of the second (the
  // first sighting of a text only notes it).
  std::string alike = "<!doctype html><body style=\"margin:0\"><div style=\"display:flex\">";
  for (int i = 0; i < kItems; i++) alike += "<div>same words</div>";
  alike += "</div>";
  EXPECT_EQ(shapings_for(alike, 1), 2u);
  // A run that wraps in its item is shaped once more, at its width, and not
  // again when the item is laid out again at that width.
  std::string wraps =
      "<!doctype html><body style=\"margin:0\"><div style=\"display:flex\">"
      "<div style=\"flex:1\">some words that wrap in a narrow item</div>"
      "<div style=\"flex:0 0 700px\">side</div></div>";
  EXPECT_EQ(shapings_for(wraps, 1), 3u);
}

}  // namespace

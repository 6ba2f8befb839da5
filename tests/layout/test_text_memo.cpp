// The text memo: laid-out pages are the same to the last bit with the memo
// on and off (case pages, a generated documentation page and pages of the
// text features that keep a run from the memo's shortcuts or from sharing
// another run's shaping), and a run of a flex item is shaped once per pass.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "laid_out_page.h"
#include "tests/support/doc_page.h"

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

// The documentation page the benchmark lays out, about `elements` elements
// of it, with its style sheet.
std::string docpage(int elements) {
  return kx_doc_page_html(elements, "<style>" + kx_doc_page_css() + "</style>");
}

TEST(TextMemo, TheCasePagesAreIdenticalWithoutIt) {
  expect_case_pages_identical([](const std::string &html, int on) { return dump_with_memo(html, on); });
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
      // Three times: the later ones find the first one's shaping in the
      // text cache.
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
  // Items of one text in one style are shaped as often as one such item:
  // the others find its shaping in the text cache.
  auto alike_misses = [](int items) {
    std::string alike = "<!doctype html><body style=\"margin:0\"><div style=\"display:flex\">";
    for (int i = 0; i < items; i++) alike += "<div>same words</div>";
    alike += "</div>";
    text_cache_clear();
    uint64_t before = text_cache_miss_count();
    laid_out_page p(alike);
    return text_cache_miss_count() - before;
  };
  EXPECT_EQ(alike_misses(kItems), alike_misses(1));
  // A run that wraps in its item is shaped once more, at its width, and not
  // again when the item is laid out again at that width.
  std::string wraps =
      "<!doctype html><body style=\"margin:0\"><div style=\"display:flex\">"
      "<div style=\"flex:1\">some words that wrap in a narrow item</div>"
      "<div style=\"flex:0 0 700px\">side</div></div>";
  EXPECT_EQ(shapings_for(wraps, 1), 3u);
}

// Runs laid out whole at their width, or measured unwrapped: a run whose
// layout the text cache met before in the pass keeps its lines (or its
// unwrapped results) for the pass, and like runs take them without a
// layout of their own; runs that differ in anything their layout is set up
// from take their own.
TEST(TextMemo, LikeRunsTakeKeptLines) {
  const char *const kAround[] = {
      "<p>%s</p>",
      "<p lang=ja>%s</p>",
      "<p dir=rtl>%s</p>",
      "<p style=\"direction:rtl;text-align:start\">%s</p>",
      "<p style=\"font-size:13px\">%s</p>",
      "<p style=\"font-family:monospace\">%s</p>",
      "<p><code>%s</code> after</p>",
      "<p>before <code>%s</code></p>",
      "<p><span style=\"font-family:serif\">%s</span></p>",
      "<p><span style=\"font-size:22px\">%s</span></p>",
      "<p><b>%s</b></p>",
      "<p style=\"letter-spacing:2px\">%s</p>",
      "<p style=\"word-spacing:6px\">%s</p>",
      "<p style=\"text-indent:30px\">%s</p>",
      "<p style=\"line-height:30px\">%s</p>",
      "<p style=\"white-space:pre-wrap\">%s</p>",
  };
  const char *text = "kept lines of words that wrap in a narrow column";
  std::string body;
  for (int width : {90, 140, 0}) {
    body += width ? "<div style=\"width:" + std::to_string(width) + "px\">"
                  : std::string("<div style=\"display:flex;flex-wrap:wrap\">");
    for (const char *around : kAround) {
      char *item = g_strdup_printf(around, text);
      for (int k = 0; k < 3; k++) body += item;
      g_free(item);
    }
    body += "</div>";
  }
  std::string html = "<!doctype html><body style=\"margin:0\">" + body + "</body>";
  EXPECT_EQ(dump_with_memo(html, 1), dump_with_memo(html, 0));

  // Ten like paragraphs: the first is shaped, the second finds its layout
  // in the text cache, and the others take the kept lines.
  std::string ten = "<!doctype html><body style=\"margin:0\"><div style=\"width:120px\">";
  for (int k = 0; k < 10; k++) ten += "<p>ten like paragraphs of words that wrap</p>";
  ten += "</div>";
  text_cache_clear();
  EXPECT_EQ(shapings_for(ten, 1), 2u);
  // Laid out again, the first finds its layout in the cache from the last
  // pass, and only the second, met twice in this pass, keeps its lines.
  EXPECT_EQ(shapings_for(ten, 1), 2u);
  EXPECT_EQ(shapings_for(ten, 0), 10u);
  // Ten like flex items are measured: the same for their unwrapped shaping.
  std::string row = "<!doctype html><body style=\"margin:0\"><div style=\"display:flex;flex-wrap:wrap\">";
  for (int k = 0; k < 10; k++) row += "<div>like items measured</div>";
  row += "</div>";
  text_cache_clear();
  EXPECT_EQ(shapings_for(row, 1), 2u);
}

}  // namespace

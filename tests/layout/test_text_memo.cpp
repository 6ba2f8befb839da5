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

// Runs laid out whole at their width, or measured unwrapped: a run keeps
// its lines (or its unwrapped results) under its inputs, and like runs take
// them without a layout of their own; runs that differ in anything their
// layout is set up from take their own.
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

  // Ten like paragraphs: the first is shaped, and the others take its
  // kept lines.
  std::string ten = "<!doctype html><body style=\"margin:0\"><div style=\"width:120px\">";
  for (int k = 0; k < 10; k++) ten += "<p>ten like paragraphs of words that wrap</p>";
  ten += "</div>";
  text_cache_clear();
  EXPECT_EQ(shapings_for(ten, 1), 1u);
  // Laid out again (a new document, new styles and boxes), every run takes
  // the lines kept in the last pass.
  EXPECT_EQ(shapings_for(ten, 1), 0u);
  EXPECT_EQ(shapings_for(ten, 0), 10u);
  // Ten like flex items are measured: the same for their unwrapped shaping.
  std::string row = "<!doctype html><body style=\"margin:0\"><div style=\"display:flex;flex-wrap:wrap\">";
  for (int k = 0; k < 10; k++) row += "<div>like items measured</div>";
  row += "</div>";
  text_cache_clear();
  EXPECT_EQ(shapings_for(row, 1), 1u);
  EXPECT_EQ(shapings_for(row, 1), 0u);
}

// The page of one text laid out under `style` (on the text's element),
// with a run of it wrapped in a narrow box, in a flex row (measured, then
// laid out) and under a span naming a font.
std::string styled_text_page(const std::string &style) {
  const char *text = "measured again\twhen its style changes, a-b/c and unbreakable_long_words";
  std::string s = "<!doctype html><body style=\"margin:0\">";
  s += "<div style=\"width:90px\"><p id=a style=\"" + style + "\">" + text + "</p></div>";
  s += "<div style=\"display:flex\"><div id=b style=\"" + style + "\">" + text + "</div><div>x</div></div>";
  s += "<div style=\"width:90px\"><p id=c style=\"" + style + "\">x <span style=\"font-family:serif\">" +
       text + "</span></p></div>";
  return s + "</body>";
}

// Everything a run's measuring layouts are set up from takes part in what
// its kept results are found by: a page laid out once, then again with one
// style changed on the text's elements, lays out as a fresh page of the
// changed style does with the caches and memos off, and not as the first.
TEST(TextMemo, AChangedStyleIsMeasuredAnewInTheNextPass) {
  const char *const kChanges[][2] = {
      {"", "font-size:13px"},
      {"", "font-family:monospace"},
      {"", "font-weight:bold"},
      {"", "font-style:italic"},
      {"", "letter-spacing:2px"},
      {"", "word-spacing:9px"},
      {"", "text-indent:25px"},
      {"", "text-indent:10%"},
      {"white-space:pre", "white-space:pre;tab-size:2"},
      {"", "white-space:nowrap"},
      {"", "word-break:break-all"},
      {"", "overflow-wrap:anywhere"},
      {"", "text-align:center"},
      {"", "text-align:justify"},
      {"", "text-overflow:ellipsis;overflow:hidden;white-space:nowrap"},
      {"display:-webkit-box;overflow:hidden", "display:-webkit-box;overflow:hidden;-webkit-line-clamp:1"},
      {"font-size:13px", "font-size:14px"},
      {"letter-spacing:1px", "letter-spacing:2px"},
  };
  size_t changed = 0;
  for (const auto &change : kChanges) {
    SCOPED_TRACE(std::string(change[0]) + " -> " + change[1]);
    std::string before = styled_text_page(change[0]);
    std::string after = styled_text_page(change[1]);
    text_memo_set_enabled(0);
    text_cache_set_enabled(0);
    std::string fresh = dump_with_memo(after, 0);
    std::string old = dump_with_memo(before, 0);
    text_cache_set_enabled(1);
    text_memo_set_enabled(1);
    changed += fresh != old;
    text_cache_clear();
    laid_out_page p(before);
    for (const char *id : {"a", "b", "c"}) kx_element_set_attr(p.el(id), "style", change[1]);
    p.relayout();
    std::string s = p.dump();
    if (p.root) exact_dump(p.root, s, 0);
    EXPECT_EQ(s, fresh);
  }
  // Nearly every change moves some box: the kept results of the first
  // pass would show.
  EXPECT_GE(changed + 3, sizeof kChanges / sizeof kChanges[0]);
}

// The language and direction the text's elements give it, and the font of a
// span inside it, the same.
TEST(TextMemo, AChangedLanguageDirectionOrSpanFontIsMeasuredAnew) {
  const char *const kChanges[][3] = {
      {"p", "lang", "tr"},
      {"p", "lang", "ja"},
      {"p", "dir", "rtl"},
      {"span", "style", "font-family:monospace"},
      {"span", "style", "font-family:sans-serif"},
      {"span", "style", "font-family:DejaVu Sans Mono"},
      {"span", "style", "font-size:22px"},
      {"span", "style", "font-weight:bold"},
  };
  const char *page =
      "<!doctype html><body style=\"margin:0\"><div style=\"float:left\"><p id=p>fi ilk "
      "\xc4\xb0stanbul <span id=span style=\"font-family:serif\">and a span</span> of words</p></div>"
      "<div style=\"display:flex\"><div>fi ilk \xc4\xb0stanbul</div></div></body>";
  for (const auto &change : kChanges) {
    SCOPED_TRACE(std::string(change[1]) + "=" + change[2]);
    // The page laid out, changed and laid out again.
    auto changed_dump = [&]() {
      laid_out_page p(page);
      kx_element_set_attr(p.el(change[0]), change[1], change[2]);
      p.relayout();
      std::string s = p.dump();
      if (p.root) exact_dump(p.root, s, 0);
      return s;
    };
    text_cache_clear();
    std::string s = changed_dump();
    // The same with the caches off.
    text_memo_set_enabled(0);
    text_cache_set_enabled(0);
    std::string fresh = changed_dump();
    text_cache_set_enabled(1);
    text_memo_set_enabled(1);
    EXPECT_EQ(s, fresh);
  }
}

// A long paragraph (many lines kept with its lines' starts) and a run long
// enough to be laid out in pieces: the same after a relayout, at another
// width, and at another font size, as with the caches off.
TEST(TextMemo, LongTextsKeepTheirMeasuresAcrossPasses) {
  std::string words;
  for (int i = 0; words.size() < 12000; i++) words += "word" + std::to_string(i % 97) + " long-ish text ";
  std::string piece;
  while (piece.size() < 40000) piece += "line of a long listing\n";
  for (const char *style : {"", "font-size:11px"}) {
    std::string html = std::string("<!doctype html><body style=\"margin:0;") + style + "\"><p>" + words +
                       "</p><pre>" + piece + "</pre><div style=\"display:flex\"><div>" + words +
                       "</div></div></body>";
    std::string pre_only = std::string("<!doctype html><body style=\"margin:0;") + style +
                           "\"><pre>" + piece + "</pre></body>";
    for (double width : {800.0, 530.0}) {
      SCOPED_TRACE(std::string(style) + " at " + std::to_string(width));
      text_cache_clear();
      std::string off = dump_with_memo(html, 0, width);
      std::string first = dump_with_memo(html, 1, width);
      uint64_t shaped = text_memo_shaping_count(), missed = text_cache_miss_count();
      std::string again = dump_with_memo(html, 1, width);
      EXPECT_EQ(first, off);
      EXPECT_EQ(again, off);
      // Nothing is shaped again, and only the run laid out in pieces sets
      // its pieces' layouts up again to find them in the text cache.
      EXPECT_EQ(text_cache_miss_count(), missed);
      uint64_t again_layouts = text_memo_shaping_count() - shaped;
      dump_with_memo(pre_only, 1, width);
      shaped = text_memo_shaping_count();
      dump_with_memo(pre_only, 1, width);
      EXPECT_EQ(again_layouts, text_memo_shaping_count() - shaped);
    }
  }
}

// The kept results stay within their limit: past it they are let go, and
// the pages lay out as without them.
TEST(TextMemo, KeptResultsStayWithinTheirLimit) {
  std::string html = "<!doctype html><body style=\"margin:0\"><div style=\"display:flex;flex-wrap:wrap\">";
  for (int i = 0; i < 400; i++) html += "<div>item number " + std::to_string(i) + " of a long row</div>";
  html += "</div><div style=\"width:200px\">";
  for (int i = 0; i < 200; i++) html += "<p>paragraph " + std::to_string(i) + " with words that wrap</p>";
  html += "</div></body>";
  text_cache_clear();
  std::string off = dump_with_memo(html, 0);
  dump_with_memo(html, 1);
  size_t unbounded = text_memo_kept_bytes();
  EXPECT_GT(unbounded, (size_t)20000);
  const size_t kLimit = 8192;
  text_memo_set_kept_limit(kLimit);
  EXPECT_LE(text_memo_kept_bytes(), kLimit);
  for (int pass = 0; pass < 2; pass++) {
    EXPECT_EQ(dump_with_memo(html, 1), off);
    EXPECT_LE(text_memo_kept_bytes(), kLimit);
    EXPECT_GT(text_memo_kept_bytes(), (size_t)0);
  }
  text_memo_set_kept_limit(0);
  text_cache_clear();
  EXPECT_EQ(text_memo_kept_bytes(), 0u);
}

}  // namespace

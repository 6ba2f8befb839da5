// Text expectations for the layout engine: every cases/NAME.html is parsed,
// styled with its <style> sheets at an 800 x 600 viewport, built into a box
// tree and dumped; the dump must equal cases/NAME.boxes.txt. A failing case
// writes NAME.actual.txt beside it and prints a diff. KX_UPDATE_EXPECTED=1
// writes the actual dumps as the expected files, for review before they are
// committed.
//
// NOTE: until the layout algorithms exist the tree is built but not laid
// out, so the dumps show the structure and texts with zero geometry (image
// and video boxes keep their preset sizes).
//
// A case whose HTML starts with the comment "<!-- kx-case: ... -->" chooses
// more: the word "layout" lays the page out through the render pipeline
// (800 x 600, with an image cache) and dumps the geometry; the word "media"
// adds one "# media" line per box with a media record (pre-order, atomic
// boxes of runs after the children), listing its URLs.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "laid_out_page.h"
#include "style/cascade.h"
#include "styled_doc.h"
#include "tests/support/text_expect.h"

namespace {

std::string data_dir() { return kx_test_data_path("layout/cases"); }

// Lines listing the spans of every inline run (pre-order through child
// links, a run's atomic boxes after its children) that draws a form control, since the dump shows neither spans nor
// more than 60 bytes of text: "# run N" with the whole run text, then one
// "#   KIND [start,end) "text"" line per span with the fields that kind
// uses. No-break spaces are shown as "⍽" and U+2028 as "↵".
std::string control_span_lines(const kx_box *root) {
  static const char *const kNames[] = {
      "bold",   "italic", "mono",       "underline", "overline",         "strike",
      "field",  "field-focused", "button", "checkbox", "checkbox-checked", "radio",
      "radio-checked", "progress", "meter", "size", "weight", "color",
      "family", "background", "super", "sub", "small-caps", "caret",
      "selection"};
  auto shown = [](const char *text, size_t len) {
    std::string out;
    for (size_t i = 0; i < len; i++) {
      if (i + 1 < len && (unsigned char)text[i] == 0xC2 && (unsigned char)text[i + 1] == 0xA0) {
        out += "\u237d";
        i++;
      } else if (i + 2 < len && strncmp(text + i, "\xE2\x80\xA8", 3) == 0) {
        out += "\u21b5";
        i += 2;
      } else {
        out += text[i] == '\n' ? ' ' : text[i];
      }
    }
    return out;
  };
  std::string out;
  int n = 0;
  std::vector<const kx_box *> stack{root};
  while (!stack.empty()) {
    const kx_box *b = stack.back();
    stack.pop_back();
    std::vector<const kx_box *> kids;
    for (const kx_box *c = b->first_child; c; c = c->next_sibling) kids.push_back(c);
    for (guint i = 0; b->atomics && i < b->atomics->len; i++)
      if (const kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box) kids.push_back(a);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
    if (b->kind != KX_BOX_INLINE || !b->spans || !b->text) continue;
    n++;
    bool controls = false;
    for (guint i = 0; i < b->spans->len; i++) {
      int32_t k = g_array_index(b->spans, kx_style_span, i).kind;
      controls = controls || (k >= KX_SPAN_FIELD && k <= KX_SPAN_METER) || k >= KX_SPAN_CARET;
    }
    if (!controls) continue;
    out += "# run " + std::to_string(n) + " \"" + shown(b->text, strlen(b->text)) + "\"\n";
    for (guint i = 0; i < b->spans->len; i++) {
      const kx_style_span &s = g_array_index(b->spans, kx_style_span, i);
      char *line = g_strdup_printf("#   %s [%zu,%zu) \"%s\"",
                                   s.kind >= 0 && s.kind <= KX_SPAN_SELECTION ? kNames[s.kind] : "?",
                                   (size_t)s.start, (size_t)s.start + s.len,
                                   shown(b->text + s.start, s.len).c_str());
      out += line;
      g_free(line);
      char extra[160] = "";
      const kx_span_control none = {};
      const kx_span_control *c = kx_span_control_of(b, &s);
      if (!c) c = &none;
      if (s.kind >= KX_SPAN_FIELD && s.kind <= KX_SPAN_RADIO_CHECKED)
        g_snprintf(extra, sizeof extra, " w=%g h=%g native=%u control=%s%s%s", c->ctrl_w, c->ctrl_h,
                   c->native_look, c->control ? c->control->name : "-", c->bg_url ? " bg=" : "",
                   c->bg_url ? c->bg_url : "");
      else if (s.kind == KX_SPAN_PROGRESS)
        g_snprintf(extra, sizeof extra, " value=%g", s.value);
      else if (s.kind == KX_SPAN_METER)
        g_snprintf(extra, sizeof extra, " value=%g rgba=%d,%d,%d,%d", s.value, s.rgba[0],
                   s.rgba[1], s.rgba[2], s.rgba[3]);
      else if (s.kind == KX_SPAN_COLOR || s.kind == KX_SPAN_BACKGROUND)
        g_snprintf(extra, sizeof extra, " rgba=%d,%d,%d,%d", s.rgba[0], s.rgba[1], s.rgba[2],
                   s.rgba[3]);
      else if (s.kind == KX_SPAN_SIZE)
        g_snprintf(extra, sizeof extra, " px=%g", s.value);
      else if (s.kind == KX_SPAN_WEIGHT)
        g_snprintf(extra, sizeof extra, " weight=%d", s.weight);
      else if (s.kind == KX_SPAN_FAMILY)
        g_snprintf(extra, sizeof extra, " family=%s", s.family ? s.family : "");
      out += std::string(extra) + "\n";
    }
  }
  return out;
}

// Styles the document and builds its box tree as one layout pass does:
// counters first, then construction with the pass state in place. Deferred
// positioned elements are listed after the dump.
std::string build_and_dump(const char *html) {
  styled_doc d(html);
  if (!d.doc) return "(no document)\n";
  kx_box *root = build_block(test_pass(), d.doc, d.styles);
  std::string result = dump_of(root) + control_span_lines(root);
  for (guint i = 0; i < test_pass()->deferred->len; i++) {
    const deferred_positioned &e = g_array_index(test_pass()->deferred, deferred_positioned, i);
    result += std::string("# deferred ") + e.element->name + (e.fixed ? " fixed" : "") + "\n";
  }
  kx_box_free(root);
  return result;
}

// The words of the leading "<!-- kx-case: ... -->" comment.
std::string case_words(const char *html) {
  const char *p = strstr(html, "<!-- kx-case:");
  if (p != html) return "";
  const char *e = strstr(p, "-->");
  return e ? std::string(p + 13, e) : "";
}

int case_has(const std::string &words, const char *word) {
  return (" " + words + " ").find(std::string(" ") + word + " ") != std::string::npos;
}

void dump_media(std::string &out, const kx_box *b) {
  if (b->media) {
    const kx_box_media *m = b->media;
    out += std::string("# media ") + kx_box_kind_name(b->kind) + " " +
           (b->node && b->node->name ? b->node->name : "(anon)");
    const char *names[] = {"image", "bg", "video", "poster", "audio"};
    const char *urls[] = {m->image_url, m->bg_url, m->video_src, m->poster_url, m->audio_src};
    for (int i = 0; i < 5; i++)
      if (urls[i]) out += std::string(" ") + names[i] + "=" + urls[i];
    if (m->image) out += " loaded=" + std::to_string(m->image->width) + "x" +
                         std::to_string(m->image->height);
    out += "\n";
  }
  for (const kx_box *c = b->first_child; c; c = c->next_sibling) dump_media(out, c);
  for (guint i = 0; b->atomics && i < b->atomics->len; i++)
    dump_media(out, g_array_index(b->atomics, kx_atomic_inline, i).box);
}

// Lays the page out as the render pipeline does, with an image cache, and
// dumps the geometry.
std::string layout_and_dump(const char *html, int media) {
  kx_image_cache *cache = kx_image_cache_new();
  laid_out_page q(html, 800, 600);
  // Laid out again with the cache, so that inline svg pictures decode.
  kx_box_free(q.root);
  q.root = NULL;
  if (q.styles) g_hash_table_destroy(q.styles);
  q.input.images = cache;
  q.styles = kx_render_relayout(&q.input, &q.root);
  std::string result = q.dump();
  if (media && q.root) dump_media(result, q.root);
  kx_box_free(q.root);
  q.root = NULL;
  kx_image_cache_free(cache);
  return result;
}

class BoxCase : public ::testing::TestWithParam<std::string> {};

TEST_P(BoxCase, DumpMatches) {
  std::string base = data_dir() + "/" + GetParam();
  char *html = NULL;
  ASSERT_TRUE(g_file_get_contents((base + ".html").c_str(), &html, NULL, NULL));
  std::string words = case_words(html);
  std::string actual = case_has(words, "layout") ? layout_and_dump(html, case_has(words, "media"))
                                                 : build_and_dump(html);
  if (!case_has(words, "layout") && case_has(words, "media")) {
    styled_doc d(html);
    kx_box *root = build_block(test_pass(), d.doc, d.styles);
    if (root) dump_media(actual, root);
    kx_box_free(root);
  }
  g_free(html);

  kx_expect_text_file(base, ".boxes.txt", actual);
}

// Style sharing hands elements with equal computed styles one record; the
// boxes must be exactly those built from a record per element.
TEST_P(BoxCase, SameWithoutStyleSharing) {
  std::string base = data_dir() + "/" + GetParam();
  char *html = NULL;
  ASSERT_TRUE(g_file_get_contents((base + ".html").c_str(), &html, NULL, NULL));
  int layout = case_has(case_words(html), "layout");
  std::string dumps[2];
  for (int on = 0; on < 2; on++) {
    kx_css_cascade_set_sharing(on);
    dumps[on] = layout ? layout_and_dump(html, 1) : build_and_dump(html);
  }
  kx_css_cascade_set_sharing(1);
  g_free(html);
  EXPECT_EQ(dumps[0], dumps[1]);
}

// Runs with line breaks measured a piece of lines at a time (here every line
// on its own) give the dumps of runs measured whole: the case pages, and
// source listings with the edges of pieces: empty lines first, between and
// last, spans of other sizes and fonts across line breaks, tabs, both
// directions, a wrapping pre, line-height normal and a fixed one.
TEST(BoxCase, RunPiecesGiveTheSameDumps) {
  std::vector<std::string> pages;
  for (const std::string &name : kx_text_case_names(data_dir())) {
    char *html = NULL;
    ASSERT_TRUE(g_file_get_contents((data_dir() + "/" + name + ".html").c_str(), &html, NULL, NULL));
    if (case_has(case_words(html), "layout")) pages.push_back(html);
    g_free(html);
  }
  const char *const kListings[] = {
      "<pre style=line-height:normal>\n\n<b>bold\nacross</b>\n\n<span style=font-size:30px>big\n\n</span>x\n\n</pre>",
      "<pre style=line-height:normal><span style=font-size:40px>\n</span>a\n<span "
      "style=font-size:5px>\n\n</span>\tb\n<i>c</i>\n</pre>",
      "<pre style=\"line-height:17px;tab-size:3\">\ta\t<b>b\n\tc</b>\n<code>d\ne</code>\n\n</pre>",
      "<pre dir=rtl lang=ar>\u0633\u0644\u0627\u0645 a\n<b>b \u0633</b>\n\n</pre>",
      "<pre style=\"white-space:pre-wrap;width:60px\">words that wrap\n<b>more words that "
      "wrap</b>\n\n<small>last words</small></pre>",
      "<p style=line-height:normal>line<br><span style=font-size:30px>tall<br></span><br>end</p>",
  };
  for (const char *listing : kListings) pages.push_back(listing);
  for (const std::string &page : pages) {
    inline_pieces_set_bytes(0);
    std::string whole = layout_and_dump(page.c_str(), 0);
    inline_pieces_set_bytes(1);
    std::string pieces = layout_and_dump(page.c_str(), 0);
    inline_pieces_set_bytes(256);
    EXPECT_EQ(whole, pieces) << page.substr(0, 200);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, BoxCase, ::testing::ValuesIn(kx_text_case_names(data_dir())),
                         kx_text_case_test_name);

}  // namespace

// The strings of a box (run text, link href and target, media URLs): cut
// from the tree's arena during a pass and from the heap outside one, read
// back across many arena blocks, replaced after layout, and freed with
// their trees in any order (under AddressSanitizer a read of a freed arena
// or a free of the wrong kind fails).
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "laid_out_page.h"
#include "layout/internal.h"

namespace {

std::string numbered(const char *prefix, size_t i) {
  // Lengths from a few bytes to a few hundred, so records of many sizes mix.
  return prefix + std::to_string(i) + std::string(i % 300, (char)('a' + i % 26));
}

// Every inline run of the tree (atomic boxes' trees too), in pre-order.
void collect_runs(kx_box *b, std::vector<kx_box *> &out) {
  for (; b; b = b->next_sibling) {
    if (b->kind == KX_BOX_INLINE) out.push_back(b);
    for (guint i = 0; b->atomics && i < b->atomics->len; i++)
      collect_runs(g_array_index(b->atomics, kx_atomic_inline, i).box, out);
    collect_runs(b->first_child, out);
  }
}

// A page of `n` paragraphs, each with its own text and link, enough for
// its strings to fill several arena blocks when n is large.
std::string paragraphs(size_t n) {
  std::string html = "<body>";
  for (size_t i = 0; i < n; i++)
    html += "<p id=p" + std::to_string(i) + ">" + numbered("text ", i) + " <a href='/l/" +
            std::to_string(i) + "' target=t" + std::to_string(i % 3) + ">link</a></p>";
  return html;
}

// Checks paragraph i's run of a tree laid out from paragraphs(): its text,
// its link's strings, and that both were made in the pass.
void expect_paragraph(const laid_out_page &page, kx_box *root, size_t i) {
  char id[32];
  g_snprintf(id, sizeof id, "p%zu", i);
  kx_node *p = page.el(id);
  ASSERT_NE(p, nullptr);
  kx_box *block = find_box_by_dom(root, p);
  ASSERT_NE(block, nullptr) << i;
  kx_box *run = block->first_child;
  ASSERT_NE(run, nullptr) << i;
  ASSERT_EQ(run->kind, (uint32_t)KX_BOX_INLINE);
  EXPECT_EQ(run->text_in_arena, 1) << i;
  EXPECT_EQ(std::string(run->text), numbered("text ", i) + " link") << i;
  ASSERT_NE(run->links, nullptr);
  ASSERT_EQ(run->links->len, 1u);
  const kx_link_range &l = g_array_index(run->links, kx_link_range, 0);
  EXPECT_EQ(l.strings_in_arena, 1u);
  char href[32], target[8];
  g_snprintf(href, sizeof href, "/l/%zu", i);
  g_snprintf(target, sizeof target, "t%zu", i % 3);
  EXPECT_STREQ(l.href, href);
  EXPECT_STREQ(l.target, target);
}

}  // namespace

TEST(BoxStrings, StringsOfAPassComeFromItsArenaAndOthersFromTheHeap) {
  // Outside a pass: heap strings that g_free takes.
  uint8_t in_arena = 9;
  char *heap = box_string_new("abcdef", 3, &in_arena);
  EXPECT_EQ(in_arena, 0);
  EXPECT_STREQ(heap, "abc");
  g_free(heap);
  EXPECT_EQ(box_string_dup(nullptr, &in_arena), nullptr);
  box_string_free(nullptr, 1);

  layout_tree_arena_begin();
  // Many strings across several 2 MiB blocks, one larger than a block, and
  // an array from the same arena to read its stats through.
  std::vector<char *> strings;
  for (size_t i = 0; i < 40000; i++) {
    std::string s = numbered("s", i);
    strings.push_back(box_string_new(s.data(), s.size(), &in_arena));
    ASSERT_EQ(in_arena, 1);
  }
  std::string large(3 << 20, 'x');
  char *big = box_string_new(large.data(), large.size(), &in_arena);
  char *joined = box_string_join("left ", nullptr, &in_arena);
  char *joined2 = box_string_join(joined, "right", &in_arena);
  box_string_free(joined, in_arena);
  kx_box_array *probe = kx_box_array_copy(nullptr, 0, 8);
  kx_box *run = box_new(KX_BOX_INLINE);
  kx_box_set_text(run, "made in the pass", 16);
  kx_box_media_set_url(run, KX_MEDIA_BG_URL, "bg.png");
  kx_box_media_set_url(run, KX_MEDIA_POSTER_URL, "poster.png");
  kx_link_range link = {};
  link_strings_set(&link, "/href", nullptr);
  kx_box_array_append(&run->links, &link, 1, sizeof link);
  layout_tree_arena_end();

  layout_arena_stats st = layout_tree_arena_stats(probe);
  EXPECT_GE(st.blocks, 2u);
  EXPECT_GE(st.huge_blocks, 1u);
  EXPECT_EQ(run->text_in_arena, 1);
  EXPECT_EQ(run->media->strings_in_arena, (uint32_t)(KX_MEDIA_BG_URL | KX_MEDIA_POSTER_URL));
  EXPECT_STREQ(joined2, "left right");
  EXPECT_EQ(strlen(big), large.size());
  // Freed out of order, the arena staying while any string is left.
  kx_box_array_free(probe, 8);
  box_string_free(big, 1);
  for (size_t i = 0; i < strings.size(); i += 2) box_string_free(strings[i], 1);
  for (size_t i = 1; i < strings.size(); i += 2) {
    ASSERT_EQ(std::string(strings[i]), numbered("s", i)) << i;
    box_string_free(strings[i], 1);
  }
  EXPECT_STREQ(joined2, "left right");
  box_string_free(joined2, 1);

  // Replaced after the pass: the new strings are the heap's, the old ones
  // leave the arena; replacing a string by a piece of itself works.
  EXPECT_STREQ(run->text, "made in the pass");
  kx_box_set_text(run, run->text + 5, 2);
  EXPECT_EQ(run->text_in_arena, 0);
  EXPECT_STREQ(run->text, "in");
  kx_box_media_set_url(run, KX_MEDIA_BG_URL, run->media->bg_url + 3);
  EXPECT_EQ(run->media->strings_in_arena, (uint32_t)KX_MEDIA_POSTER_URL);
  EXPECT_STREQ(run->media->bg_url, "png");
  EXPECT_STREQ(g_array_index(run->links, kx_link_range, 0).href, "/href");
  kx_box_set_text(run, nullptr, 0);
  EXPECT_EQ(run->text, nullptr);
  kx_box_media_set_url(run, 0, "no such field");  // does nothing
  kx_box_free(run);  // the last user: the arena goes with it
  kx_box_set_text(nullptr, "x", 1);
}

TEST(BoxStrings, ManyRunsReadBackAndTreesFreeInEitherOrder) {
  const size_t n = 6000;  // tens of thousands of strings: several blocks
  for (int order = 0; order < 2; order++) {
    SCOPED_TRACE(order ? "newest tree freed first" : "oldest tree freed first");
    laid_out_page page(paragraphs(n));
    ASSERT_NE(page.root, nullptr);
    kx_box *first_run = page.box("p0")->first_child;
    ASSERT_NE(first_run, nullptr);
    EXPECT_GE(layout_tree_arena_stats(first_run->spans).blocks, 2u);
    std::string dump = page.dump();
    // The page is kept, as the shell and the painter keep one, over two
    // relayouts; the middle one loses a run's text to an edit.
    kx_box *kept = page.root;
    page.root = nullptr;
    page.relayout();
    kx_box *second = page.root;
    page.root = nullptr;
    page.relayout();
    kx_box *edited = find_box_by_dom(second, page.el("p7"))->first_child;
    kx_box_set_text(edited, "edited", 6);
    EXPECT_EQ(edited->text_in_arena, 0);
    if (order == 0) {
      kx_box_free(kept);
      kept = nullptr;
    } else {
      kx_box_free(page.root);
      page.root = nullptr;
    }
    kx_box *left = kept ? kept : page.root;
    for (size_t i = 0; i < n; i += 97) expect_paragraph(page, left, i);
    for (size_t i = 1; i < n; i += 101) expect_paragraph(page, second, i);
    EXPECT_STREQ(edited->text, "edited");
    kx_box_free(second);
    GString *d = kx_box_dump(left);
    EXPECT_EQ(std::string(d->str, d->len), dump);
    g_string_free(d, TRUE);
    if (kept) kx_box_free(kept);
  }
}

TEST(BoxStrings, ChangedDocumentGivesNewStringsAndTheKeptTreeKeepsItsOwn) {
  // Links inside and around inline-blocks, generated text merged into runs,
  // control backgrounds and media URLs: every kind of string a pass makes.
  const char *html =
      "<style>p::before{content:'pre '}p::after{content:' post'}"
      ".ib{display:inline-block}.bg{background-image:url(bg.png)}"
      "button{background-image:url(btn.png)}</style><body>"
      "<p id=a>Some <a href='/one' target=w>linked <span class=ib>box</span></a> text</p>"
      "<p id=b><a class=ib href='/own' target=self>self</a> and <button>Go</button></p>"
      "<div id=c class=bg>background</div>"
      "<video id=v src='movie.webm' poster='poster.png' data-audio-src='sound.ogg'></video>"
      "<audio id=au src='a.ogg' controls></audio>"
      "<div id=ed contenteditable>edit <a href='/in-edit'>me</a></div>";
  laid_out_page page(html);
  ASSERT_NE(page.root, nullptr);
  std::vector<kx_box *> runs;
  collect_runs(page.root, runs);
  ASSERT_GT(runs.size(), 3u);
  size_t links = 0;
  for (kx_box *r : runs) {
    if (!r->text) continue;
    EXPECT_EQ(r->text_in_arena, 1) << r->text;
    for (guint i = 0; r->links && i < r->links->len; i++, links++)
      EXPECT_EQ(g_array_index(r->links, kx_link_range, i).strings_in_arena, 1u);
  }
  EXPECT_GE(links, 3u);
  kx_box *video = page.box("v");
  ASSERT_NE(video, nullptr);
  ASSERT_NE(video->media, nullptr);
  EXPECT_STREQ(video->media->video_src, "movie.webm");
  EXPECT_STREQ(video->media->poster_url, "poster.png");
  EXPECT_STREQ(video->media->audio_src, "sound.ogg");
  EXPECT_EQ(video->media->strings_in_arena,
            (uint32_t)(KX_MEDIA_VIDEO_SRC | KX_MEDIA_POSTER_URL | KX_MEDIA_AUDIO_SRC));
  kx_box *bg = page.box("c");
  ASSERT_NE(bg, nullptr);
  ASSERT_NE(bg->media, nullptr);
  EXPECT_STREQ(bg->media->bg_url, "bg.png");
  EXPECT_TRUE(bg->media->strings_in_arena & KX_MEDIA_BG_URL);
  std::string before = page.dump();

  // A script changes the document and the user types into the editable
  // host: the kept tree reads its old strings, the new tree the new ones;
  // then the old tree goes first.
  kx_box *kept = page.root;
  page.root = nullptr;
  kx_node *text = page.el("a")->first_child;
  ASSERT_EQ(text->kind, KX_NODE_TEXT);
  kx_node_replace_text_owned(text, g_strdup("Changed "));
  kx_element_set_attr(page.el("a")->first_child->next_sibling, "href", "/two");
  kx_node *ed = page.el("ed");
  page.input.focus = ed;
  page.input.caret_start = page.input.caret_end = 2;
  kx_node_set_editable_value(ed, "typed");
  page.relayout();
  kx_box *run = page.box("a")->first_child;
  while (run && run->kind != KX_BOX_INLINE) run = run->next_sibling;
  ASSERT_NE(run, nullptr);
  EXPECT_NE(std::string(run->text).find("Changed "), std::string::npos);
  ASSERT_NE(run->links, nullptr);
  EXPECT_STREQ(g_array_index(run->links, kx_link_range, 0).href, "/two");
  kx_box *edit_run = page.box("ed")->first_child;
  ASSERT_NE(edit_run, nullptr);
  EXPECT_NE(std::string(edit_run->text).find("ty"), std::string::npos);
  EXPECT_EQ(edit_run->text_in_arena, 1);
  GString *d = kx_box_dump(kept);
  EXPECT_EQ(std::string(d->str, d->len), before);
  g_string_free(d, TRUE);
  kx_box_free(kept);
  EXPECT_NE(std::string(run->text).find("Changed "), std::string::npos);
  EXPECT_STREQ(page.box("v")->media->poster_url, "poster.png");
  page.input.focus = nullptr;
}

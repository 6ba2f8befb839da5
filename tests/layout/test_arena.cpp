// The per-pass arena and the large mappings under it: growth across many
// blocks, alignment, records given back and handed out again, reset and
// free, single requests larger than a block, and the blocks kept for the
// next arena.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <unordered_map>
#include <vector>

#include "laid_out_page.h"
#include "layout/internal.h"

namespace {

struct piece {
  unsigned char *p;
  size_t size;
  unsigned char fill;
};

// Checks that every piece still holds its own fill byte: none overlaps another.
void expect_intact(const std::vector<piece> &pieces) {
  for (size_t i = 0; i < pieces.size(); i++)
    for (size_t k = 0; k < pieces[i].size; k++)
      ASSERT_EQ(pieces[i].p[k], pieces[i].fill) << "piece " << i << " byte " << k;
}

}  // namespace

TEST(LayoutArena, GrowsAcrossManyBlocksWithoutOverlap) {
  layout_arena *a = layout_arena_new();
  EXPECT_EQ(layout_arena_stats_get(a).blocks, 0u);  // nothing mapped before a request
  std::vector<piece> pieces;
  size_t total = 0;
  // Sizes of every kind of record, to more than five blocks in all.
  static const size_t kSizes[] = {1, 8, 24, 40, 96, 200, 512, 4000, 70000};
  for (size_t i = 0; total < 5 * LAYOUT_BLOCK_BYTES + 1000; i++) {
    size_t size = kSizes[i % (sizeof kSizes / sizeof kSizes[0])];
    unsigned char *p = (unsigned char *)layout_arena_alloc(a, size, 8);
    ASSERT_NE(p, nullptr);
    memset(p, (int)(i & 0xff), size);
    pieces.push_back({p, size, (unsigned char)(i & 0xff)});
    total += size;
  }
  expect_intact(pieces);
  layout_arena_stats s = layout_arena_stats_get(a);
  EXPECT_GE(s.blocks, 5u);
  EXPECT_LE(s.blocks, 7u);  // blocks are filled, not left mostly empty
  EXPECT_EQ(s.huge_blocks, 0u);
  EXPECT_GE(s.used, total);
  layout_arena_free(a);
}

TEST(LayoutArena, AlignsEveryRequest) {
  layout_arena *a = layout_arena_new();
  static const size_t kAligns[] = {1, 2, 4, 8, 16, 32, 64, 256, 4096};
  for (int round = 0; round < 50; round++)
    for (size_t align : kAligns) {
      void *p = layout_arena_alloc(a, 1 + (size_t)round * 3, align);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % (align < 16 ? 16 : align), 0u) << align;
    }
  // A large request keeps its alignment too.
  void *big = layout_arena_alloc(a, LAYOUT_BLOCK_BYTES, 4096);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ((uintptr_t)big % 4096, 0u);
  layout_arena_free(a);
}

TEST(LayoutArena, RefusesWhatItCannotGive) {
  layout_arena *a = layout_arena_new();
  struct {
    size_t size, align;
  } bad[] = {{8, 0}, {8, 3}, {8, 8192}, {(size_t)1 << 41, 8}, {SIZE_MAX, 8}};
  for (const auto &b : bad) EXPECT_EQ(layout_arena_alloc(a, b.size, b.align), nullptr) << b.size;
  EXPECT_EQ(layout_arena_alloc(NULL, 8, 8), nullptr);
  // A zero-byte request still gives a distinct record.
  void *z1 = layout_arena_alloc(a, 0, 8), *z2 = layout_arena_alloc(a, 0, 8);
  EXPECT_NE(z1, nullptr);
  EXPECT_NE(z1, z2);
  layout_arena_give_back(a, NULL, 8);  // does nothing
  layout_arena_free(a);
  layout_arena_free(NULL);
  layout_arena_reset(NULL);
}

TEST(LayoutArena, GivenBackRecordsAreHandedOutAgain) {
  layout_arena *a = layout_arena_new();
  void *r1 = layout_arena_alloc(a, 72, 8);
  void *r2 = layout_arena_alloc(a, 72, 8);
  void *other = layout_arena_alloc(a, 200, 8);
  size_t used = layout_arena_stats_get(a).used;
  layout_arena_give_back(a, r1, 72);
  layout_arena_give_back(a, r2, 72);
  EXPECT_EQ(layout_arena_stats_get(a).used, used - 2 * 80);
  // The same size class comes back last in, first out; another class does not take them.
  void *big = layout_arena_alloc(a, 200, 8);
  EXPECT_NE(big, r1);
  EXPECT_NE(big, r2);
  EXPECT_NE(big, other);
  EXPECT_EQ(layout_arena_alloc(a, 72, 8), r2);
  EXPECT_EQ(layout_arena_alloc(a, 65, 8), r1);  // 65 and 72 round to one class
  layout_arena_free(a);
}

TEST(LayoutArena, HugeRequestsTakeMappingsOfTheirOwn) {
  const layout_arena_stats before = layout_arena_stats_get(NULL);
  layout_arena *a = layout_arena_new();
  void *small = layout_arena_alloc(a, 64, 8);
  static const size_t kHuge[] = {LAYOUT_BLOCK_BYTES / 2, LAYOUT_BLOCK_BYTES,
                                 3 * LAYOUT_BLOCK_BYTES + 5};
  std::vector<piece> pieces;
  for (size_t size : kHuge) {
    unsigned char *p = (unsigned char *)layout_arena_alloc(a, size, 16);
    ASSERT_NE(p, nullptr);
    memset(p, (int)size & 0xff, size);  // the whole record is writable
    pieces.push_back({p, size, (unsigned char)(size & 0xff)});
  }
  // Small records go on in the shared block.
  void *small2 = layout_arena_alloc(a, 64, 8);
  EXPECT_EQ((char *)small2 - (char *)small, 64);
  expect_intact(pieces);
  layout_arena_stats s = layout_arena_stats_get(a);
  EXPECT_EQ(s.blocks, 1u);
  EXPECT_EQ(s.huge_blocks, 3u);
  // A huge record given back is not handed out for a small request.
  layout_arena_give_back(a, pieces[0].p, pieces[0].size);
  void *p = layout_arena_alloc(a, 64, 8);
  EXPECT_TRUE((unsigned char *)p < pieces[0].p || (unsigned char *)p >= pieces[0].p + pieces[0].size);
  layout_arena_free(a);
  // Every mapping goes back to the system but the few blocks kept.
  const layout_arena_stats after = layout_arena_stats_get(NULL);
  EXPECT_EQ(after.mapped_blocks - after.kept_blocks, before.mapped_blocks - before.kept_blocks);
}

TEST(LayoutArena, ResetKeepsOneBlockAndFreeKeepsAFewForTheNextArena) {
  layout_arena *a = layout_arena_new();
  for (size_t total = 0; total < 3 * LAYOUT_BLOCK_BYTES; total += 100000)
    ASSERT_NE(layout_arena_alloc(a, 100000, 8), nullptr);
  void *huge = layout_arena_alloc(a, 2 * LAYOUT_BLOCK_BYTES, 8);
  ASSERT_NE(huge, nullptr);
  EXPECT_GE(layout_arena_stats_get(a).blocks, 3u);
  layout_arena_reset(a);
  layout_arena_stats s = layout_arena_stats_get(a);
  EXPECT_EQ(s.blocks, 1u);
  EXPECT_EQ(s.huge_blocks, 0u);
  EXPECT_EQ(s.used, 0u);
  // The arena works on after a reset, from its kept block.
  unsigned char *p = (unsigned char *)layout_arena_alloc(a, 1000, 8);
  ASSERT_NE(p, nullptr);
  memset(p, 7, 1000);
  EXPECT_EQ(layout_arena_stats_get(a).blocks, 1u);
  layout_arena_free(a);
  s = layout_arena_stats_get(NULL);
  EXPECT_GE(s.kept_blocks, 1u);
  EXPECT_LE(s.kept_blocks, s.kept_blocks_max);
  // A new arena takes a kept block rather than a new mapping.
  const uint32_t mapped = s.mapped_blocks;
  layout_arena *b = layout_arena_new();
  ASSERT_NE(layout_arena_alloc(b, 64, 8), nullptr);
  EXPECT_EQ(layout_arena_stats_get(b).mapped_blocks, mapped);
  EXPECT_EQ(layout_arena_stats_get(b).kept_blocks, s.kept_blocks - 1);
  layout_arena_free(b);
}

TEST(LayoutArena, BacksStandardContainers) {
  layout_arena *a = layout_arena_new();
  {
    typedef std::pair<const int, std::vector<int, arena_allocator<int>>> entry;
    std::unordered_map<int, std::vector<int, arena_allocator<int>>, std::hash<int>,
                       std::equal_to<int>, arena_allocator<entry>>
        map{arena_allocator<entry>(a)};
    for (int i = 0; i < 20000; i++) {
      auto made = map.try_emplace(i % 5000, arena_allocator<int>(a));
      made.first->second.push_back(i);
      if (i % 7 == 0) map.erase((i * 13) % 5000);
    }
    std::map<int, size_t> expect;
    for (int i = 0; i < 20000; i++) {
      expect[i % 5000]++;
      if (i % 7 == 0) expect.erase((i * 13) % 5000);
    }
    ASSERT_EQ(map.size(), expect.size());
    for (const auto &e : expect) EXPECT_EQ(map.at(e.first).size(), e.second) << e.first;
    EXPECT_GT(layout_arena_stats_get(a).used, 0u);
  }
  // Everything the containers took went back with them.
  EXPECT_EQ(layout_arena_stats_get(a).used, 0u);
  layout_arena_free(a);
}

TEST(LayoutArena, BlocksAreAlignedToTheirSize) {
  for (size_t bytes : {(size_t)1, LAYOUT_BLOCK_BYTES, 2 * LAYOUT_BLOCK_BYTES + 1}) {
    unsigned char *p = (unsigned char *)layout_map_blocks(bytes, bytes > 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % LAYOUT_BLOCK_BYTES, 0u);
    EXPECT_EQ(p[0], 0);  // fresh zeroed memory
    p[bytes - 1] = 1;
    layout_unmap_blocks(p, bytes);
  }
  layout_unmap_blocks(NULL, 10);
}

namespace {

// A documentation page of `sections` sections: a sidebar beside the main
// column in a flex row, headings, paragraphs with inline code and links,
// lists and small tables. Enough of them fill several blocks of memo and
// box records.
std::string doc_page(int sections) {
  std::string html =
      "<!DOCTYPE html><style>body{margin:0 auto;max-width:1000px}"
      ".row{display:flex;gap:16px} .side{flex:0 0 180px;font-size:90%}"
      ".main{flex:1 1 auto;min-width:0} h2{border-bottom:1px solid #ccc}"
      "code{background:#eee} table{border-collapse:collapse}"
      "td{border:1px solid #999;padding:2px}</style><body><div class=row>"
      "<nav class=side><ul><li><a href='#s1'>Start</a></li></ul></nav><div class=main>";
  for (int i = 1; i <= sections; i++) {
    std::string n = std::to_string(i);
    html += "<section id=s" + n + "><h2>Section " + n + "</h2><p>The <code>kx_call_" + n +
            "</code> routine reads the <a href='#s" + n + "'>input</a> and writes <em>one</em>"
            " line.</p><ul><li>Item one of the list</li><li>Item two</li></ul><table><tr>"
            "<th>Name</th><th>Value</th></tr><tr><td>k" + n + "</td><td>" + n + "</td></tr>"
            "</table></section>";
  }
  return html + "</div></div></body>";
}

std::string dump_of(const kx_box *root) {
  GString *d = kx_box_dump(root);
  std::string s(d->str, d->len);
  g_string_free(d, TRUE);
  return s;
}

}  // namespace

// The memos of a pass live in its arena and go with it; the trees a pass
// returns own their records apart from it. A tree kept while the page is
// laid out again at another width and back stays whole and readable (under
// AddressSanitizer a record read after its arena let it go is reported),
// and the relayout at the first width gives the same boxes, with the memos
// on or off.
TEST(LayoutArenaPasses, RelayoutAtAnotherWidthKeepsEarlierTreesAndGivesTheSameBoxes) {
  laid_out_page p(doc_page(400), 800, 600);
  ASSERT_NE(p.root, nullptr);
  kx_box *first = p.root;
  GHashTable *first_styles = p.styles;
  p.root = nullptr;
  p.styles = nullptr;
  const std::string at_800 = dump_of(first);
  const uint32_t kept_max = layout_arena_stats_get(NULL).kept_blocks_max;

  p.input.viewport_width = 500;
  kx_box *narrow = NULL;
  GHashTable *narrow_styles = kx_render_relayout(&p.input, &narrow);
  ASSERT_NE(narrow, nullptr);
  EXPECT_NE(dump_of(narrow), at_800);
  EXPECT_EQ(dump_of(first), at_800);  // the first tree was left alone
  EXPECT_LE(layout_arena_stats_get(NULL).kept_blocks, kept_max);

  p.input.viewport_width = 800;
  kx_box *again = NULL;
  GHashTable *again_styles = kx_render_relayout(&p.input, &again);
  EXPECT_EQ(dump_of(again), at_800);
  kx_box_free(narrow);
  g_hash_table_destroy(narrow_styles);
  EXPECT_EQ(dump_of(first), at_800);

  text_memo_set_enabled(0);
  intrinsic_memo_set_enabled(0);
  kx_box *plain = NULL;
  GHashTable *plain_styles = kx_render_relayout(&p.input, &plain);
  text_memo_set_enabled(1);
  intrinsic_memo_set_enabled(1);
  EXPECT_EQ(dump_of(plain), at_800);

  for (kx_box *b : {first, again, plain}) kx_box_free(b);
  for (GHashTable *t : {first_styles, again_styles, plain_styles}) g_hash_table_destroy(t);
}

#if defined(__SANITIZE_ADDRESS__)
// Records are unaddressable once given back or once their arena is reset,
// so a record used after its arena let it go is reported.
TEST(LayoutArena, UseAfterReleaseIsReportedUnderAddressSanitizer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        layout_arena *a = layout_arena_new();
        volatile char *p = (volatile char *)layout_arena_alloc(a, 32, 8);
        layout_arena_give_back(a, (void *)p, 32);
        p[8] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        layout_arena *a = layout_arena_new();
        volatile char *p = (volatile char *)layout_arena_alloc(a, 32, 8);
        layout_arena_reset(a);
        p[0] = 1;
      },
      "use-after-poison");
}
#endif

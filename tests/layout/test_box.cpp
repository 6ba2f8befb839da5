// The box record: its slabs, freeing whole trees, kind
// names and the box dump.
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "layout/internal.h"

namespace {

std::string dump(const kx_box *b) {
  GString *d = kx_box_dump(b);
  std::string s(d->str, d->len);
  g_string_free(d, TRUE);
  return s;
}

kx_box *run_with_text(const char *text) {
  kx_box *r = box_new(KX_BOX_INLINE);
  r->text = g_strdup(text);
  r->spans = span_array_new();
  return r;
}

// A box holding every kind of owned data.
kx_box *loaded_box() {
  kx_box *b = run_with_text("x\xEF\xBF\xBCy");
  b->links = link_array_new();
  kx_link_range l = {0, 1, g_strdup("https://a/"), g_strdup("_blank"), nullptr, 0};
  kx_box_array_append(&b->links, &l, 1, sizeof l);
  kx_style_span s = {};
  s.kind = KX_SPAN_BOLD;
  s.len = 1;
  kx_box_array_append(&b->spans, &s, 1, sizeof s);
  b->controls = kx_box_array_copy(NULL, 0, sizeof(kx_span_control));
  kx_span_control ctl = {};
  s.kind = KX_SPAN_FIELD;
  s.ctrl = run_control_add(b, &ctl);
  kx_box_array_append(&b->spans, &s, 1, sizeof s);
  b->cols = kx_box_array_copy(NULL, 0, sizeof(kx_table_col));
  kx_table_col c = {nullptr, 2};
  kx_box_array_append(&b->cols, &c, 1, sizeof c);
  kx_box_media *m = box_media(b);
  m->image_url = g_strdup("i");
  m->bg_url = g_strdup("b");
  m->video_src = g_strdup("v");
  m->poster_url = g_strdup("p");
  m->audio_src = g_strdup("a");
  b->atomics = kx_box_array_copy(NULL, 0, sizeof(kx_atomic_inline));
  kx_atomic_inline a = {1, box_new(KX_BOX_BLOCK)};
  kx_box_array_append(&b->atomics, &a, 1, sizeof a);
  return b;
}

kx_box zero_box(uint32_t kind) {
  kx_box zero = {};
  zero.kind = kind;
  zero.colspan = 1;
  zero.rowspan = 1;
  return zero;
}

TEST(BoxSlab, NewBoxIsZeroExceptKindAndSpans) {
  kx_box_free(loaded_box());  // leaves used records free in a slab
  kx_box *b = box_new(KX_BOX_CELL);
  kx_box zero = zero_box(KX_BOX_CELL);
  EXPECT_EQ(memcmp(b, &zero, sizeof zero), 0);
  kx_box_free(b);
}

TEST(BoxSlab, FreedRecordIsReusedAndNullDoesNothing) {
  size_t live = box_slab_stats_get().live;
  kx_box *b = box_new(KX_BOX_BLOCK);
  EXPECT_EQ(box_slab_stats_get().live, live + 1);
  kx_box_free(b);
  kx_box_free(nullptr);
  EXPECT_EQ(box_slab_stats_get().live, live);
  // The record freed last is handed out next, zeroed again.
  kx_box *again = box_new(KX_BOX_ROW);
  EXPECT_EQ(again, b);
  kx_box zero = zero_box(KX_BOX_ROW);
  EXPECT_EQ(memcmp(again, &zero, sizeof zero), 0);
  kx_box_free(again);
}

TEST(BoxSlab, NestedAtomicBoxesAreFreed) {
  // run -> atomic block -> run -> atomic block -> child; ASan reports
  // anything left behind.
  size_t live = box_slab_stats_get().live;
  kx_box *outer = loaded_box();
  kx_box *inner_block = g_array_index(outer->atomics, kx_atomic_inline, 0).box;
  kx_box *inner_run = loaded_box();
  box_append(inner_block, inner_run);
  box_append(g_array_index(inner_run->atomics, kx_atomic_inline, 0).box, box_new(KX_BOX_IMAGE));
  kx_box *root = box_new(KX_BOX_BLOCK);
  box_append(root, outer);
  // root, outer, inner block, inner run, its atomic block and the image
  EXPECT_EQ(box_slab_stats_get().live, live + 6);
  kx_box_free(root);
  EXPECT_EQ(box_slab_stats_get().live, live);
}

TEST(BoxSlab, ManyBoxesAcrossSlabsStayZeroedAndIndependent) {
  const box_slab_stats before = box_slab_stats_get();
  const size_t n = 3 * before.records_per_chunk + 7;
  std::vector<kx_box *> boxes;
  for (size_t i = 0; i < n; i++) {
    boxes.push_back(box_new(KX_BOX_TEXT));
    memset(boxes.back(), 0xA5, sizeof(kx_box));  // dirty every record
  }
  // Free every other record, then take as many: each comes back zeroed and
  // none overlaps another live record.
  for (size_t i = 0; i < n; i += 2) {
    memset(boxes[i], 0, sizeof(kx_box));
    kx_box_free(boxes[i]);
  }
  for (size_t i = 0; i < n; i += 2) boxes[i] = box_new(KX_BOX_TEXT);
  kx_box zero = zero_box(KX_BOX_TEXT);
  std::vector<kx_box *> sorted(boxes);
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < n; i++)
    ASSERT_GE((char *)sorted[i] - (char *)sorted[i - 1], (ptrdiff_t)sizeof(kx_box));
  for (size_t i = 0; i < n; i += 2) {
    ASSERT_EQ(memcmp(boxes[i], &zero, sizeof zero), 0) << i;
    boxes[i]->w = (double)i;
  }
  for (size_t i = 0; i < n; i += 2) ASSERT_EQ(boxes[i]->w, (double)i);
  for (size_t i = 1; i < n; i += 2) memset(boxes[i], 0, sizeof(kx_box));
  for (kx_box *b : boxes) kx_box_free(b);
  EXPECT_EQ(box_slab_stats_get().live, before.live);
}

TEST(BoxSlab, EmptySlabsAreReleasedBeyondTheBound) {
  // A tree deeper and longer than several slabs, freed without recursion;
  // afterwards the slabs it emptied are kept only up to the bound.
  const box_slab_stats before = box_slab_stats_get();
  const size_t per = before.records_per_chunk;
  const size_t n = (before.kept_chunks_max + 4) * per;
  kx_box *root = box_new(KX_BOX_BLOCK);
  kx_box *deep = root;
  for (size_t i = 0; i < n / 2; i++) {
    kx_box *c = box_new(KX_BOX_BLOCK);
    box_append(deep, c);
    deep = c;
  }
  for (size_t i = n / 2; i < n; i++) box_append(root, box_new(KX_BOX_INLINE));
  const box_slab_stats full = box_slab_stats_get();
  EXPECT_EQ(full.live, before.live + n + 1);
  EXPECT_GE(full.chunks, (uint32_t)((n + 1) / per));
  kx_box_free(root);
  const box_slab_stats after = box_slab_stats_get();
  EXPECT_EQ(after.live, before.live);
  EXPECT_EQ(after.empty_chunks, after.kept_chunks_max);
  EXPECT_LE(after.chunks, before.chunks + after.kept_chunks_max);
  // The kept slabs serve that many records before a new slab is made.
  std::vector<kx_box *> taken;
  for (size_t i = 0; i < after.kept_chunks_max * per; i++) taken.push_back(box_new(KX_BOX_BLOCK));
  EXPECT_EQ(box_slab_stats_get().chunks, after.chunks);
  for (kx_box *b : taken) kx_box_free(b);
  EXPECT_EQ(box_slab_stats_get().chunks, after.chunks);
  // About as many records as the old pool bound stay at hand.
  EXPECT_GE((size_t)after.kept_chunks_max * per, (size_t)KX_BOX_POOL_MAX);
  EXPECT_LT((size_t)(after.kept_chunks_max - 1) * per, (size_t)KX_BOX_POOL_MAX);
}

TEST(BoxSlab, RecordsCutFromABlockOfAnEarlierTreeStartZeroed) {
  // Slabs emptied beyond the bound go back as blocks kept for reuse,
  // still holding the old records; a slab cut from such a block must
  // clear the records it hands out, where a fresh mapping's are zero.
  const box_slab_stats before = box_slab_stats_get();
  const size_t per = before.records_per_chunk;
  const size_t n = (before.kept_chunks_max + 3) * per;
  std::vector<kx_box *> boxes;
  for (size_t i = 0; i < n; i++) {
    kx_box *b = box_new(KX_BOX_INLINE);
    // Dirty the geometry, which kx_box_free leaves as it is.
    memset(&b->x, 0xA5, offsetof(kx_box, text) - offsetof(kx_box, x));
    b->colspan = b->rowspan = 77;
    boxes.push_back(b);
  }
  const uint32_t kept = kx_kept_blocks();
  for (kx_box *b : boxes) kx_box_free(b);
  EXPECT_GT(kx_kept_blocks(), kept);
  boxes.clear();
  kx_box zero = zero_box(KX_BOX_TEXT);
  for (size_t i = 0; i < n; i++) {
    boxes.push_back(box_new(KX_BOX_TEXT));
    ASSERT_EQ(memcmp(boxes.back(), &zero, sizeof zero), 0) << i;
  }
  for (kx_box *b : boxes) kx_box_free(b);
  EXPECT_EQ(box_slab_stats_get().live, before.live);
}

#if defined(__SANITIZE_ADDRESS__)
// Freed records are unaddressable until handed out again, so a box used
// after kx_box_free is reported rather than read from a reused record.
TEST(BoxSlab, UseAfterFreeIsReportedUnderAddressSanitizer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        kx_box *parent = box_new(KX_BOX_BLOCK);
        box_append(parent, box_new(KX_BOX_INLINE));
        kx_box *child = parent->first_child;
        kx_box_free(parent);
        volatile double w = child->w;
        (void)w;
      },
      "use-after-poison");
}
#endif

TEST(BoxKind, Names) {
  const char *expected[] = {"block", "inline", "text", "image", "table",
                            "caption", "row",  "cell", "video"};
  for (uint32_t k = 0; k <= KX_BOX_VIDEO; k++) EXPECT_STREQ(kx_box_kind_name(k), expected[k]);
  EXPECT_STREQ(kx_box_kind_name(9), "?");
  EXPECT_STREQ(kx_box_kind_name(0xFFFFFFFFu), "?");
}

TEST(BoxDump, FormatIndentAndRounding) {
  kx_node *div = kx_node_new_element(g_strdup("div"));
  kx_box *root = box_new(KX_BOX_BLOCK);
  kx_box *blk = box_new(KX_BOX_BLOCK);
  blk->node = div;
  blk->x = 1.4;
  blk->y = 2.6;
  blk->w = 100.5;  // %.0f rounds half to even
  blk->h = -0.2;
  double m[4] = {1, 2, 3, 4}, p[4] = {5, 6, 7, 8};
  memcpy(blk->margin, m, sizeof m);
  memcpy(blk->padding, p, sizeof p);
  box_append(root, blk);
  box_append(blk, run_with_text("a\tb\nc"));
  box_append(root, run_with_text(""));
  EXPECT_EQ(dump(root),
            "[block (anon)] x=0 y=0 w=0 h=0 m=0/0/0/0 p=0/0/0/0\n"
            "  [block div] x=1 y=3 w=100 h=-0 m=1/2/3/4 p=5/6/7/8\n"
            "    [inline (anon)] x=0 y=0 w=0 h=0 m=0/0/0/0 p=0/0/0/0 text=\"a b c\"\n"
            "  [inline (anon)] x=0 y=0 w=0 h=0 m=0/0/0/0 p=0/0/0/0 text=\"\"\n");
  kx_box_free(root);
  kx_node_free(div);
}

TEST(BoxDump, NullGivesEmptyText) { EXPECT_EQ(dump(nullptr), ""); }

TEST(BoxDump, AtomicBoxesAreNotDumped) {
  kx_box *run = run_with_text("\xEF\xBF\xBC");
  run->atomics = kx_box_array_copy(NULL, 0, sizeof(kx_atomic_inline));
  kx_atomic_inline a = {0, box_new(KX_BOX_IMAGE)};
  kx_box_array_append(&run->atomics, &a, 1, sizeof a);
  EXPECT_EQ(dump(run), "[inline (anon)] x=0 y=0 w=0 h=0 m=0/0/0/0 p=0/0/0/0 text=\"\xEF\xBF\xBC\"\n");
  kx_box_free(run);
}

const char *const kPrefix = "[inline (anon)] x=0 y=0 w=0 h=0 m=0/0/0/0 p=0/0/0/0 text=\"";

struct CutCase {
  std::string text;
  std::string shown;  // between the quotes
};

TEST(BoxDump, TextCutAtSixtyBytesOnCharacterBoundary) {
  std::string a60(60, 'a'), a59(59, 'a'), a58(58, 'a');
  const CutCase cases[] = {
      {a60, a60},                                 // exactly 60: no ellipsis
      {a60 + "b", a60 + "\u2026"},                // 61 bytes
      {a58 + "\u00e9", a58 + "\u00e9"},           // 60 bytes ending in a whole char
      {a59 + "\u00e9", a59 + "\u2026"},           // é would straddle byte 60
      {a59 + "\u00e9x", a59 + "\u2026"},
      {a58 + "\u20ac", a58 + "\u2026"},           // a 3-byte char over the cut
      {a58 + "\u20acz", a58 + "\u2026"},
      {std::string(20, 'x') + std::string(14, '\t') + "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600",
       std::string(20, 'x') + std::string(14, ' ') + "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\u2026"},
  };
  for (const CutCase &c : cases) {
    kx_box *r = run_with_text(c.text.c_str());
    std::string got = dump(r);
    EXPECT_EQ(got, kPrefix + c.shown + "\"\n") << c.text;
    EXPECT_TRUE(g_utf8_validate(got.c_str(), -1, nullptr));
    kx_box_free(r);
  }
}

}  // namespace

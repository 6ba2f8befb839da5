// The arrays of a box and the arena of the tree they come from: appends,
// inserts and removals across many growths, arrays larger than an arena
// block, and trees built, laid out again and freed in every order with the
// earlier tree kept (under AddressSanitizer a read of a freed arena fails).
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "laid_out_page.h"
#include "layout/internal.h"

namespace {

// Every entry i of an array of uint64_t holds i * 3 + 1.
void expect_counting(const kx_box_array *a, guint n) {
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->len, n);
  for (guint i = 0; i < n; i++) ASSERT_EQ(g_array_index(a, uint64_t, i), i * 3 + 1) << i;
}

kx_box_array *counting(guint n) {
  kx_box_array *a = nullptr;
  for (guint i = 0; i < n; i++) {
    uint64_t v = i * 3 + 1;
    kx_box_array_append(&a, &v, 1, sizeof v);
  }
  return a;
}

// The sum of the lengths of every array of every box (atomic boxes too).
size_t array_entries(const kx_box *b) {
  size_t n = 0;
  for (; b; b = b->next_sibling) {
    for (const kx_box_array *a : {b->links, b->spans, b->atomics, b->anchors, b->cols, b->controls})
      if (a) n += a->len;
    for (guint i = 0; b->atomics && i < b->atomics->len; i++)
      n += array_entries(g_array_index(b->atomics, kx_atomic_inline, i).box);
    n += array_entries(b->first_child);
  }
  return n;
}

const char kPage[] =
    "<style>td{padding:2px}</style><body><p id=p>Some <b>bold</b> and <a href='/x' "
    "target=t>a link</a> with <span id=s style='display:inline-block'>a box</span> and "
    "<i>more</i>.</p><table><colgroup><col span=2></colgroup><tbody><tr><td>1<td>2</tr>"
    "</tbody></table><p><input value=field><button>Go</button></p>";

}  // namespace

TEST(BoxArray, AppendInsertAndRemoveKeepTheEntriesInOrder) {
  struct edit_case {
    const char *name;
    guint start;                 // entries appended first
    guint at;                    // where three entries 1000, 1001, 1002 go
    guint remove;                // then the entry removed (past the end: none)
    std::vector<uint64_t> want;  // first and last entries expected, and the length
  };
  const edit_case cases[] = {
      {"insert into nothing", 0, 0, 99, {1000, 1002, 3}},
      {"insert at the front", 5, 0, 99, {1000, 13, 8}},
      {"insert past the end appends", 5, 50, 99, {1, 1002, 8}},
      {"insert then remove the first", 5, 0, 0, {1001, 13, 7}},
      {"remove the last", 600, 600, 602, {1, 1001, 602}},
  };
  for (const edit_case &c : cases) {
    SCOPED_TRACE(c.name);
    kx_box_array *a = counting(c.start);
    uint64_t three[] = {1000, 1001, 1002};
    kx_box_array_insert(&a, c.at, three, 3, sizeof(uint64_t));
    kx_box_array_remove(a, c.remove, sizeof(uint64_t));
    ASSERT_NE(a, nullptr);
    EXPECT_LE(a->len, a->cap);
    EXPECT_EQ(a->len, c.want[2]);
    EXPECT_EQ(g_array_index(a, uint64_t, 0), c.want[0]);
    EXPECT_EQ(g_array_index(a, uint64_t, a->len - 1), c.want[1]);
    kx_box_array_free(a, sizeof(uint64_t));
  }
  // An exact copy holds its entries and nothing more; NULL frees nothing.
  uint64_t vals[] = {1, 4, 7};
  kx_box_array *c = kx_box_array_copy(vals, 3, sizeof(uint64_t));
  expect_counting(c, 3);
  EXPECT_EQ(c->cap, 3u);
  EXPECT_EQ(c->arena, nullptr);  // no pass runs: the heap
  kx_box_array_free(c, sizeof(uint64_t));
  kx_box_array_free(nullptr, 8);
}

TEST(BoxArray, ArraysOfATreeArenaCrossBlocksAndLiveUntilTheLastGoes) {
  layout_tree_arena_begin();
  // Many small arrays across several 2 MiB blocks, and one array larger
  // than a block, grown entry by entry.
  std::vector<kx_box_array *> small;
  for (guint i = 0; i < 30000; i++) small.push_back(counting(1 + i % 40));
  kx_box_array *big = counting(400000);  // 3.2 MB of entries
  layout_tree_arena_end();
  ASSERT_NE(big->arena, nullptr);
  EXPECT_EQ(small[0]->arena, big->arena);
  layout_arena_stats s = layout_tree_arena_stats(big);
  EXPECT_GE(s.blocks, 2u);
  EXPECT_GE(s.huge_blocks, 1u);
  expect_counting(big, 400000);
  // Freed in another order than made: the arena stays while any is left.
  kx_box_array_free(big, sizeof(uint64_t));
  for (size_t i = 0; i < small.size(); i += 2) kx_box_array_free(small[i], sizeof(uint64_t));
  for (size_t i = 1; i < small.size(); i += 2) {
    expect_counting(small[i], (guint)(1 + i % 40));
    kx_box_array_free(small[i], sizeof(uint64_t));
  }
}

TEST(BoxArray, TreesKeptAcrossRelayoutsAreFreedInAnyOrder) {
  for (int order = 0; order < 2; order++) {
    SCOPED_TRACE(order ? "newer tree freed first" : "older tree freed first");
    laid_out_page page(kPage);
    ASSERT_NE(page.root, nullptr);
    std::string first = page.dump();
    size_t entries = array_entries(page.root);
    EXPECT_GT(entries, 10u);
    // The tree is kept (as the shell and the painter keep one) while the
    // page is laid out again twice.
    kx_box *kept = page.root;
    page.root = nullptr;
    page.relayout();
    kx_box *second = page.root;
    page.root = nullptr;
    page.relayout();
    kx_box *run = page.box("p");
    ASSERT_NE(run, nullptr);
    EXPECT_NE(kept->first_child, nullptr);
    if (order == 0) {
      kx_box_free(kept);
      kept = nullptr;
    } else {
      kx_box_free(page.root);
      page.root = nullptr;
    }
    // What is left reads as before, its links and spans intact.
    kx_box *left = kept ? kept : page.root;
    EXPECT_EQ(array_entries(left), entries);
    EXPECT_EQ(array_entries(second), entries);
    kx_box_free(second);
    GString *d = kx_box_dump(left);
    EXPECT_EQ(std::string(d->str, d->len), first);
    g_string_free(d, TRUE);
    if (kept) kx_box_free(kept);
  }
}

TEST(BoxArray, EmptyTreesHaveNoArrays) {
  const char *pages[] = {"", "<body></body>", "<div><div></div></div>"};
  for (const char *html : pages) {
    SCOPED_TRACE(html);
    laid_out_page page(html);
    EXPECT_EQ(array_entries(page.root), 0u);
    page.relayout();
    EXPECT_EQ(array_entries(page.root), 0u);
  }
}

// Large aligned mappings and the per-pass arena of layout records.
//
// OPTIMIZATION: on the machines layout runs on, the first touch of every
// 4 KiB page costs far more than the work done in it, and filling pages in
// ahead (MADV_POPULATE_WRITE) does not help; a 2 MiB block backed by one
// transparent huge page costs about as much as ten small pages. So records
// that come and go in numbers (box records, the memos of a pass) live in
// 2 MiB blocks aligned to 2 MiB, each asking for a huge page (but the first
// box slab and an arena's first block, of which a small page touches only a
// few pages), and emptied blocks are kept for reuse so that a relayout
// writes into pages already touched. A kernel without transparent huge
// pages refuses the advice, and the pages fault in one by one as before.
#include <stdlib.h>
#include <string.h>

#include <sanitizer/asan_interface.h>

#include "layout/internal.h"

namespace {

constexpr size_t kBlock = LAYOUT_BLOCK_BYTES;
// Requests above this get a mapping of their own: they would waste most of
// a shared block.
constexpr size_t kHugeRequest = kBlock / 4;
// Emptied blocks kept process-wide for the next arena (8 MiB).
constexpr uint32_t kKeptBlocks = 4;
// Free lists of given-back records, by size in 16-byte steps up to 512.
constexpr size_t kClassStep = 16;
constexpr size_t kClasses = 32;

size_t round_up(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }

// A block starts with this head; records follow it.
struct arena_block {
  arena_block *next;
  size_t bytes;  // the whole mapping, head included
};

// Freed records are linked through their first word.
struct free_record {
  free_record *next;
};

// Process-wide, main thread only: emptied blocks kept for reuse (poisoned
// under AddressSanitizer) and the count of blocks mapped.
arena_block *g_kept = NULL;
uint32_t g_kept_count = 0;
uint32_t g_mapped = 0;

arena_block *block_take(size_t bytes, int huge_pages) {
  arena_block *b;
  if (bytes == kBlock && g_kept) {
    b = g_kept;
    ASAN_UNPOISON_MEMORY_REGION(b, sizeof *b);
    g_kept = b->next;
    g_kept_count--;
  } else {
    int zeroed;
    b = (arena_block *)(bytes == kBlock ? layout_take_block(huge_pages, &zeroed)
                                        : layout_map_blocks(bytes, huge_pages));
    b->bytes = bytes;
    g_mapped++;
  }
  b->next = NULL;
  ASAN_POISON_MEMORY_REGION((char *)b + sizeof *b, bytes - sizeof *b);
  return b;
}

void block_drop(arena_block *b) {
  if (b->bytes == kBlock && g_kept_count < kKeptBlocks) {
    b->next = g_kept;
    g_kept = b;
    g_kept_count++;
    ASAN_POISON_MEMORY_REGION(b, b->bytes);
    return;
  }
  g_mapped--;
  if (b->bytes == kBlock)
    layout_give_block(b);
  else
    layout_unmap_blocks(b, b->bytes);
}

}  // namespace

struct layout_arena {
  arena_block *blocks;  // the block records are cut from first
  arena_block *huge;    // mappings of single large requests
  char *next, *end;     // the untouched rest of the first block
  free_record *free_lists[kClasses + 1];
  size_t used;          // bytes handed out and not given back
  int huge_first;       // the first block asks for a huge page too
};

void *layout_map_blocks(size_t bytes, int huge_pages) {
  void *start = kx_map_blocks(bytes, huge_pages);
  if (!start) g_error("out of memory for layout records");
  return start;
}

void layout_unmap_blocks(void *start, size_t bytes) { kx_unmap_blocks(start, bytes); }

void *layout_take_block(int huge_pages, int *zeroed) {
  void *start = kx_take_block(huge_pages, zeroed);
  if (!start) g_error("out of memory for layout records");
  return start;
}

void layout_give_block(void *start) { kx_give_block(start); }

layout_arena *layout_arena_new(void) {
  layout_arena *a = g_new0(layout_arena, 1);
  return a;
}

layout_arena *layout_arena_new_huge(void) {
  layout_arena *a = g_new0(layout_arena, 1);
  a->huge_first = 1;
  return a;
}

void *layout_arena_alloc(layout_arena *a, size_t size, size_t align) {
  if (!a || align == 0 || (align & (align - 1)) || align > 4096 || size > ((size_t)1 << 40))
    return NULL;
  if (size == 0) size = 1;
  size_t rounded = round_up(size, kClassStep);
  size_t cls = rounded / kClassStep;
  if (align <= kClassStep && cls <= kClasses && a->free_lists[cls]) {
    free_record *r = a->free_lists[cls];
    ASAN_UNPOISON_MEMORY_REGION(r, rounded);
    a->free_lists[cls] = r->next;
    a->used += rounded;
    return r;
  }
  if (rounded > kHugeRequest) {
    arena_block *b = block_take(round_up(sizeof(arena_block) + align + rounded, kBlock), 1);
    b->next = a->huge;
    a->huge = b;
    char *p = (char *)round_up((uintptr_t)(b + 1), align < kClassStep ? kClassStep : align);
    ASAN_UNPOISON_MEMORY_REGION(p, rounded);
    a->used += rounded;
    return p;
  }
  char *p = a->next ? (char *)round_up((uintptr_t)a->next, align < kClassStep ? kClassStep : align)
                    : NULL;
  if (!p || p + rounded > a->end) {
    // A small page's pass needs only a few pages of its first block: that
    // one is left to small pages.
    arena_block *b = block_take(kBlock, a->blocks != NULL || a->huge_first);
    b->next = a->blocks;
    a->blocks = b;
    a->end = (char *)b + kBlock;
    p = (char *)round_up((uintptr_t)(b + 1), align < kClassStep ? kClassStep : align);
  }
  a->next = p + rounded;
  ASAN_UNPOISON_MEMORY_REGION(p, rounded);
  a->used += rounded;
  return p;
}

void layout_arena_give_back(layout_arena *a, void *p, size_t size) {
  if (!a || !p) return;
  if (size == 0) size = 1;
  size_t rounded = round_up(size, kClassStep);
  size_t cls = rounded / kClassStep;
  a->used -= rounded;
  ASAN_POISON_MEMORY_REGION(p, rounded);
  if (cls > kClasses) return;  // stays unused until the arena is emptied
  free_record *r = (free_record *)p;
  ASAN_UNPOISON_MEMORY_REGION(r, sizeof *r);
  r->next = a->free_lists[cls];
  a->free_lists[cls] = r;
  ASAN_POISON_MEMORY_REGION(r, rounded);
}

void layout_arena_reset(layout_arena *a) {
  if (!a) return;
  while (a->huge) {
    arena_block *b = a->huge;
    a->huge = b->next;
    block_drop(b);
  }
  // The first block stays for what comes next; the others are dropped.
  arena_block *keep = a->blocks;
  if (keep) {
    while (keep->next) {
      arena_block *b = keep->next;
      keep->next = b->next;
      block_drop(b);
    }
    ASAN_POISON_MEMORY_REGION(keep + 1, keep->bytes - sizeof *keep);
    a->next = (char *)(keep + 1);
    a->end = (char *)keep + keep->bytes;
  }
  memset(a->free_lists, 0, sizeof a->free_lists);
  a->used = 0;
}

void layout_arena_free(layout_arena *a) {
  if (!a) return;
  layout_arena_reset(a);
  if (a->blocks) block_drop(a->blocks);
  g_free(a);
}

layout_arena_stats layout_arena_stats_get(const layout_arena *a) {
  layout_arena_stats s = {};
  if (a) {
    s.used = a->used;
    for (const arena_block *b = a->blocks; b; b = b->next) s.blocks++;
    for (const arena_block *b = a->huge; b; b = b->next) s.huge_blocks++;
  }
  s.kept_blocks = g_kept_count;
  s.kept_blocks_max = kKeptBlocks;
  s.mapped_blocks = g_mapped;
  return s;
}

void *layout_arena_alloc_or_die(layout_arena *a, size_t size, size_t align) {
  void *p = layout_arena_alloc(a, size, align);
  if (!p) g_error("layout arena: request of %zu bytes refused", size);
  return p;
}

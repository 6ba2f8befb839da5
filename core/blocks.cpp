// Large aligned blocks for the arenas of documents, style sheets and layout.
#include <stdint.h>
#include <sys/mman.h>

#include <sanitizer/asan_interface.h>

#include "core/kx_core.h"

#if defined(__SANITIZE_ADDRESS__)
#define KX_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_LEAK_CHECKED 1
#endif
#endif
#ifdef KX_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

static size_t round_to_blocks(size_t n) {
  return (n + KX_BLOCK_BYTES - 1) & ~(KX_BLOCK_BYTES - 1);
}

// The leak checker looks for pointers in the heap, the stacks and the
// globals, not in mappings of ours; but a block in use may hold the only
// pointer to heap memory (a style-sheet arena's chain of smaller blocks,
// records' strings), which it would then report as leaked. Blocks in use
// are named to it as places to look; kept and unmapped ones are not, so
// that what a dropped block still holds hides no leak.
static void leak_roots(void *start, size_t bytes, int in_use) {
#ifdef KX_LEAK_CHECKED
  if (in_use)
    __lsan_register_root_region(start, bytes);
  else
    __lsan_unregister_root_region(start, bytes);
#else
  (void)start;
  (void)bytes;
  (void)in_use;
#endif
}

void *kx_map_blocks(size_t bytes, int huge_pages) {
  bytes = round_to_blocks(bytes);
  // Map one block more and cut the ends away, so that what stays starts on
  // a block boundary.
  size_t span = bytes + KX_BLOCK_BYTES;
  char *raw = (char *)mmap(NULL, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return NULL;
  char *start = (char *)(((uintptr_t)raw + KX_BLOCK_BYTES - 1) & ~(uintptr_t)(KX_BLOCK_BYTES - 1));
  if (start > raw) munmap(raw, (size_t)(start - raw));
  char *stop = start + bytes;
  if (raw + span > stop) munmap(stop, (size_t)(raw + span - stop));
#ifdef MADV_HUGEPAGE
  if (huge_pages) (void)madvise(start, bytes, MADV_HUGEPAGE);
#endif
  leak_roots(start, bytes, 1);
  return start;
}

static void unmap_range(void *start, size_t bytes) {
  ASAN_UNPOISON_MEMORY_REGION(start, bytes);
  munmap(start, bytes);
}

void kx_unmap_blocks(void *start, size_t bytes) {
  if (!start) return;
  bytes = round_to_blocks(bytes);
  leak_roots(start, bytes, 0);
  unmap_range(start, bytes);
}

// OPTIMIZATION: a relayout frees the old box tree and the arenas of the
// last pass, then writes a tree of about the same size into new memory.
// Unmapping the freed blocks and faulting fresh ones in makes the kernel
// clear every page again; keeping them lets the next pass write into pages
// already there. At most KX_KEPT_BLOCKS_MAX blocks are kept, the most
// recently given back handed out first (its cache lines are the warmest).
namespace {

GMutex g_kept_lock;
void *g_kept[KX_KEPT_BLOCKS_MAX];
uint32_t g_kept_count = 0;

}  // namespace

void *kx_take_block(int huge_pages, int *zeroed) {
  void *block = NULL;
  g_mutex_lock(&g_kept_lock);
  if (g_kept_count) block = g_kept[--g_kept_count];
  g_mutex_unlock(&g_kept_lock);
  if (block) {
    ASAN_UNPOISON_MEMORY_REGION(block, KX_BLOCK_BYTES);
    leak_roots(block, KX_BLOCK_BYTES, 1);
    *zeroed = 0;
    return block;
  }
  *zeroed = 1;
  return kx_map_blocks(KX_BLOCK_BYTES, huge_pages);
}

void kx_give_block(void *start) {
  if (!start) return;
  leak_roots(start, KX_BLOCK_BYTES, 0);
  ASAN_POISON_MEMORY_REGION(start, KX_BLOCK_BYTES);
  g_mutex_lock(&g_kept_lock);
  int kept = g_kept_count < KX_KEPT_BLOCKS_MAX;
  if (kept) g_kept[g_kept_count++] = start;
  g_mutex_unlock(&g_kept_lock);
  if (!kept) unmap_range(start, KX_BLOCK_BYTES);
}

uint32_t kx_kept_blocks(void) {
  g_mutex_lock(&g_kept_lock);
  uint32_t n = g_kept_count;
  g_mutex_unlock(&g_kept_lock);
  return n;
}

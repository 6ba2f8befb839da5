// Large aligned blocks for the arenas of documents, style sheets and layout.
#include <stdint.h>
#include <sys/mman.h>

#include <sanitizer/asan_interface.h>

#include "core/kx_core.h"

static size_t round_to_blocks(size_t n) {
  return (n + KX_BLOCK_BYTES - 1) & ~(KX_BLOCK_BYTES - 1);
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
  return start;
}

void kx_unmap_blocks(void *start, size_t bytes) {
  if (!start) return;
  bytes = round_to_blocks(bytes);
  ASAN_UNPOISON_MEMORY_REGION(start, bytes);
  munmap(start, bytes);
}

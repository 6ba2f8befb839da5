// The arena of selector records: a chain of blocks allocated by bumping a
// pointer, freed all at once with its owner (a sheet or a selector list).
// Blocks grow from 4 KiB to 128 KiB from malloc, so a small list costs one
// small block; after those, every block is 2 MiB, mapped at a 2 MiB boundary
// and advised to be one transparent huge page. A request larger than a
// quarter of a block gets a block of its own.
//
// OPTIMIZATION: writing a fresh 4 KiB page costs far more than what is
// written into it, so a large sheet's records go to huge pages: one fault
// per 2 MiB instead of 512. A kernel without transparent huge pages refuses
// the advice and the pages fault in one by one. Even a huge page is cleared
// by the kernel before its first use, which is a large part of a large
// parse, so the 2 MiB blocks come from and go back to the process's kept
// blocks (kx_take_block): the blocks of a parse's scratch records, of a
// sheet dropped or parsed again, and of a layout pass are written again
// rather than mapped and cleared afresh.
#include "style/selector.h"

#include <stdint.h>
#include <string.h>

namespace {

enum : size_t {
  FIRST_BLOCK = 4096,
  LARGEST_SMALL_BLOCK = 128 * 1024,  // the last block size taken from malloc
  HUGE_BLOCK = KX_BLOCK_BYTES,       // every later block: one huge page
  RECORD_ALIGN = 8,
};

struct block {
  block *prev;
  size_t size;  // bytes of data after the header
  size_t span;  // bytes mapped (header included), or 0 when from g_malloc
};

// The header is padded so that the data after it keeps the record alignment.
constexpr size_t HEADER = (sizeof(block) + RECORD_ALIGN - 1) & ~(size_t)(RECORD_ALIGN - 1);

char *block_data(block *b) { return (char *)b + HEADER; }

// A block of `data` bytes after its header: a kept or fresh block when the
// whole is exactly HUGE_BLOCK, mapped in huge pages when it is more, else
// from g_malloc.
block *block_new(size_t data) {
  size_t total = HEADER + data;
  if (total == HUGE_BLOCK) {
    int zeroed;
    block *b = (block *)kx_take_block(1, &zeroed);
    if (b) {
      b->span = HUGE_BLOCK;
      return b;
    }
  } else if (total > HUGE_BLOCK) {
    size_t span = (total + HUGE_BLOCK - 1) & ~(size_t)(HUGE_BLOCK - 1);
    block *b = (block *)kx_map_blocks(span, 1);
    if (b) {
      b->span = span;
      return b;
    }
  }
  block *b = (block *)g_malloc(total);
  b->span = 0;
  return b;
}

void block_free(block *b) {
  if (b->span == HUGE_BLOCK)
    kx_give_block(b);
  else if (b->span)
    kx_unmap_blocks(b, b->span);
  else
    g_free(b);
}

}  // namespace

struct kx_sel_arena {
  block *head;     // the block allocations come from, or NULL
  size_t used;     // bytes of head in use
  size_t next;     // size of the next ordinary block
  size_t bytes;    // bytes of every block, headers included
};

kx_sel_arena *kx_sel_arena_new(void) {
  kx_sel_arena *arena = g_new0(kx_sel_arena, 1);
  arena->next = FIRST_BLOCK;
  return arena;
}

void kx_sel_arena_free(kx_sel_arena *arena) {
  if (!arena)
    return;
  kx_sel_arena_rollback(arena, kx_sel_arena_mark{NULL, 0, FIRST_BLOCK});
  g_free(arena);
}

static void *arena_take(kx_sel_arena *arena, size_t size, size_t align) {
  size_t at = arena->head ? (arena->used + align - 1) & ~(align - 1) : 0;
  if (!arena->head || at > arena->head->size || arena->head->size - at < size) {
    size_t data = arena->next;
    if (size > data / 4) {
      data = size;  // a block of its own; the next ordinary block is unchanged
    } else if (arena->next < LARGEST_SMALL_BLOCK) {
      arena->next *= 2;
    } else {
      arena->next = HUGE_BLOCK - HEADER;  // the mapping is exactly one huge page
    }
    block *b = block_new(data);
    b->prev = arena->head;
    b->size = data;
    arena->head = b;
    arena->bytes += HEADER + data;
    at = 0;
  }
  arena->used = at + size;
  return block_data(arena->head) + at;
}

void *kx_sel_arena_alloc(kx_sel_arena *arena, size_t size) {
  return arena_take(arena, size ? size : 1, RECORD_ALIGN);
}

char *kx_sel_arena_strndup(kx_sel_arena *arena, const char *text, size_t length) {
  char *p = (char *)arena_take(arena, length + 1, 1);
  if (length)
    memcpy(p, text, length);
  p[length] = '\0';
  return p;
}

size_t kx_sel_arena_bytes(const kx_sel_arena *arena) { return arena ? arena->bytes : 0; }

kx_sel_arena_mark kx_sel_arena_mark_get(const kx_sel_arena *arena) {
  return kx_sel_arena_mark{arena->head, arena->used, arena->next};
}

void kx_sel_arena_rollback(kx_sel_arena *arena, kx_sel_arena_mark mark) {
  while (arena->head && arena->head != (block *)mark.block) {
    block *b = arena->head;
    arena->head = b->prev;
    arena->bytes -= HEADER + b->size;
    block_free(b);
  }
  arena->used = arena->head ? mark.used : 0;
  arena->next = mark.next;
}

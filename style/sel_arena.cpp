// The arena of selector records: a chain of blocks allocated by bumping a
// pointer, freed all at once with its owner (a sheet or a selector list).
// Blocks grow from 4 KiB to 1 MiB, so a small list costs one small block
// and a large sheet a few large ones; a request larger than a quarter of a
// block gets a block of its own. Blocks from 256 KiB on are mapped with
// their pages already present: a large sheet then pays one call per block
// rather than one page fault per page written, which costs more than the
// writing itself.
#include "style/selector.h"

#include <string.h>
#include <sys/mman.h>

namespace {

enum : size_t {
  FIRST_BLOCK = 4096,
  LARGEST_BLOCK = 1 << 20,
  MAPPED_BLOCK = 256 * 1024,  // blocks of this size or more are mapped
  RECORD_ALIGN = 8,
};

struct block {
  block *prev;
  size_t size;  // bytes of data after the header
  int mapped;   // 1: from mmap, else from g_malloc
};

// The header is padded so that the data after it keeps the record alignment.
constexpr size_t HEADER = (sizeof(block) + RECORD_ALIGN - 1) & ~(size_t)(RECORD_ALIGN - 1);

char *block_data(block *b) { return (char *)b + HEADER; }

block *block_new(size_t data) {
  size_t total = HEADER + data;
  if (total >= MAPPED_BLOCK) {
    void *p = mmap(NULL, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                   -1, 0);
    if (p != MAP_FAILED) {
      block *b = (block *)p;
      b->mapped = 1;
      return b;
    }
  }
  block *b = (block *)g_malloc(total);
  b->mapped = 0;
  return b;
}

void block_free(block *b) {
  if (b->mapped)
    munmap(b, HEADER + b->size);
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
    } else if (arena->next < LARGEST_BLOCK) {
      arena->next *= 2;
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

// A parsed document's arena: bump allocation from a list of chunks that
// grow from small (a fragment of a few tags) to large (a whole page), with
// the arena freed when its last reference goes.
#include "core/doc_arena.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct arena_chunk {
  arena_chunk *next;
  size_t size;  // usable bytes after the header
  int mapped;   // from mmap (else g_malloc0)
};

// The header is padded so that the chunk's data starts 16-byte aligned.
constexpr size_t kChunkHeader = (sizeof(arena_chunk) + 15) & ~(size_t)15;
constexpr size_t kMinChunk = 512;
constexpr size_t kMaxChunk = (size_t)1 << 20;
constexpr size_t kMapChunk = (size_t)256 << 10;  // chunks this large are mapped
constexpr size_t kLargeRequest = 1024;  // larger requests may get a chunk of their own
constexpr size_t kPopulateStep = (size_t)64 << 10;  // pages filled in ahead of the bump pointer

}  // namespace

struct kx_doc_arena {
  size_t refs;
  arena_chunk *chunks;  // newest first
  char *cur, *end;      // free space of the newest chunk
  char *filled;         // pages of the newest chunk below this are filled in
  size_t next_size;     // usable size of the next chunk
};

static size_t clamp_chunk(size_t size) {
  if (size < kMinChunk) return kMinChunk;
  if (size > kMaxChunk) return kMaxChunk;
  return size;
}

kx_doc_arena *kx_doc_arena_new(size_t size_hint) {
  kx_doc_arena *arena = g_new0(kx_doc_arena, 1);
  arena->refs = 1;
  // Nodes, attributes and strings come to a few times the markup's size
  // (a short fragment's arena, kept as long as any of its nodes, stays
  // small); later chunks double.
  arena->next_size = clamp_chunk(size_hint > kMaxChunk ? kMaxChunk : size_hint * 4);
  return arena;
}

static void arena_free(kx_doc_arena *arena) {
  for (arena_chunk *c = arena->chunks; c;) {
    arena_chunk *next = c->next;
    if (c->mapped)
      munmap(c, kChunkHeader + c->size);
    else
      g_free(c);
    c = next;
  }
  g_free(arena);
}

void kx_doc_arena_unref(kx_doc_arena *arena) {
  if (!arena) return;
  if (--arena->refs == 0) arena_free(arena);
}

size_t kx_doc_arena_refs(const kx_doc_arena *arena) { return arena ? arena->refs : 0; }

// Zeroed chunks: a large one is mapped (its pages are filled in as the
// arena reaches them, see fill_ahead); small ones, and any whose mapping
// fails, come from g_malloc0.
static arena_chunk *chunk_new(size_t size) {
  size_t total = kChunkHeader + size;
  if (total >= kMapChunk) {
    void *m = mmap(NULL, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
      arena_chunk *c = (arena_chunk *)m;
      c->size = size;
      c->mapped = 1;
      return c;
    }
  }
  arena_chunk *c = (arena_chunk *)g_malloc0(total);
  c->size = size;
  return c;
}

static char *chunk_data(arena_chunk *c) { return (char *)c + kChunkHeader; }

// OPTIMIZATION: the pages of a mapped chunk are filled in by one call for
// each 64 KiB the bump pointer reaches, instead of a page fault for each
// page as nodes are carved from it (a cold parse spends a good part of its
// copy in those faults). Filling in step by step, rather than the whole
// chunk at once, keeps the unused end of the last chunk out of memory. A
// kernel without the call takes the faults as before.
static void fill_ahead(kx_doc_arena *arena) {
  if (arena->cur <= arena->filled) return;
  uintptr_t page = (uintptr_t)getpagesize();
  uintptr_t from = (uintptr_t)arena->filled & ~(page - 1);
  uintptr_t to = (((uintptr_t)arena->cur + kPopulateStep) + page - 1) & ~(page - 1);
  if (to > (uintptr_t)arena->end) to = ((uintptr_t)arena->end + page - 1) & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
  if (madvise((void *)from, to - from, MADV_POPULATE_WRITE) != 0) to = (uintptr_t)arena->end;
#else
  to = (uintptr_t)arena->end;
#endif
  arena->filled = (char *)to;
}

// Makes `c` the newest chunk and bump space.
static void chunk_open(kx_doc_arena *arena, arena_chunk *c) {
  arena->cur = chunk_data(c);
  arena->end = arena->cur + c->size;
  // A malloc'd chunk is already in memory; a mapped one is filled in from
  // its start.
  arena->filled = c->mapped ? (char *)c : arena->end;
}

// `size` bytes aligned to `align` (a power of two up to 16), zeroed.
static void *arena_alloc(kx_doc_arena *arena, size_t size, size_t align) {
  uintptr_t at = ((uintptr_t)arena->cur + (align - 1)) & ~(uintptr_t)(align - 1);
  if (arena->cur && at + size <= (uintptr_t)arena->end) {
    arena->cur = (char *)(at + size);
    fill_ahead(arena);
    return (void *)at;
  }
  if (size > kLargeRequest && size > arena->next_size / 4) {
    // A large request gets a chunk of its own behind the current one, which
    // keeps its free space.
    arena_chunk *c = chunk_new(size);
#ifdef MADV_POPULATE_WRITE
    // The caller fills the whole request at once.
    if (c->mapped) madvise(c, kChunkHeader + size, MADV_POPULATE_WRITE);
#endif
    if (arena->chunks) {
      c->next = arena->chunks->next;
      arena->chunks->next = c;
    } else {
      arena->chunks = c;
      arena->cur = chunk_data(c) + size;
      arena->end = arena->cur;
      arena->filled = arena->end;
    }
    return chunk_data(c);
  }
  arena_chunk *c = chunk_new(arena->next_size > size ? arena->next_size : size);
  c->next = arena->chunks;
  arena->chunks = c;
  chunk_open(arena, c);
  arena->next_size = clamp_chunk(arena->next_size * 2);
  void *out = arena->cur;
  arena->cur += size;
  fill_ahead(arena);
  return out;
}

kx_node *kx_doc_arena_node(kx_doc_arena *arena, int32_t kind) {
  kx_node *n = (kx_node *)arena_alloc(arena, sizeof(kx_node), alignof(kx_node));
  n->kind = kind;
  n->arena = arena;
  arena->refs++;
  return n;
}

kx_attr *kx_doc_arena_attr(kx_doc_arena *arena) {
  kx_attr *a = (kx_attr *)arena_alloc(arena, sizeof(kx_attr), alignof(kx_attr));
  a->flags = KX_ATTR_IN_ARENA;
  return a;
}

char *kx_doc_arena_strndup(kx_doc_arena *arena, const char *s, size_t len) {
  char *out = (char *)arena_alloc(arena, len + 1, 1);
  if (len) memcpy(out, s, len);
  out[len] = '\0';
  return out;
}

// A parsed document's arena: bump allocation from a list of chunks, freed
// when its last reference goes.
//
// OPTIMIZATION: the first write to each fresh 4 KiB page costs far more than
// the nodes carved from it, while a 2 MiB block aligned to 2 MiB and backed
// by one transparent huge page costs about as much as ten small pages. So a
// large document's nodes and strings are carved from 2 MiB blocks asking for
// huge pages. A small document or fragment (whose arena, kept as long as any
// of its nodes, would never fill a block) starts with small chunks from the
// C heap that double, and moves to blocks only once it has grown past them.
// A kernel without transparent huge pages refuses the advice, and the pages
// fault in one by one; where no aligned mapping can be had, blocks come
// from the C heap.
//
// Under AddressSanitizer the free space of every chunk is poisoned, and
// each piece carved from it made addressable, so that a write past the end
// of a string or node is reported instead of landing in its neighbour.
#include "core/doc_arena.h"

#include <stdint.h>
#include <string.h>

#include <sanitizer/asan_interface.h>

namespace {

constexpr size_t kBlock = KX_BLOCK_BYTES;
// Chunks from the C heap double from the first one up to this size; the
// next chunk is a block.
constexpr size_t kHeapChunkMax = (size_t)128 << 10;
constexpr size_t kMinChunk = 512;
// A request above this that does not fit the current chunk gets a chunk of
// its own behind it, and the current chunk keeps its free space.
constexpr size_t kOwnChunk = (size_t)64 << 10;
// An own chunk this large is an aligned mapping asking for huge pages (a
// long text node); smaller ones come from the C heap.
constexpr size_t kOwnMapped = kBlock / 2;

enum chunk_kind : uint8_t { CHUNK_HEAP, CHUNK_MAPPED };

struct arena_chunk {
  arena_chunk *next;
  size_t bytes;  // the whole allocation, this header included
  uint8_t kind;
};

// The header is padded so that the chunk's data starts 16-byte aligned.
constexpr size_t kChunkHeader = (sizeof(arena_chunk) + 15) & ~(size_t)15;

size_t round_up(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }

// A zeroed chunk of `bytes` (header included): an aligned mapping when
// `mapped` and one can be had, else from the C heap. Its data is poisoned.
arena_chunk *chunk_new(size_t bytes, int mapped) {
  arena_chunk *c = NULL;
  if (mapped) {
    bytes = round_up(bytes, kBlock);
    c = (arena_chunk *)kx_map_blocks(bytes, 1);
    if (c) c->kind = CHUNK_MAPPED;
  }
  if (!c) {
    c = (arena_chunk *)g_malloc0(bytes);
    c->kind = CHUNK_HEAP;
  }
  c->bytes = bytes;
  ASAN_POISON_MEMORY_REGION((char *)c + kChunkHeader, bytes - kChunkHeader);
  return c;
}

void chunk_free(arena_chunk *c) {
  // AddressSanitizer keeps its own shadow of the range: clear it, so that a
  // later allocation at the same address starts addressable.
  ASAN_UNPOISON_MEMORY_REGION(c, c->bytes);
  if (c->kind == CHUNK_MAPPED)
    kx_unmap_blocks(c, c->bytes);
  else
    g_free(c);
}

char *chunk_data(arena_chunk *c) { return (char *)c + kChunkHeader; }

}  // namespace

struct kx_doc_arena {
  size_t refs;
  arena_chunk *chunks;  // the current chunk first, then own chunks and older ones
  char *cur, *end;      // free space of the current chunk
  size_t next_size;     // bytes of the next heap chunk; past kHeapChunkMax, blocks
};

kx_doc_arena *kx_doc_arena_new(size_t size_hint) {
  kx_doc_arena *arena = g_new0(kx_doc_arena, 1);
  arena->refs = 1;
  // Nodes, attributes and strings come to a few times the markup's size.
  // Markup that will fill a block goes to blocks at once; a smaller one
  // starts with a chunk of about its size.
  size_t guess = size_hint > kBlock ? kBlock : size_hint * 4;
  if (guess >= kBlock / 2)
    arena->next_size = kBlock;
  else
    arena->next_size = guess < kMinChunk ? kMinChunk : guess > kHeapChunkMax ? kHeapChunkMax : guess;
  return arena;
}

static void arena_free(kx_doc_arena *arena) {
  for (arena_chunk *c = arena->chunks; c;) {
    arena_chunk *next = c->next;
    chunk_free(c);
    c = next;
  }
  g_free(arena);
}

void kx_doc_arena_unref(kx_doc_arena *arena) {
  if (!arena) return;
  if (--arena->refs == 0) arena_free(arena);
}

size_t kx_doc_arena_refs(const kx_doc_arena *arena) { return arena ? arena->refs : 0; }

// `size` bytes aligned to `align` (a power of two up to 16), zeroed.
static void *arena_alloc(kx_doc_arena *arena, size_t size, size_t align) {
  uintptr_t at = ((uintptr_t)arena->cur + (align - 1)) & ~(uintptr_t)(align - 1);
  if (arena->cur && at + size <= (uintptr_t)arena->end) {
    arena->cur = (char *)(at + size);
    ASAN_UNPOISON_MEMORY_REGION((void *)at, size);
    return (void *)at;
  }
  if (size > kOwnChunk) {
    // A chunk of its own, behind the current one.
    arena_chunk *c = chunk_new(kChunkHeader + size, size >= kOwnMapped);
    if (arena->chunks) {
      c->next = arena->chunks->next;
      arena->chunks->next = c;
    } else {
      arena->chunks = c;
      arena->cur = arena->end = chunk_data(c) + size;
    }
    ASAN_UNPOISON_MEMORY_REGION(chunk_data(c), size);
    return chunk_data(c);
  }
  arena_chunk *c;
  if (arena->next_size > kHeapChunkMax) {
    c = chunk_new(kBlock, 1);
  } else {
    size_t need = kChunkHeader + size;
    c = chunk_new(arena->next_size > need ? arena->next_size : need, 0);
    arena->next_size *= 2;
  }
  c->next = arena->chunks;
  arena->chunks = c;
  arena->cur = chunk_data(c);
  arena->end = (char *)c + c->bytes;
  void *out = arena->cur;
  arena->cur += size;
  ASAN_UNPOISON_MEMORY_REGION(out, size);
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

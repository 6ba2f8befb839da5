// The memory of the HTML parser: its large requests (the pools its tree and
// texts are cut from) are carved from the engine's 2 MiB blocks instead of
// the C heap.
//
// OPTIMIZATION: the parser builds a tree of its own, about 18 bytes per byte
// of markup, and frees it as soon as its nodes are copied into the
// document's arena. Freed into the heap, those pages stayed resident for
// the rest of the process: nothing after the parse takes heap memory in such
// amounts (the document lives in its arena, layout's records in blocks), so
// on a large page they sat beside layout's blocks, a fifth of the peak of a
// 300,000-element page. Carved from blocks, each block goes back through
// kx_give_block when its last piece is freed: the kept ones are the next
// blocks the style-sheet and layout arenas take, already faulted in, and
// the rest are unmapped. Blocks taken while another is in use ask for huge
// pages, so a large parse's pools fault in 2 MiB at a time; the first does
// not, so a small page touches only the pages it needs.
//
// Requests from 16 KiB to 256 KiB go to blocks, cut one after another from
// the open block; smaller and larger ones stay on the heap (the parser's
// many small requests would cost a lock each and gain nothing). A piece is
// known by its address: blocks are aligned to their size, so the block of a
// pointer is its address with the low bits cleared, and a pointer whose
// block is not one of ours came from the heap (a heap address never lies
// in a mapping of ours). So pieces need no mark, and pointers the parser
// library had before these functions were installed are freed as before.
//
// Threads: the parser library is also used by URL parsing on any thread;
// the blocks and their table are guarded by one lock, taken only for
// requests of 16 KiB and more and for frees.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <sanitizer/asan_interface.h>

#include <lexbor/core/base.h>
#include <lexbor/core/lexbor.h>

#include <unordered_set>

#include "core/doc_arena.h"

namespace {

constexpr size_t kBlock = KX_BLOCK_BYTES;
constexpr size_t kMinPiece = (size_t)16 << 10;
constexpr size_t kMaxPiece = (size_t)256 << 10;

// At the start of each block.
struct block_head {
  size_t used;    // bytes cut from the block, head included
  uint32_t live;  // pieces handed out and not freed
  uint32_t fresh; // 1: the block came zeroed and bytes past `used` are zero
};

// Before each piece.
struct piece_head {
  size_t size;  // bytes asked for
  size_t pad;
};

constexpr size_t round16(size_t n) { return (n + 15) & ~(size_t)15; }
constexpr size_t kBlockStart = round16(sizeof(block_head));

GMutex g_lock;
block_head *g_open = NULL;                         // the block pieces are cut from
std::unordered_set<uintptr_t> *g_blocks = NULL;    // every block with a live piece, or the open one

block_head *block_of(const void *p) {
  return (block_head *)((uintptr_t)p & ~(uintptr_t)(kBlock - 1));
}

// Under g_lock: whether `p` lies in one of the blocks.
int is_piece(const void *p) { return g_blocks && g_blocks->count((uintptr_t)block_of(p)) != 0; }

// Under g_lock: a piece of `size` bytes (kMinPiece to kMaxPiece), or NULL
// when no block can be had. *zero says whether its bytes are zero.
void *piece_new(size_t size, int *zero) {
  size_t need = round16(sizeof(piece_head) + size);
  if (!g_open || g_open->used + need > kBlock) {
    int zeroed = 0;
    // The first block of a parse faults in only the pages its pieces
    // touch, so a small page costs no whole huge page; a parse that needs
    // a further block is large and takes huge pages.
    void *start = kx_take_block(g_blocks && !g_blocks->empty(), &zeroed);
    if (!start) return NULL;
    // The open block is left to its live pieces; the last to go gives it back.
    if (g_open && g_open->live == 0) {
      g_blocks->erase((uintptr_t)g_open);
      kx_give_block(g_open);
    }
    if (!g_blocks) g_blocks = new std::unordered_set<uintptr_t>();
    g_open = (block_head *)start;
    ASAN_UNPOISON_MEMORY_REGION(g_open, kBlock);
    g_open->used = kBlockStart;
    g_open->live = 0;
    g_open->fresh = (uint32_t)zeroed;
    g_blocks->insert((uintptr_t)g_open);
  }
  piece_head *h = (piece_head *)((char *)g_open + g_open->used);
  g_open->used += need;
  g_open->live++;
  h->size = size;
  *zero = g_open->fresh;
  return h + 1;
}

// Under g_lock: frees a piece; its block goes back with its last piece.
void piece_free(void *p) {
  block_head *b = block_of(p);
  piece_head *h = (piece_head *)p - 1;
  ASAN_POISON_MEMORY_REGION(p, h->size);
  if (--b->live > 0) return;
  if (b == g_open) g_open = NULL;
  g_blocks->erase((uintptr_t)b);
  kx_give_block(b);
}

void *parser_malloc(size_t size) {
  if (size < kMinPiece || size > kMaxPiece) return malloc(size);
  int zero;
  g_mutex_lock(&g_lock);
  void *p = piece_new(size, &zero);
  g_mutex_unlock(&g_lock);
  return p ? p : malloc(size);
}

void *parser_calloc(size_t num, size_t size) {
  if (size && num > SIZE_MAX / size) return NULL;
  size_t bytes = num * size;
  if (bytes < kMinPiece || bytes > kMaxPiece) return calloc(num, size);
  int zero = 0;
  g_mutex_lock(&g_lock);
  void *p = piece_new(bytes, &zero);
  g_mutex_unlock(&g_lock);
  if (!p) return calloc(num, size);
  if (!zero) memset(p, 0, bytes);
  return p;
}

void parser_free(void *p) {
  if (!p) return;
  g_mutex_lock(&g_lock);
  int mine = is_piece(p);
  if (mine) piece_free(p);
  g_mutex_unlock(&g_lock);
  if (!mine) free(p);
}

void *parser_realloc(void *p, size_t size) {
  if (!p) return parser_malloc(size);
  g_mutex_lock(&g_lock);
  size_t old = is_piece(p) ? ((piece_head *)p - 1)->size : 0;
  g_mutex_unlock(&g_lock);
  // A heap pointer grows or shrinks on the heap, as before.
  if (!old) return realloc(p, size);
  if (size <= old) return p;
  void *q = parser_malloc(size);
  if (!q) return NULL;
  memcpy(q, p, old);
  parser_free(p);
  return q;
}

}  // namespace

int kx_parser_memory_install(void) {
  return lexbor_memory_setup(parser_malloc, parser_realloc, parser_calloc, parser_free) ==
         LXB_STATUS_OK;
}

int kx_parser_memory_owns(const void *p) {
  g_mutex_lock(&g_lock);
  int mine = p && is_piece(p);
  g_mutex_unlock(&g_lock);
  return mine;
}

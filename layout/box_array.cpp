// The arrays of a box (spans, links, atomics, anchors, columns, control
// records), its strings (run text, link href and target, media URLs) and
// the arena of the tree they come from.
//
// OPTIMIZATION: a page holds several arrays for every run; cut one by one
// from the heap they were a large share of the layout pass's allocations and
// of the work of freeing a tree. A layout pass now opens an arena for the
// tree it builds, and every array made during the pass is one record (head
// and entries together) cut from it. The arena counts the arrays cut from
// it plus one for the pass while it runs; it is freed when the count falls
// to zero, so that it lives exactly as long as anything in it, whichever
// tree a box ends up in and in whatever order trees are freed. Arrays made
// outside a pass (tests, hand-built boxes) come from the heap.
//
// OPTIMIZATION: the strings of a box were one malloc each as well (every
// run's text, the href of every link). Made during a pass, they are cut
// from the same arena and counted like the arrays. Each starts with a head
// naming its arena, so that freeing it finds the count to drop; the box,
// the link or the media record keeps a flag saying where the string lives.
// Strings made outside a pass are plain g_malloc strings.
//
// A small page's arrays fit in a first chunk from the heap, whose pages
// the earlier phases have mostly touched already; past it they go to 2 MiB
// blocks that each ask for a huge page, so a large page's arrays do not
// fault in 4 KiB at a time.
#include <string.h>

#include "layout/internal.h"

struct kx_tree_arena {
  char *first;          // the first chunk (kFirstChunk bytes), or NULL
  size_t first_used;    // bytes of it handed out
  layout_arena *arena;  // for what does not fit in the first chunk, or NULL
  size_t refs;          // arrays cut from it, plus one while its pass runs
};

namespace {

// The arena of the tree the running pass builds, or NULL. Process-wide and
// unlocked: layout runs on the main thread only.
kx_tree_arena *g_building = NULL;

constexpr size_t kHead = sizeof(kx_box_array);
constexpr size_t kFirstChunk = 64 * 1024;
static_assert(kHead % 8 == 0, "entries after the head must stay 8-byte aligned");

size_t array_bytes(guint cap, guint size) { return kHead + (size_t)cap * size; }

void tree_arena_unref(kx_tree_arena *t) {
  if (--t->refs > 0) return;
  layout_arena_free(t->arena);
  g_free(t->first);
  g_free(t);
}

size_t round16(size_t n) { return (n + 15) & ~(size_t)15; }

// A record of `bytes` (a multiple of 16) cut from the building arena `t`,
// counted as one of its users.
void *tree_arena_cut(kx_tree_arena *t, size_t bytes) {
  void *p;
  if (!t->first && bytes <= kFirstChunk) t->first = (char *)g_malloc(kFirstChunk);
  if (t->first && t->first_used + bytes <= kFirstChunk) {
    p = t->first + t->first_used;
    t->first_used += bytes;
  } else {
    if (!t->arena) t->arena = layout_arena_new_huge();
    p = layout_arena_alloc_or_die(t->arena, bytes, 16);
  }
  t->refs++;
  return p;
}

// Drops the record at `p` (of `bytes`) cut from `t`.
void tree_arena_release(kx_tree_arena *t, void *p, size_t bytes) {
  // While the pass runs a record of the blocks is handed out again; a
  // finished tree's records all go at once with the arena.
  char *c = (char *)p;
  int in_first = t->first && c >= t->first && c < t->first + kFirstChunk;
  if (t == g_building && !in_first) layout_arena_give_back(t->arena, p, bytes);
  tree_arena_unref(t);
}

kx_box_array *array_new(guint cap, guint size) {
  kx_box_array *a;
  kx_tree_arena *t = g_building;
  if (t)
    a = (kx_box_array *)tree_arena_cut(t, round16(array_bytes(cap, size)));
  else
    a = (kx_box_array *)g_malloc(array_bytes(cap, size));
  a->data = (char *)a + kHead;
  a->len = 0;
  a->cap = cap;
  a->arena = g_building;
  return a;
}

// Makes room for `extra` more entries: *arr is replaced by a larger copy
// when full.
void array_reserve(kx_box_array **arr, guint extra, guint size) {
  kx_box_array *a = *arr;
  if (a && a->len + extra <= a->cap) return;
  guint need = (a ? a->len : 0) + extra;
  guint cap = a && a->cap ? a->cap * 2 : 4;
  if (cap < need) cap = need;
  kx_box_array *b = array_new(cap, size);
  if (a) {
    memcpy(b->data, a->data, (size_t)a->len * size);
    b->len = a->len;
    kx_box_array_free(a, size);
  }
  *arr = b;
}

}  // namespace

void layout_tree_arena_begin(void) {
  if (g_building) return;
  g_building = g_new0(kx_tree_arena, 1);
  g_building->refs = 1;
}

void layout_tree_arena_end(void) {
  if (!g_building) return;
  kx_tree_arena *t = g_building;
  g_building = NULL;
  tree_arena_unref(t);
}

layout_arena_stats layout_tree_arena_stats(const kx_box_array *arr) {
  return layout_arena_stats_get(arr && arr->arena ? arr->arena->arena : NULL);
}

void kx_box_array_append(kx_box_array **arr, const void *items, guint n, guint size) {
  if (!arr) return;
  kx_box_array_insert(arr, *arr ? (*arr)->len : 0, items, n, size);
}

void kx_box_array_insert(kx_box_array **arr, guint at, const void *items, guint n, guint size) {
  if (!arr || size == 0) return;
  array_reserve(arr, n, size);
  kx_box_array *a = *arr;
  if (at > a->len) at = a->len;
  if (n == 0) return;
  memmove(a->data + (size_t)(at + n) * size, a->data + (size_t)at * size,
          (size_t)(a->len - at) * size);
  memcpy(a->data + (size_t)at * size, items, (size_t)n * size);
  a->len += n;
}

void kx_box_array_remove(kx_box_array *arr, guint at, guint size) {
  if (!arr || at >= arr->len) return;
  memmove(arr->data + (size_t)at * size, arr->data + (size_t)(at + 1) * size,
          (size_t)(arr->len - at - 1) * size);
  arr->len--;
}

kx_box_array *kx_box_array_copy(const void *items, guint n, guint size) {
  kx_box_array *a = array_new(n, size);
  if (n) memcpy(a->data, items, (size_t)n * size);
  a->len = n;
  return a;
}

void kx_box_array_free(kx_box_array *arr, guint size) {
  if (!arr) return;
  kx_tree_arena *t = arr->arena;
  if (!t) {
    g_free(arr);
    return;
  }
  tree_arena_release(t, arr, round16(array_bytes(arr->cap, size)));
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------

namespace {

// An arena string: this head, then the bytes and their NUL.
struct string_head {
  kx_tree_arena *arena;
};

size_t string_bytes(size_t n) { return round16(sizeof(string_head) + n + 1); }

// Room for `n` bytes and a NUL: from the building arena when a pass runs.
char *string_alloc(size_t n, uint8_t *in_arena) {
  kx_tree_arena *t = g_building;
  *in_arena = t != NULL;
  if (!t) return (char *)g_malloc(n + 1);
  string_head *h = (string_head *)tree_arena_cut(t, string_bytes(n));
  h->arena = t;
  return (char *)(h + 1);
}

}  // namespace

char *box_string_new(const char *s, size_t n, uint8_t *in_arena) {
  char *c = string_alloc(n, in_arena);
  if (n) memcpy(c, s, n);
  c[n] = 0;
  return c;
}

char *box_string_dup(const char *s, uint8_t *in_arena) {
  if (!s) {
    *in_arena = 0;
    return NULL;
  }
  return box_string_new(s, strlen(s), in_arena);
}

char *box_string_join(const char *a, const char *b, uint8_t *in_arena) {
  size_t na = a ? strlen(a) : 0, nb = b ? strlen(b) : 0;
  char *c = string_alloc(na + nb, in_arena);
  if (na) memcpy(c, a, na);
  if (nb) memcpy(c + na, b, nb);
  c[na + nb] = 0;
  return c;
}

void box_string_free(char *s, int in_arena) {
  if (!s) return;
  if (!in_arena) {
    g_free(s);
    return;
  }
  string_head *h = (string_head *)(void *)s - 1;
  // NOTE: a run text may hold a NUL the collapse kept; measuring to the
  // first one gives back a record no larger than the one cut, which is safe.
  tree_arena_release(h->arena, h, string_bytes(strlen(s)));
}

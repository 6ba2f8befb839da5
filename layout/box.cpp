// The box record's lifetime: new boxes from slabs of records, the
// iterative free of a whole tree, and the link-range clear function.
#include <stdlib.h>
#include <string.h>

#include <sanitizer/asan_interface.h>

#include <vector>

#include "layout/internal.h"

namespace {

// Box records live in slabs of kBoxChunkBytes (one block of arena.cpp, which
// says why blocks are large), aligned to their size so that
// a record finds its slab by masking its address. Records are handed out
// from a slab's untouched end, then from its list of freed records; a slab
// whose records are all freed is kept for reuse while fewer than
// kKeptBoxChunks such slabs are kept (about KX_BOX_POOL_MAX records), else
// it goes back to the system. Like the rest of layout, the slabs belong to
// the main thread: they are process-wide and unlocked. Boxes of every page
// share them; a freed record is handed out again only through box_new,
// which clears it, so no page sees another's boxes.
constexpr size_t kBoxChunkBytes = LAYOUT_BLOCK_BYTES;

struct box_chunk_head {
  struct box_chunk *prev, *next;  // the list of slabs with a free record
  kx_box *released;               // freed records, linked through `parent`
  uint32_t live;                  // records handed out and not freed
  uint32_t bumped;                // records handed out from the untouched end
  int listed;                     // 1 while in the list of slabs with a free record
  int zeroed;                     // 1: the records past `bumped` are zero (a fresh mapping)
};

constexpr size_t kBoxChunkRecords = (kBoxChunkBytes - sizeof(box_chunk_head)) / sizeof(kx_box);

struct box_chunk {
  box_chunk_head head;
  alignas(kx_box) unsigned char records[kBoxChunkRecords * sizeof(kx_box)];
};
static_assert(sizeof(box_chunk) <= kBoxChunkBytes, "a box slab fits its aligned block");

constexpr uint32_t kKeptBoxChunks = (KX_BOX_POOL_MAX + kBoxChunkRecords - 1) / kBoxChunkRecords;

box_chunk *g_open_chunks = NULL;  // slabs with a free record, most recently freed into first
uint32_t g_chunks = 0;            // slabs held
uint32_t g_empty_chunks = 0;      // slabs without a live record
size_t g_live = 0;                // records handed out and not freed

box_chunk *chunk_of(const kx_box *box) {
  return (box_chunk *)((uintptr_t)box & ~(uintptr_t)(kBoxChunkBytes - 1));
}

void chunk_link(box_chunk *chunk) {
  chunk->head.prev = NULL;
  chunk->head.next = g_open_chunks;
  if (g_open_chunks) g_open_chunks->head.prev = chunk;
  g_open_chunks = chunk;
  chunk->head.listed = 1;
}

void chunk_unlink(box_chunk *chunk) {
  if (chunk->head.prev)
    chunk->head.prev->head.next = chunk->head.next;
  else
    g_open_chunks = chunk->head.next;
  if (chunk->head.next) chunk->head.next->head.prev = chunk->head.prev;
  chunk->head.prev = chunk->head.next = NULL;
  chunk->head.listed = 0;
}

box_chunk *chunk_new(void) {
  // The first slab is left to small pages, so that a small page does not
  // hold a whole huge page for its few boxes.
  int zeroed;
  void *block = layout_take_block(g_chunks > 0, &zeroed);
  box_chunk *chunk = (box_chunk *)block;
  memset(&chunk->head, 0, sizeof chunk->head);
  chunk->head.zeroed = zeroed;
  // Under AddressSanitizer a record is addressable only while handed out,
  // so a box used after kx_box_free is reported.
  ASAN_POISON_MEMORY_REGION(chunk->records, sizeof chunk->records);
  chunk_link(chunk);
  g_chunks++;
  g_empty_chunks++;
  return chunk;
}

}  // namespace

kx_box *box_new(uint32_t kind) {
  box_chunk *chunk = g_open_chunks ? g_open_chunks : chunk_new();
  kx_box *box;
  if (chunk->head.released) {
    box = chunk->head.released;
    ASAN_UNPOISON_MEMORY_REGION(box, sizeof *box);
    chunk->head.released = box->parent;
    memset(box, 0, sizeof *box);
  } else {
    box = (kx_box *)(void *)(chunk->records + chunk->head.bumped++ * sizeof(kx_box));
    ASAN_UNPOISON_MEMORY_REGION(box, sizeof *box);
    // OPTIMIZATION: a record never handed out of a fresh mapping is zero
    // already; clearing it again would only write the page twice.
    if (!chunk->head.zeroed) memset(box, 0, sizeof *box);
  }
  if (chunk->head.live++ == 0) g_empty_chunks--;
  if (!chunk->head.released && chunk->head.bumped == kBoxChunkRecords) chunk_unlink(chunk);
  g_live++;
  box->kind = kind;
  box->colspan = 1;
  box->rowspan = 1;
  return box;
}

// Gives a record whose owned data is already freed back to its slab.
static void box_release(kx_box *box) {
  box_chunk *chunk = chunk_of(box);
  box->parent = chunk->head.released;
  chunk->head.released = box;
  ASAN_POISON_MEMORY_REGION(box, sizeof *box);
  if (!chunk->head.listed) chunk_link(chunk);
  g_live--;
  if (--chunk->head.live) return;
  if (g_empty_chunks < kKeptBoxChunks) {
    g_empty_chunks++;
    return;
  }
  chunk_unlink(chunk);
  g_chunks--;
  layout_give_block(chunk);
}

box_slab_stats box_slab_stats_get(void) {
  box_slab_stats s;
  s.chunks = g_chunks;
  s.empty_chunks = g_empty_chunks;
  s.live = g_live;
  s.records_per_chunk = (uint32_t)kBoxChunkRecords;
  s.kept_chunks_max = kKeptBoxChunks;
  return s;
}

void box_append(kx_box *parent, kx_box *child) {
  if (!parent || !child) return;
  child->parent = parent;
  child->next_sibling = NULL;
  if (parent->last_child)
    parent->last_child->next_sibling = child;
  else
    parent->first_child = child;
  parent->last_child = child;
}

void link_clear(void *range) {
  kx_link_range *r = (kx_link_range *)range;
  box_string_free(r->href, r->strings_in_arena);
  box_string_free(r->target, r->strings_in_arena);
  r->href = NULL;
  r->target = NULL;
  r->strings_in_arena = 0;
}

void link_strings_set(kx_link_range *r, const char *href, const char *target) {
  uint8_t a = 0, b = 0;
  r->href = box_string_dup(href, &a);
  r->target = box_string_dup(target, &b);
  // Both are made together, so they live in the same place (a NULL one has
  // no place and frees as nothing either way).
  r->strings_in_arena = a | b;
}

kx_box_array *link_array_new(void) { return kx_box_array_copy(NULL, 0, sizeof(kx_link_range)); }

kx_box_array *span_array_new(void) { return kx_box_array_copy(NULL, 0, sizeof(kx_style_span)); }

uint32_t span_control_add(GArray *controls, const kx_span_control *c) {
  g_array_append_vals(controls, c, 1);
  return controls->len;
}

uint32_t run_control_add(kx_box *run, const kx_span_control *c) {
  kx_box_array_append(&run->controls, c, 1, sizeof *c);
  return run->controls->len;
}

const kx_span_control *kx_span_control_of(const kx_box *run, const kx_style_span *s) {
  if (!run || !s || !s->ctrl || !run->controls || s->ctrl > run->controls->len) return NULL;
  if (s->kind < KX_SPAN_FIELD || s->kind > KX_SPAN_METER) return NULL;
  return &g_array_index(run->controls, kx_span_control, s->ctrl - 1);
}

void run_append_spans(kx_box *to, const kx_box *from, size_t shift) {
  if (!to->spans) to->spans = span_array_new();
  for (guint i = 0; from->spans && i < from->spans->len; i++) {
    kx_style_span s = g_array_index(from->spans, kx_style_span, i);
    s.start += (uint32_t)shift;
    const kx_span_control *c = kx_span_control_of(from, &s);
    s.ctrl = c ? run_control_add(to, c) : 0;
    kx_box_array_append(&to->spans, &s, 1, sizeof s);
  }
}

kx_box_media *box_media(kx_box *box) {
  if (!box->media) box->media = g_new0(kx_box_media, 1);
  return box->media;
}

// The URL field of the media record that bit `which` names, or NULL.
static char **media_url_field(kx_box_media *m, uint32_t which) {
  switch (which) {
    case KX_MEDIA_IMAGE_URL: return &m->image_url;
    case KX_MEDIA_BG_URL: return &m->bg_url;
    case KX_MEDIA_VIDEO_SRC: return &m->video_src;
    case KX_MEDIA_POSTER_URL: return &m->poster_url;
    case KX_MEDIA_AUDIO_SRC: return &m->audio_src;
    default: return NULL;
  }
}

static const uint32_t kMediaUrls[] = {KX_MEDIA_IMAGE_URL, KX_MEDIA_BG_URL, KX_MEDIA_VIDEO_SRC,
                                      KX_MEDIA_POSTER_URL, KX_MEDIA_AUDIO_SRC};

void kx_box_media_set_url(kx_box *box, uint32_t which, const char *url) {
  int known = 0;
  for (uint32_t k : kMediaUrls) known |= k == which;
  if (!box || !known) return;
  kx_box_media *m = box_media(box);
  char **field = media_url_field(m, which);
  // The copy first: `url` may be the old string itself.
  uint8_t in_arena = 0;
  char *copy = box_string_dup(url, &in_arena);
  box_string_free(*field, (m->strings_in_arena & which) != 0);
  *field = copy;
  m->strings_in_arena = in_arena ? m->strings_in_arena | which : m->strings_in_arena & ~which;
}

void box_text_replace(kx_box *run, char *text, uint8_t in_arena) {
  box_string_free(run->text, run->text_in_arena);
  run->text = text;
  run->text_in_arena = in_arena;
}

void kx_box_set_text(kx_box *run, const char *text, size_t len) {
  if (!run) return;
  // The copy first: `text` may lie in the old text.
  uint8_t in_arena = 0;
  char *copy = text ? box_string_new(text, len, &in_arena) : NULL;
  box_text_replace(run, copy, in_arena);
}

static void media_free(kx_box_media *m) {
  if (!m) return;
  for (uint32_t which : kMediaUrls) {
    char **field = media_url_field(m, which);
    box_string_free(*field, (m->strings_in_arena & which) != 0);
  }
  kx_run_pieces_free(m->pieces);
  g_free(m);
}

void kx_box_free(kx_box *box) {
  if (!box) return;
  // A script hand-over still waiting for this tree must not outlive it.
  render_forget_tree(box);
  // OPTIMIZATION: runs merged into others are freed one by one during
  // construction; the stack is kept between calls (main thread only,
  // and nothing in the loop frees another tree).
  static std::vector<kx_box *> stack;
  stack.clear();
  stack.push_back(box);
  while (!stack.empty()) {
    kx_box *b = stack.back();
    stack.pop_back();
    for (kx_box *c = b->first_child; c; c = c->next_sibling) stack.push_back(c);
    if (b->links) {
      for (guint i = 0; i < b->links->len; i++) link_clear(&g_array_index(b->links, kx_link_range, i));
      kx_box_array_free(b->links, sizeof(kx_link_range));
    }
    kx_box_array_free(b->spans, sizeof(kx_style_span));
    kx_box_array_free(b->controls, sizeof(kx_span_control));
    kx_box_array_free(b->cols, sizeof(kx_table_col));
    kx_box_array_free(b->anchors, sizeof(kx_inline_anchor));
    if (b->atomics) {
      for (guint i = 0; i < b->atomics->len; i++) {
        kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
        if (a) stack.push_back(a);
      }
      kx_box_array_free(b->atomics, sizeof(kx_atomic_inline));
    }
    box_string_free(b->text, b->text_in_arena);
    media_free(b->media);
    box_release(b);
  }
  if (stack.capacity() > 4096) stack = std::vector<kx_box *>();  // a huge tree's stack goes
}

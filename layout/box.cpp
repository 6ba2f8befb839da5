// The box record's lifetime: new boxes from the pool of freed records, the
// iterative free of a whole tree, and the link-range clear function.
#include <string.h>

#include "layout/internal.h"

box_pool g_box_pool;

kx_box *box_new(uint32_t kind) {
  kx_box *box;
  if (g_box_pool.count > 0) {
    box = g_box_pool.records[--g_box_pool.count];
    memset(box, 0, sizeof *box);
  } else {
    box = g_new0(kx_box, 1);
  }
  box->kind = kind;
  box->colspan = 1;
  box->rowspan = 1;
  return box;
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
  g_free(r->href);
  g_free(r->target);
  r->href = NULL;
  r->target = NULL;
}

GArray *link_array_new(void) {
  GArray *a = g_array_new(FALSE, TRUE, sizeof(kx_link_range));
  g_array_set_clear_func(a, link_clear);
  return a;
}

GArray *span_array_new(void) { return g_array_new(FALSE, TRUE, sizeof(kx_style_span)); }

uint32_t span_control_add(GArray *controls, const kx_span_control *c) {
  g_array_append_vals(controls, c, 1);
  return controls->len;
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
    if (c) {
      if (!to->controls) to->controls = g_array_new(FALSE, TRUE, sizeof(kx_span_control));
      s.ctrl = span_control_add(to->controls, c);
    } else {
      s.ctrl = 0;
    }
    g_array_append_val(to->spans, s);
  }
}

kx_box_media *box_media(kx_box *box) {
  if (!box->media) box->media = g_new0(kx_box_media, 1);
  return box->media;
}

static void media_free(kx_box_media *m) {
  if (!m) return;
  g_free(m->image_url);
  g_free(m->bg_url);
  g_free(m->video_src);
  g_free(m->poster_url);
  g_free(m->audio_src);
  g_free(m);
}

void kx_box_free(kx_box *box) {
  if (!box) return;
  // A script hand-over still waiting for this tree must not outlive it.
  render_forget_tree(box);
  GPtrArray *stack = g_ptr_array_new();
  g_ptr_array_add(stack, box);
  while (stack->len > 0) {
    kx_box *b = (kx_box *)g_ptr_array_steal_index(stack, stack->len - 1);
    for (kx_box *c = b->first_child; c; c = c->next_sibling) g_ptr_array_add(stack, c);
    if (b->links) g_array_free(b->links, TRUE);
    if (b->spans) g_array_free(b->spans, TRUE);
    if (b->controls) g_array_free(b->controls, TRUE);
    if (b->cols) g_array_free(b->cols, TRUE);
    if (b->anchors) g_array_free(b->anchors, TRUE);
    if (b->atomics) {
      for (guint i = 0; i < b->atomics->len; i++) {
        kx_box *a = g_array_index(b->atomics, kx_atomic_inline, i).box;
        if (a) g_ptr_array_add(stack, a);
      }
      g_array_free(b->atomics, TRUE);
    }
    g_free(b->text);
    media_free(b->media);
    if (g_box_pool.count < KX_BOX_POOL_MAX)
      g_box_pool.records[g_box_pool.count++] = b;
    else
      g_free(b);
  }
  g_ptr_array_free(stack, TRUE);
}

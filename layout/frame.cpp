// Frames of another origin. The document of such a frame hangs below its
// iframe element (the script host grafts it there, its root element marked
// as a frame root) but is laid out as a document of its own: the iframe is
// a box of fixed size whatever that document holds, like a replaced
// element (its width and height from its style, which its width and height
// attributes feed, else 300 x 150 px, also when shrink-to-fit, flex, grid
// or table sizing measures it), and once the page is laid out, the frame's
// document is laid out at the frame's width as a root of its own (its own
// positioned elements, counters and viewport, the frame's content box) and
// hung below the frame's box, which clips it and scrolls it. Nothing of
// the frame's document takes part in the page's layout, so no size of the
// page tells anything of it.
#include <string.h>

#include "layout/internal.h"
#include "url/kx_url.h"

enum { FRAME_WIDTH = 300, FRAME_HEIGHT = 150 };

int box_is_frame(const kx_box *box) {
  const kx_node *n = box ? box->node : NULL;
  return n && box->kind == KX_BOX_BLOCK && n->kind == KX_NODE_ELEMENT &&
         n->tag_id == KX_TAG_IFRAME && (n->flags & KX_NODE_OPAQUE_CONTENT);
}

int kx_box_is_frame(const kx_box *box) { return box && box_is_frame(box); }

void frame_box_size(const kx_box *box, double *width, double *height) {
  (void)box;
  *width = FRAME_WIDTH;
  *height = FRAME_HEIGHT;
}

kx_node *frame_document_root(const kx_node *iframe) {
  for (kx_node *c = iframe ? iframe->first_child : NULL; c; c = c->next_sibling)
    if (kx_node_is_frame_root(c)) return c;
  return NULL;
}

kx_box *build_frame_box(layout_pass *pass, kx_node *iframe, const kx_style *style) {
  kx_box *box = box_new(KX_BOX_BLOCK);
  box->node = iframe;
  box->style = style;
  box->is_scroll_container = 1;
  collect_box_bg_image(pass, box, style);
  if (pass->frames) g_ptr_array_add(pass->frames, box);
  return box;
}

// ---------------------------------------------------------------------------
// The frame's document
// ---------------------------------------------------------------------------

static void resolve_media_url(kx_box *box, uint32_t which, char *url, const char *base) {
  if (!url || !*url || g_str_has_prefix(url, "kx-inline-svg:")) return;
  char *absolute = kx_url_resolve(base, url);
  if (absolute && strcmp(absolute, url) != 0) kx_box_media_set_url(box, which, absolute);
  g_free(absolute);
}

// The frame's subresources are its document's: every URL its boxes name
// (images, backgrounds, videos, posters, audio) is made absolute against
// the frame's URL, so that whoever loads them asks for the frame's, never
// for the page's of the same path.
static void resolve_frame_urls(kx_box *box, const char *base, int depth) {
  if (!box || depth >= KX_LAYOUT_MAX_DEPTH) return;
  if (box->media) {
    kx_box_media *m = box->media;
    resolve_media_url(box, KX_MEDIA_IMAGE_URL, m->image_url, base);
    resolve_media_url(box, KX_MEDIA_BG_URL, m->bg_url, base);
    resolve_media_url(box, KX_MEDIA_VIDEO_SRC, m->video_src, base);
    resolve_media_url(box, KX_MEDIA_POSTER_URL, m->poster_url, base);
    resolve_media_url(box, KX_MEDIA_AUDIO_SRC, m->audio_src, base);
  }
  for (kx_box *c = box->first_child; c; c = c->next_sibling)
    resolve_frame_urls(c, base, depth + 1);
  for (guint i = 0; box->atomics && i < box->atomics->len; i++)
    resolve_frame_urls(g_array_index(box->atomics, kx_atomic_inline, i).box, base, depth + 1);
}

void frame_hang_document(kx_box *frame, kx_box *root, const char *url) {
  double cx = frame->x + frame->margin[KX_EDGE_LEFT] + frame->border[KX_EDGE_LEFT] +
              frame->padding[KX_EDGE_LEFT];
  double cy = frame->y + frame->margin[KX_EDGE_TOP] + frame->border[KX_EDGE_TOP] +
              frame->padding[KX_EDGE_TOP];
  if (url) resolve_frame_urls(root, url, 0);
  shift_box_tree(root, cx, cy);
  box_append(frame, root);
  // What of the document lies beyond the frame's padding box scrolls.
  double right = 0, bottom = 0;
  kx_box_content_extent(root, &right, &bottom);
  double pw = frame->w + frame->padding[KX_EDGE_LEFT] + frame->padding[KX_EDGE_RIGHT];
  double ph = frame->h + frame->padding[KX_EDGE_TOP] + frame->padding[KX_EDGE_BOTTOM];
  double px = cx - frame->padding[KX_EDGE_LEFT], py = cy - frame->padding[KX_EDGE_TOP];
  frame->is_scroll_container = 1;
  frame->scroll_max_x = right - px > pw ? right - px - pw : 0;
  frame->scroll_max_y = bottom - py > ph ? bottom - py - ph : 0;
  frame->scroll_x = frame->scroll_y = 0;
}

// Images and video posters of a tab's page. After every layout the tab asks
// its image cache for the images of the boxes near the visible part of the
// page, at most KX_IMAGE_LOADS_MAX loads at a time; scrolling asks for
// more. An arriving image redraws the page, or lays it out again 50 ms
// later when its size can move the layout. Failed images with a temporary
// cause are retried from a one-shot timer. The caches themselves (fetching,
// decoding, retry rules) belong to the resources library.
#include <vector>

#include "shell/shell_internal.h"

// Waits of the retry timer after a first and a second failed fetch.
static const int32_t kRetryDelayMs[2] = {2000, 10000};
static int32_t g_retry_delay_ms[2] = {kRetryDelayMs[0], kRetryDelayMs[1]};

void kx_window_image_retry_delays_for_testing(int32_t first_ms, int32_t second_ms) {
  g_retry_delay_ms[0] = first_ms < 0 ? kRetryDelayMs[0] : first_ms;
  g_retry_delay_ms[1] = second_ms < 0 ? kRetryDelayMs[1] : second_ms;
}

static int in_flight(const kx_image *entry) { return entry && !entry->loaded && !entry->failed; }

// A fixed or sticky box moves with the view, so wherever the page is
// scrolled it may be on screen.
static int moves_with_view(const kx_box *box) {
  for (const kx_box *b = box; b; b = b->parent) {
    kx_keyword_id position = kx_style_keyword_id(b->style, KX_PROP_POSITION);
    if (position == KX_KW_FIXED || position == KX_KW_STICKY) return 1;
  }
  return 0;
}

// The height of the visible part of the page: the first of the scroll
// page size, the drawing area's and the window's heights that is above
// 100 px (before the first allocation they are all small), else 900.
static double view_height(kx_window *tab) {
  double page = gtk_adjustment_get_page_size(tab->vadjustment);
  if (page > 100) return page;
  if (tab->drawing_area && gtk_widget_get_height(tab->drawing_area) > 100)
    return gtk_widget_get_height(tab->drawing_area);
  if (tab->shell && gtk_widget_get_height(GTK_WIDGET(tab->shell)) > 100)
    return gtk_widget_get_height(GTK_WIDGET(tab->shell));
  return 900;
}

int kx_window_image_box_near_view(kx_window *tab, const kx_box *box) {
  if (!tab || !box || !tab->vadjustment) return 1;
  if (moves_with_view(box)) return 1;
  double view = view_height(tab);
  double margin = view * 2.5;
  if (margin < 1500) margin = 1500;
  double height = box->h + box->padding[0] + box->padding[2] + box->border[0] + box->border[2];
  if (height < 1) height = 1;
  double scroll = gtk_adjustment_get_value(tab->vadjustment);
  return box->y <= scroll + view + margin && box->y + height >= scroll - margin;
}

// Asks the cache for `ref` as written in the page, fetched in `mode`; NULL
// when it does not resolve or the page may not load it.
static kx_image *request_image(kx_window *tab, const char *ref, int32_t mode) {
  char *url = kx_resolve_url(tab, ref);
  kx_image *entry = NULL;
  if (url && !kx_window_subresource_blocked(tab, url, KX_CSP_IMG_SRC, "image"))
    entry = kx_image_cache_get_mode(tab->images, url, (kx_image_mode)mode,
                                    kx_window_current_url(tab), on_image_ready, tab);
  g_free(url);
  return entry;
}

// An image box of the page, or a box with a background image, with the
// box that places it in the page: itself, or, for a box inside an atomic
// inline box (laid out in a frame of its own, whose coordinates are not the
// page's), the run of the page that holds that atomic box.
struct placed_image {
  kx_box *box;
  const kx_box *place;
};

// Box trees are never deeper than layout's own depth limit.
static const int kMaxDepth = 512;

// In tree order: a box, its children, then the atomic boxes of a run (the
// order of kx_layout_collect_images). A box with both an image and a
// background image is listed once.
static void collect_placed(kx_box *b, const kx_box *run, std::vector<placed_image> &out,
                           int depth) {
  if (!b || depth >= kMaxDepth) return;
  if (b->kind == KX_BOX_IMAGE || (b->media && b->media->bg_url))
    out.push_back({b, run ? run : b});
  for (kx_box *c = b->first_child; c; c = c->next_sibling) collect_placed(c, run, out, depth + 1);
  for (guint i = 0; b->atomics && i < b->atomics->len; i++)
    collect_placed(g_array_index(b->atomics, kx_atomic_inline, i).box, run ? run : b, out,
                   depth + 1);
}

static int placed_near_view(kx_window *tab, const placed_image &p) {
  if (!p.box->media) return 0;
  if (kx_window_image_box_near_view(tab, p.place)) return 1;
  return p.place != p.box && moves_with_view(p.box);
}

void kx_window_kick_image_loads(kx_window *tab) {
  if (!tab || !tab->root || !tab->images) return;
  std::vector<placed_image> boxes;
  collect_placed(tab->root, NULL, boxes, 0);
  // The loads in flight, each entry once (boxes may share an entry).
  GHashTable *flying = g_hash_table_new(g_direct_hash, g_direct_equal);
  std::vector<char> near(boxes.size());
  for (size_t i = 0; i < boxes.size(); i++) {
    near[i] = (char)placed_near_view(tab, boxes[i]);
    if (!near[i]) continue;
    kx_box_media *media = boxes[i].box->media;
    if (in_flight(media->image)) g_hash_table_add(flying, media->image);
    if (in_flight(media->bg_image)) g_hash_table_add(flying, media->bg_image);
  }
  int64_t now = g_get_monotonic_time();
  const char *page = kx_window_current_url(tab);
  for (size_t i = 0; i < boxes.size(); i++) {
    if (!near[i]) continue;
    kx_box_media *media = boxes[i].box->media;
    // A failed entry whose retry is due is forgotten, so it is asked for
    // again below.
    if (media->image && kx_image_should_retry(media->image, now)) media->image = NULL;
    if (media->bg_image && kx_image_should_retry(media->bg_image, now)) media->bg_image = NULL;
    // An entry still loading for an earlier page of this tab lost its
    // callback when that page was dropped: asking again only adds the
    // callback back.
    if (in_flight(media->image))
      kx_image_cache_get_mode(tab->images, media->image->url, (kx_image_mode)media->image->mode,
                              page, on_image_ready, tab);
    if (in_flight(media->bg_image))
      kx_image_cache_get_mode(tab->images, media->bg_image->url,
                              (kx_image_mode)media->bg_image->mode, page, on_image_ready, tab);
    if (media->image_url && !media->image && !g_str_has_prefix(media->image_url, "kx-inline-svg:")) {
      // Farther boxes wait for a later call; the background waits with its box.
      if (g_hash_table_size(flying) >= KX_IMAGE_LOADS_MAX) continue;
      media->image = request_image(tab, media->image_url, media->image_mode);
      if (in_flight(media->image)) g_hash_table_add(flying, media->image);
    }
    if (media->bg_url && !media->bg_image && g_hash_table_size(flying) < KX_IMAGE_LOADS_MAX) {
      media->bg_image = request_image(tab, media->bg_url, KX_IMAGE_NO_CORS);
      if (in_flight(media->bg_image)) g_hash_table_add(flying, media->bg_image);
    }
  }
  g_hash_table_destroy(flying);
}

void kx_window_request_videos(kx_window *tab) {
  if (!tab || !tab->root || !tab->videos) return;
  GPtrArray *boxes = g_ptr_array_new();
  kx_layout_collect_videos(tab->root, boxes);
  const char *page = kx_window_current_url(tab);
  for (guint i = 0; i < boxes->len; i++) {
    kx_box_media *media = ((kx_box *)g_ptr_array_index(boxes, i))->media;
    if (!media || !media->video_src) continue;
    char *src = kx_resolve_url(tab, media->video_src);
    if (!src || kx_window_subresource_blocked(tab, src, KX_CSP_MEDIA_SRC, "video")) {
      g_free(src);
      continue;
    }
    char *poster = media->poster_url ? kx_resolve_url(tab, media->poster_url) : NULL;
    if (poster && kx_window_subresource_blocked(tab, poster, KX_CSP_IMG_SRC, "video-poster"))
      g_clear_pointer(&poster, g_free);
    media->video = kx_video_cache_get(tab->videos, src, poster, page, on_video_ready, tab);
    g_free(poster);
    g_free(src);
  }
  g_ptr_array_free(boxes, TRUE);
}

// A failure without an answer or with a status that says "try later".
static int temporary_failure(int64_t status) {
  return status < 1 || status == 500 || status == 502 || status == 503 || status == 504 ||
         status == 408 || status == 425 || status == 429;
}

// 1 when the entry was drawn by a box of the page whose size it cannot
// change: a redraw shows it. 0 when no box uses it (the page may have been
// laid out again since the request) or a box's layout depends on it.
static int redraw_is_enough(kx_window *tab, const kx_image *entry) {
  GPtrArray *boxes = g_ptr_array_new();
  kx_layout_collect_images(tab->root, boxes);
  int used = 0, relayout = 0;
  for (guint i = 0; i < boxes->len && !relayout; i++) {
    kx_box_media *media = ((kx_box *)g_ptr_array_index(boxes, i))->media;
    if (!media) continue;
    if (media->image == entry) {
      used = 1;
      if (!media->css_sized) relayout = 1;
    }
    if (media->bg_image == entry) used = 1;
  }
  g_ptr_array_free(boxes, TRUE);
  return used && !relayout;
}

void on_image_ready(kx_image *entry, void *data) {
  kx_window *tab = (kx_window *)data;
  if (entry && entry->url && entry->failed)
    kx_debug_log_emit(KX_DLOG_ERROR, "image", "%s: %s", entry->url,
                      entry->error ? entry->error : "failed");
  else if (entry && entry->url && entry->loaded)
    kx_debug_log_emit(KX_DLOG_RENDER, "image", "ready %dx%d %s", entry->width, entry->height,
                      entry->url);
  if (entry && entry->failed && !tab->image_retry_timer && entry->attempts <= 2 &&
      temporary_failure(entry->status))
    tab->image_retry_timer = g_timeout_add(
        (guint)g_retry_delay_ms[entry->attempts == 2 ? 1 : 0], kx_window_image_retry_cb, tab);
  if (tab->view_mode != 0 || !tab->drawing_area) return;
  if (entry && tab->root && redraw_is_enough(tab, entry)) {
    gtk_widget_queue_draw(tab->drawing_area);
    return;
  }
  if (!tab->relayout_timer) tab->relayout_timer = g_timeout_add(50, kx_window_js_relayout_now, tab);
}

gboolean kx_window_image_retry_cb(gpointer data) {
  kx_window *tab = (kx_window *)data;
  tab->image_retry_timer = 0;
  if (tab->view_mode == 0) {
    kx_window_kick_image_loads(tab);
    if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  }
  return G_SOURCE_REMOVE;
}

void on_video_ready(kx_video *entry, void *data) {
  (void)entry;
  kx_window *tab = (kx_window *)data;
  if (tab->view_mode == 0 && tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

// The page pipeline of a tab, its layout-and-draw half: the layout pass
// (parse once, then the page pipeline the headless runner drives too: the
// tab's kept sheets, styles and layout), the drawing area's draw function,
// the choice between the rendered page and the text views, the frame-clock
// tick and the reaction to web fonts. The page's script context and the
// callbacks through which scripts reach the tab are in page_script.cpp.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "engine/kx_engine.h"
#include "shell/shell_internal.h"

namespace {

// A width change smaller than this keeps the layout.
constexpr double kRelayoutWidthStep = 16;

int profile_on(void) {
  static int on = -1;
  if (on < 0) on = g_getenv("KX_PROFILE") != NULL;
  return on;
}

double ms_since(int64_t start_us) { return (double)(g_get_monotonic_time() - start_us) / 1000.0; }

GtkScrolledWindow *area_scroller(GtkWidget *area) {
  GtkWidget *w = area ? gtk_widget_get_ancestor(area, GTK_TYPE_SCROLLED_WINDOW) : NULL;
  return w ? GTK_SCROLLED_WINDOW(w) : NULL;
}

// The viewport height of a layout: the first of the scroller's page size,
// the scroller's height and the area's height that is above 100 px, else
// the page pipeline's default height for the width.
double viewport_height(kx_window *tab, double width) {
  GtkScrolledWindow *scroller = area_scroller(tab->drawing_area);
  double candidates[3] = {0, 0, 0};
  if (tab->vadjustment) candidates[0] = gtk_adjustment_get_page_size(tab->vadjustment);
  if (scroller) candidates[1] = gtk_widget_get_height(GTK_WIDGET(scroller));
  if (tab->drawing_area) candidates[2] = gtk_widget_get_height(tab->drawing_area);
  for (double h : candidates)
    if (h > 100) return h;
  return kx_engine_viewport_height(width, 0);
}

}  // namespace

int is_html_content_type(const char *type) {
  if (!type) return 0;
  static const char *const kTypes[] = {"text/html", "application/xhtml+xml", "application/xml",
                                       "text/xml"};
  for (const char *t : kTypes)
    if (g_ascii_strncasecmp(type, t, strlen(t)) == 0) return 1;
  return 0;
}

char *kx_window_render_resolve(const char *text, void *tab) {
  return kx_resolve_url((kx_window *)tab, text);
}

int kx_window_render_font_allowed(const char *url, void *tab) {
  return !kx_window_subresource_blocked((kx_window *)tab, url, KX_CSP_FONT_SRC, "font");
}

// ---------------------------------------------------------------------------
// Layout pass
// ---------------------------------------------------------------------------

double kx_window_view_width(kx_window *tab) {
  if (!tab || !tab->drawing_area) return 0;
  GtkScrolledWindow *scroller = area_scroller(tab->drawing_area);
  if (scroller) {
    double page = gtk_adjustment_get_page_size(gtk_scrolled_window_get_hadjustment(scroller));
    if (page > 0) return page;
    int scroller_width = gtk_widget_get_width(GTK_WIDGET(scroller));
    if (scroller_width >= 1) return scroller_width;
  }
  int width = gtk_widget_get_width(tab->drawing_area);
  return width >= 1 ? width : 0;
}

double kx_window_page_width(kx_window *tab) {
  double width = kx_window_view_width(tab);
  return width > 0 ? width : kx_layout_viewport();
}

int kx_window_ensure_layout(kx_window *tab, double width) {
  if (!tab || !tab->body) return 0;
  if (width < 1) width = kx_layout_viewport();
  if (tab->root && tab->document && !tab->dirty &&
      fabs(width - tab->layout_width) < kRelayoutWidthStep)
    return 1;
  int64_t start = g_get_monotonic_time();
  kx_window_drop_tree(tab);
  tab->tree_stale = 0;
  double free_ms = ms_since(start);
  int64_t parse_start = g_get_monotonic_time();
  int cached = tab->document != NULL;
  // A relayout reuses the document, so the changes scripts made survive.
  if (!tab->document) tab->document = kx_html_parse(tab->body, (gssize)tab->body_len);
  double parse_ms = ms_since(parse_start);
  if (!tab->document) {
    tab->dirty = 0;
    tab->layout_width = width;
    return 0;
  }
  tab->style_env.color_scheme = g_shell.prefer_dark;
  tab->style_env.reduced_motion = g_shell.reduce_motion;
  kx_page_relayout layout = {};
  layout.document = tab->document;
  layout.base_url = kx_window_current_url(tab);
  layout.viewport_width = width;
  layout.viewport_height = viewport_height(tab, width);
  layout.text_zoom = tab->zoom;
  layout.images = tab->images;
  layout.anim = tab->anim;
  layout.js = tab->js;
  layout.sheets = kx_window_sheets(tab);
  layout.style_env = &tab->style_env;
  layout.focus = tab->focused;
  // Layout draws the caret at the first offset and selects up to the second,
  // so the caret stays at the moving end of a selection.
  layout.caret = {tab->caret, tab->anchor};
  layout.resolve_url = kx_window_render_resolve;
  layout.font_allowed = kx_window_render_font_allowed;
  layout.hook_data = tab;
  int64_t parses = kx_engine_sheets_parse_count(layout.sheets);
  int64_t render_start = g_get_monotonic_time();
  tab->styles = kx_engine_relayout(&layout, &tab->root);
  double render_ms = ms_since(render_start);
  int64_t sheets_parsed = kx_engine_sheets_parse_count(layout.sheets) - parses;
  kx_window_apply_page_title(tab);
  kx_window_kick_image_loads(tab);
  kx_window_request_videos(tab);
  kx_window_request_linked_sheets(tab);

  if (tab->drawing_area && tab->root) {
    // The page's extent is the range the view scrolls over; the view
    // itself stays as large as it is.
    double right = 0, bottom = 0;
    kx_box_content_extent(tab->root, &right, &bottom);
    double w = right > (double)(int)width ? (double)lround(right) : 0;
    kx_page_view_set_content_size(tab->drawing_area, w, (double)(int64_t)(bottom + 32));
    if (g_getenv("KX_LAYOUT_DEBUG"))
      g_warning("layout: vp=%.0f ext=%.0fx%.0f root=%.0fx%.0f", width, right, bottom, tab->root->w,
                tab->root->h);
  }
  tab->layout_time_us = g_get_monotonic_time() - start;
  tab->dirty = 0;
  tab->layout_width = width;
  kx_window_collect_after_withdrawal(tab);
  // What the page's scripts changed since may have moved the fragment's
  // target: the view follows it.
  kx_window_follow_anchor(tab);
  double total_ms = (double)tab->layout_time_us / 1000.0;
  unsigned styles = tab->styles ? g_hash_table_size(tab->styles) : 0u;
  kx_debug_log_emit(KX_DLOG_RENDER, "layout",
                    "vp=%.0f styles=%u sheets parsed=%lld parse=%.1fms%s render=%.1fms "
                    "total=%.1fms",
                    width, styles, (long long)sheets_parsed, parse_ms, cached ? " (cached)" : "",
                    render_ms, total_ms);
  if (profile_on())
    fprintf(stderr,
            "[profile] render vp=%.0f styles=%u sheets parsed=%lld free=%.1fms parse=%.1fms%s "
            "render=%.1fms total=%.1fms\n",
            width, styles, (long long)sheets_parsed, free_ms, parse_ms, cached ? " (cached)" : "",
            render_ms, total_ms);
  return tab->root != NULL;
}

// ---------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------

kx_paint_inputs kx_window_paint_inputs(kx_window *tab) {
  kx_paint_inputs inputs = {};
  inputs.style_env = &tab->style_env;
  inputs.search = tab->find_text;
  inputs.search_case_sensitive = tab->match_case;
  inputs.match_run = tab->current_match;
  inputs.caret_visible = tab->caret_visible;
  inputs.js = tab->js;
  inputs.anim = tab->anim;
  return inputs;
}

// With KX_PROFILE set, the first frame of each page reports the time since
// the process started and the CPU time spent so far.
static void note_first_frame(kx_window *tab) {
  if (tab->first_frame_us) return;
  tab->first_frame_us = g_get_monotonic_time();
  if (!profile_on()) return;
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  const char *url = kx_window_current_url(tab);
  fprintf(stderr, "[profile] window first frame of %s: wall %.1f ms, cpu %.1f ms\n", url ? url : "",
          (double)(tab->first_frame_us - g_shell.start_us) / 1000.0,
          (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6);
}

// Paints the view's rectangle of the page. `caret` NULL draws the caret in
// its blink phase; otherwise its place is written there instead.
static void draw_view(kx_window *tab, GtkWidget *area, cairo_t *cr, int width, int height,
                      kx_paint_caret *caret) {
  if (caret) *caret = kx_paint_caret{};
  // OPTIMIZATION: the area's grey ground is never seen: without a PDF
  // viewer (a tab never holds a PDF document to paint) white covers all
  // of it at once, so only the white is laid down.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
  if (!tab || !tab->body || !tab->content_type || !is_html_content_type(tab->content_type)) return;
  // The page is shown once its preloaded sheets are in.
  if (!tab->first_paint_released && tab->pending_sheets > 0) return;
  double view_width = tab->drawing_area == area ? kx_window_view_width(tab) : 0;
  kx_window_ensure_layout(tab, view_width > 0 ? view_width : width);
  // A fragment of a page laid out before its view had a size.
  if (tab->view_anchor_pending) kx_window_follow_anchor(tab);
  if (!tab->root) return;
  int64_t start = g_get_monotonic_time();
  // The layout may have moved the scroll range: the offsets are read after
  // it. Whole pixels keep text and edges as sharp as at the top.
  double sx = 0, sy = 0;
  kx_window_scroll_offsets(tab, &sx, &sy);
  sx = round(sx);
  sy = round(sy);
  kx_paint_inputs inputs = kx_window_paint_inputs(tab);
  inputs.scroll_x = sx;
  inputs.scroll_y = sy;
  inputs.caret_out = caret;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_clip(cr);
  cairo_translate(cr, -sx, -sy);
  kx_paint_with_selection(cr, tab->root, &inputs, &tab->selection);
  cairo_restore(cr);
  double paint_ms = ms_since(start);
  kx_debug_log_emit(KX_DLOG_RENDER, "paint", "vp=%d total=%.1fms%s", width, paint_ms,
                    tab->first_paint_released ? "" : " (first)");
  if (profile_on()) fprintf(stderr, "[profile] paint vp=%d total=%.1fms\n", width, paint_ms);
  tab->first_paint_released = 1;
  note_first_frame(tab);
}

void kx_draw_render(GtkWidget *area, cairo_t *cr, int width, int height, gpointer data) {
  draw_view((kx_window *)data, area, cr, width, height, NULL);
}

static int same_caret(const kx_paint_caret *a, const kx_paint_caret *b) {
  if (a->found != b->found) return 0;
  if (!a->found) return 1;
  return a->x == b->x && a->y == b->y && a->width == b->width && a->height == b->height &&
         memcmp(a->rgba, b->rgba, sizeof a->rgba) == 0;
}

void kx_window_paint_view(kx_window *tab, GtkWidget *area, cairo_t *cr, int width, int height) {
  kx_paint_caret caret = {};
  draw_view(tab, area, cr, width, height, &caret);
  if (!tab) return;
  if (!same_caret(&caret, &tab->caret_place)) {
    tab->caret_place = caret;
    kx_window_redraw_caret(tab);
  }
  kx_window_wake_frames(tab);
}

void kx_window_redraw_caret(kx_window *tab) {
  if (tab && tab->caret_layer) gtk_widget_queue_draw(tab->caret_layer);
}

void kx_window_render_vadjustment_changed(GtkAdjustment *adjustment, gpointer tab_id) {
  (void)adjustment;
  kx_window *tab = kx_window_for_id(GPOINTER_TO_UINT(tab_id));
  if (!tab) return;
  // The page's scroll offsets follow the view, whoever moved it.
  if (tab->js) {
    double sx = 0, sy = 0;
    kx_window_scroll_offsets(tab, &sx, &sy);
    kx_js_set_view_scroll(tab->js, sx, sy);
  }
  if (tab->view_mode == 0 && tab->root) kx_window_kick_image_loads(tab);
}

// ---------------------------------------------------------------------------
// View modes
// ---------------------------------------------------------------------------

static void show_text(kx_window *tab, const char *text) {
  if (!tab->source_view) return;
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(tab->source_view)),
                           text ? text : "", -1);
}

void kx_window_render(kx_window *tab) {
  if (!tab) return;
  if (!tab->body) {
    show_text(tab, "");
    return;
  }
  int html = is_html_content_type(tab->content_type);
  if (tab->view_mode == 0 && html) {
    if (tab->content_stack)
      gtk_stack_set_visible_child_name(GTK_STACK(tab->content_stack), "render");
    if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
    return;
  }
  if (tab->content_stack) gtk_stack_set_visible_child_name(GTK_STACK(tab->content_stack), "text");
  if (tab->view_mode == 2 && html) {
    // The source as parsed, not the document as scripts changed it.
    kx_node *fresh = kx_html_parse(tab->body, (gssize)tab->body_len);
    GString *dump = fresh ? kx_node_dump(fresh) : NULL;
    show_text(tab, dump ? dump->str : "");
    if (dump) g_string_free(dump, TRUE);
    kx_node_free(fresh);
  } else if (tab->view_mode == 3 && html) {
    kx_window_ensure_layout(tab, kx_layout_viewport());
    GString *dump = tab->root ? kx_box_dump(tab->root) : NULL;
    show_text(tab, dump ? dump->str : "");
    if (dump) g_string_free(dump, TRUE);
  } else {
    char *text = kx_html_decode_body(tab->body, tab->body_len);
    show_text(tab, text);
    g_free(text);
  }
}

// ---------------------------------------------------------------------------
// Frame tick and web fonts
// ---------------------------------------------------------------------------

// How long the frame tick keeps running after the page's DOM changed: a
// little longer than the script host's gap between two collections of the
// nodes scripts detached, so that the tick collects what the change
// detached, fires the load events it queued and then stops.
static constexpr int64_t kFramesAfterChangeUs = 300000;

void kx_window_keep_frames_after_change(kx_window *tab) {
  if (!tab) return;
  tab->frames_until_us = g_get_monotonic_time() + kFramesAfterChangeUs;
  kx_window_wake_frames(tab);
}

void kx_window_collect_after_withdrawal(kx_window *tab) {
  if (kx_js_has_detached(tab->js)) kx_window_keep_frames_after_change(tab);
}

// 1 when an image of the cache is an animation that moves.
static int images_animate(kx_image_cache *cache) {
  GPtrArray *keys = cache ? kx_image_cache_keys_with_prefix(cache, "") : NULL;
  int found = 0;
  for (guint i = 0; keys && i < keys->len && !found; i++) {
    kx_image *entry = kx_image_cache_peek(cache, (const char *)keys->pdata[i]);
    found = entry && entry->frames && entry->frames->len >= 2 && entry->loop_ms >= 1;
  }
  if (keys) g_ptr_array_free(keys, TRUE);
  return found;
}

// 1 when the page has something for the next frame: a CSS animation or
// transition running, work queued for the script context's frame tick, a
// DOM change made a moment ago, or an animated image. A still page wants
// none.
static int page_wants_frames(kx_window *tab) {
  if (!tab->body) return 0;
  if (tab->anim && tab->anim->active && g_hash_table_size(tab->anim->active) > 0) return 1;
  if (tab->js && kx_js_frame_pending(tab->js)) return 1;
  if (tab->js && g_get_monotonic_time() < tab->frames_until_us) return 1;
  return images_animate(tab->images);
}

void kx_window_wake_frames(kx_window *tab) {
  if (!tab || !tab->drawing_area || tab->frame_tick || !page_wants_frames(tab)) return;
  tab->frame_tick = gtk_widget_add_tick_callback(tab->drawing_area, kx_window_raf_tick, tab, NULL);
}

gboolean kx_window_raf_tick(GtkWidget *area, GdkFrameClock *clock, gpointer data) {
  (void)clock;
  kx_window *tab = (kx_window *)data;
  int64_t now = g_get_monotonic_time();
  int changed = tab->images && kx_image_cache_tick(tab->images, now);
  if (tab->anim && kx_anim_tick(tab->anim, now)) changed = 1;
  int ran = 0;
  if (tab->js) {
    tab->frame_mutated = 0;
    ran = kx_js_run_animation_frame(tab->js);
    // The callbacks' DOM changes wait for the deferred relayout; this
    // frame draws nothing.
    if (ran && (tab->frame_mutated || kx_js_consume_mutated(tab->js)))
      kx_window_schedule_script_relayout(tab);
    else if (ran)
      gtk_widget_queue_draw(area);
  }
  if (!ran && changed) gtk_widget_queue_draw(area);
  if (page_wants_frames(tab)) return G_SOURCE_CONTINUE;
  tab->frame_tick = 0;
  return G_SOURCE_REMOVE;
}

void kx_main_on_font_loaded(const char *family, void *application) {
  (void)family;
  if (!application) return;
  for (GList *w = gtk_application_get_windows(GTK_APPLICATION(application)); w; w = w->next) {
    kx_window *tab = kx_browser_active_tab(GTK_WINDOW(w->data));
    if (!tab) continue;
    tab->dirty = 1;
    if (tab->root) {
      kx_window_drop_tree(tab);
      tab->hover = NULL;
    }
    if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  }
}

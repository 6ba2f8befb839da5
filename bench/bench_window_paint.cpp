// The window's paint of one page: bench_window_paint URL... (with a
// display; scripts/bench_window_paint.py runs it under Xvfb with the cairo
// renderer, on Rust's core::arch documentation pages when Debian's
// rust-doc is installed). Each page is loaded in a tab of a window, its
// scripts are let run until the main loop has been idle for a second, and
// then the view is painted again and again as a key press repaints it:
// - the draw function of the page area at the view's size into an image
//   surface: at the top, half-way down a page taller than two views, and
//   with the page's tallest scroll container (a sidebar) scrolled half-way
//   (main-thread CPU per call, median and worst of 15);
// - the hit tests a pointer move over the sidebar makes (the box and the
//   link under it);
// - whole frames of the window: the page area is queued for drawing and
//   the main loop runs until the frame clock has painted (main-thread CPU
//   per frame, median and worst of 15), as after a key press.
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "shell/shell_internal.h"

static double cpu_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

static double worst(const std::vector<double> &v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// Runs the main loop until it has had nothing to do for `quiet_ms` (timers
// of the page included), or for at most `limit_s` seconds.
static void settle(int quiet_ms, int limit_s) {
  int64_t limit = g_get_monotonic_time() + (int64_t)limit_s * G_USEC_PER_SEC;
  int64_t quiet_since = g_get_monotonic_time();
  while (g_get_monotonic_time() < limit) {
    if (g_main_context_iteration(NULL, FALSE)) {
      quiet_since = g_get_monotonic_time();
      continue;
    }
    if (g_get_monotonic_time() - quiet_since >= (int64_t)quiet_ms * 1000) return;
    g_usleep(2000);
  }
}

static int count_links(const kx_node *n) {
  int count = 0;
  for (const kx_node *c = n ? n->first_child : NULL; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_ELEMENT && c->tag_id == KX_TAG_A) count++;
    count += count_links(c);
  }
  return count;
}

// The scroll container of the tree that can scroll furthest down, or NULL.
static kx_box *tallest_scroller(kx_box *b) {
  kx_box *best = b && b->is_scroll_container && b->scroll_max_y > 0 ? b : NULL;
  for (kx_box *c = b ? b->first_child : NULL; c; c = c->next_sibling) {
    kx_box *in = tallest_scroller(c);
    if (in && (!best || in->scroll_max_y > best->scroll_max_y)) best = in;
  }
  return best;
}

static int painted = 0;

static void after_paint(GdkFrameClock *, gpointer) { painted = 1; }

static void bench_page(GtkApplication *app, const char *url) {
  kx_window_open(app, url);
  GtkWindow *shell = gtk_application_get_active_window(app);
  if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
  kx_window *tab = kx_browser_active_tab(shell);
  int64_t limit = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
  while ((!tab->first_frame_us || tab->busy || !tab->document || tab->pending_sheets > 0) &&
         g_get_monotonic_time() < limit)
    g_main_context_iteration(NULL, TRUE);
  settle(1000, 60);
  if (!tab->root || !tab->drawing_area) {
    printf("%s: not laid out\n", url);
    return;
  }
  int width = gtk_widget_get_width(tab->drawing_area);
  int height = gtk_widget_get_height(tab->drawing_area);
  if (width < 100 || height < 100) width = 1280, height = 800;
  printf("%s\n  %d links, view %d x %d\n", url, count_links(tab->document), width, height);

  // The draw function: at the top, half-way down a page taller than two
  // views, and at the top with the tallest scroll container of the page
  // (the sidebar) scrolled half-way.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  double upper = tab->vadjustment ? gtk_adjustment_get_upper(tab->vadjustment) : 0;
  kx_box *inner = tallest_scroller(tab->root);
  for (int place = 0; place < 3; place++) {
    double top = place == 1 ? (upper - height) / 2 : 0;
    if (place == 1 && upper < 2 * height) continue;
    if (place == 2 && !inner) continue;
    if (tab->vadjustment) gtk_adjustment_set_value(tab->vadjustment, top);
    if (place == 2) inner->scroll_y = floor(inner->scroll_max_y / 2);
    settle(200, 10);
    std::vector<double> calls;
    for (int i = 0; i < 15; i++) {
      cairo_t *cr = cairo_create(surface);
      double t0 = cpu_ms();
      kx_draw_render(tab->drawing_area, cr, width, height, tab);
      calls.push_back(cpu_ms() - t0);
      cairo_destroy(cr);
    }
    if (place == 2) inner->scroll_y = 0;
    printf("  draw function %s: CPU median %.2f ms, worst %.2f ms (layout %s)\n",
           place == 0   ? "at the top"
           : place == 1 ? "half-way down"
                        : "with the sidebar scrolled half-way",
           median(calls), worst(calls), tab->dirty ? "dirty" : "kept");
  }
  cairo_surface_destroy(surface);

  // What a pointer move over the sidebar asks: the box and the link under
  // the pointer.
  std::vector<double> hits;
  for (int i = 0; i < 15; i++) {
    double t0 = cpu_ms();
    kx_window_hit_box(tab, 100, height / 2.0);
    kx_window_hit_link(tab, 100, height / 2.0);
    hits.push_back(cpu_ms() - t0);
  }
  printf("  hit tests at (100, %d): CPU median %.2f ms, worst %.2f ms\n", height / 2, median(hits),
         worst(hits));

  // Whole frames, as a key press that changes nothing on the page repaints.
  if (tab->vadjustment) gtk_adjustment_set_value(tab->vadjustment, 0);
  settle(200, 10);
  GdkFrameClock *clock = gtk_widget_get_frame_clock(tab->drawing_area);
  if (clock) {
    gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(after_paint), NULL);
    std::vector<double> frames;
    for (int i = 0; i < 15; i++) {
      painted = 0;
      double t0 = cpu_ms();
      gtk_widget_queue_draw(tab->drawing_area);
      int64_t frame_limit = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
      while (!painted && g_get_monotonic_time() < frame_limit) g_main_context_iteration(NULL, TRUE);
      frames.push_back(cpu_ms() - t0);
    }
    g_signal_handler_disconnect(clock, handler);
    printf("  window frames: main-thread CPU median %.2f ms, worst %.2f ms\n", median(frames),
           worst(frames));
  }
  gtk_window_destroy(shell);
  while (gtk_application_get_windows(app)) g_main_context_iteration(NULL, TRUE);
  settle(200, 10);
}

int main(int argc, char **argv) {
  if (argc < 2 || !gtk_init_check()) {
    fprintf(stderr, "usage: bench_window_paint URL... (with a display)\n");
    return 2;
  }
  g_setenv("KX_ALLOW_ROOT", "1", FALSE);
  kx_config_init();
  kx_net_init();
  kx_app_set_home_url("about:blank");
  GtkApplication *app = kx_app_new();
  g_application_register(G_APPLICATION(app), NULL, NULL);
  for (int i = 1; i < argc; i++) bench_page(app, argv[i]);
  return 0;
}

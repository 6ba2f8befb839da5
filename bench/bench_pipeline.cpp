// The page pipeline of a window tab: bench_pipeline DOC-URL TALL-URL.
// Needs a display (scripts/bench_pipeline.py runs it under Xvfb with the
// cairo renderer). For the documentation page: the time from the typed URL
// to the tab's first paint and to the end of its load (page shown, no sheet
// pending), beside the headless runner's text dump of the same page in the
// same process. For the tall page: the CPU time of one call of the draw
// function per viewport-height scroll step, painting through a clip of the
// viewport as GTK's cairo renderer does.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "headless/kx_headless.h"
#include "shell/shell_internal.h"

static double cpu_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

static double wall_ms(void) { return (double)g_get_monotonic_time() / 1000.0; }

// Opens a tab on the URL; returns it once its page is shown with nothing
// pending, and the two times in milliseconds since the load started.
static kx_window *load(GtkApplication *app, const char *url, double *first_paint, double *load_end) {
  double start = wall_ms();
  kx_window_open(app, url);
  GtkWindow *shell = gtk_application_get_active_window(app);
  if (!shell) shell = GTK_WINDOW(gtk_application_get_windows(app)->data);
  kx_window *tab = kx_browser_active_tab(shell);
  int64_t limit = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
  while (!tab->first_frame_us && g_get_monotonic_time() < limit) g_main_context_iteration(NULL, TRUE);
  *first_paint = (double)tab->first_frame_us / 1000.0 - start;
  while ((tab->busy || !tab->document || tab->pending_sheets > 0) && g_get_monotonic_time() < limit)
    g_main_context_iteration(NULL, TRUE);
  *load_end = wall_ms() - start;
  return tab;
}

// Closes every window and lets their teardown run, so that nothing of one
// measurement runs during the next.
static void close_windows(GtkApplication *app) {
  GList *windows = g_list_copy(gtk_application_get_windows(app));
  for (GList *w = windows; w; w = w->next) gtk_window_destroy(GTK_WINDOW(w->data));
  g_list_free(windows);
  while (gtk_application_get_windows(app)) g_main_context_iteration(NULL, TRUE);
  while (g_main_context_pending(NULL)) g_main_context_iteration(NULL, FALSE);
}

// The headless text dump of the page, in this process, its output dropped.
static double headless_dump_ms(const char *url) {
  fflush(stdout);
  int saved = dup(1);
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  kx_headless_opts opts = {};
  opts.url = url;
  opts.dump_mode = KX_DUMP_TEXT;
  double start = wall_ms();
  kx_headless_run(&opts);
  double took = wall_ms() - start;
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null_fd);
  return took;
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

int main(int argc, char **argv) {
  if (argc < 3 || !gtk_init_check()) {
    fprintf(stderr, "usage: bench_pipeline DOC-URL TALL-URL (with a display)\n");
    return 2;
  }
  g_setenv("KX_ALLOW_ROOT", "1", FALSE);
  kx_config_init();
  kx_net_init();
  kx_app_set_home_url("about:blank");
  GtkApplication *app = kx_app_new();
  g_application_register(G_APPLICATION(app), NULL, NULL);

  // A warm-up of both paths (fonts, caches of the process), then three
  // rounds each.
  double fp = 0, end = 0;
  load(app, argv[1], &fp, &end);
  close_windows(app);
  headless_dump_ms(argv[1]);
  std::vector<double> firsts, ends, dumps;
  for (int i = 0; i < 5; i++) {
    load(app, argv[1], &fp, &end);
    close_windows(app);
    firsts.push_back(fp);
    ends.push_back(end);
    dumps.push_back(headless_dump_ms(argv[1]));
  }
  double dump = median(dumps);
  printf("documentation page: first paint %.1f ms (%.2fx the headless text dump), load end %.1f ms,"
         " headless text dump %.1f ms (medians of 5)\n",
         median(firsts), dump > 0 ? median(firsts) / dump : 0, median(ends), dump);

  kx_window *tab = load(app, argv[2], &fp, &end);
  if (!tab->root || !tab->drawing_area) {
    fprintf(stderr, "the tall page was not laid out\n");
    return 1;
  }
  int width = (int)(tab->layout_width + 0.5);
  int view = tab->vadjustment ? (int)gtk_adjustment_get_page_size(tab->vadjustment) : 0;
  if (view < 100) view = 800;
  double extent_right = 0, extent_bottom = 0;
  kx_box_content_extent(tab->root, &extent_right, &extent_bottom);
  int height = (int)extent_bottom;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, view);
  std::vector<double> frames;
  for (int y = 0; y + view <= height; y += view) {
    cairo_t *cr = cairo_create(surface);
    cairo_translate(cr, 0, -y);
    cairo_rectangle(cr, 0, y, width, view);
    cairo_clip(cr);
    double start = cpu_ms();
    kx_draw_render(tab->drawing_area, cr, width, height, tab);
    frames.push_back(cpu_ms() - start);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(surface);
  double worst = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
  printf("scrolling a %d px page by %d px: %zu frames, draw function through a viewport clip:"
         " CPU median %.2f ms, worst %.2f ms (layout %s)\n",
         height, view, frames.size(), median(frames), worst, tab->dirty ? "dirty" : "kept");

  // GTK records the whole area when the page is drawn again (a cairo node
  // of the area's size); scroll frames replay that record.
  cairo_surface_t *record = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, NULL);
  cairo_t *rcr = cairo_create(record);
  double start = cpu_ms();
  kx_draw_render(tab->drawing_area, rcr, width, height, tab);
  double whole = cpu_ms() - start;
  cairo_destroy(rcr);
  cairo_surface_destroy(record);
  printf("draw function over the whole %d px area (as GTK records it): CPU %.2f ms\n", height, whole);

  // Real frames of the window: scroll by the viewport height, then run the
  // main loop until the frame clock has painted.
  GdkFrameClock *clock = gtk_widget_get_frame_clock(tab->drawing_area);
  std::vector<double> gtk_frames;
  if (clock && tab->vadjustment) {
    static int painted = 0;
    gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock *, gpointer) {
                                        painted = 1;
                                      }), NULL);
    // The area takes the page's height at the frame after its layout.
    int64_t limit = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (gtk_adjustment_get_upper(tab->vadjustment) < height && g_get_monotonic_time() < limit)
      g_main_context_iteration(NULL, TRUE);
    double upper = gtk_adjustment_get_upper(tab->vadjustment);
    for (double y = view; y + view <= upper && gtk_frames.size() < 120; y += view) {
      painted = 0;
      double t0 = cpu_ms();
      gtk_adjustment_set_value(tab->vadjustment, y);
      int64_t frame_limit = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
      while (!painted && g_get_monotonic_time() < frame_limit) g_main_context_iteration(NULL, TRUE);
      gtk_frames.push_back(cpu_ms() - t0);
    }
    g_signal_handler_disconnect(clock, handler);
  }
  worst = gtk_frames.empty() ? 0 : *std::max_element(gtk_frames.begin(), gtk_frames.end());
  printf("window scroll frames (set the scroll value, run until painted): %zu frames, main-thread"
         " CPU median %.2f ms, worst %.2f ms\n",
         gtk_frames.size(), median(gtk_frames), worst);
  return 0;
}

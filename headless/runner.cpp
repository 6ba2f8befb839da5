// The headless runner: one page from fetch to output on the main thread,
// with settling periods in nested main loops, the action script, followed
// navigations, the dumps and pictures, and the inspection report.
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "bindings/kx_bindings.h"
#include "graphics/kx_graphics.h"
#include "headless/headless_internal.h"
#include "render/kx_render.h"
#include "webapi/kx_webapi.h"

namespace {

// Navigations a page may request in a row; the last page's request is ignored.
constexpr int kMaxFollowDepth = 3;
constexpr int64_t kFrameTickMs = 16;
constexpr int64_t kTickRelayoutGapUs = 2000000;

int is_picture_mode(int32_t mode) { return mode == KX_DUMP_PNG || mode == KX_DUMP_PDF; }

// Writes a trace line on standard error with `text` printed as data.
void trace(const char *format, const char *text) {
  char *safe = headless_printable(text);
  fprintf(stderr, format, safe);
  g_free(safe);
}

void write_stdout(const char *text, size_t len) {
  if (len) fwrite(text, 1, len, stdout);
  fflush(stdout);
}

void headless_dlog_listener(const kx_dlog_entry *entry, gpointer mask_data) {
  uint32_t mask = GPOINTER_TO_UINT(mask_data);
  if (entry->level < 0 || entry->level > 31 || !(mask & (1u << entry->level))) return;
  char *category = headless_printable(entry->category);
  char *message = headless_printable(entry->message);
  fprintf(stderr, "[%s %s] %s\n", kx_dlog_level_name(entry->level), category, message);
  g_free(category);
  g_free(message);
}

void write_stderr(GString *text) {
  if (text->len) fwrite(text->str, 1, text->len, stderr);
  g_string_truncate(text, 0);
}

void headless_js_log(const char *line, void *gate) {
  GString *out = g_string_new(NULL);
  headless_console_gate_line((headless_console_gate *)gate, line, g_get_monotonic_time(), out);
  write_stderr(out);
  g_string_free(out, TRUE);
}

// The runner asks the context for the flag itself after each step.
// A DOM change (canvas drawing included) at the end of a script entry asks
// for a repaint as much as a repaint call does.
void headless_js_mutated(void *data) {
  if (!data) return;
  headless_page *page = (headless_page *)data;
  page->repaints++;
  page->changes++;
}

void headless_js_navigate(const char *url, int reload, void *nav) {
  (void)reload;
  if (!nav || !url || !*url) return;
  headless_nav_set((headless_nav *)nav, g_strdup(url));
}

void headless_js_repaint(void *data) { ((headless_page *)data)->repaints++; }

void update_layout(headless_page *page, const char *why, int fonts);

void headless_flush_layout(void *data) {
  update_layout((headless_page *)data, "script layout query", 0);
  // Geometry queries read the tree at once: hand it over now instead of
  // from the main loop.
  kx_render_deliver();
}

void headless_flush_style(void *data) {
  headless_update_styles((headless_page *)data, "script style query");
}

struct settle_state {
  GMainLoop *loop;
  headless_page *page;
  int64_t last_relayout;
  guint deadline;  // the time-out that ends the settle; 0 once it fired
};

gboolean settle_quit(gpointer data) {
  settle_state *s = (settle_state *)data;
  s->deadline = 0;
  g_main_loop_quit(s->loop);
  return G_SOURCE_REMOVE;
}

// 1 when settling longer can change nothing: nothing moves with time (no
// animation, animated image or video), no web font is loading, the
// script context waits for nothing and no event source is ready.
int settle_is_over(const headless_page *page) {
  const kx_anim *anim = page->anim;
  if (anim && (anim->running > 0 || (anim->active && g_hash_table_size(anim->active) > 0)))
    return 0;
  if (page->images || kx_font_pending_count() > 0) return 0;
  return kx_js_waits_for_nothing(page->js) && !g_main_context_pending(NULL);
}

gboolean settle_raf_tick(gpointer data) {
  settle_state *s = (settle_state *)data;
  headless_page *page = s->page;
  int64_t now = g_get_monotonic_time();
  if (page->images) kx_image_cache_tick(page->images, now);
  kx_anim_tick(page->anim, now);
  if (page->js && kx_js_run_animation_frame(page->js) && kx_js_consume_mutated(page->js)) {
    page->changes++;
    if (now - s->last_relayout >= kTickRelayoutGapUs) {
      headless_relayout(page);
      s->last_relayout = g_get_monotonic_time();
    }
  }
  // The rest of the time would pass with nothing happening.
  if (settle_is_over(page)) g_main_loop_quit(s->loop);
  return G_SOURCE_CONTINUE;
}

constexpr int64_t kFontWaitMs = 5000;
constexpr int64_t kFontPollMs = 10;

struct font_wait {
  GMainLoop *loop;
  int64_t deadline;
  guint poll;  // 0 once the poll removed itself
};

gboolean font_wait_poll(gpointer data) {
  font_wait *w = (font_wait *)data;
  if (kx_font_pending_count() > 0 && g_get_monotonic_time() < w->deadline)
    return G_SOURCE_CONTINUE;
  w->poll = 0;
  g_main_loop_quit(w->loop);
  return G_SOURCE_REMOVE;
}

// Waits in a nested main loop until no web-font fetch is left, at most
// kFontWaitMs. Returns 1 when there was any to wait for, else 0.
int wait_for_fonts(void) {
  if (kx_font_pending_count() == 0) return 0;
  font_wait w = {g_main_loop_new(NULL, FALSE), g_get_monotonic_time() + kFontWaitMs * 1000, 0};
  w.poll = g_timeout_add((guint)kFontPollMs, font_wait_poll, &w);
  g_main_loop_run(w.loop);
  // The poll points into this frame: it may not outlive the wait, however
  // the loop was ended.
  if (w.poll) g_source_remove(w.poll);
  g_main_loop_unref(w.loop);
  return 1;
}

// With KX_PROFILE set, each phase of a run reports its wall and CPU time.
struct phase_clock {
  int on;
  int64_t wall, cpu;  // microseconds at the start of the phase
};

int64_t cpu_now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

void phase_start(phase_clock *c) {
  c->on = g_getenv("KX_PROFILE") != NULL;
  if (!c->on) return;
  c->wall = g_get_monotonic_time();
  c->cpu = cpu_now_us();
}

// Reports the phase that ends now and starts the next one.
void phase_end(phase_clock *c, const char *name) {
  if (!c->on) return;
  int64_t wall = g_get_monotonic_time(), cpu = cpu_now_us();
  fprintf(stderr, "[profile] headless %s: wall %.1f ms, cpu %.1f ms\n", name,
          (wall - c->wall) / 1000.0, (cpu - c->cpu) / 1000.0);
  c->wall = wall;
  c->cpu = cpu;
}

// Whether the page can do anything with a script context. A page without
// scripts, event handler attributes, javascript: URLs, frames, canvases,
// media, dialogs, popovers, templates or autofocus, and without an action
// script or expression from the command line, behaves the same without one:
// it is laid out and drawn without making the context and its global object.
int attr_needs_script(const kx_attr *a) {
  if (g_ascii_strncasecmp(a->name, "on", 2) == 0) return 1;
  if (g_ascii_strcasecmp(a->name, "autofocus") == 0 || g_ascii_strcasecmp(a->name, "popover") == 0)
    return 1;
  const char *v = a->value;
  while (*v && g_ascii_isspace(*v)) v++;
  return g_ascii_strncasecmp(v, "javascript:", 11) == 0;
}

int element_needs_script(const kx_node *n) {
  static const uint32_t tags[] = {KX_TAG_SCRIPT, KX_TAG_CANVAS, KX_TAG_IFRAME, KX_TAG_FRAME,
                                  KX_TAG_OBJECT, KX_TAG_EMBED,  KX_TAG_VIDEO,  KX_TAG_AUDIO,
                                  KX_TAG_DIALOG, KX_TAG_TEMPLATE};
  for (uint32_t tag : tags)
    if (n->tag_id == tag) return 1;
  // Elements of other namespaces (an SVG script) may carry no tag id.
  if (n->name && g_ascii_strcasecmp(n->name, "script") == 0) return 1;
  for (const kx_attr *a = n->attrs; a; a = a->next)
    if (attr_needs_script(a)) return 1;
  return 0;
}

int page_needs_script(const kx_headless_opts *opts, const kx_node *document) {
  if ((opts->act && *opts->act) || (opts->eval && *opts->eval)) return 1;
  // Tree order without recursion, so that deep pages cost no stack.
  const kx_node *n = document;
  while (n) {
    if (n->kind == KX_NODE_ELEMENT && element_needs_script(n)) return 1;
    if (n->first_child) {
      n = n->first_child;
      continue;
    }
    while (n && n != document && !n->next_sibling) n = n->parent;
    n = n && n != document ? n->next_sibling : NULL;
  }
  return 0;
}

// With KX_PROFILE set, the time from the process's start to the runner's:
// the dynamic loader, the libraries' constructors and the start-up of the
// executable. The process's CPU clock counts from its start; its wall start
// comes from /proc (in clock ticks since boot), and is left out without it.
void report_start_up(void) {
  if (!g_getenv("KX_PROFILE")) return;
  double wall_ms = -1;
  char *stat = NULL;
  if (g_file_get_contents("/proc/self/stat", &stat, NULL, NULL)) {
    // The fields after the command name, which may hold spaces, start at ")".
    const char *p = strrchr(stat, ')');
    unsigned long long start_ticks = 0;
    if (p && sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d"
                           " %*d %llu", &start_ticks) == 1) {
      struct timespec now;
      long hz = sysconf(_SC_CLK_TCK);
      if (hz > 0 && clock_gettime(CLOCK_BOOTTIME, &now) == 0)
        wall_ms = (now.tv_sec + now.tv_nsec / 1e9 - (double)start_ticks / (double)hz) * 1000.0;
    }
  }
  g_free(stat);
  fprintf(stderr, "[profile] headless start-up: wall %.1f ms, cpu %.1f ms\n", wall_ms < 0 ? 0 : wall_ms,
          cpu_now_us() / 1000.0);
}

// Everything one page run owns.
struct page_run {
  kx_response *response;
  char *text;  // decoded body
  kx_node *document;
  GHashTable *styles;
  kx_box *root;
  kx_anim *anim;
  kx_js *js;
  kx_image_cache *images;
  GPtrArray *videos;  // kx_video of the posters, freed after the box trees
  kx_engine_sheets *sheets;  // kept across the page's layouts
  kx_engine_budget budget;  // what the page's sub-resources may keep the run waiting
  headless_nav nav;  // the navigation the page asked for
  headless_console_gate console;  // the page's console lines
  kx_csp_policy *csp;  // the page's content security policy, or NULL
  headless_page page;
  // The page's style record, active on this thread from its set-up until
  // free_run: sheet loading, script bindings and painting read it.
  kx_style_env style_env;
};

// Prints what the page's console still has pending.
void finish_console(page_run *run) {
  GString *rest = g_string_new(NULL);
  headless_console_gate_finish(&run->console, rest);
  write_stderr(rest);
  g_string_free(rest, TRUE);
}

void free_run(page_run *run) {
  if (run->js) {
    kx_js_set_layout_flush_cb(run->js, NULL, NULL);
    kx_js_set_repaint_cb(run->js, NULL, NULL);
    kx_js_set_layout_root(run->js, NULL);
    kx_js_set_style_table(run->js, NULL);
  }
  kx_anim_free(run->anim);
  run->page.root = &run->root;
  headless_free_tree(&run->page);
  if (run->styles) g_hash_table_destroy(run->styles);
  kx_engine_sheets_free(run->sheets);
  kx_js_free(run->js);
  finish_console(run);
  kx_csp_free(run->csp);
  kx_node_free(run->document);
  kx_image_cache_free(run->images);
  if (run->videos) g_ptr_array_free(run->videos, TRUE);
  g_free(run->text);
  kx_response_free(run->response);
  headless_nav_clear(&run->nav);
  kx_style_env_clear(&run->style_env);
  memset(run, 0, sizeof *run);
}

// A made-up response carrying the error page, for the picture modes.
void use_error_page(kx_response *r, const char *url, int64_t status, const char *error) {
  char *html = headless_error_page(url, status, error);
  g_byte_array_set_size(r->body, 0);
  g_byte_array_append(r->body, (const guint8 *)html, (guint)strlen(html));
  g_free(html);
  g_free(r->content_type);
  r->content_type = g_strdup("text/html; charset=utf-8");
}

int is_html_type(const char *type) {
  return type && (g_ascii_strncasecmp(type, "text/html", 9) == 0 ||
                  g_ascii_strncasecmp(type, "application/xhtml", 17) == 0);
}

// Fetches the page; NULL when the run ends here (*status set).
kx_response *fetch_page(const kx_headless_opts *opts, const char *url, const char *from,
                        const headless_nav *post, int *status) {
  int picture = is_picture_mode(opts->dump_mode);
  // A navigation the page started asks as that page, as in a tab: the
  // server learns where it came from (Origin, Referer, Sec-Fetch-Site),
  // a form sent to another site takes none of that site's cookies, and a
  // local file is read only on behalf of a file: page.
  GError *error = NULL;
  kx_response *r = NULL;
  if (post && post->post_body) {
    kx_request request = {};
    request.initiator = from;
    request.mode = KX_REQUEST_NAVIGATE;
    request.method = "POST";
    request.body = post->post_body->data;
    request.body_length = post->post_body->len;
    request.content_type = post->post_type;
    r = kx_fetch_sync(url, &request, NULL, 0, NULL, &error);
  } else {
    r = kx_engine_fetch_blocking(url, from, &error);
  }
  if (!r) {
    trace("headless: fetch failed: %s\n", error ? error->message : "unknown error");
    if (!picture) {
      g_clear_error(&error);
      *status = 1;
      return NULL;
    }
    r = g_new0(kx_response, 1);
    r->final_url = g_strdup(url);
    r->body = g_byte_array_new();
    use_error_page(r, url, 0, error ? error->message : NULL);
    g_clear_error(&error);
    return r;
  }
  const char *final_url = kx_response_url(r);
  const char *shown_url = final_url && *final_url ? final_url : url;
  if (r->error) {
    trace("headless: fetch error: %s\n", r->error);
    if (!picture) {
      kx_response_free(r);
      *status = 1;
      return NULL;
    }
    use_error_page(r, shown_url, r->status, r->error);
  } else if (r->status >= 400 && picture &&
             !(is_html_type(r->content_type) && r->body && r->body->len > 64)) {
    use_error_page(r, shown_url, r->status, NULL);
  }
  return r;
}

// The posters of one layout being fetched: the media record of each URL's
// box, and where the entries go.
struct poster_group {
  GPtrArray *media;  // kx_box_media *, one per URL
  GPtrArray *keep;
};

// Gives the box of a decoded poster an entry of its own.
void take_poster(void *data, size_t index, const char *url, kx_texture *poster, int32_t w,
                 int32_t h, const kx_response *response) {
  poster_group *group = (poster_group *)data;
  kx_box_media *m = (kx_box_media *)group->media->pdata[index];
  m->video = kx_video_new(url, poster, w, h);
  kx_video_note_poster(m->video, response);
  g_ptr_array_add(group->keep, m->video);
}

// Fetches the posters of the video boxes of a laid-out tree that have none
// yet, on this thread, and gives each box an entry of its own with the
// decoded poster (whatever the status). The entries belong to no cache and
// the tree does not own them: they go into `keep` (kx_video_free), which the
// run frees at its end.
void fetch_videos_into_layout(kx_box *root, const char *base_url, GPtrArray *keep,
                              kx_engine_budget *budget) {
  if (!root || !base_url || !keep) return;
  GPtrArray *boxes = g_ptr_array_new();
  kx_layout_collect_videos(root, boxes);
  GPtrArray *media = g_ptr_array_new();
  GPtrArray *urls = g_ptr_array_new_with_free_func(g_free);
  for (guint i = 0; i < boxes->len; i++) {
    kx_box_media *m = ((kx_box *)g_ptr_array_index(boxes, i))->media;
    if (!m || m->video || !m->poster_url || !*m->poster_url) continue;
    char *url = kx_url_resolve(base_url, m->poster_url);
    if (!url) continue;
    g_ptr_array_add(media, m);
    g_ptr_array_add(urls, url);
  }
  // The posters are asked for together.
  poster_group group = {media, keep};
  kx_engine_fetch_image_group((const char *const *)urls->pdata, urls->len, base_url, budget,
                              take_poster, &group);
  g_ptr_array_free(urls, TRUE);
  g_ptr_array_free(media, TRUE);
  g_ptr_array_free(boxes, TRUE);
}

// Restarts every animation at time 0.
void animations_at_start(kx_anim *anim) {
  kx_anim_rebase(anim, 0);
  kx_anim_tick(anim, 0);
}

// Restarts every animation and ticks it to t ms in 16 ms frames, the last
// tick exactly at t, as a page shown for that long would have them.
void animations_after(kx_anim *anim, int64_t t_ms) {
  kx_anim_rebase(anim, 0);
  kx_anim_tick(anim, 0);
  for (int64_t us = kFrameTickMs * 1000; us <= t_ms * 1000; us += kFrameTickMs * 1000)
    kx_anim_tick(anim, us);
  kx_anim_tick(anim, t_ms * 1000);
}

// 1 when nothing of the page moves with time alone: no animation or
// transition runs, no script timer or frame callback waits, no web font is
// still loading, and no image animates or video plays. Changes that scripts
// make are counted apart, in the page's repaints and relayouts.
int page_moves_alone(const page_run *run);

int page_is_still(const page_run *run) {
  if (kx_js_timed_work_pending(run->js)) return 0;
  return !page_moves_alone(run);
}

// 1 when the page changes with time without its scripts: an animation or
// transition runs, a web font is loading, a video plays or an image
// animates.
int page_moves_alone(const page_run *run) {
  const kx_anim *anim = run->anim;
  if (anim && (anim->running > 0 || (anim->active && g_hash_table_size(anim->active) > 0)))
    return 1;
  if (kx_font_pending_count() > 0 || (run->videos && run->videos->len > 0)) return 1;
  for (const kx_box *b = run->root; b;) {
    const kx_box_media *m = b->media;
    if (m && ((m->image && m->image->frames) || (m->bg_image && m->bg_image->frames) ||
              m->video))
      return 1;
    if (b->first_child) {
      b = b->first_child;
      continue;
    }
    while (b && !b->next_sibling) b = b->parent;
    if (b) b = b->next_sibling;
  }
  return 0;
}

int picture_steps(const kx_headless_opts *opts, page_run *run, const char *base) {
  headless_page *page = &run->page;
  // Laid out again only when images arrived (or failed) for it: their sizes
  // and placeholders change the boxes.
  if (kx_engine_fetch_images(run->root, base, run->images, &run->budget) > 0)
    headless_relayout(page);
  // Both pictures show the page's canvas contents and animation state.
  kx_paint_inputs paint = {};
  paint.js = run->js;
  paint.anim = run->anim;
  // The page's viewport: viewport units, and the least height of a picture.
  paint.style_env = &run->style_env;
  // Without a path there is nothing to write (and no "-initial" name to
  // make beside it).
  if (!opts->output_path || !*opts->output_path) {
    fputs("headless: no output path after png: or pdf:\n", stderr);
    return 2;
  }
  // A target the output would refuse (a folder, a link to nothing, a file
  // that may not be written) gets no picture, and nothing is made beside
  // it either.
  char *refused = NULL;
  if (!kx_output_check(opts->output_path, &refused)) {
    headless_report_write_failure(opts->dump_mode == KX_DUMP_PDF ? "PDF" : "PNG", refused);
    g_free(refused);
    return 2;
  }
  fetch_videos_into_layout(run->root, base, run->videos, &run->budget);
  int64_t t = opts->time_ms >= 0 ? opts->time_ms : 1000;
  animations_at_start(run->anim);
  // A link, a device or a pipe (/dev/stdout, a FIFO) takes one picture,
  // the second: no "-initial" file is made beside its name (in /dev, or
  // beside a link whose file lies elsewhere).
  char *initial = kx_output_leads_elsewhere(opts->output_path)
                      ? NULL
                      : headless_suffix_before_ext(opts->output_path, "-initial");
  headless_png_series series = {};
  int first = 0;
  if (initial) {
    first = opts->dump_mode == KX_DUMP_PDF
                ? headless_write_pdf(run->root, &paint, initial)
                : headless_write_png_same(run->root, &paint, initial, &series);
    trace("[headless] initial render -> %s\n", initial);
  }
  int64_t relayouts = page->relayouts, repaints = page->repaints;
  int still = page_is_still(run);
  if (run->js) kx_js_fire_media_load_events(run->js, run->root);
  headless_settle_main_loop(t, page);
  // The tree is built again only when the document changed meanwhile (a
  // script mutated it or asked for a repaint, or the settle loop already
  // laid it out again).
  int changed = page->relayouts != relayouts || page->repaints != repaints ||
                (page->js && kx_js_consume_mutated(page->js));
  if (changed) {
    headless_relayout(page);
    fetch_videos_into_layout(run->root, base, run->videos, &run->budget);
  }
  animations_after(run->anim, t);
  // When nothing changed and nothing moves with time (or there was no time
  // to settle) the final picture is the initial one, and its file is
  // copied; else animations, image frames, timers and script drawing may
  // have moved on, and it is painted again.
  int same = initial && !changed && (t <= 0 || (still && page_is_still(run))) && first == 0;
  int second = 0;
  if (opts->dump_mode == KX_DUMP_PDF)
    second = same ? headless_repeat_pdf(initial, opts->output_path)
                  : headless_write_pdf(run->root, &paint, opts->output_path);
  else if (same)
    second = headless_repeat_png(&series, opts->output_path);
  else
    second = headless_write_png_same(run->root, &paint, opts->output_path, &series);
  headless_png_series_clear(&series);
  g_free(initial);
  char *safe = headless_printable(opts->output_path);
  fprintf(stderr, "[headless] after %dms -> %s\n", (int)t, safe);
  g_free(safe);
  return first != 0 ? first : second;
}

// `post` (may be NULL) carries the body of a form sent with POST.
int run_page(const kx_headless_opts *opts, const char *url, int depth, const char *from,
             const headless_nav *post) {
  int status = 0;
  page_run run = {};
  phase_clock clock = {};
  phase_start(&clock);
  run.response = fetch_page(opts, url, from, post, &status);
  phase_end(&clock, "fetch");
  if (!run.response) return status;
  kx_response *r = run.response;
  run.text = r->body && r->body->len ? kx_html_decode_body((const char *)r->body->data, r->body->len)
                                     : NULL;
  run.document = kx_html_parse(run.text ? run.text : "", -1);
  phase_end(&clock, "parse");
  // The document is the answer's, after its redirects.
  const char *final_url = kx_response_url(r);
  const char *base = final_url && *final_url ? final_url : url;

  int32_t width = opts->viewport_width > 0 ? opts->viewport_width : 1000;
  double height = kx_engine_viewport_height(width, opts->viewport_height);
  kx_style_env_init(&run.style_env);
  kx_style_env_set_viewport(&run.style_env, width, height);
  const char *hash = strchr(url, '#');
  kx_style_env_set_target_fragment(&run.style_env, hash && hash[1] ? hash + 1 : NULL);

  run.budget.left_us = KX_ENGINE_PAGE_BUDGET_US;
  run.sheets = kx_engine_sheets_new();
  kx_engine_sheets_set_budget(run.sheets, &run.budget);
  // The page's own policy governs its sheets and scripts, as in a tab.
  run.csp = kx_csp_parse(r->content_security_policy);
  kx_engine_sheets_set_policy(run.sheets, base, run.csp);
  kx_engine_cascade_key cascade = {};
  run.styles =
      kx_engine_compute_cascade(run.document, base, run.sheets, NULL, &run.style_env, &cascade);
  run.anim = kx_anim_new();
  kx_engine_load_keyframes(&run.style_env, run.anim, run.document, base, run.sheets, NULL);
  kx_engine_anim_observe(&run.style_env, run.anim, run.styles, g_get_monotonic_time());
  phase_end(&clock, "style");

  if (page_needs_script(opts, run.document)) {
    kx_bindings_init();  // once per process; the page's context needs the DOM classes
    kx_webapi_init();    // and the Web API natives
    kx_graphics_init();  // and the canvas, DOMMatrix, Path2D and bitmap natives
    run.js = kx_js_new(headless_js_log, &run.console, headless_js_mutated, &run.page,
                       headless_js_navigate, &run.nav);
    kx_js_set_form_submit_cb(run.js, headless_js_form_submit, &run.nav);
  }
  if (is_picture_mode(opts->dump_mode)) {
    run.images = kx_image_cache_new();
    run.videos = g_ptr_array_new_with_free_func((GDestroyNotify)kx_video_free);
  }

  headless_page *page = &run.page;
  page->document = run.document;
  page->js = run.js;
  page->base_url = base;
  page->viewport_width = width;
  page->viewport_height = height;
  page->style_env = &run.style_env;
  page->images = run.images;
  page->anim = run.anim;
  page->sheets = run.sheets;
  page->styles = &run.styles;
  page->root = &run.root;
  page->nav = &run.nav;
  // The style phase's table holds until the scripts change something.
  page->cascade = cascade;

  if (run.js) {
    kx_js_set_style_env(run.js, &run.style_env);
    kx_js_set_style_table(run.js, run.styles);
    kx_js_set_image_cache(run.js, run.images);
    kx_js_set_layout_flush_cb(run.js, headless_flush_layout, page);
    kx_js_set_style_flush_cb(run.js, headless_flush_style, page);
    kx_js_set_repaint_cb(run.js, headless_js_repaint, page);
    kx_js_set_csp(run.js, run.csp);
    // The page's scripts are fetched within the same budget.
    kx_engine_guard *guard = kx_engine_guard_start(&run.budget);
    kx_js_set_fetch_cancellable(run.js, kx_engine_guard_cancellable(guard));
    kx_js_run_scripts_in_doc(run.js, run.document, kx_response_url(r));
    kx_js_set_fetch_cancellable(run.js, NULL);
    kx_engine_guard_stop(guard);
  }
  if (opts->settle_ms > 0) headless_settle_main_loop(opts->settle_ms, page);
  if (opts->act && *opts->act) {
    headless_relayout(page);
    headless_play_actions(page, opts->act);
  }

  if (depth <= kMaxFollowDepth && run.nav.url) {
    char *target = kx_script_nav_target(base, run.nav.url);
    finish_console(&run);
    trace(run.nav.post_body ? "[headless follow POST %s]\n" : "[headless follow %s]\n", target);
    char *from_url = g_strdup(base);
    headless_nav post = run.nav;  // the body outlives this run
    memset(&run.nav, 0, sizeof run.nav);
    free_run(&run);
    status = run_page(opts, target, depth + 1, from_url, &post);
    headless_nav_clear(&post);
    g_free(from_url);
    g_free(target);
    return status;
  }

  phase_end(&clock, "scripts and actions");
  headless_update_layout(page, "layout phase");
  // Fonts the page's @font-face rules asked for are laid out with, not
  // after, the output.
  if (wait_for_fonts()) headless_relayout(page);
  phase_end(&clock, "layout");
  // Animations and image frames move on while settling, with or without
  // a script context; a page where nothing moves is laid out again only
  // when its scripts changed it meanwhile.
  if (opts->settle_ms > 0) {
    int moved = page_moves_alone(&run);
    headless_settle_main_loop(opts->settle_ms, page);
    if (moved || page_moves_alone(&run))
      headless_relayout(page);
    else
      headless_update_layout(page, "after settling");
  }
  if (run.js) {
    if (opts->eval && *opts->eval) {
      char *result = kx_js_eval_source(run.js, opts->eval, "headless-eval");
      if (result) {
        char *safe = headless_printable_text(result);
        printf("eval: %s\n", safe);
        g_free(safe);
        fflush(stdout);
        g_free(result);
      }
    }
    headless_update_layout(page, "after the evaluation");
  }

  GString *out = NULL;
  switch (opts->dump_mode) {
    case KX_DUMP_TEXT:
      out = g_string_new(NULL);
      headless_dump_text(run.root, out);
      break;
    case KX_DUMP_DOM:
      out = kx_node_dump(run.document);
      break;
    case KX_DUMP_LAYOUT:
      out = g_string_new(NULL);
      headless_dump_layout(run.root, 0, out);
      break;
    case KX_DUMP_PNG:
    case KX_DUMP_PDF:
      status = picture_steps(opts, &run, base);
      break;
    default:
      break;
  }
  if (out) {
    write_stdout(out->str, out->len);
    g_string_free(out, TRUE);
  }
  phase_end(&clock, "output");
  if ((opts->inspect && *opts->inspect) || (opts->inspect_at && *opts->inspect_at)) {
    GString *report = g_string_new(NULL);
    // The boxes point into the table they were built with.
    GHashTable *styles = run.page.tree_styles ? run.page.tree_styles : run.styles;
    headless_element_report(&run.style_env, run.document, run.root, styles, opts->inspect,
                     opts->inspect_at, report);
    write_stdout(report->str, report->len);
    g_string_free(report, TRUE);
  }
  free_run(&run);
  return status;
}

}  // namespace

uint32_t kx_headless_debug_mask(const char *list) {
  if (!list || !*list) return 0;
  if (g_ascii_strcasecmp(list, "all") == 0) return 0xFFFFFFFFu;
  uint32_t mask = 0;
  char **items = g_strsplit(list, ",", -1);
  for (char **it = items; *it; it++) {
    g_strstrip(*it);
    for (int32_t level = KX_DLOG_INFO; level <= KX_DLOG_JS; level++)
      if (g_ascii_strcasecmp(*it, kx_dlog_level_name(level)) == 0) mask |= 1u << level;
  }
  g_strfreev(items);
  return mask;
}

int kx_headless_run(const kx_headless_opts *opts) {
  if (!opts || !opts->url || !*opts->url) {
    fputs("headless: --url is required\n", stderr);
    return 2;
  }
  report_start_up();
  // A PNG is painted on an image surface like layout's, so the text layout
  // shapes is drawn from as it is; PDF surfaces shape under other font
  // options and dumps paint nothing.
  kx_layout_set_keep_shaped(opts->dump_mode == KX_DUMP_PNG);
  guint32 sub = 0;
  if (opts->debug_mask)
    sub = kx_debug_log_subscribe(headless_dlog_listener, GUINT_TO_POINTER(opts->debug_mask));
  int status = kx_headless_run_one(opts, opts->url, 0);
  if (sub) kx_debug_log_unsubscribe(sub);
  return status;
}

int kx_headless_run_one(const kx_headless_opts *opts, const char *url, int depth) {
  if (!opts || !url) return 2;
  return run_page(opts, url, depth, NULL, NULL);
}

namespace {

// Whether the script context reports a change since it was last asked:
// counted like the changes its script entries report.
void note_changes(headless_page *page) {
  if (page->js && kx_js_consume_mutated(page->js)) page->changes++;
}

kx_node *page_focus(const headless_page *page) {
  // The page's focused element is the script context's, which the actions
  // keep in step with their own; focus() from a script moves it too.
  return page->js ? kx_js_focused_node(page->js) : page->focus;
}

// Builds the box tree again, from the style table in *styles when it was
// computed since the last change (and nothing is focused: the table of the
// style phase or of a style read knows no focus), else from a new one.
void relayout(headless_page *page, const char *why) {
  page->relayouts++;
  if (g_getenv("KX_ANIM_DEBUG")) fputs("[anim] headless_relayout\n", stderr);
  headless_free_tree(page);
  kx_node *focus = page_focus(page);
  GHashTable *given = NULL;
  int keep = page->styled_at == page->changes && !focus && !page->styled_focus;
  kx_debug_log_emit(KX_DLOG_RENDER, "relayout", "why=%s styles %s", why,
                    *page->styles && keep ? "kept" : "computed");
  if (*page->styles) {
    kx_js_set_style_table(page->js, NULL);
    if (keep)
      given = *page->styles;
    else
      g_hash_table_destroy(*page->styles);
    *page->styles = NULL;
  }
  kx_engine_cascade_key key = {};
  kx_page_relayout layout = {};
  layout.document = page->document;
  layout.base_url = page->base_url;
  layout.viewport_width = page->viewport_width;
  layout.viewport_height = page->viewport_height;
  layout.images = page->images;
  layout.anim = page->anim;
  layout.js = page->js;
  layout.sheets = page->sheets;
  layout.style_env = page->style_env;
  layout.focus = focus;
  if (focus == page->focus) layout.caret = page->caret;
  layout.given = given;
  layout.given_key = &page->cascade;
  layout.key_out = &key;
  *page->styles = kx_engine_relayout(&layout, page->root);
  page->cascade = key;
  page->styled_at = page->laid_out_at = page->changes;
  page->styled_focus = page->laid_out_focus = focus;
  page->laid_out_caret = layout.caret;
  // Web fonts are asked for by relayouts only.
  page->laid_out_fonts_pending = kx_font_pending_count() > 0;
}

}  // namespace

void headless_free_tree(headless_page *page) {
  if (!page || !page->root) return;
  if (*page->root) {
    kx_js_set_layout_root(page->js, NULL);
    kx_box_free(*page->root);
    *page->root = NULL;
  }
  if (page->tree_styles) {
    g_hash_table_destroy(page->tree_styles);
    page->tree_styles = NULL;
  }
}

void headless_drop_layout(headless_page *page) {
  if (!page) return;
  page->changes++;
  headless_free_tree(page);
  if (*page->styles) {
    kx_js_set_style_table(page->js, NULL);
    g_hash_table_destroy(*page->styles);
    *page->styles = NULL;
  }
}

void headless_relayout(headless_page *page) {
  if (!page) return;
  // The caller may have changed the document behind the script context.
  page->changes++;
  relayout(page, "page changed");
}

namespace {

// `fonts`: web fonts still loading when the tree was built count as a
// change (they may have arrived since). Script queries leave them out, so
// that a page asking for geometry while a font loads is not laid out at
// every question.
void update_layout(headless_page *page, const char *why, int fonts) {
  if (!page) return;
  note_changes(page);
  kx_node *focus = page_focus(page);
  kx_caret_pair caret = {};
  if (focus == page->focus) caret = page->caret;
  if (*page->root && page->laid_out_at == page->changes && focus == page->laid_out_focus &&
      caret.caret == page->laid_out_caret.caret && caret.anchor == page->laid_out_caret.anchor &&
      !(fonts && page->laid_out_fonts_pending)) {
    kx_debug_log_emit(KX_DLOG_RENDER, "relayout", "why=%s kept", why);
    return;
  }
  relayout(page, why);
}

}  // namespace

void headless_update_layout(headless_page *page, const char *why) { update_layout(page, why, 1); }

void headless_update_styles(headless_page *page, const char *why) {
  if (!page) return;
  note_changes(page);
  if (*page->styles && page->styled_at == page->changes && page_focus(page) == page->styled_focus)
    return;
  // A focused element and query containers are known to a relayout only.
  if (page_focus(page) || page->cascade.containers) {
    update_layout(page, why, 0);
    return;
  }
  kx_style_env *env = page->style_env;
  kx_engine_set_page_viewport(env, page->document, page->viewport_width, page->viewport_height);
  kx_engine_cascade_key key = {};
  GHashTable *styles = kx_engine_compute_cascade(page->document, page->base_url, page->sheets,
                                                 page->js, env, &key);
  if (key.containers) {
    if (styles) g_hash_table_destroy(styles);
    page->cascade = key;
    update_layout(page, why, 0);
    return;
  }
  page->restyles++;
  kx_debug_log_emit(KX_DLOG_RENDER, "restyle", "why=%s", why);
  kx_js_set_style_table(page->js, NULL);
  if (*page->styles) {
    // The boxes point into the table they were built with.
    if (*page->root && !page->tree_styles)
      page->tree_styles = *page->styles;
    else
      g_hash_table_destroy(*page->styles);
  }
  *page->styles = styles;
  page->cascade = key;
  page->styled_at = page->changes;
  page->styled_focus = NULL;
  kx_js_set_style_table(page->js, styles);
}

void headless_settle_main_loop(int64_t ms, headless_page *page) {
  if (ms <= 0 || !page) return;
  settle_state s = {};
  s.loop = g_main_loop_new(NULL, FALSE);
  s.page = page;
  s.last_relayout = g_get_monotonic_time();
  s.deadline = g_timeout_add((guint)MIN(ms, (int64_t)G_MAXUINT), settle_quit, &s);
  guint tick = g_timeout_add((guint)kFrameTickMs, settle_raf_tick, &s);
  g_main_loop_run(s.loop);
  // The frame tick ends the settle early once nothing is left to wait for:
  // the time-out, which points into this frame, goes with it, or it would
  // quit whatever nested loop runs when it comes due.
  if (s.deadline) g_source_remove(s.deadline);
  g_source_remove(tick);
  g_main_loop_unref(s.loop);
}

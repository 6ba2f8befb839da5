// What a tab writes out: a full-page PNG screenshot, a one-page PDF of the
// whole page, the page's HTML, and a printout split into pages at box
// edges; and the PDF viewer module's empty hooks. Dialogs and the print
// operation carry the tab's id and find the tab again when they answer,
// doing nothing when it was closed meanwhile.
#include <cairo-pdf.h>
#include <errno.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/shell_internal.h"

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

char *kx_save_file_name(const char *title, const char *ext) {
  char *valid = g_utf8_make_valid(title ? title : "", -1);
  GString *name = g_string_new(NULL);
  for (const char *p = valid; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    // A title chooses no folder, hides no file and carries no control
    // characters into the name offered.
    if (c == '/' || c == '\\' || g_unichar_iscntrl(c)) continue;
    if (c == '.' && name->len == 0) continue;
    g_string_append_unichar(name, c);
  }
  g_free(valid);
  if (name->len == 0) g_string_append(name, "page");
  g_string_append_printf(name, ".%s", ext);
  return g_string_free(name, FALSE);
}

// Every file a tab writes is a core output (kx_output): staged and moved
// over a missing or regular file, or written whole into a device or pipe,
// so a failed write leaves the old file alone. cairo writes through this.
static cairo_status_t output_write(void *closure, const unsigned char *data,
                                   unsigned int length) {
  return kx_output_write((kx_output *)closure, data, length) ? CAIRO_STATUS_SUCCESS
                                                             : CAIRO_STATUS_WRITE_ERROR;
}

static kx_paint_inputs tab_paint_inputs(kx_window *tab) {
  kx_paint_inputs inputs = {};
  inputs.style_env = &tab->style_env;
  inputs.js = tab->js;
  inputs.anim = tab->anim;
  return inputs;
}

// Paints the tab's box tree in its own style record.
static void paint_tab(cairo_t *cr, kx_window *tab, kx_selection *selection) {
  kx_paint_inputs inputs = tab_paint_inputs(tab);
  kx_paint_with_selection(cr, tab->root, &inputs, selection);
}

// Tells the user in the tab's window that a save did not reach its file:
// an alert over the window (the status texts are shown nowhere).
void kx_window_tell_save_failed(kx_window *tab, const char *path, const char *why) {
  if (!tab) return;
  kx_window_set_status(tab, "Cannot write %s: %s", path, why && *why ? why : "(unknown)");
  if (!tab->shell) return;
  char *name = g_filename_display_name(path ? path : "");
  char *detail = g_strdup_printf("Cannot write %s: %s", name, why && *why ? why : "(unknown)");
  static const char *const kButtons[] = {"OK", NULL};
  kx_alert_show(GTK_WINDOW(tab->shell), 0, "The file was not saved", detail, kButtons, 0, NULL,
                NULL);
  g_free(detail);
  g_free(name);
}

int kx_window_screenshot_to(kx_window *tab, const char *path) {
  return kx_window_screenshot_to_why(tab, path, NULL);
}

int kx_window_screenshot_to_why(kx_window *tab, const char *path, char **why) {
  if (why) *why = NULL;
  if (!tab || !path || !*path) return 0;
  double width = tab->layout_width > 0 ? tab->layout_width : kx_layout_viewport();
  if (!kx_window_ensure_layout(tab, width) || !tab->root) return 0;
  int w = (int)(width + 0.5);
  int h = (int)(tab->root->h + 1.5);
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (h > 32767) h = 32767;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return 0;
  }
  cairo_t *cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  paint_tab(cr, tab, &tab->selection);
  cairo_destroy(cr);
  kx_output f;
  int ok = kx_output_open(&f, path) &&
           cairo_surface_write_to_png_stream(surface, output_write, &f) == CAIRO_STATUS_SUCCESS;
  ok = kx_output_close(&f, ok, why);
  cairo_surface_destroy(surface);
  return ok;
}

int kx_window_save_pdf_to(kx_window *tab, const char *path) {
  return kx_window_save_pdf_to_why(tab, path, NULL);
}

int kx_window_save_pdf_to_why(kx_window *tab, const char *path, char **why) {
  if (why) *why = NULL;
  if (!tab || !path || !*path) return 0;
  double width = kx_layout_viewport();
  if (!kx_window_ensure_layout(tab, width) || !tab->root) return 0;
  kx_output f;
  if (!kx_output_open(&f, path)) {
    kx_output_close(&f, 0, why);
    return 0;
  }
  // One CSS pixel per PDF point, one page as tall as the document.
  cairo_surface_t *surface =
      cairo_pdf_surface_create_for_stream(output_write, &f, width, tab->root->h + 32);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    kx_output_close(&f, 0, NULL);
    return 0;
  }
  cairo_t *cr = cairo_create(surface);
  paint_tab(cr, tab, NULL);
  cairo_show_page(cr);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  // The last writes' errors show only once the surface is finished.
  int ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return kx_output_close(&f, ok, why);
}

// The stored source while no script or input changed the document (it is
// already UTF-8, whatever the response's charset), else the document's
// serialisation.
int kx_window_save_html_to(kx_window *tab, const char *path) {
  if (!tab || !path || !*path) return 0;
  char *bytes = NULL;
  if (!tab->script_modified && tab->body && tab->body_len > 0)
    bytes = g_strndup(tab->body, tab->body_len);
  else if (tab->document)
    bytes = kx_node_outer_html(tab->document);
  if (!bytes || !*bytes) {
    g_free(bytes);
    kx_window_set_status(tab, "Nothing to save");
    return 0;
  }
  char *why = NULL;
  int ok = kx_output_write_file(path, bytes, strlen(bytes), &why);
  if (ok)
    kx_window_set_status(tab, "Saved HTML: %s", path);
  else
    kx_window_tell_save_failed(tab, path, why);
  g_free(why);
  g_free(bytes);
  return ok;
}

// ---------------------------------------------------------------------------
// Save actions
// ---------------------------------------------------------------------------

void kx_save_screenshot_done(const char *path, gpointer id) {
  kx_window *tab = kx_window_for_id(GPOINTER_TO_UINT(id));
  if (!tab || !path) return;
  char *why = NULL;
  if (kx_window_screenshot_to_why(tab, path, &why))
    kx_window_set_status(tab, "Saved screenshot: %s", path);
  else
    kx_window_tell_save_failed(tab, path, why);
  g_free(why);
}

void kx_save_pdf_done(const char *path, gpointer id) {
  kx_window *tab = kx_window_for_id(GPOINTER_TO_UINT(id));
  if (!tab || !path) return;
  char *why = NULL;
  if (kx_window_save_pdf_to_why(tab, path, &why))
    kx_window_set_status(tab, "Saved PDF: %s", path);
  else
    kx_window_tell_save_failed(tab, path, why);
  g_free(why);
}

void kx_save_html_done(const char *path, gpointer id) {
  kx_window *tab = kx_window_for_id(GPOINTER_TO_UINT(id));
  if (!tab || !path) return;
  kx_window_save_html_to(tab, path);
}

static void ask_file(kx_window *tab, const char *title, const char *ext, kx_save_done_fn done) {
  char *page_title = kx_window_current_title(tab);
  char *name = kx_save_file_name(page_title, ext);
  kx_save_dialog_show(GTK_WINDOW(tab->shell), title, name, done, GUINT_TO_POINTER(tab->id));
  g_free(name);
  g_free(page_title);
}

void on_win_screenshot(kx_window *tab) {
  if (!tab || !tab->root) return;
  ask_file(tab, "Save screenshot as PNG", "png", kx_save_screenshot_done);
}

void on_win_save_pdf(kx_window *tab) {
  if (!tab || !tab->root) return;
  ask_file(tab, "Save page as PDF", "pdf", kx_save_pdf_done);
}

void on_win_save_html(kx_window *tab) {
  if (!tab || (!tab->document && !(tab->body && tab->body_len > 0))) return;
  ask_file(tab, "Save page as HTML", "html", kx_save_html_done);
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

// One print operation's state; owned by the operation (freed with it).
struct kx_print_job {
  uint32_t tab_id;
  double scale;        // page points per document pixel
  double page_height;  // document pixels per page
  int page_count;
  GArray *starts;  // double document pixels, one per page
  char *title;
  char *url;
};

static void kx_print_job_free(gpointer data) {
  kx_print_job *job = (kx_print_job *)data;
  if (job->starts) g_array_unref(job->starts);
  g_free(job->title);
  g_free(job->url);
  g_free(job);
}

int kx_print_compare_double(gconstpointer a, gconstpointer b) {
  double x = *(const double *)a, y = *(const double *)b;
  return x < y ? -1 : x > y ? 1 : 0;
}

void kx_print_collect_breakpoints(const kx_box *box, GArray *offsets) {
  for (const kx_box *child = box ? box->first_child : NULL; child; child = child->next_sibling) {
    switch (child->kind) {
      case KX_BOX_BLOCK:
      case KX_BOX_IMAGE:
      case KX_BOX_TABLE:
      case KX_BOX_CAPTION:
      case KX_BOX_ROW:
      case KX_BOX_VIDEO: break;
      default: continue;  // runs, text and cells, with their contents
    }
    double top = child->y + child->margin[0];
    double height = child->h + child->padding[0] + child->padding[2] + child->border[0] +
                    child->border[2];
    double bottom = top + height;
    g_array_append_val(offsets, top);
    g_array_append_val(offsets, bottom);
    if (height > 0) kx_print_collect_breakpoints(child, offsets);
  }
}

// A page ends at the lowest box edge in its last fifth (more than 16 px
// below its start), so that blocks are not cut where that can be helped;
// without one, after exactly one page height.
GArray *kx_print_page_starts(const kx_box *root, double vw, double pw, double ph, double *scale,
                             double *page_height) {
  GArray *starts = g_array_new(FALSE, FALSE, sizeof(double));
  double zero = 0;
  g_array_append_val(starts, zero);
  double s_out = 0, p_out = 0;
  double total = root ? root->h + 16 : 0;
  if (root && vw > 0 && total > 0 && pw > 0) {
    s_out = pw / vw;
    p_out = (ph - 36) / s_out;
    if (p_out < 100) p_out = 100;
    GArray *edges = g_array_new(FALSE, FALSE, sizeof(double));
    kx_print_collect_breakpoints(root, edges);
    g_array_sort(edges, kx_print_compare_double);
    double s = 0;
    for (;;) {
      double t = s + p_out;
      if (t >= total) break;
      double next = t;
      for (guint i = edges->len; i-- > 0;) {
        double c = g_array_index(edges, double, i);
        if (c > t) continue;
        if (c > s + 16 && c > t - 0.2 * p_out) next = c;
        break;
      }
      g_array_append_val(starts, next);
      s = next;
    }
    g_array_unref(edges);
  }
  if (scale) *scale = s_out;
  if (page_height) *page_height = p_out;
  return starts;
}

// The page is laid out again at the configured width when something (the
// drawing area, during the print dialog) laid it out at another one, so
// that the breaks and the pages come from the same layout.
static kx_window *print_tab(kx_print_job *job) {
  kx_window *tab = kx_window_for_id(job->tab_id);
  if (tab) kx_window_ensure_layout(tab, kx_layout_viewport());
  return tab;
}

static void kx_on_print_begin(GtkPrintOperation *op, GtkPrintContext *context, gpointer data) {
  kx_print_job *job = (kx_print_job *)data;
  kx_window *tab = print_tab(job);
  if (job->starts) g_array_unref(job->starts);
  double pw = gtk_print_context_get_width(context), ph = gtk_print_context_get_height(context);
  job->starts = kx_print_page_starts(tab ? tab->root : NULL, kx_layout_viewport(), pw, ph,
                                     &job->scale, &job->page_height);
  job->page_count = (int)job->starts->len;
  gtk_print_operation_set_n_pages(op, job->page_count);
}

static void draw_band_text(cairo_t *cr, GtkPrintContext *context, const char *text, double pw,
                           double y, int from_bottom) {
  PangoLayout *layout = gtk_print_context_create_pango_layout(context);
  PangoFontDescription *font = pango_font_description_from_string("Sans 9");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_width(layout, (int)(pw * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_text(layout, text, -1);
  int height = 0;
  pango_layout_get_pixel_size(layout, NULL, &height);
  cairo_move_to(cr, 0, from_bottom ? y - height : y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

static void kx_on_print_draw_page(GtkPrintOperation *op, GtkPrintContext *context, int index,
                                  gpointer data) {
  (void)op;
  kx_print_job *job = (kx_print_job *)data;
  kx_window *tab = print_tab(job);
  if (!tab) return;
  cairo_t *cr = gtk_print_context_get_cairo_context(context);
  double pw = gtk_print_context_get_width(context), ph = gtk_print_context_get_height(context);
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
  draw_band_text(cr, context, job->title && *job->title ? job->title : "Kestrava", pw, 2, 0);
  char *footer = g_strdup_printf("%s   —   Page %d of %d", job->url ? job->url : "", index + 1,
                                 job->page_count);
  draw_band_text(cr, context, footer, pw, ph - 2, 1);
  g_free(footer);
  cairo_set_line_width(cr, 0.3);
  cairo_move_to(cr, 0, 16);
  cairo_line_to(cr, pw, 16);
  cairo_move_to(cr, 0, ph - 16);
  cairo_line_to(cr, pw, ph - 16);
  cairo_stroke(cr);
  cairo_restore(cr);
  if (!tab->root || job->scale <= 0) return;
  double start = index >= 0 && job->starts && (guint)index < job->starts->len
                     ? g_array_index(job->starts, double, index)
                     : job->page_height * index;
  // The clip is a whole page height: content between the next page's
  // start and this page's bottom edge shows on both pages.
  cairo_save(cr);
  cairo_translate(cr, 0, 18);
  cairo_rectangle(cr, 0, 0, pw, ph - 36);
  cairo_clip(cr);
  cairo_scale(cr, job->scale, job->scale);
  cairo_translate(cr, 0, -start);
  paint_tab(cr, tab, NULL);
  cairo_restore(cr);
}

static void kx_on_print_done(GtkPrintOperation *op, GtkPrintOperationResult result,
                             gpointer data) {
  kx_print_job *job = (kx_print_job *)data;
  kx_window *tab = kx_window_for_id(job->tab_id);
  if (result == GTK_PRINT_OPERATION_RESULT_APPLY) {
    kx_window_set_status(tab, "Sent %d page%s to printer", job->page_count,
                         job->page_count == 1 ? "" : "s");
  } else if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
    GError *error = NULL;
    gtk_print_operation_get_error(op, &error);
    kx_window_set_status(tab, "Print error: %s",
                         error && error->message ? error->message : "unknown");
    g_clear_error(&error);
  }
}

int kx_window_print(kx_window *tab, const char *export_path) {
  if (!tab) return 0;
  if (!kx_window_ensure_layout(tab, kx_layout_viewport()) || !tab->root) {
    kx_window_set_status(tab, "Nothing to print");
    return 0;
  }
  kx_print_job *job = g_new0(kx_print_job, 1);
  job->tab_id = tab->id;
  job->title = kx_window_current_title(tab);
  job->url = g_strdup(kx_window_current_url(tab));
  GtkPrintOperation *op = gtk_print_operation_new();
  // The job lives as long as the operation, whether or not "done" comes.
  g_object_set_data_full(G_OBJECT(op), "kx-print-job", job, kx_print_job_free);
  gtk_print_operation_set_unit(op, GTK_UNIT_POINTS);
  gtk_print_operation_set_use_full_page(op, FALSE);
  gtk_print_operation_set_embed_page_setup(op, TRUE);
  gtk_print_operation_set_show_progress(op, TRUE);
  gtk_print_operation_set_job_name(op, job->title && *job->title ? job->title : "Kestrava page");
  g_signal_connect(op, "begin-print", G_CALLBACK(kx_on_print_begin), job);
  g_signal_connect(op, "draw-page", G_CALLBACK(kx_on_print_draw_page), job);
  g_signal_connect(op, "done", G_CALLBACK(kx_on_print_done), job);
  GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
  if (export_path) {
    gtk_print_operation_set_export_filename(op, export_path);
    action = GTK_PRINT_OPERATION_ACTION_EXPORT;
  }
  GtkWindow *parent = tab->shell ? GTK_WINDOW(tab->shell) : NULL;
  uint32_t id = tab->id;
  GError *error = NULL;
  GtkPrintOperationResult result = gtk_print_operation_run(op, action, parent, &error);
  // The dialog ran the main loop: the tab may be gone.
  if (result == GTK_PRINT_OPERATION_RESULT_ERROR)
    kx_window_set_status(kx_window_for_id(id), "Print failed: %s",
                         error && error->message ? error->message : "unknown");
  g_clear_error(&error);
  g_object_unref(op);
  return result != GTK_PRINT_OPERATION_RESULT_ERROR;
}

void on_win_print(kx_window *tab) { kx_window_print(tab, NULL); }

// ---------------------------------------------------------------------------
// PDF viewer module
// ---------------------------------------------------------------------------

int kx_pdf_available(void) { return 0; }

void *kx_pdf_new_from_bytes(const void *bytes, size_t length) {
  (void)bytes, (void)length;
  return NULL;
}

void kx_pdf_free(void *doc) { free(doc); }

int kx_pdf_n_pages(void *doc) {
  (void)doc;
  return 0;
}

void kx_pdf_paint(void *doc, cairo_t *cr, double *content_height, double width) {
  (void)doc, (void)cr, (void)width;
  if (content_height) *content_height = 0;
}

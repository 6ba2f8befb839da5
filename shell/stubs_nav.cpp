// TEMPORARY: minimal forms of the page pipeline's functions, so that the
// navigation and response code can run before the pipeline lands. The
// integrator deletes this file when merging.
#include <string.h>

#include "bindings/kx_bindings.h"
#include "graphics/kx_graphics.h"
#include "shell/shell_internal.h"
#include "webapi/kx_webapi.h"

static void stub_js_mutated(void *data) { kx_window_dom_changed((kx_window *)data); }

// Returns the tab's one script context, made on first call. NULL means no tab was given or the tab
// went away during creation, so a caller must not use its own tab pointer after NULL.
kx_js *kx_window_ensure_js(kx_window *tab) {
  if (!tab) return NULL;
  if (!tab->js) {
    kx_bindings_init();
    kx_webapi_init();
    kx_graphics_init();
    // The id outlives the tab, so the lookup after creation can tell whether the pointer still
    // holds.
    uint32_t id = tab->id;
    kx_js *js = kx_js_new(NULL, NULL, stub_js_mutated, tab, NULL, NULL);
    // Installing the bindings runs script, whose pump may run any handler.
    tab = kx_window_for_id(id);
    if (!tab) {
      kx_js_free(js);
      return NULL;
    }
    // A nested call for this tab may have stored a context meanwhile; that one stays and the new
    // one is freed.
    if (tab->js)
      kx_js_free(js);
    else
      tab->js = js;
  }
  // Repeated on every call, so an existing context also gets the tab's present image cache.
  if (tab->js) kx_js_set_image_cache(tab->js, tab->images);
  return tab->js;
}

void kx_window_render(kx_window *tab) {
  if (!tab) return;
  // Only the prefix is compared, ignoring case, so "Text/HTML; charset=utf-8" matches; a missing
  // type counts as not HTML.
  int html = tab->content_type && (g_ascii_strncasecmp(tab->content_type, "text/html", 9) == 0 ||
                                   g_ascii_strncasecmp(tab->content_type, "application/xhtml+xml", 21) == 0 ||
                                   g_ascii_strncasecmp(tab->content_type, "application/xml", 15) == 0 ||
                                   g_ascii_strncasecmp(tab->content_type, "text/xml", 8) == 0);
  // With length -1 the buffer takes the body up to its first NUL.
  if (tab->source_view)
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(tab->source_view)),
                             tab->body ? tab->body : "", -1);
  if (tab->content_stack)
    gtk_stack_set_visible_child_name(GTK_STACK(tab->content_stack),
                                     tab->view_mode == 0 && html ? "render" : "text");
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

// Only marks and queues; GTK merges several queued draws into one frame.
void kx_window_dom_changed(kx_window *tab) {
  if (!tab) return;
  tab->script_modified = 1;
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

void kx_window_preload_stylesheets(kx_window *tab, const char *text, size_t length) {
  (void)tab;
  (void)text;
  (void)length;
}

int kx_window_subresource_blocked(kx_window *tab, const char *url, int policy_kind,
                                  const char *label) {
  (void)tab;
  (void)url;
  (void)policy_kind;
  (void)label;
  // Zero lets kx_window_kick_image_loads go on to fetch the image.
  return 0;
}

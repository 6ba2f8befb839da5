// Interim document install, event dispatch and canvas pixels: the script
// context exists, but installing a document's scripts and dispatching
// events come with the document install and the event model, and canvas
// pixels with the graphics APIs. Until then these do nothing, the
// dispatchers answer 0 (no handler ran) with *prevented 0, and no canvas
// has pixels.
#include "script/kx_script.h"

void kx_js_run_scripts_in_doc(kx_js *js, kx_node *root, const char *url) {
  (void)js, (void)root, (void)url;
}
void kx_js_fire_media_load_events(kx_js *js, kx_box *root) { (void)js, (void)root; }
int kx_js_dispatch_event(kx_js *js, kx_node *node, const char *type, int *prevented) {
  (void)js, (void)node, (void)type;
  if (prevented) *prevented = 0;
  return 0;
}
int kx_js_dispatch_key_event(kx_js *js, kx_node *node, const char *type, const char *key,
                             const char *code, int key_code, int shift, int ctrl, int alt,
                             int meta, int *prevented) {
  (void)js, (void)node, (void)type, (void)key, (void)code, (void)key_code, (void)shift,
      (void)ctrl, (void)alt, (void)meta;
  if (prevented) *prevented = 0;
  return 0;
}
void kx_js_set_focused_node(kx_js *js, kx_node *element) { (void)js, (void)element; }
void kx_js_details_toggle_open(kx_js *js, kx_node *details, int opening) {
  (void)js, (void)details, (void)opening;
}
kx_js_drag_session *kx_js_drag_session_new(kx_js *js) {
  (void)js;
  return NULL;
}
void kx_js_drag_session_set_data(kx_js_drag_session *session, const char *format,
                                 const char *data) {
  (void)session, (void)format, (void)data;
}
void kx_js_drag_session_free(kx_js_drag_session *session) { (void)session; }
int kx_js_dispatch_drag_event(kx_js *js, kx_js_drag_session *session, kx_node *node,
                              const char *type, int button, int buttons, int shift, int ctrl,
                              double client_x, double client_y, double page_x, double page_y,
                              int alt, int meta, kx_node *related, int *prevented) {
  (void)js, (void)session, (void)node, (void)type, (void)button, (void)buttons, (void)shift,
      (void)ctrl, (void)client_x, (void)client_y, (void)page_x, (void)page_y, (void)alt,
      (void)meta, (void)related;
  if (prevented) *prevented = 0;
  return 0;
}

struct _cairo_surface *kx_js_canvas_surface(kx_js *context, kx_node *canvas) {
  (void)context;
  (void)canvas;
  return nullptr;
}

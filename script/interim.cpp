// Interim script host: the context does not exist yet, so handing it a
// style table or a box tree does nothing.
#include "script/kx_script.h"

void kx_js_set_style_table(kx_js *context, GHashTable *styles) {
  (void)context;
  (void)styles;
}

void kx_js_set_layout_root(kx_js *context, kx_box *root) {
  (void)context;
  (void)root;
}

// Without a script engine no context is ever made; the entry points below
// exist so that callers are written against the final interface.
kx_js *kx_js_new(kx_js_log_cb log_cb, void *log_ud, kx_js_mutated_cb mutated_cb, void *mutated_ud,
                 kx_js_navigate_cb navigate_cb, void *navigate_ud) {
  (void)log_cb, (void)log_ud, (void)mutated_cb, (void)mutated_ud, (void)navigate_cb,
      (void)navigate_ud;
  return NULL;
}
void kx_js_free(kx_js *js) { (void)js; }
void kx_js_set_form_submit_cb(kx_js *js, kx_js_form_submit_cb cb, void *user_data) {
  (void)js, (void)cb, (void)user_data;
}
void kx_js_set_layout_flush_cb(kx_js *js, kx_js_layout_flush_cb cb, void *user_data) {
  (void)js, (void)cb, (void)user_data;
}
void kx_js_set_image_cache(kx_js *js, kx_image_cache *cache) { (void)js, (void)cache; }
void kx_js_run_scripts_in_doc(kx_js *js, kx_node *root, const char *url) {
  (void)js, (void)root, (void)url;
}
char *kx_js_eval_source(kx_js *js, const char *source, const char *name) {
  (void)js, (void)source, (void)name;
  return NULL;
}
int kx_js_consume_mutated(kx_js *js) {
  (void)js;
  return 0;
}
int kx_js_run_animation_frame(kx_js *js) {
  (void)js;
  return 0;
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

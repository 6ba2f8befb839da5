// What changes the page area without a click: the zoom of a tab (window
// actions, Ctrl-wheel, pinch), the text selection made by dragging with the
// primary button, and HTML drag and drop, which fires the page's drag
// events with a DataTransfer of the script host's drag session.
//
// The drag source and the element the drag is over are borrowed: they are
// watched (freed nodes read as NULL) and checked against the tab's current
// document before an event goes to them. The drag session belongs to the
// script context and is always freed before it.
#include <math.h>
#include <string.h>

#include "shell/shell_internal.h"

// ---------------------------------------------------------------------------
// Zoom
// ---------------------------------------------------------------------------

static double clamp_zoom(double zoom) {
  if (!(zoom >= KX_ZOOM_MIN)) return KX_ZOOM_MIN;  // NaN too
  return zoom > KX_ZOOM_MAX ? KX_ZOOM_MAX : zoom;
}

void kx_window_zoom_in(kx_window *tab) {
  if (!tab) return;
  tab->zoom = clamp_zoom(tab->zoom * 1.1);
  kx_window_after_zoom(tab);
}

void kx_window_zoom_out(kx_window *tab) {
  if (!tab) return;
  tab->zoom = clamp_zoom(tab->zoom / 1.1);
  kx_window_after_zoom(tab);
}

void kx_on_drawing_zoom_begin(GtkGesture *gesture, GdkEventSequence *sequence, gpointer data) {
  (void)gesture, (void)sequence;
  kx_window *tab = (kx_window *)data;
  tab->zoom_at_gesture_start = tab->zoom;
}

void kx_on_drawing_zoom_end(GtkGesture *gesture, GdkEventSequence *sequence, gpointer data) {
  (void)sequence;
  double scale = gesture && GTK_IS_GESTURE_ZOOM(gesture)
                     ? gtk_gesture_zoom_get_scale_delta(GTK_GESTURE_ZOOM(gesture))
                     : 1.0;
  kx_window_pinch_end((kx_window *)data, scale);
}

// The zoom is applied once, at the end of the gesture: every change lays
// the page out again.
void kx_window_pinch_end(kx_window *tab, double scale) {
  if (!tab) return;
  double start = tab->zoom_at_gesture_start > 0 ? tab->zoom_at_gesture_start : tab->zoom;
  double zoom = clamp_zoom(start * scale);
  if (fabs(zoom - tab->zoom) < 0.001) return;
  tab->zoom = zoom;
  kx_window_after_zoom(tab);
}

// Where the view's top edge lies in the page, held across a zoom change:
// the innermost element whose border box holds the edge, and how far down
// that box it lies as a share of the box's height. Fixed boxes move with
// the view and say nothing of the place; the children of a scroll
// container are left to it.
struct view_anchor {
  kx_node *node;  // borrowed from the tab's document, which the zoom keeps
  double share;
};

static double border_top(const kx_box *box) { return box->y + box->margin[0]; }

static double border_height(const kx_box *box) {
  return box->border[0] + box->padding[0] + box->h + box->padding[2] + box->border[2];
}

static view_anchor anchor_at(kx_box *root, double top) {
  view_anchor anchor = {NULL, 0};
  kx_box *box = root;
  for (int depth = 0; box && depth < 4096; depth++) {
    kx_box *inside = NULL;
    for (kx_box *c = box->first_child; c && !inside; c = c->next_sibling) {
      double y = border_top(c), h = border_height(c);
      if (!kx_box_is_fixed(c) && h > 0 && y <= top && top < y + h) inside = c;
    }
    if (!inside) break;
    if (inside->node && inside->node->kind == KX_NODE_ELEMENT) {
      anchor.node = inside->node;
      anchor.share = (top - border_top(inside)) / border_height(inside);
    }
    if (inside->is_scroll_container) break;
    box = inside;
  }
  return anchor;
}

// The first box (pre-order) of `node`, or NULL.
static kx_box *box_of(kx_box *root, const kx_node *node) {
  kx_box *box = root;
  while (box) {
    if (box->node == node) return box;
    if (box->first_child) {
      box = box->first_child;
      continue;
    }
    while (box && box != root && !box->next_sibling) box = box->parent;
    box = box && box != root ? box->next_sibling : NULL;
  }
  return NULL;
}

// The same document is laid out again at the new zoom, at once: the DOM,
// the script context, what the user typed (and the focused input with its
// caret) all stay, and the view keeps showing the same place of the page
// at its top.
void kx_window_after_zoom(kx_window *tab) {
  if (!tab) return;
  int laid_out = tab->root && tab->document && tab->vadjustment;
  double top = laid_out ? gtk_adjustment_get_value(tab->vadjustment) : 0;
  double old_extent = laid_out ? gtk_adjustment_get_upper(tab->vadjustment) : 0;
  view_anchor anchor = laid_out && top > 0 ? anchor_at(tab->root, top) : view_anchor{NULL, 0};
  kx_window_drop_tree(tab);
  tab->hover = NULL;
  tab->dirty = 1;
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
  if (!laid_out) return;
  if (!kx_window_ensure_layout(tab, tab->layout_width) || top <= 0) return;
  double value = old_extent > 0 ? top * gtk_adjustment_get_upper(tab->vadjustment) / old_extent : 0;
  kx_box *box = anchor.node ? box_of(tab->root, anchor.node) : NULL;
  if (box) value = border_top(box) + anchor.share * border_height(box);
  double limit = gtk_adjustment_get_upper(tab->vadjustment) -
                 gtk_adjustment_get_page_size(tab->vadjustment);
  gtk_adjustment_set_value(tab->vadjustment, fmax(fmin(value, limit), 0));
}

// ---------------------------------------------------------------------------
// HTML drag and drop
// ---------------------------------------------------------------------------

void kx_window_drag_reset(kx_window *tab) {
  if (!tab) return;
  g_clear_pointer(&tab->drag_session, kx_js_drag_session_free);
  tab->drag_source = tab->drag_target = NULL;
  tab->drag_active = tab->drop_accepted = 0;
}

static GdkModifierType modifiers_of(GtkEventController *controller) {
  return controller ? gtk_event_controller_get_current_event_state(controller)
                    : (GdkModifierType)0;
}

static void redraw(kx_window *tab) {
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

int kx_window_dispatch_drag(kx_window *tab, kx_node *target, const char *type, int buttons,
                            GdkModifierType state, kx_node *related, double x, double y) {
  if (!tab || !tab->js || !tab->drag_session || !target) return 0;
  double scroll_x = 0, scroll_y = 0;
  GtkWidget *scroller = tab->drawing_area ? gtk_widget_get_ancestor(tab->drawing_area,
                                                                    GTK_TYPE_SCROLLED_WINDOW)
                                          : NULL;
  if (scroller)
    scroll_x = gtk_adjustment_get_value(
        gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller)));
  if (tab->vadjustment) scroll_y = gtk_adjustment_get_value(tab->vadjustment);
  int prevented = 0;
  uint32_t id = tab->id;
  kx_js_dispatch_drag_event(tab->js, tab->drag_session, target, type, 0, buttons,
                            (state & GDK_SHIFT_MASK) != 0, (state & GDK_CONTROL_MASK) != 0,
                            x - scroll_x, y - scroll_y, x, y, (state & GDK_ALT_MASK) != 0,
                            (state & GDK_META_MASK) != 0, related, &prevented);
  tab = kx_window_for_id(id);
  if (tab && tab->js && kx_js_consume_mutated(tab->js)) {
    tab->script_modified = 1;
    kx_window_dom_changed(tab);
  }
  return prevented;
}

// The element a drag is over at a page point: the hit node, else the
// document's body, else the document (NULL without one).
static kx_node *drag_target_at(kx_window *tab, double x, double y) {
  kx_box *box = tab->root ? kx_window_hit_box(tab, x, y) : NULL;
  if (box && box->node) return box->node;
  kx_node *body = tab->document ? kx_node_find_first_element(tab->document, "body") : NULL;
  return body ? body : tab->document;
}

// 1 when `node` lies below `ancestor` in the tree.
static int is_below(const kx_node *node, const kx_node *ancestor) {
  int depth = 0;
  for (const kx_node *n = node ? node->parent : NULL; n && depth < 512; n = n->parent, depth++)
    if (n == ancestor) return 1;
  return 0;
}

// The element a drag at a page point starts from. The hit test names boxes,
// and text inside a paragraph has none of its own: a link in that text is
// found through the run's link ranges, and its `a` is the starting point
// when it lies below the element of the hit box.
static kx_node *drag_start_node(kx_window *tab, double x, double y) {
  kx_box *box = kx_window_hit_box(tab, x, y);
  kx_node *node = box ? box->node : NULL;
  const kx_link_range *link = kx_window_hit_link_range(tab, x, y);
  if (link && link->anchor && (!node || is_below(link->anchor, node))) node = link->anchor;
  return node;
}

// The drag source under a page point: the starting element or an ancestor
// that is draggable, a link with an href or an image with a src, unless it
// says draggable="false"; an inert or disabled element ends the search.
static kx_node *drag_source_at(kx_window *tab, double x, double y) {
  for (kx_node *node = drag_start_node(tab, x, y); node; node = node->parent) {
    if (node->kind != KX_NODE_ELEMENT || !node->name) continue;
    if (kx_element_effectively_inert(node) || kx_element_effectively_disabled(node)) return NULL;
    const char *draggable = kx_element_get_attr(node, "draggable");
    if (draggable && g_ascii_strcasecmp(draggable, "true") == 0) return node;
    if (draggable && g_ascii_strcasecmp(draggable, "false") == 0) continue;
    const char *href = kx_element_get_attr(node, "href");
    const char *src = kx_element_get_attr(node, "src");
    if (kx_node_is_element_named(node, "a") && href && *href) return node;
    if (kx_node_is_element_named(node, "img") && src && *src) return node;
  }
  return NULL;
}

// Makes the session and fires "dragstart"; 1 when the drag goes on (the
// tab may have closed meanwhile: the caller looks it up again).
static int start_html_drag(kx_window *tab, kx_node *source, GdkModifierType state, double x,
                           double y) {
  tab->drag_session = kx_js_drag_session_new(tab->js);
  if (!tab->drag_session) return 0;
  tab->drag_source = source;
  kx_shell_watch_node(source);
  const char *ref = kx_node_is_element_named(source, "a")     ? kx_element_get_attr(source, "href")
                    : kx_node_is_element_named(source, "img") ? kx_element_get_attr(source, "src")
                                                              : NULL;
  char *url = ref && *ref ? kx_resolve_url(tab, ref) : NULL;
  if (url) {
    kx_js_drag_session_set_data(tab->drag_session, "text/plain", url);
    kx_js_drag_session_set_data(tab->drag_session, "text/uri-list", url);
    g_free(url);
  }
  uint32_t id = tab->id;
  int cancelled = kx_window_dispatch_drag(tab, source, "dragstart", 1, state, NULL, x, y);
  tab = kx_window_for_id(id);
  if (!tab) return 0;
  if (cancelled || !tab->drag_session) {
    kx_window_drag_reset(tab);
    return 0;
  }
  tab->drag_target = NULL;
  tab->drag_active = 1;
  tab->drop_accepted = 0;
  kx_selection_clear(&tab->selection);
  return 1;
}

// The distance a press must move before it drags its source: the
// desktop's drag threshold (8 px unless set otherwise).
static int drag_threshold(kx_window *tab) {
  GtkSettings *settings = tab->drawing_area ? gtk_widget_get_settings(tab->drawing_area)
                                            : gtk_settings_get_default();
  int threshold = 8;
  if (settings) g_object_get(settings, "gtk-dnd-drag-threshold", &threshold, NULL);
  return threshold;
}

// A press on a drag source only remembers it: the gesture begins on the
// press itself, and a click must fire no drag events. Until the pointer
// moves past the threshold the press selects as on any other point.
void kx_on_drawing_drag_begin(GtkGestureDrag *gesture, double x, double y, gpointer data) {
  (void)gesture;
  kx_window *tab = (kx_window *)data;
  // The gesture's offsets are added to this document point.
  kx_window_view_to_page(tab, x, y, &x, &y);
  tab->drag_start_x = x;
  tab->drag_start_y = y;
  if (!tab->root) return;
  kx_window_drag_reset(tab);
  kx_node *source = tab->js ? drag_source_at(tab, x, y) : NULL;
  if (source) {
    tab->drag_source = source;
    kx_shell_watch_node(source);
  }
  // Dragging a link does not select its text.
  if (kx_window_hit_link_range(tab, x, y))
    kx_selection_clear(&tab->selection);
  else
    kx_selection_anchor_at(&tab->style_env, &tab->selection, tab->root, x, y);
  kx_window_sync_selection_to_js(tab);
  redraw(tab);
}

// Starts the HTML drag of the remembered source once the pointer has moved
// past the threshold from the press. The source is tried once: when it has
// left the page or its "dragstart" is cancelled, the press goes on as the
// selection it made. The tab may close meanwhile: callers look it up again.
static void start_pending_drag(kx_window *tab, GtkEventController *controller, double offset_x,
                               double offset_y) {
  if (tab->drag_active || tab->drag_session || !tab->drag_source) return;
  int threshold = drag_threshold(tab);
  if (!(fabs(offset_x) > threshold || fabs(offset_y) > threshold)) return;
  kx_node *source = tab->drag_source;
  tab->drag_source = NULL;
  if (!tab->js || !tab->root || !kx_window_holds_node(tab, source)) return;
  uint32_t id = tab->id;
  if (!start_html_drag(tab, source, modifiers_of(controller), tab->drag_start_x,
                       tab->drag_start_y))
    return;
  tab = kx_window_for_id(id);
  if (!tab) return;
  kx_window_sync_selection_to_js(tab);
  redraw(tab);
}

int kx_window_update_html_drag(kx_window *tab, GtkEventController *controller, double x,
                               double y) {
  if (!tab || !tab->drag_active || !tab->drag_session) return 0;
  GdkModifierType state = modifiers_of(controller);
  uint32_t id = tab->id;
  kx_node *target = drag_target_at(tab, x, y);
  if (target == tab->drag_target) {
    if (target && kx_window_dispatch_drag(tab, target, "dragover", 1, state, NULL, x, y)) {
      tab = kx_window_for_id(id);
      if (tab && tab->drag_active) tab->drop_accepted = 1;
    }
    return 1;
  }
  tab->drop_accepted = 0;
  kx_node *old = tab->drag_target;
  kx_shell_hold(&target);
  kx_shell_hold(&old);
  if (old && kx_window_holds_node(tab, old))
    kx_window_dispatch_drag(tab, old, "dragleave", 1, state, target, x, y);
  tab = kx_window_for_id(id);
  if (tab && tab->drag_active) {
    tab->drag_target = target;
    kx_shell_watch_node(target);
    int accepted = 0;
    if (target && kx_window_dispatch_drag(tab, target, "dragenter", 1, state, old, x, y))
      accepted = 1;
    tab = kx_window_for_id(id);
    if (tab && target && kx_window_dispatch_drag(tab, target, "dragover", 1, state, NULL, x, y))
      accepted = 1;
    tab = kx_window_for_id(id);
    if (tab && tab->drag_active && accepted) tab->drop_accepted = 1;
  }
  kx_shell_release(&target);
  kx_shell_release(&old);
  return 1;
}

void kx_on_drawing_drag_update(GtkGestureDrag *gesture, double offset_x, double offset_y,
                               gpointer data) {
  kx_window *tab = (kx_window *)data;
  double x = tab->drag_start_x + offset_x, y = tab->drag_start_y + offset_y;
  uint32_t id = tab->id;
  GtkEventController *controller = gesture ? GTK_EVENT_CONTROLLER(gesture) : NULL;
  start_pending_drag(tab, controller, offset_x, offset_y);
  tab = kx_window_for_id(id);
  if (!tab) return;
  if (kx_window_update_html_drag(tab, controller, x, y)) return;
  tab = kx_window_for_id(id);
  if (!tab || !tab->root || !tab->selection.active) return;
  kx_selection_extend_to(&tab->style_env, &tab->selection, tab->root, x, y);
  kx_window_sync_selection_to_js(tab);
  redraw(tab);
}

// Drops on the final target when it accepted the drag, then "dragend" at
// the source; the drag state is cleared in every case.
static void end_html_drag(kx_window *tab, GtkEventController *controller, double x, double y) {
  uint32_t id = tab->id;
  GdkModifierType state = modifiers_of(controller);
  kx_node *target = drag_target_at(tab, x, y);
  if (target != tab->drag_target) {
    kx_window_update_html_drag(tab, controller, x, y);
    tab = kx_window_for_id(id);
    if (!tab) return;
    target = drag_target_at(tab, x, y);
  }
  kx_shell_hold(&target);
  if (tab->drag_active && tab->drop_accepted && target)
    kx_window_dispatch_drag(tab, target, "drop", 0, state, NULL, x, y);
  tab = kx_window_for_id(id);
  if (tab && tab->drag_active && tab->drag_source && kx_window_holds_node(tab, tab->drag_source))
    kx_window_dispatch_drag(tab, tab->drag_source, "dragend", 0, state, target, x, y);
  kx_shell_release(&target);
  tab = kx_window_for_id(id);
  if (tab) kx_window_drag_reset(tab);
}

void kx_on_drawing_drag_end(GtkGestureDrag *gesture, double offset_x, double offset_y,
                            gpointer data) {
  kx_window *tab = (kx_window *)data;
  double x = tab->drag_start_x + offset_x, y = tab->drag_start_y + offset_y;
  if (tab->drag_active) {
    end_html_drag(tab, gesture ? GTK_EVENT_CONTROLLER(gesture) : NULL, x, y);
    return;
  }
  // A source that never moved past the threshold was clicked, not dragged.
  kx_window_drag_reset(tab);
  if (tab->root && tab->selection.active) {
    // A press and release that hardly moved is a click: it ends the
    // selection.
    if (fabs(offset_x) < 2 && fabs(offset_y) < 2)
      kx_selection_clear(&tab->selection);
    else
      kx_selection_extend_to(&tab->style_env, &tab->selection, tab->root, x, y);
  }
  kx_window_sync_selection_to_js(tab);
  redraw(tab);
}

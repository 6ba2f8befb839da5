// Pointer input of a tab's page area: the primary button's press and
// release with their DOM events and default actions (links, form controls,
// labels, details, media, image maps), the middle and side buttons, motion
// with the cursor and the hover events, the wheel, and the hand-over of the
// text selection to the script context.
//
// GTK reports points in the page view, which is as large as the view: the
// controller handlers add the scroll offset, and everything below them
// works in document coordinates, as the box tree's hit tests do. Any event
// fired into the page may run scripts that lay the page out again (through
// the layout-flush callback) and so free the boxes found before it: boxes
// and link ranges are looked up again, and strings copied, across events.
#include <math.h>
#include <string.h>

#include <vector>

#include "shell/shell_internal.h"

namespace {

// Bounds ancestor_walk, whose path can leave the ancestor chain when a label sends it to a control
// elsewhere in the document.
constexpr int kMaxWalkSteps = 4096;
// Page pixels for one unit of wheel delta. The wheel event's deltas and the scrolling of inner
// boxes both use it, so a delta of 1.5 is reported as 60 and scrolls by 60.
constexpr double kWheelStepPx = 40;

// Accepts NULL, which lets callers pass `n->parent` unchecked at the top of the tree.
int is_element(const kx_node *node, const char *name) {
  return node && node->kind == KX_NODE_ELEMENT && kx_node_is_element_named(node, name);
}

// The comparison ignores ASCII case, so "CheckBox" matches "checkbox". An input without a `type`
// attribute matches no type at all, not even "text".
int type_is(const kx_node *input, const char *type) {
  const char *value = kx_element_get_attr(input, "type");
  return value && g_ascii_strcasecmp(value, type) == 0;
}

// Asks for a repaint of the boxes as they are. Changes to the document go through
// kx_window_dom_changed instead.
void redraw(kx_window *tab) {
  if (tab->drawing_area) gtk_widget_queue_draw(tab->drawing_area);
}

// Focus has two halves: the tab's record of the focused control, and the GTK focus of the widget
// the page is drawn on.
void focus_input(kx_window *tab, kx_node *node) {
  kx_window_set_focused_input(tab, node);
  if (tab->drawing_area) gtk_widget_grab_focus(tab->drawing_area);
}

// A checkbox flips, a radio becomes the checked one of its group; both fire
// "input" and "change". NOTE: the state changed is the checkedness, not the
// "checked" attribute (the default): painting, :checked, `.checked` and the
// radio group read the checkedness.
void toggle_checkable(kx_window *tab, kx_node *input) {
  if (type_is(input, "checkbox")) {
    kx_form_control_set_checked(input, !kx_form_control_checked(input));
  } else {
    // The group is cleared before the pressed radio is set. In the other order the clearing could
    // take the new check away again.
    kx_clear_radio_group_for(tab->document, input);
    kx_form_control_set_checked(input, 1);
  }
  if (tab->js) {
    kx_js_dispatch_event(tab->js, input, "input", NULL);
    // The script context is tested again because listeners of "input" have run since the first
    // test.
    if (tab->js) kx_js_dispatch_event(tab->js, input, "change", NULL);
    kx_js_consume_mutated(tab->js);
  }
  // Runs whether or not scripts changed anything, because the new checkedness has to be shown in
  // any case. That is why the answer of kx_js_consume_mutated is dropped above.
  kx_window_dom_changed(tab);
}

// The default action of an `input` with a type attribute: 1 when its type
// has one here (checkbox, radio, file).
int activate_typed_input(kx_window *tab, kx_node *input) {
  // Returning 0 leaves the press to the caller: press_control goes on to form submission, and
  // ancestor_walk goes on to the parent.
  if (!is_element(input, "input") || !kx_element_get_attr(input, "type")) return 0;
  if (type_is(input, "checkbox") || type_is(input, "radio")) {
    toggle_checkable(tab, input);
    return 1;
  }
  if (type_is(input, "file")) {
    kx_window_set_focused_input(tab, NULL);
    kx_window_open_file_chooser(tab, input);
    return 1;
  }
  return 0;
}

void toggle_details(kx_window *tab, kx_node *details) {
  // The presence of the attribute decides, not its value: `open=""` means open. The new state is
  // worked out before the attribute changes, since the script call below needs it too.
  int opening = kx_element_get_attr(details, "open") == NULL;
  if (opening)
    kx_element_set_attr(details, "open", "");
  else
    kx_element_remove_attr(details, "open");
  if (tab->js) {
    kx_js_details_toggle_open(tab->js, details, opening);
    kx_js_consume_mutated(tab->js);
  }
  kx_window_dom_changed(tab);
}

// A press on a form control found by the form hit test.
void press_control(kx_window *tab, kx_node *control, double x, double y, GdkModifierType state) {
  // A disabled or inert control swallows the press: it fires no click and runs no default action,
  // and whichever control had the focus loses it.
  if (kx_element_effectively_disabled(control) || kx_element_effectively_inert(control)) {
    kx_window_set_focused_input(tab, NULL);
    return;
  }
  // The click event comes before every default action, so a listener that prevents it stops
  // focusing, toggling, the file chooser and submission alike.
  if (kx_window_dispatch_mouse(tab, control, "click", 0, state, NULL, x, y)) return;
  if (kx_node_is_text_input(control)) {
    focus_input(tab, control);
    return;
  }
  if (activate_typed_input(tab, control)) return;
  // What is left are controls that neither take text nor toggle. The old input loses the focus
  // before the form code decides whether this control submits.
  kx_window_set_focused_input(tab, NULL);
  kx_window_maybe_submit_form(tab, control);
}

// The label's control: the element its `for` names in its document (a
// frame's of another origin is its own), else its first labelable
// descendant.
kx_node *label_control(kx_window *tab, kx_node *label) {
  const char *for_id = kx_element_get_attr(label, "for");
  // NULL for a label in the page itself. The comparison below then demands a control outside any
  // frame, while a label inside a frame accepts only controls of that same frame.
  kx_node *frame = kx_node_frame_root_of(label);
  kx_node *scope = frame ? frame : tab->document;
  kx_node *control = NULL;
  if (for_id && *for_id && scope) control = kx_node_find_by_id(scope, for_id);
  if (control && kx_node_frame_root_of(control) != frame) control = NULL;
  if (!for_id || !*for_id || !tab->document || !control)
    control = kx_first_labelable_descendant(label);
  return control;
}

// Compares node pointers. A linear scan is enough, as the list holds only the labels met during
// one walk.
int seen(GPtrArray *labels, kx_node *label) {
  for (guint i = 0; i < labels->len; i++)
    if (labels->pdata[i] == label) return 1;
  return 0;
}

// The default action found walking up from the hit node; 1 when one ran.
// A label sends the walk to its control once: when the walk comes back to
// it (a control inside its own label that nothing here activates) it goes
// on above the label.
int ancestor_walk(kx_window *tab, kx_node *start, double x, double y, GdkModifierType state) {
  // Holds borrowed node pointers. The array has no free function, so freeing it at the end leaves
  // the nodes alone.
  GPtrArray *labels = g_ptr_array_new();
  int done = 0;
  kx_node *n = start;
  for (int steps = 0; n && !done && steps < kMaxWalkSteps; steps++) {
    if (n->kind == KX_NODE_ELEMENT) {
      // An `a` without an href, or with an empty one, is not a link here, and the walk carries on
      // through it.
      const char *href = is_element(n, "a") ? kx_element_get_attr(n, "href") : NULL;
      if (href && *href) {
        // Both strings belong to the node's attributes, and following the link may run scripts
        // that change them, hence the copies. A missing target stays NULL, because g_strdup(NULL)
        // returns NULL.
        char *href_copy = g_strdup(href);
        char *target = g_strdup(kx_element_get_attr(n, "target"));
        kx_window_follow_href_from(tab, n, href_copy, target, state);
        g_free(href_copy);
        g_free(target);
        done = 1;
        break;
      }
      // For a press on text inside a label whose `for` names a checkbox, the walk goes from the
      // text to the label, jumps to the checkbox, and activate_typed_input toggles it there.
      if (is_element(n, "label") && !seen(labels, n)) {
        g_ptr_array_add(labels, n);
        kx_node *control = label_control(tab, n);
        // A `for` may name an element that cannot be labelled, such as a div. The label is then
        // treated like any other element and the walk goes on to its parent.
        if (control && control != n && kx_is_labelable(control)) {
          n = control;
          // Skips the step to the parent below, so the control itself is examined next. The jump
          // still counts as a step.
          continue;
        }
      } else if (kx_node_is_text_input(n) || kx_node_is_contenteditable_host(n)) {
        focus_input(tab, n);
        done = 1;
      } else if (is_element(n, "select")) {
        kx_window_open_select_popover(tab, n, x, y);
        done = 1;
      } else if (is_element(n, "summary") && is_element(n->parent, "details")) {
        toggle_details(tab, n->parent);
        done = 1;
      } else if (activate_typed_input(tab, n)) {
        done = 1;
      }
    }
    // A frame's document of another origin has no ancestors in the page.
    if (!done) n = kx_node_is_frame_root(n) ? NULL : n->parent;
  }
  g_ptr_array_free(labels, TRUE);
  return done;
}

// The first text input at or below `node`, breadth first.
kx_node *first_text_input_below(kx_node *node) {
  // The queue lives on the stack and holds borrowed nodes, so clearing it on the way out releases
  // only its own links.
  GQueue queue = G_QUEUE_INIT;
  g_queue_push_tail(&queue, node);
  kx_node *found = NULL;
  while (!found && !g_queue_is_empty(&queue)) {
    kx_node *n = (kx_node *)g_queue_pop_head(&queue);
    if (kx_node_is_text_input(n)) {
      found = n;
      break;
    }
    // Children join the back of the queue, so a shallower input wins over a deeper one that comes
    // earlier in the document. Siblings keep document order.
    for (kx_node *c = n->first_child; c; c = c->next_sibling) g_queue_push_tail(&queue, c);
  }
  g_queue_clear(&queue);
  return found;
}

// A press on a node that no link or form control took.
void press_node(kx_window *tab, kx_node *node, double x, double y, GdkModifierType state) {
  // An inert node gets no click event either. The press only takes the focus away from whatever
  // input had it.
  if (kx_element_effectively_inert(node)) {
    kx_window_set_focused_input(tab, NULL);
    return;
  }
  if (kx_window_dispatch_mouse(tab, node, "click", 0, state, NULL, x, y)) return;
  // The click's listeners may have laid the page out again.
  kx_box *hit = tab->root ? kx_window_hit_box(tab, x, y) : NULL;
  // The media and image map steps below need the node's own box. When the point now belongs to
  // another box they are skipped, but the walk up the ancestors still runs, as it works on nodes
  // alone.
  if (hit && hit->node != node) hit = NULL;

  char *url = NULL;
  int is_video = 0, is_page = 0;
  // On success the function hands over an allocated URL, which is freed here once the launch call
  // returns. Media comes before links, so a video inside a link opens the video.
  if (hit && kx_window_media_target(tab, hit, &url, &is_video, &is_page)) {
    kx_media_launch_external(tab->shell ? GTK_WINDOW(tab->shell) : NULL, url, is_video, is_page);
    g_free(url);
    return;
  }

  const char *usemap = is_element(node, "img") ? kx_element_get_attr(node, "usemap") : NULL;
  if (hit && usemap && *usemap && tab->document) {
    // The map's coordinates start at the image's content corner, so margin, border and padding are
    // added to the box's origin. With x 100, left margin 10, border 2 and padding 5, the content
    // starts at 117, and a press at 150 is tested at 33.
    double left = hit->x + hit->margin[3] + hit->border[3] + hit->padding[3];
    double top = hit->y + hit->margin[0] + hit->border[0] + hit->padding[0];
    const char *target = NULL;
    // The map is looked for in the image's own document.
    kx_node *frame = kx_node_frame_root_of(node);
    // The returned href is owned here and freed below, while `target` is only borrowed and is
    // copied before the link is followed.
    char *href = kx_image_map_resolve(frame ? frame : tab->document, usemap, &target, x - left,
                                      y - top, hit->w, hit->h);
    // When no area covers the point, the press falls through to the ancestor walk, so a link
    // wrapped around the image still works.
    if (href) {
      char *target_copy = g_strdup(target);
      kx_window_follow_href_from(tab, node, href, target_copy, state);
      g_free(target_copy);
      g_free(href);
      return;
    }
  }

  if (ancestor_walk(tab, node, x, y, state)) return;
  // A press on a wrapper, beside the field it contains, focuses that field. This comes after the
  // ancestor walk, so an enclosing link or label takes precedence.
  kx_node *input = first_text_input_below(node);
  if (input) {
    focus_input(tab, input);
    return;
  }
  // Nothing under the point wanted the press. The focus is dropped, and the node may still turn
  // out to submit a form.
  kx_window_set_focused_input(tab, NULL);
  kx_window_maybe_submit_form(tab, node);
}

// A missing controller counts as no modifiers held, so the signal handlers can be called without a
// gesture.
GdkModifierType controller_state(gpointer controller) {
  return controller ? gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller))
                    : (GdkModifierType)0;
}

// The 34 cursor names GDK knows by the CSS names.
const char *const kCursorNames[] = {
    "default",     "context-menu", "help",      "pointer",     "progress",    "wait",
    "cell",        "crosshair",    "text",      "vertical-text", "alias",     "copy",
    "move",        "no-drop",      "not-allowed", "grab",      "grabbing",    "e-resize",
    "n-resize",    "ne-resize",    "nw-resize", "s-resize",    "se-resize",   "sw-resize",
    "w-resize",    "ew-resize",    "ns-resize", "nesw-resize", "nwse-resize", "col-resize",
    "row-resize",  "all-scroll",   "zoom-in",   "zoom-out",
};

// The result points into the static table, never at the caller's string, so it stays valid after
// styles are freed. A name not in the table, such as "url(x.png)", becomes "default".
const char *known_cursor(const char *name) {
  if (name)
    for (const char *known : kCursorNames)
      if (strcmp(known, name) == 0) return known;
  return "default";
}

// The cursor before the list check: a CSS keyword may be any text.
const char *cursor_candidate(kx_window *tab, double x, double y) {
  // The rules run in order and the first to answer wins: links, form controls, media, enclosing
  // text fields and buttons, the CSS cursor, and last the elements that react to a press.
  if (kx_window_hit_link(tab, x, y)) return "pointer";
  kx_box *hit = NULL;
  kx_node *node = kx_window_hit_node(tab, x, y, &hit);
  // Finds links through the document tree as well, for content inside an `a` where the test above
  // reported no link.
  for (kx_node *n = node; n; n = n->parent) {
    const char *href = is_element(n, "a") ? kx_element_get_attr(n, "href") : NULL;
    if (href && *href) return "pointer";
  }
  kx_node *control = kx_window_hit_form(tab, x, y);
  if (control) return kx_node_is_text_input(control) ? "text" : "pointer";
  if (!node) return "default";
  if (is_element(node, "video") || is_element(node, "audio")) return "pointer";
  int text_role = 0, button_role = 0;
  // Covers content nested in a control, such as an element inside a button or an editable region,
  // which the form hit test need not report.
  find_form_role_ancestor(node, &text_role, &button_role);
  if (text_role) return "text";
  if (button_role) return "pointer";
  const char *css = NULL;
  // An inline element's own style (its box is its run's, which has none).
  if (hit && hit->node != node && tab->styles) {
    const kx_style *own = (const kx_style *)g_hash_table_lookup(tab->styles, node);
    css = own ? kx_style_keyword(own, KX_PROP_CURSOR) : NULL;
  }
  // Climbs from the hit box until a style names a cursor, so the nearest box wins. The inline
  // element's own value, if found above, prevents the climb.
  for (kx_box *b = hit; b && !css; b = b->parent)
    css = b->style ? kx_style_keyword(b->style, KX_PROP_CURSOR) : NULL;
  // A CSS value of "default" counts as no answer, so the elements checked below can still give the
  // pointer.
  if (css && strcmp(css, "default") != 0) return css;
  for (kx_node *n = node; n; n = n->parent)
    if (is_element(n, "summary") || is_element(n, "label") || is_element(n, "select") ||
        is_element(n, "details"))
      return "pointer";
  return "default";
}

void set_cursor(kx_window *tab, const char *name) {
  if (!tab->drawing_area) return;
  // The same cursor again changes nothing: the widget keeps its cursor
  // object, so moving over one element does not set it anew every time.
  GdkCursor *current = gtk_widget_get_cursor(tab->drawing_area);
  // GDK has no name for a cursor made from an image, so NULL is possible here and leads to setting
  // the cursor anew.
  const char *shown = current ? gdk_cursor_get_name(current) : NULL;
  if (shown && strcmp(shown, name) == 0) return;
  GdkCursor *cursor = gdk_cursor_new_from_name(name, NULL);
  if (!cursor && strcmp(name, "default") != 0) cursor = gdk_cursor_new_from_name("default", NULL);
  gtk_widget_set_cursor(tab->drawing_area, cursor);
  // The widget takes its own reference, so the one from creation is dropped here.
  if (cursor) g_object_unref(cursor);
}

}  // namespace

// The horizontal offset of the scrolled window around the page area and the
// tab's vertical one.
void kx_window_scroll_offsets(kx_window *tab, double *sx, double *sy) {
  *sx = *sy = 0;
  // The two offsets are independent: without a drawing area or a scrolled window around it the
  // horizontal one stays 0, and without an adjustment the vertical one does.
  if (tab->drawing_area) {
    GtkWidget *scroller = gtk_widget_get_ancestor(tab->drawing_area, GTK_TYPE_SCROLLED_WINDOW);
    if (scroller)
      *sx = gtk_adjustment_get_value(
          gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller)));
  }
  if (tab->vadjustment) *sy = gtk_adjustment_get_value(tab->vadjustment);
}

// ---------------------------------------------------------------------------
// Hit tests
// ---------------------------------------------------------------------------

// A fixed box is laid out against the view at the top of the page and
// drawn where the scrolled view shows it (at the same rounded offset as
// here): at a document point it is looked for at the point's place in the
// view, the topmost one first, before the rest of the page.
template <typename T, typename Fn>
static T hit_with_fixed(kx_window *tab, double x, double y, Fn hit) {
  if (!tab || !tab->root) return NULL;
  double sx = 0, sy = 0;
  kx_window_scroll_offsets(tab, &sx, &sy);
  sx = round(sx);
  sy = round(sy);
  // At offset 0 page and view points are the same, so the plain test from the root is enough and
  // the list of fixed boxes is not built.
  if (sx != 0 || sy != 0) {
    std::vector<kx_box *> fixed;
    // Fixed boxes are looked for among the root's direct children only, in tree order. The loop
    // below reads the list backwards because later boxes lie on top.
    for (kx_box *c = tab->root->first_child; c; c = c->next_sibling)
      if (kx_box_is_fixed(c)) fixed.push_back(c);
    for (size_t i = fixed.size(); i-- > 0;) {
      // With the page scrolled down by 300, a press at page y 320 is tested against a fixed box at
      // y 20. A miss moves on to the next fixed box and finally to the page itself.
      T found = hit(fixed[i], x - sx, y - sy);
      if (found) return found;
    }
  }
  return hit(tab->root, x, y);
}

kx_box *kx_window_hit_box(kx_window *tab, double x, double y) {
  return hit_with_fixed<kx_box *>(tab, x, y, [tab](kx_box *root, double px, double py) {
    return kx_box_hit_test(&tab->style_env, root, px, py);
  });
}

kx_node *kx_window_hit_node(kx_window *tab, double x, double y, kx_box **box) {
  kx_box *hit = NULL;
  kx_node *node =
      hit_with_fixed<kx_node *>(tab, x, y, [tab, &hit](kx_box *root, double px, double py) {
        return kx_box_hit_node(&tab->style_env, tab->styles, root, px, py, &hit);
      });
  // The box is reported only together with a node, so a caller that gets NULL back never sees a
  // box from a failed test.
  if (box) *box = node ? hit : NULL;
  return node;
}

const kx_link_range *kx_window_hit_link_range(kx_window *tab, double x, double y) {
  return hit_with_fixed<const kx_link_range *>(tab, x, y, [tab](kx_box *root, double px, double py) {
    return kx_box_hit_link_range(&tab->style_env, root, px, py);
  });
}

const char *kx_window_hit_link(kx_window *tab, double x, double y) {
  return hit_with_fixed<const char *>(tab, x, y, [tab](kx_box *root, double px, double py) {
    return kx_box_hit_link(&tab->style_env, root, px, py);
  });
}

kx_node *kx_window_hit_form(kx_window *tab, double x, double y) {
  return hit_with_fixed<kx_node *>(tab, x, y, [tab](kx_box *root, double px, double py) {
    return kx_box_hit_form_dom(&tab->style_env, root, px, py);
  });
}

kx_box *kx_window_hit_scrollable(kx_window *tab, double x, double y) {
  return hit_with_fixed<kx_box *>(tab, x, y, [](kx_box *root, double px, double py) {
    return kx_box_hit_scrollable(root, px, py);
  });
}

kx_box *kx_window_hit_frame(kx_window *tab, double x, double y) {
  return hit_with_fixed<kx_box *>(tab, x, y, [](kx_box *root, double px, double py) {
    return kx_box_hit_frame(root, px, py);
  });
}

// The frame's box of `iframe` in the tree, or NULL.
static kx_box *frame_box_of(kx_box *box, const kx_node *iframe, int depth) {
  // The depth limit keeps the recursion within the stack on very deep trees. Frames nested below
  // it are not found.
  if (!box || depth >= 512) return NULL;
  if (box->node == iframe && kx_box_is_frame(box)) return box;
  for (kx_box *c = box->first_child; c; c = c->next_sibling) {
    kx_box *hit = frame_box_of(c, iframe, depth + 1);
    if (hit) return hit;
  }
  // Boxes laid out inside a line of text hang in `atomics` rather than among the children, so a
  // frame placed inline is found only here. The array may be absent.
  for (guint i = 0; box->atomics && i < box->atomics->len; i++) {
    kx_box *hit = frame_box_of(g_array_index(box->atomics, kx_atomic_inline, i).box, iframe, depth + 1);
    if (hit) return hit;
  }
  return NULL;
}

kx_box *kx_window_key_frame_box(kx_window *tab) {
  if (!tab || !tab->key_frame || !tab->root) return NULL;
  // The tab remembers the frame's node, not its box, because a new layout frees boxes. The box is
  // therefore searched for on each call.
  return frame_box_of(tab->root, tab->key_frame, 0);
}

// The view point is passed by value, so the outputs may be the caller's own x and y, as the
// handlers below do. With the page scrolled down by 900, view y 50 becomes page y 950. A NULL tab
// adds no offset.
void kx_window_view_to_page(kx_window *tab, double vx, double vy, double *px, double *py) {
  double sx = 0, sy = 0;
  if (tab) kx_window_scroll_offsets(tab, &sx, &sy);
  *px = vx + sx;
  *py = vy + sy;
}

// ---------------------------------------------------------------------------
// Firing events
// ---------------------------------------------------------------------------

void kx_window_relayout_if_mutated(kx_window *tab) {
  // Lays the page out again only if scripts report a change since the flag was last taken.
  if (tab && tab->js && kx_js_consume_mutated(tab->js)) kx_window_dom_changed(tab);
}

int kx_window_dispatch_mouse(kx_window *tab, kx_node *target, const char *type, int buttons,
                             GdkModifierType state, kx_node *related, double x, double y) {
  // Without a script context the answer is 0, "not prevented", so default actions run as if no
  // listener existed.
  if (!tab || !target || !tab->js) return 0;
  double sx = 0, sy = 0;
  // The offsets are read before the event fires, since listeners may scroll. The event carries the
  // point twice: relative to the view (page y 950 at offset 900 gives 50) and in the page.
  kx_window_scroll_offsets(tab, &sx, &sy);
  int prevented = 0;
  kx_js_dispatch_mouse_event(tab->js, target, type, 0, buttons, (state & GDK_SHIFT_MASK) != 0,
                             (state & GDK_CONTROL_MASK) != 0, (state & GDK_ALT_MASK) != 0, x - sx,
                             y - sy, x, y, (state & GDK_META_MASK) != 0, related, &prevented);
  // Pending changes are laid out before returning, so the caller's next hit test sees the page as
  // the listeners left it. Boxes found before this call must not be used after it.
  kx_window_relayout_if_mutated(tab);
  return prevented ? 1 : 0;
}

void kx_window_emit_pointer_and_mouse(kx_window *tab, kx_node *target, const char *pointer_type,
                                      const char *mouse_type, int buttons, GdkModifierType state,
                                      kx_node *related, double x, double y) {
  // The results of both events are dropped: preventing them does not stop the default action,
  // which depends on the click event alone.
  kx_window_dispatch_mouse(tab, target, pointer_type, buttons, state, related, x, y);
  if (tab && tab->js) kx_window_dispatch_mouse(tab, target, mouse_type, buttons, state, related, x, y);
}

// ---------------------------------------------------------------------------
// Buttons
// ---------------------------------------------------------------------------

void kx_window_pointer_press(kx_window *tab, int n_press, double x, double y,
                             GdkModifierType state) {
  if (!tab) return;
  // A press in a frame of another origin gives that frame the keys.
  kx_box *frame = tab->root ? kx_window_hit_frame(tab, x, y) : NULL;
  // A press outside any such frame stores NULL, which gives the keys back to the page.
  tab->key_frame = frame ? frame->node : NULL;
  if (tab->js && tab->root) {
    kx_node *node = kx_window_hit_node(tab, x, y, NULL);
    if (node) {
      kx_window_emit_pointer_and_mouse(tab, node, "pointerdown", "mousedown", 1, state, NULL, x, y);
      if (n_press == 2 && tab->js && tab->root) {
        // Looked up again because the listeners of the press events may have changed what lies
        // under the point. The test for exactly 2 keeps a third quick press from firing the event
        // again.
        kx_node *again = kx_window_hit_node(tab, x, y, NULL);
        if (again) kx_window_dispatch_mouse(tab, again, "dblclick", 0, state, NULL, x, y);
      }
    }
  }
  // Any press drops the selection before its default action runs. Scripts are told after the
  // clearing, so what they receive is the empty selection.
  if (kx_selection_has_range(&tab->selection)) {
    kx_selection_clear(&tab->selection);
    kx_window_sync_selection_to_js(tab);
    redraw(tab);
  }
  // The events above may have left the tab without a box tree, so the root is tested again before
  // the default actions.
  if (!tab->root) return;

  // Link ranges are tried first, then form controls, then whatever node is there. The first that
  // matches takes the press.
  const kx_link_range *link = kx_window_hit_link_range(tab, x, y);
  if (link) {
    kx_node *anchor = link->anchor;
    if (anchor && kx_element_effectively_inert(anchor)) {
      kx_window_set_focused_input(tab, NULL);
      return;
    }
    // The range belongs to the layout, which the click's listeners may replace. Everything needed
    // from it is taken out before the event fires.
    char *href = g_strdup(link->href);
    char *target = g_strdup(link->target);
    // The link is followed unless a click was fired and prevented. Without scripts or an anchor
    // node there is no click to prevent.
    if (!(tab->js && anchor && kx_window_dispatch_mouse(tab, anchor, "click", 0, state, NULL, x, y)))
      kx_window_follow_href_from(tab, anchor, href, target, state);
    g_free(href);
    g_free(target);
    return;
  }

  kx_node *control = kx_window_hit_form(tab, x, y);
  if (control) {
    press_control(tab, control, x, y, state);
    return;
  }
  kx_node *node = kx_window_hit_node(tab, x, y, NULL);
  if (node) press_node(tab, node, x, y, state);
}

void kx_window_pointer_release(kx_window *tab, double x, double y, GdkModifierType state) {
  // A release only fires events, so without scripts there is nothing to do. Click events and
  // default actions belong to the press.
  if (!tab || !tab->js || !tab->root) return;
  // Found at the point of release, so after a drag it can be another node than the one pressed.
  kx_node *node = kx_window_hit_node(tab, x, y, NULL);
  if (node)
    kx_window_emit_pointer_and_mouse(tab, node, "pointerup", "mouseup", 0, state, NULL, x, y);
}

// A press anywhere on the page gives the page the keyboard (what the press
// does may hand it on, to a select's list or a file chooser); which
// element becomes focused is the press handlers' business.
static void take_keyboard(kx_window *tab) {
  // Grabs only when the widget lacks the focus, so a press on a page that already has the keyboard
  // leaves it as it is.
  if (tab && tab->drawing_area && !gtk_widget_has_focus(tab->drawing_area))
    gtk_widget_grab_focus(tab->drawing_area);
}

void kx_on_drawing_pressed(GtkGestureClick *gesture, int n_press, double x, double y,
                           gpointer tab) {
  // Must come before the press is handled. Done afterwards it would take the keyboard back from a
  // list or chooser the press has just opened.
  take_keyboard((kx_window *)tab);
  kx_window_view_to_page((kx_window *)tab, x, y, &x, &y);
  kx_window_pointer_press((kx_window *)tab, n_press, x, y, controller_state(gesture));
}

void kx_on_drawing_released(GtkGestureClick *gesture, int n_press, double x, double y,
                            gpointer tab) {
  (void)n_press;
  kx_window_view_to_page((kx_window *)tab, x, y, &x, &y);
  kx_window_pointer_release((kx_window *)tab, x, y, controller_state(gesture));
}

void kx_on_drawing_pressed_middle(GtkGestureClick *gesture, int n_press, double x, double y,
                                  gpointer data) {
  (void)gesture, (void)n_press;
  kx_window *tab = (kx_window *)data;
  take_keyboard(tab);
  kx_window_view_to_page(tab, x, y, &x, &y);
  // The href is borrowed from the layout and must not be freed. Only the resolved URL is allocated
  // here.
  const char *href = tab->root ? kx_window_hit_link(tab, x, y) : NULL;
  if (!href) return;
  char *url = kx_resolve_url(tab, href);
  if (url && tab->shell) kx_spawn_window(gtk_window_get_application(GTK_WINDOW(tab->shell)), url);
  g_free(url);
}

void kx_window_side_button(kx_window *tab, guint button) {
  if (!tab || !tab->history) return;
  int32_t index = tab->history_index;
  // Button 8 goes back and 9 goes forward, and a step outside the history does nothing. With 3
  // entries and index 2, button 8 leads to 1, while button 9 would need entry 3 and returns.
  if (button == 8 && index - 1 >= 0 && index - 1 < (int32_t)tab->history->len)
    index--;
  else if (button == 9 && index >= 0 && index + 1 < (int32_t)tab->history->len)
    index++;
  else
    return;
  tab->history_index = index;
  // Copied because the load may alter the history that owns the string. The index has already
  // moved, and the traverse mode marks the load as a step within the history.
  char *entry = g_strdup((const char *)tab->history->pdata[index]);
  kx_window_load_url(tab, entry, KX_LOAD_TRAVERSE);
  g_free(entry);
}

void kx_on_drawing_side_pressed(GtkGestureClick *gesture, int n_press, double x, double y,
                                gpointer tab) {
  (void)n_press, (void)x, (void)y;
  if (gesture)
    kx_window_side_button((kx_window *)tab,
                          gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
}

// ---------------------------------------------------------------------------
// Links, labels, media and the selection
// ---------------------------------------------------------------------------

void kx_link_plan_clear(kx_link_plan *plan) {
  // The pointers are reset to NULL as they are freed, so clearing a plan twice does no harm.
  if (!plan) return;
  g_clear_pointer(&plan->url, g_free);
  g_clear_pointer(&plan->initiator, g_free);
  plan->action = KX_LINK_NONE;
}

void kx_window_link_plan(kx_window *tab, const char *href, const char *target,
                         GdkModifierType state, kx_link_plan *plan) {
  // Overwrites the plan without freeing anything, so it must not still own strings. The caller
  // releases the result with kx_link_plan_clear.
  memset(plan, 0, sizeof *plan);
  if (!tab || !href || !*href) return;
  if (g_str_has_prefix(href, "javascript:")) {
    plan->action = KX_LINK_SCRIPT;
    plan->url = g_strdup(href + strlen("javascript:"));
    return;
  }
  const char *current = kx_window_current_url(tab);
  if (href[0] == '#') {
    const char *base = current ? current : "";
    const char *hash = strchr(base, '#');
    // Length of the current URL without its fragment. On "page.html#a" the link "#b" keeps 9
    // characters and gives "page.html#b". Without a current URL the result is just "#b".
    int base_len = hash ? (int)(hash - base) : (int)strlen(base);
    plan->action = KX_LINK_FRAGMENT;
    plan->url = g_strdup_printf("%.*s#%s", base_len, base, href + 1);
    return;
  }
  // Leaves the plan without a URL or an action, so following such a link does nothing.
  if (g_str_has_prefix(href, "mailto:")) return;
  char *url = kx_resolve_url(tab, href);
  if (!url) return;
  plan->url = url;
  if ((state & GDK_CONTROL_MASK) || (target && strcmp(target, "_blank") == 0)) {
    plan->action = KX_LINK_NEW_WINDOW;
  } else {
    plan->action = KX_LINK_LOAD;
    // The page that holds the link is recorded for loads in this tab only. A new window is opened
    // with the URL alone.
    plan->initiator = g_strdup(current);
  }
}

// Same-document navigation to the fragment of `url`.
static void go_to_fragment(kx_window *tab, const char *url) {
  // Copied before the navigation below replaces the current URL, since the hashchange event needs
  // both the old and the new one.
  char *old = g_strdup(kx_window_current_url(tab));
  // Relies on `url` containing a '#', which kx_window_link_plan guarantees for the fragment
  // action.
  const char *fragment = strchr(url, '#') + 1;
  g_free(tab->fragment);
  tab->fragment = g_strdup(fragment);
  // An empty fragment, from a link of just "#", is passed on as no target at all.
  kx_style_env_set_target_fragment(&tab->style_env, *fragment ? fragment : NULL);
  kx_window_js_soft_nav(url, 0, tab);
  // The target can change which styles apply, so the page is marked for layout and laid out before
  // scrolling. Scrolling first would use the old positions.
  tab->dirty = 1;
  kx_window_ensure_layout(tab, kx_window_page_width(tab));
  kx_window_scroll_to_fragment(tab);
  redraw(tab);
  // Following the same fragment link twice scrolls again but fires no second event, as the URL has
  // not changed.
  if (tab->js && (!old || strcmp(old, url) != 0))
    kx_js_dispatch_hashchange(tab->js, old ? old : "", url);
  g_free(old);
}

void kx_window_follow_href_from(kx_window *tab, const kx_node *from, const char *href,
                                const char *target, GdkModifierType state) {
  kx_node *frame = kx_node_frame_root_of(from);
  if (!frame) {
    kx_window_follow_href(tab, href, target, state);
    return;
  }
  // A link inside a frame resolves against the frame's own URL, not the page's, and the frame is
  // also named as the initiator of the load.
  const char *frame_url = kx_frame_root_url(frame);
  // Fragment links in a frame end here: following one would otherwise move the page around the
  // frame.
  if (!tab || !href || !*href || href[0] == '#' || !frame_url) return;
  char *url = kx_url_resolve(frame_url, href);
  // Only http and https links leave a frame. A javascript: link there never reaches the page's
  // script context, since the link plan is not used on this path.
  if (url && kx_url_is_http_or_https(url)) {
    if ((state & GDK_CONTROL_MASK) || (target && strcmp(target, "_blank") == 0)) {
      if (tab->shell) kx_spawn_window(gtk_window_get_application(GTK_WINDOW(tab->shell)), url);
    } else {
      kx_window_load_url_initiated(tab, url, KX_LOAD_NAVIGATE, frame_url);
    }
  }
  g_free(url);
}

void kx_window_follow_href(kx_window *tab, const char *href, const char *target,
                           GdkModifierType state) {
  kx_link_plan plan;
  kx_window_link_plan(tab, href, target, state, &plan);
  switch (plan.action) {
    case KX_LINK_SCRIPT:
      // The policy is asked before any evaluation. A tab without a policy object has no such
      // restriction.
      if (tab->policy && !kx_csp_javascript_url_allowed(tab->policy)) {
        g_warning("CSP blocked: javascript: URL navigation");
      } else if (tab->js && *plan.url) {
        // The script's result is freed unread, so its value never replaces the page. Changes it
        // made to the document are laid out straight after.
        g_free(kx_js_eval_source(tab->js, plan.url, "href"));
        kx_window_relayout_if_mutated(tab);
      }
      break;
    case KX_LINK_FRAGMENT:
      go_to_fragment(tab, plan.url);
      break;
    case KX_LINK_NEW_WINDOW:
      if (tab->shell) kx_spawn_window(gtk_window_get_application(GTK_WINDOW(tab->shell)), plan.url);
      break;
    case KX_LINK_LOAD:
      kx_window_load_url_initiated(tab, plan.url, KX_LOAD_NAVIGATE, plan.initiator);
      break;
    default:
      break;
  }
  kx_link_plan_clear(&plan);
}

int kx_is_labelable(const kx_node *node) {
  if (!node || node->kind != KX_NODE_ELEMENT) return 0;
  static const char *const names[] = {"select", "textarea", "button", "meter", "progress",
                                      "output"};
  for (const char *name : names)
    if (kx_node_is_element_named(node, name)) return 1;
  if (!kx_node_is_element_named(node, "input")) return 0;
  // An input without a type counts as labelable, because type_is matches nothing when the
  // attribute is missing.
  return !type_is(node, "hidden");
}

kx_node *kx_first_labelable_descendant(kx_node *node) {
  if (!node) return NULL;
  // Pre-order below `node`, without recursion.
  kx_node *n = node->first_child;
  // Goes down to the first child if there is one. Otherwise it climbs until a node has a next
  // sibling and moves there. Arriving back at `node` ends the search, so nothing outside the
  // subtree is visited.
  while (n) {
    if (kx_is_labelable(n)) return n;
    if (n->first_child) {
      n = n->first_child;
      continue;
    }
    while (n != node && !n->next_sibling) n = n->parent;
    if (n == node) break;
    n = n->next_sibling;
  }
  return NULL;
}

int kx_window_media_target(kx_window *tab, kx_box *box, char **url, int *is_video, int *is_page) {
  *url = NULL;
  *is_video = *is_page = 0;
  // The outputs are set before this test, so they hold defined values on every return. The caller
  // owns the URL when the result is 1.
  if (!tab || !box || !box->node) return 0;
  int video = is_element(box->node, "video");
  if (!video && !is_element(box->node, "audio")) return 0;
  const char *source = box->media ? (video ? box->media->video_src : box->media->audio_src) : NULL;
  char *resolved = source && *source ? kx_resolve_url(tab, source) : NULL;
  *is_video = video;
  // blob: and data: sources are not handed out. Like a missing source, they fall through to the
  // page's own URL with `is_page` set.
  if (resolved && !g_str_has_prefix(resolved, "blob:") && !g_str_has_prefix(resolved, "data:")) {
    *url = resolved;
    return 1;
  }
  g_free(resolved);
  const char *page = kx_window_current_url(tab);
  if (!page) {
    *is_video = 0;
    return 0;
  }
  *url = g_strdup(page);
  *is_page = 1;
  return 1;
}

void kx_window_sync_selection_to_js(kx_window *tab) {
  if (!tab || !tab->js) return;
  double x = 0, y = 0, w = 0, h = 0;
  // The text and bounds are computed from the current boxes, so without a box tree the script side
  // is told there is no selection.
  if (tab->root && kx_selection_has_range(&tab->selection)) {
    char *text = kx_selection_collect_text(tab->root, &tab->selection);
    kx_selection_bounds(tab->root, &tab->selection, &x, &y, &w, &h);
    kx_js_set_selection(tab->js, text ? text : "", 1, x, y, w, h);
    g_free(text);
  } else {
    kx_js_set_selection(tab->js, "", 0, 0, 0, 0, 0);
  }
}

void kx_spawn_window(GtkApplication *app, const char *url) {
  if (app) kx_window_open(app, url);
}

// ---------------------------------------------------------------------------
// Motion, cursor and hover
// ---------------------------------------------------------------------------

void find_form_role_ancestor(kx_node *node, int *text_role, int *button_role) {
  *text_role = *button_role = 0;
  static const char *const button_types[] = {"submit", "button", "reset", "checkbox", "radio"};
  // The nearest matching ancestor decides and at most one role is set: a text field inside a
  // button gives the text role.
  for (kx_node *n = node; n; n = n->parent) {
    if (kx_node_is_text_input(n) || kx_node_is_contenteditable_host(n)) {
      *text_role = 1;
      return;
    }
    if (is_element(n, "button")) {
      *button_role = 1;
      return;
    }
    // Only the listed input types count as buttons. Any other input that is not a text field sets
    // no role, and the search goes on upwards.
    if (is_element(n, "input"))
      for (const char *type : button_types)
        if (type_is(n, type)) {
          *button_role = 1;
          return;
        }
  }
}

const char *kx_window_cursor_name_at(kx_window *tab, double x, double y) {
  if (!tab || !tab->root) return "default";
  const char *name = cursor_candidate(tab, x, y);
  // Passing the candidate through the table means callers get a name GDK knows, in storage that
  // outlives the styles.
  return known_cursor(name && *name ? name : "default");
}

void kx_window_pointer_motion(kx_window *tab, double x, double y, GdkModifierType state) {
  if (!tab) return;
  // Recorded even while the tab is busy or has no page yet, because the wheel handler works from
  // this point.
  tab->pointer_x = x;
  tab->pointer_y = y;
  if (tab->busy || !tab->root) return;
  set_cursor(tab, kx_window_cursor_name_at(tab, x, y));
  if (!tab->js || !tab->root) return;

  kx_node *node = kx_window_hit_node(tab, x, y, NULL);
  if (node != tab->hover) {
    kx_node *old = tab->hover;
    // Stored before any event fires. The guards below may skip some events, yet the next motion
    // must compare with this node or it would report the crossing twice.
    tab->hover = node;
    // The old hover node is fired at only while the document holds it.
    if (old && (!tab->document || !kx_node_in_tree(tab->document, old))) old = NULL;
    // Each leaving event names the new node as the related one, and each entering event names the
    // old. Every pair tests the context and the page again, since listeners of the pair before may
    // have changed either.
    if (old && tab->js)
      kx_window_emit_pointer_and_mouse(tab, old, "pointerout", "mouseout", 0, state, node, x, y);
    if (old && tab->js && tab->root)
      kx_window_emit_pointer_and_mouse(tab, old, "pointerleave", "mouseleave", 0, state, node, x,
                                       y);
    if (node && tab->js && tab->root)
      kx_window_emit_pointer_and_mouse(tab, node, "pointerover", "mouseover", 0, state, old, x, y);
    if (node && tab->js && tab->root)
      kx_window_emit_pointer_and_mouse(tab, node, "pointerenter", "mouseenter", 0, state, old, x,
                                       y);
  }
  // Comes after the crossing events, so a node hears that the pointer entered it before it hears
  // of the motion.
  if (node && tab->js)
    kx_window_emit_pointer_and_mouse(tab, node, "pointermove", "mousemove", 0, state, NULL, x, y);
}

void on_drawing_motion(GtkEventControllerMotion *controller, double x, double y, gpointer tab) {
  kx_window_view_to_page((kx_window *)tab, x, y, &x, &y);
  kx_window_pointer_motion((kx_window *)tab, x, y, controller_state(controller));
}

// ---------------------------------------------------------------------------
// Wheel
// ---------------------------------------------------------------------------

int kx_window_pointer_scroll(kx_window *tab, double dx, double dy, GdkModifierType state) {
  if (!tab || !tab->root || !tab->drawing_area) return 0;
  double px = tab->pointer_x, py = tab->pointer_y;
  if (tab->js) {
    // The event goes to the node under the recorded pointer position, as the wheel deltas carry no
    // point of their own.
    kx_node *node = kx_window_hit_node(tab, px, py, NULL);
    if (node) {
      double sx = 0, sy = 0;
      kx_window_scroll_offsets(tab, &sx, &sy);
      int prevented = 0;
      kx_js_dispatch_wheel_event(tab->js, node, (state & GDK_SHIFT_MASK) != 0,
                                 (state & GDK_CONTROL_MASK) != 0, (state & GDK_ALT_MASK) != 0,
                                 (state & GDK_META_MASK) != 0, &prevented, px - sx, py - sy, px,
                                 py, kWheelStepPx * dx, kWheelStepPx * dy);
      kx_window_relayout_if_mutated(tab);
      // A result of 1 means the scroll has been dealt with. That also holds when the listeners
      // left no page to scroll.
      if (prevented || !tab->root) return 1;
    }
  }
  if (state & GDK_CONTROL_MASK) {
    if (dy < 0)
      tab->zoom = MIN(tab->zoom * 1.1, 5.0);
    else if (dy > 0)
      tab->zoom = MAX(tab->zoom / 1.1, 0.4);
    // With Control held a purely horizontal movement changes no zoom, but it still counts as
    // handled and does not scroll.
    if (dy != 0) kx_window_after_zoom(tab);
    return 1;
  }
  // Looked up only now, because the wheel event above may have caused a new layout.
  kx_box *box = kx_window_hit_scrollable(tab, px, py);
  if (!box) return 0;
  double step_x = dx, step_y = dy;
  // Shift turns a vertical wheel into a horizontal one. A device that already reports horizontal
  // movement is left as it is.
  if ((state & GDK_SHIFT_MASK) && dx == 0) {
    step_x = dy;
    step_y = 0;
  }
  // Keeps the offset between 0 and the box's maximum: at 30 of 100, a delta of 2 asks for 110 and
  // gets 100. A negative maximum counts as 0, so the range is never inverted.
  double nx = CLAMP(box->scroll_x + kWheelStepPx * step_x, 0, MAX(box->scroll_max_x, 0));
  double ny = CLAMP(box->scroll_y + kWheelStepPx * step_y, 0, MAX(box->scroll_max_y, 0));
  // At its limit the box reports the scroll as not handled, which lets the page around it scroll
  // instead.
  if (nx == box->scroll_x && ny == box->scroll_y) return 0;
  box->scroll_x = nx;
  box->scroll_y = ny;
  redraw(tab);
  return 1;
}

// The page view point of the event the controller handles now; 0 when it
// has none.
static int event_point(GtkEventController *controller, double *x, double *y) {
  GdkEvent *event = controller ? gtk_event_controller_get_current_event(controller) : NULL;
  GtkWidget *widget = controller ? gtk_event_controller_get_widget(controller) : NULL;
  GtkNative *native = widget ? gtk_widget_get_native(widget) : NULL;
  double ex = 0, ey = 0, nx = 0, ny = 0;
  if (!event || !native || !gdk_event_get_position(event, &ex, &ey)) return 0;
  // GTK gives event positions relative to the surface, and the top-level widget may start inside
  // it. With an offset of 12, surface x 112 is widget x 100, which is then translated to the
  // controller's own widget.
  gtk_native_get_surface_transform(native, &nx, &ny);
  return gtk_widget_translate_coordinates(GTK_WIDGET(native), widget, ex - nx, ey - ny, x, y);
}

gboolean kx_on_drawing_scroll(GtkEventControllerScroll *controller, double dx, double dy,
                              gpointer data) {
  kx_window *tab = (kx_window *)data;
  // The pointer stands still over a moving page: the page point under it
  // is found anew at the view's current offset.
  double vx = 0, vy = 0;
  // When the event has no position, the point of the last motion stays in use.
  if (tab && event_point(GTK_EVENT_CONTROLLER(controller), &vx, &vy))
    kx_window_view_to_page(tab, vx, vy, &tab->pointer_x, &tab->pointer_y);
  // TRUE stops the scroll here, and FALSE passes it on to the scrolled window.
  return kx_window_pointer_scroll(tab, dx, dy, controller_state(controller)) ? TRUE : FALSE;
}

// ---------------------------------------------------------------------------
// Controllers
// ---------------------------------------------------------------------------

static void add_click(kx_window *tab, guint button, GCallback pressed, GCallback released) {
  GtkGesture *click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), button);
  g_signal_connect(click, "pressed", pressed, tab);
  if (released) g_signal_connect(click, "released", released, tab);
  // The widget takes ownership of the gesture, so it is not released here. The signal handlers
  // receive the bare tab pointer, which must stay valid as long as the widget can deliver events.
  gtk_widget_add_controller(tab->drawing_area, GTK_EVENT_CONTROLLER(click));
}

void kx_window_attach_pointer_controllers(kx_window *tab) {
  if (!tab || !tab->drawing_area) return;
  // A click gesture listens to a single button, so each button gets a gesture of its own. Only
  // button 1 needs the release, for the pointerup and mouseup events.
  add_click(tab, 1, G_CALLBACK(kx_on_drawing_pressed), G_CALLBACK(kx_on_drawing_released));
  add_click(tab, 2, G_CALLBACK(kx_on_drawing_pressed_middle), NULL);
  add_click(tab, 8, G_CALLBACK(kx_on_drawing_side_pressed), NULL);
  add_click(tab, 9, G_CALLBACK(kx_on_drawing_side_pressed), NULL);
  GtkGesture *zoom = gtk_gesture_zoom_new();
  g_signal_connect(zoom, "begin", G_CALLBACK(kx_on_drawing_zoom_begin), tab);
  g_signal_connect(zoom, "end", G_CALLBACK(kx_on_drawing_zoom_end), tab);
  gtk_widget_add_controller(tab->drawing_area, GTK_EVENT_CONTROLLER(zoom));
  GtkEventController *motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(on_drawing_motion), tab);
  gtk_widget_add_controller(tab->drawing_area, motion);
  GtkEventController *scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  // In the capture phase this handler runs before the scrolled window's own scrolling, so a
  // prevented wheel event, zooming or an inner box can take the scroll first.
  gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
  g_signal_connect(scroll, "scroll", G_CALLBACK(kx_on_drawing_scroll), tab);
  gtk_widget_add_controller(tab->drawing_area, scroll);
  // Text selection and HTML drag and drop by dragging with button 1.
  GtkGesture *drag = gtk_gesture_drag_new();
  // Shares button 1 with the first click gesture, so one press can reach both the press handler
  // and the start of a drag.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), 1);
  g_signal_connect(drag, "drag-begin", G_CALLBACK(kx_on_drawing_drag_begin), tab);
  g_signal_connect(drag, "drag-update", G_CALLBACK(kx_on_drawing_drag_update), tab);
  g_signal_connect(drag, "drag-end", G_CALLBACK(kx_on_drawing_drag_end), tab);
  gtk_widget_add_controller(tab->drawing_area, GTK_EVENT_CONTROLLER(drag));
}

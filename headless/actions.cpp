// The action script of a headless run (click, drag, type, key, wait) and
// the navigation of a form submitted by the page.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bindings/kx_bindings.h"
#include "headless/headless_internal.h"

namespace {

// Upper bound on the parent walks below. The counter starts at 0 and the target itself counts, so
// a walk visits at most KX_TREE_MAX_DEPTH + 1 nodes and ends there even if parents remain.
constexpr int kMaxWalkDepth = KX_TREE_MAX_DEPTH + 1;
// Ten minutes in milliseconds, the longest pause a single wait action can ask for.
constexpr int64_t kMaxWaitMs = 600000;

// The format must hold exactly one %s. The text comes from the script or the page, so it is
// printed by way of headless_printable, whose copy is freed here.
void trace(const char *format, const char *text) {
  char *safe = headless_printable(text);
  fprintf(stderr, format, safe);
  g_free(safe);
}

// Accepts NULL, so callers can pass a parent or a child without testing it first. The kind is
// checked before the tag id, which keeps text and document nodes from matching.
int is_element(const kx_node *n, uint32_t tag) {
  return n && n->kind == KX_NODE_ELEMENT && n->tag_id == tag;
}

// Records where the run goes next; headless_play_actions sees the stored url and stops. Ownership
// of the string passes in on both paths: it is freed when the page has no navigation slot, else
// kept by headless_nav_set.
void set_pending(headless_page *page, char *url) {  // takes url
  if (!page->nav) {
    g_free(url);
    return;
  }
  headless_nav_set(page->nav, url);
}

// Sends one event and then consumes the page's mutation mark. The flag is zeroed before the script
// check, so on a page without scripts the caller reads "not prevented" and goes on with its
// default action.
void dispatch(headless_page *page, kx_node *node, const char *type, int *prevented) {
  if (prevented) *prevented = 0;
  if (!page->js) return;
  kx_js_dispatch_event(page->js, node, type, prevented);
  kx_js_consume_mutated(page->js);
}

// Number of UTF-8 characters in `len` bytes (continuation bytes not counted).
size_t utf8_chars(const char *s, size_t len) {
  size_t n = 0;
  for (size_t i = 0; i < len; i++)
    if (((unsigned char)s[i] & 0xC0) != 0x80) n++;
  return n;
}

// Byte length of the first `chars` characters of s.
size_t utf8_prefix_bytes(const char *s, size_t len, size_t chars) {
  size_t i = 0, seen = 0;
  // Stops on the lead byte of the character after the last one wanted, so the continuation bytes
  // of a kept character stay with it. For "aé" (bytes 61 C3 A9), chars = 1 gives 1 and chars = 2
  // gives 3; asking for more than there is gives len.
  while (i < len) {
    if (((unsigned char)s[i] & 0xC0) != 0x80) {
      if (seen == chars) break;
      seen++;
    }
    i++;
  }
  return i;
}

// Steps back one byte, then over continuation bytes to a lead byte. In "aé" (3 bytes) position 3
// gives 1 and position 1 gives 0; the start of the text stays at 0.
size_t prev_char_start(const char *s, size_t at) {
  if (at == 0) return 0;
  size_t i = at - 1;
  while (i > 0 && ((unsigned char)s[i] & 0xC0) == 0x80) i--;
  return i;
}

// Counterpart of prev_char_start: moves past the byte at `at` and the continuation bytes after it,
// so in "aé" position 1 gives 3. A position at or beyond the end gives n.
size_t next_char_end(const char *s, size_t n, size_t at) {
  if (at >= n) return n;
  size_t i = at + 1;
  while (i < n && ((unsigned char)s[i] & 0xC0) == 0x80) i++;
  return i;
}

// Replaces bytes [start, end) of the focused control's text with `text`
// (NULL: a deletion), within its maxlength, and puts the caret after it.
void headless_edit_replace(headless_page *page, uint64_t start, uint64_t end, const char *text) {
  kx_node *node = page->focus;
  if (!node) return;
  const char *v = kx_node_editable_value(node);
  size_t n = strlen(v);
  // Both offsets are clamped to the present text, since the caret may have been stored for a
  // longer value. An end before the start becomes the start, which makes the edit a plain
  // insertion.
  size_t s = MIN((size_t)start, n);
  size_t tail = MAX(s, MIN((size_t)end, n));
  char *ins = g_strdup(text ? text : "");
  size_t ins_len = strlen(ins);
  if (ins_len) {
    if (kx_node_is_numeric_input(node)) {
      // Numeric controls take just the characters the filter leaves. When none are left the edit
      // is dropped before any event, and a selected range stays in place.
      char *filtered = kx_numeric_filter_insert(ins, ins_len, &ins_len);
      g_free(ins);
      ins = filtered;
      if (!ins || !ins_len) {
        g_free(ins);
        return;
      }
    }
    const char *maxlength = kx_element_get_attr(node, "maxlength");
    if (kx_form_control_length_limits_apply(node) && maxlength && *maxlength &&
        atol(maxlength) >= 0) {
      // Room counts characters, not bytes, and leaves out the selected range because it is being
      // replaced. With "abcde", maxlength 6 and bytes 1 to 3 selected, 1 + 2 characters stay and 3
      // fit, so "wxyz" is cut to "wxy" and the result is "awxyde" with the caret at 4.
      long room = atol(maxlength) - (long)utf8_chars(v, s) - (long)utf8_chars(v + tail, n - tail);
      if ((long)utf8_chars(ins, ins_len) > room) {
        ins_len = room > 0 ? utf8_prefix_bytes(ins, ins_len, (size_t)room) : 0;
        ins[ins_len] = 0;
        if (!ins_len) {
          g_free(ins);
          return;
        }
      }
    }
  }
  // The whole new value is copied together before "beforeinput" goes out, because listeners may
  // change the control and v must not be read after them.
  GString *next = g_string_new_len(v, (gssize)s);
  g_string_append_len(next, ins, (gssize)ins_len);
  g_string_append_len(next, v + tail, (gssize)(n - tail));
  g_free(ins);
  int prevented = 0;
  if (page->js) kx_js_dispatch_event(page->js, node, "beforeinput", &prevented);
  // A prevented "beforeinput" leaves value, caret and layout as they are and sends no "input".
  if (prevented) {
    g_string_free(next, TRUE);
    return;
  }
  // The new value of a contenteditable element replaces its children,
  // elements a script put there among them: the tree that names them goes
  // first, so that the "input" listeners' queries lay the page out anew.
  headless_drop_layout(page);
  kx_node_set_editable_value(node, next->str);
  g_string_free(next, TRUE);
  // The caret is a byte offset. It is moved before "input" is sent, so a listener runs with value
  // and caret already in step.
  page->caret.caret = page->caret.anchor = s + ins_len;
  dispatch(page, node, "input", NULL);
}

// The first input, select, textarea or button below `label`, breadth first.
kx_node *first_labelable_descendant(kx_node *label) {
  GQueue queue = G_QUEUE_INIT;
  g_queue_push_tail(&queue, label);
  kx_node *found = NULL;
  // Children are tested when their parent leaves the queue, so a shallower control wins over a
  // deeper one that comes earlier in the markup: in a label holding a span with an input, then a
  // button, the button is found. The label itself is not tested.
  while (!found && !g_queue_is_empty(&queue)) {
    kx_node *n = (kx_node *)g_queue_pop_head(&queue);
    for (kx_node *c = n->first_child; c; c = c->next_sibling) {
      if (is_element(c, KX_TAG_INPUT) || is_element(c, KX_TAG_SELECT) ||
          is_element(c, KX_TAG_TEXTAREA) || is_element(c, KX_TAG_BUTTON)) {
        found = c;
        break;
      }
      g_queue_push_tail(&queue, c);
    }
  }
  // A find leaves nodes waiting in the queue; this frees its links, not the nodes, which belong to
  // the tree.
  g_queue_clear(&queue);
  return found;
}

// A click inside a label acts on its control.
kx_node *label_redirect(headless_page *page, kx_node *target) {
  int depth = 0;
  for (kx_node *n = target; n && depth < kMaxWalkDepth; n = n->parent, depth++) {
    if (!is_element(n, KX_TAG_LABEL)) continue;
    // The nearest label decides. A "for" that is empty or names no element falls back to the
    // label's first control, and a label without one leaves the target unchanged.
    const char *for_id = kx_element_get_attr(n, "for");
    kx_node *control = for_id && *for_id ? kx_node_find_by_id(page->document, for_id) : NULL;
    if (!control) control = first_labelable_descendant(n);
    return control ? control : target;
  }
  return target;
}

// 1 for the controls whose click the page's script path activates:
// checkboxes, radios, submit and reset buttons.
int activates_by_script(const kx_node *n) {
  // Checkboxes and radios are matched by type here; submit and reset buttons are left to the form
  // helpers. A match makes action_click hand the whole click to the script engine instead of
  // running its own default actions.
  if (is_element(n, KX_TAG_INPUT)) {
    const char *type = kx_element_get_attr(n, "type");
    if (type && (g_ascii_strcasecmp(type, "checkbox") == 0 ||
                 g_ascii_strcasecmp(type, "radio") == 0))
      return 1;
  }
  return kx_form_is_submit_trigger(n) || kx_form_is_reset_trigger(n);
}

// Default actions of a click that no link or editable control took.
void click_default_walk(headless_page *page, kx_node *target) {
  int depth = 0;
  for (kx_node *n = target; n && depth < kMaxWalkDepth; n = n->parent, depth++) {
    if (is_element(n, KX_TAG_SUMMARY) && is_element(n->parent, KX_TAG_DETAILS)) {
      kx_node *details = n->parent;
      // The presence of the attribute is the state, whatever its value, so it is read before being
      // changed. The script side is told afterwards, when the attribute already shows the new
      // state.
      int opening = kx_element_get_attr(details, "open") == NULL;
      if (opening)
        kx_element_set_attr(details, "open", "");
      else
        kx_element_remove_attr(details, "open");
      if (page->js) {
        kx_js_details_toggle_open(page->js, details, opening);
        kx_js_consume_mutated(page->js);
      }
      return;
    }
  }
  // Reached when no summary was found on the way up: the click landed on something that takes no
  // input, so later type and key actions have no control to act on. Toggling a details element
  // returns earlier and keeps the focus.
  page->focus = NULL;
}

// What the default action of a click needs of the boxes hit, taken before
// the page's click listeners run: they may lay the page out anew, which
// frees those boxes.
struct click_defaults {
  char *href;      // owned: the hit link's target, or NULL
  kx_node *image;  // the image hit, whose map is looked up after the listeners, or NULL
  double image_x, image_y, image_w, image_h;  // the point in its content box, its size
};

// Copies out what click_default_action will need. A link of the main document keeps its href as
// written; one inside a frame is turned into an absolute address, or dropped. The caller must free
// href or pass the result on to click_default_action.
click_defaults take_click_defaults(const kx_link_range *link, const kx_box *hit, double x,
                                   double y) {
  click_defaults d = {};
  if (link && link->href && *link->href) d.href = g_strdup(link->href);
  // A link of a frame's document of another origin is that document's: it
  // resolves against the frame's URL, and one that gives no http(s) address
  // (a javascript: or fragment link) does nothing.
  const char *frame_url =
      link && d.href ? kx_frame_root_url(kx_node_frame_root_of(link->anchor)) : NULL;
  if (link && d.href && kx_node_frame_root_of(link->anchor)) {
    char *url = frame_url && d.href[0] != '#' ? kx_url_resolve(frame_url, d.href) : NULL;
    g_free(d.href);
    d.href = url && kx_url_is_http_or_https(url) ? url : NULL;
    if (!d.href) g_free(url);
  }
  if (hit && is_element(hit->node, KX_TAG_IMG)) {
    d.image = hit->node;
    // The box position is that of its outer margin edge, so the left (index 3) and top (index 0)
    // margin, border and padding are taken off. With x = 10, margin 5, border 1 and padding 4 the
    // content starts at 20, and a click at 25 gives 5.
    d.image_x = x - (hit->x + hit->margin[3] + hit->border[3] + hit->padding[3]);
    d.image_y = y - (hit->y + hit->margin[0] + hit->border[0] + hit->padding[0]);
    d.image_w = hit->w;
    d.image_h = hit->h;
  }
  return d;
}

// Follows the image map or the link of a click that nothing prevented;
// else the default actions of the elements around the target. Takes
// d->href.
void click_default_action(headless_page *page, click_defaults *d, kx_node *target) {
  // The image map comes before the link around the image. A map that gives no target at this point
  // falls through to that link.
  if (d->image) {
    const char *usemap = kx_element_get_attr(d->image, "usemap");
    if (usemap && *usemap) {
      // The map is looked for in the image's own document.
      kx_node *frame = kx_node_frame_root_of(d->image);
      char *href = kx_image_map_resolve(frame ? frame : page->document, usemap, NULL, d->image_x,
                                        d->image_y, d->image_w, d->image_h);
      if (href && frame) {
        const char *frame_url = kx_frame_root_url(frame);
        char *url = frame_url && href[0] != '#' ? kx_url_resolve(frame_url, href) : NULL;
        g_free(href);
        href = url && kx_url_is_http_or_https(url) ? url : NULL;
        // The map did give a target, but in a frame it is not an http(s) address. The click ends
        // here, without trying the surrounding link, so the link's href is released too.
        if (!href) {
          g_free(url);
          g_free(d->href);
          return;
        }
      }
      if (href) {
        g_free(d->href);
        set_pending(page, href);
        return;
      }
    }
  }
  if (d->href) {
    set_pending(page, d->href);
    return;
  }
  click_default_walk(page, target);
}

// Performs "click x,y". It hits the current boxes, picks a target, and then takes one of three
// ways: script activation, focusing an editable element, or the default actions when no listener
// prevented them.
void action_click(headless_page *page, const char *arg) {
  double x = 0, y = 0;
  // Blanks around the comma are accepted. The finite test is needed because %lf also reads "nan"
  // and "inf", which are no use as positions.
  if (sscanf(arg, "%lf , %lf", &x, &y) != 2 || !isfinite(x) || !isfinite(y)) return;
  fprintf(stderr, "[headless] click %g,%g\n", x, y);
  kx_box *root = *page->root;
  if (!root) return;
  const kx_link_range *link = kx_box_hit_link_range(page->style_env, root, x, y);
  kx_node *control = kx_box_hit_form_dom(page->style_env, root, x, y);
  kx_box *hit = kx_box_hit_test(page->style_env, root, x, y);
  // The element the window's click reaches: the inline element whose line
  // fragment holds the point (a link without an href, a span), else the
  // box's. The boxes were built with the tree's own style table.
  GHashTable *styles = page->tree_styles ? page->tree_styles : *page->styles;
  kx_node *node = kx_box_hit_node(page->style_env, styles, root, x, y, NULL);
  // A form control under the point is taken directly. Otherwise the link's anchor goes before the
  // plain hit node, and just that choice is redirected through a label.
  kx_node *target = control;
  if (!target) {
    target = link && link->anchor ? link->anchor : node;
    if (!target) {
      page->focus = NULL;
      return;
    }
    target = label_redirect(page, target);
  }
  trace("[headless] click hit <%s>\n",
        target->kind == KX_NODE_ELEMENT && target->name ? target->name : "(text)");
  kx_node *editable = NULL;
  int depth = 0;
  // The nearest editable ancestor takes the focus, so a click on an element nested in an editable
  // one focuses the outer element.
  for (kx_node *n = target; n && depth < kMaxWalkDepth; n = n->parent, depth++)
    if (kx_node_is_editable(n)) {
      editable = n;
      break;
    }
  if (!editable && page->js && activates_by_script(target)) {
    // The same activation as a script's click(): events, state, and a
    // form submission through the page's submit path.
    const char *type = kx_element_get_attr(target, "type");
    // An image button needs the click position within its content box, so it is noted before the
    // activation that may submit the form.
    if (hit && hit->node == target && type && g_ascii_strcasecmp(type, "image") == 0) {
      double left = hit->x + hit->margin[3] + hit->border[3] + hit->padding[3];
      double top = hit->y + hit->margin[0] + hit->border[0] + hit->padding[0];
      kx_form_image_click(target, x - left, y - top);
    }
    kx_js_click_element(page->js, target);
    kx_js_consume_mutated(page->js);
    return;
  }
  click_defaults defaults = take_click_defaults(link, hit, x, y);
  int prevented = 0;
  // Listeners may lay the page out again, so link and hit must not be used from here on; the
  // copies in defaults stand in for them.
  dispatch(page, target, "click", &prevented);
  // Neither of these cases reaches click_default_action, which would otherwise take the href.
  if (editable || prevented) g_free(defaults.href);
  if (editable) {
    // Flattening frees the children a script put into the element, which
    // the tree names.
    if (kx_node_is_contenteditable_host(editable)) headless_drop_layout(page);
    kx_node_flatten_editable(editable);
    // The old control gets "blur" while page->focus still names it; the new one gets "focus" and
    // "focusin" after the focus and the script's focused node have both moved.
    if (page->js && page->focus && page->focus != editable) dispatch(page, page->focus, "blur", NULL);
    page->focus = editable;
    page->caret.caret = page->caret.anchor = strlen(kx_node_editable_value(editable));
    if (page->js) {
      kx_js_set_focused_node(page->js, editable);
      dispatch(page, editable, "focus", NULL);
      dispatch(page, editable, "focusin", NULL);
    }
    return;
  }
  if (prevented) return;
  click_default_action(page, &defaults, target);
}

// The element a drag at a node starts from: draggable="true", a link or an
// image; draggable="false" is passed over.
kx_node *drag_source(kx_node *node) {
  int depth = 0;
  for (kx_node *n = node; n && depth < kMaxWalkDepth; n = n->parent, depth++) {
    if (n->kind != KX_NODE_ELEMENT) continue;
    const char *draggable = kx_element_get_attr(n, "draggable");
    // This skips one element, not the whole walk: an image marked "false" inside a link still lets
    // the link be dragged.
    if (draggable && g_ascii_strcasecmp(draggable, "false") == 0) continue;
    if (draggable && g_ascii_strcasecmp(draggable, "true") == 0) return n;
    const char *href = kx_element_get_attr(n, "href");
    const char *src = kx_element_get_attr(n, "src");
    if (is_element(n, KX_TAG_A) && href && *href) return n;
    if (is_element(n, KX_TAG_IMG) && src && *src) return n;
  }
  return NULL;
}

// Sends one event of a drag and returns whether a listener prevented it. It uses page->js without
// a check, so the caller must have made sure there is one.
int headless_dispatch_drag(headless_page *page, kx_js_drag_session *session, kx_node *target,
                           const char *type, int buttons, kx_node *related, double x, double y) {
  int prevented = 0;
  kx_js_dispatch_drag_event(page->js, session, target, type, 0, buttons, 0, 0, x, y, x, y, 0, 0,
                            related, &prevented);
  kx_js_consume_mutated(page->js);
  return prevented;
}

// Plays a full drag from "x1,y1 x2,y2" as one session: dragstart, dragenter, dragover, then drop
// or dragleave, and dragend. It needs both a layout and a script engine, as its effects come from
// listeners.
void action_drag(headless_page *page, const char *arg) {
  double x1, y1, x2, y2;
  if (sscanf(arg, "%lf , %lf %lf , %lf", &x1, &y1, &x2, &y2) != 4 || !isfinite(x1) ||
      !isfinite(y1) || !isfinite(x2) || !isfinite(y2))
    return;
  fprintf(stderr, "[headless] drag %g,%g -> %g,%g\n", x1, y1, x2, y2);
  kx_box *root = *page->root;
  if (!root || !page->js) return;
  kx_box *hit = kx_box_hit_test(page->style_env, root, x1, y1);
  kx_node *source = hit ? drag_source(hit->node) : NULL;
  if (!source) return;
  kx_js_drag_session *session = kx_js_drag_session_new(page->js);
  if (!session) return;
  const char *ref = is_element(source, KX_TAG_A)     ? kx_element_get_attr(source, "href")
                    : is_element(source, KX_TAG_IMG) ? kx_element_get_attr(source, "src")
                                                     : NULL;
  if (ref && *ref) {
    // Links and images start with their address as drag data, set before dragstart so that
    // listeners can read or replace it. Without a base URL, or when resolving fails, the
    // attribute's text is used as written.
    char *url = page->base_url ? kx_url_resolve(page->base_url, ref) : g_strdup(ref);
    kx_js_drag_session_set_data(session, "text/plain", url ? url : ref);
    kx_js_drag_session_set_data(session, "text/uri-list", url ? url : ref);
    g_free(url);
  }
  trace("[headless] drag hit <%s>\n", source->name ? source->name : "(text)");
  // A prevented dragstart cancels the drag: no further events follow, not even dragend, but the
  // session must still be freed.
  if (headless_dispatch_drag(page, session, source, "dragstart", 1, NULL, x1, y1)) {
    kx_js_drag_session_free(session);
    return;
  }
  root = *page->root;  // scripts may have laid the page out again
  kx_box *drop_box = root ? kx_box_hit_test(page->style_env, root, x2, y2) : NULL;
  kx_node *target = drop_box ? drop_box->node : NULL;
  // A drop point outside all boxes goes to the body, or to the document if there is no body.
  if (!target) target = kx_node_find_first_element(page->document, "body");
  if (!target) target = page->document;
  if (target) {
    int entered = headless_dispatch_drag(page, session, target, "dragenter", 1, source, x2, y2);
    int over = headless_dispatch_drag(page, session, target, "dragover", 1, NULL, x2, y2);
    // Preventing dragenter or dragover is how a page accepts a drop, and either is enough here. If
    // both went unprevented, the target gets dragleave instead.
    if (!entered && !over)
      headless_dispatch_drag(page, session, target, "dragleave", 1, NULL, x2, y2);
    else
      headless_dispatch_drag(page, session, target, "drop", 0, NULL, x2, y2);
  }
  headless_dispatch_drag(page, session, source, "dragend", 0, target, x2, y2);
  kx_js_drag_session_free(session);
}

// One key an action can name: `name` is the script's spelling, `key` the string sent to the page
// and `code` the number sent with it. Two names may share a key, as Enter and Return do.
struct key_row {
  const char *name, *key;
  int code;
};

const key_row kKeys[] = {
    {"Enter", "Enter", 13},   {"Return", "Enter", 13},    {"Backspace", "Backspace", 8},
    {"Delete", "Delete", 46}, {"Tab", "Tab", 9},          {"Escape", "Escape", 27},
    {"Left", "ArrowLeft", 37}, {"Right", "ArrowRight", 39}, {"Up", "ArrowUp", 38},
    {"Down", "ArrowDown", 40}, {"Home", "Home", 36},       {"End", "End", 35},
};

// Compares without regard to case and with the `name` column alone, so "left" is found and
// "ArrowLeft" is not. NULL means the key is unknown.
const key_row *find_key(const char *name) {
  for (const key_row &k : kKeys)
    if (g_ascii_strcasecmp(k.name, name) == 0) return &k;
  return NULL;
}

void step_number(headless_page *page, const char *value, int up) {
  kx_node *node = page->focus;
  const char *step_attr = kx_element_get_attr(node, "step");
  double step = step_attr && *step_attr ? g_ascii_strtod(step_attr, NULL) : 0;
  // Written as a negated test so that NaN fails it too. A missing step, zero, a negative number or
  // text such as "any" (read as 0) all give a step of 1.
  if (!(step > 0)) step = 1;
  double v = *value ? g_ascii_strtod(value, NULL) : 0;
  v += up ? step : -step;
  const char *min = kx_element_get_attr(node, "min");
  const char *max = kx_element_get_attr(node, "max");
  // Limits are applied after the step: value 9, step 5 and max 10 give 14, then 10. Empty limits
  // are ignored, and an empty value counts as 0.
  if (min && *min && v < g_ascii_strtod(min, NULL)) v = g_ascii_strtod(min, NULL);
  if (max && *max && v > g_ascii_strtod(max, NULL)) v = g_ascii_strtod(max, NULL);
  char text[32];
  g_ascii_formatd(text, sizeof text, "%g", v);
  kx_node_set_editable_value(node, text);
  page->caret.caret = page->caret.anchor = strlen(text);
  dispatch(page, node, "input", NULL);
  dispatch(page, node, "change", NULL);
}

void action_key(headless_page *page, const char *arg) {
  trace("[headless] key %s\n", arg);
  char *name = g_strstrip(g_strdup(arg));
  kx_node *node = page->focus;
  if (!*name || !node) {
    g_free(name);
    return;
  }
  const char *v = kx_node_editable_value(node);
  size_t n = strlen(v);
  page->caret.caret = MIN(page->caret.caret, (uint64_t)n);
  page->caret.anchor = MIN(page->caret.anchor, (uint64_t)n);
  // Here start is the caret and end the anchor, so start may be the larger one. lo and hi are the
  // ordered pair for edits of a selection; single-character moves and deletions work from start.
  size_t start = (size_t)page->caret.caret, end = (size_t)page->caret.anchor;
  size_t lo = MIN(start, end), hi = MAX(start, end);
  int multiline = is_element(node, KX_TAG_TEXTAREA) || kx_node_is_contenteditable_host(node);
  const key_row *row = find_key(name);
  // Both key events go out before the edit below. An unknown key sends none and is dropped after
  // this block.
  if (page->js && row) {
    kx_js_dispatch_key_event(page->js, node, "keydown", row->key, row->key, row->code, 0, 0, 0, 0,
                             NULL);
    kx_js_dispatch_key_event(page->js, node, "keyup", row->key, row->key, row->code, 0, 0, 0, 0,
                             NULL);
    kx_js_consume_mutated(page->js);
    // Handlers may have changed the value.
    v = kx_node_editable_value(node);
    n = strlen(v);
    // The offsets were taken from the old value. If a listener cleared the control they all become
    // 0, and none can point past the new text.
    start = MIN(start, n), end = MIN(end, n), lo = MIN(lo, n), hi = MIN(hi, n);
  }
  if (!row) {
    g_free(name);
    return;
  }
  // This is the table's spelling, not the script's, so the exact comparisons below work even if
  // the action said "ENTER".
  const char *key = row->name;
  if (!strcmp(key, "Enter") || !strcmp(key, "Return")) {
    // Enter adds a line break in a textarea or contenteditable element; in a single-line control
    // it has no effect beyond its key events.
    if (multiline) headless_edit_replace(page, lo, hi, "\n");
  } else if (!strcmp(key, "Backspace")) {
    if (start == end) {
      // An empty selection deletes the whole character before the caret, which may be several
      // bytes; at the start of the text nothing happens.
      if (start > 0) headless_edit_replace(page, prev_char_start(v, start), start, NULL);
    } else {
      headless_edit_replace(page, lo, hi, NULL);
    }
  } else if (!strcmp(key, "Delete")) {
    if (start == end) {
      if (start < n) headless_edit_replace(page, start, next_char_end(v, n, start), NULL);
    } else {
      headless_edit_replace(page, lo, hi, NULL);
    }
  } else if (!strcmp(key, "Left")) {
    page->caret.caret = page->caret.anchor = prev_char_start(v, start);
  } else if (!strcmp(key, "Right")) {
    page->caret.caret = page->caret.anchor = next_char_end(v, n, start);
  } else if (!strcmp(key, "Home")) {
    page->caret.caret = page->caret.anchor = 0;
  } else if (!strcmp(key, "End")) {
    page->caret.caret = page->caret.anchor = n;
  } else if (!strcmp(key, "Up") || !strcmp(key, "Down")) {
    const char *type = kx_element_get_attr(node, "type");
    if (is_element(node, KX_TAG_INPUT) && type && g_ascii_strcasecmp(type, "number") == 0) {
      char *value = g_strdup(v);
      step_number(page, value, !strcmp(key, "Up"));
      g_free(value);
    }
  }
  g_free(name);
}

void action_wait(headless_page *page, const char *arg) {
  // Text that is not a number reads as 0, and negative times are raised to 0, so both settle the
  // main loop with no added time.
  int64_t ms = g_ascii_strtoll(arg, NULL, 10);
  ms = CLAMP(ms, (int64_t)0, kMaxWaitMs);
  fprintf(stderr, "[headless] wait %llims\n", (long long)ms);
  headless_settle_main_loop(ms, page);
}

}  // namespace

void headless_nav_clear(headless_nav *nav) {
  if (!nav) return;
  g_free(nav->url);
  g_free(nav->post_type);
  if (nav->post_body) g_byte_array_unref(nav->post_body);
  // Clearing the fields after freeing them lets the same slot be cleared twice or filled again.
  memset(nav, 0, sizeof *nav);
}

// Takes url in either case. It must not be the string already stored in nav, since that one is
// freed first.
void headless_nav_set(headless_nav *nav, char *url) {
  if (!nav) {
    g_free(url);
    return;
  }
  headless_nav_clear(nav);
  nav->url = url;
}

// Turns a form submission into a pending navigation: POST stores a body and its type, other
// methods put the data into the URL. The submitter is passed along for the attribute lookups and
// the data set.
void headless_js_form_submit(kx_node *form, kx_node *submitter, void *data_nav) {
  headless_nav *nav = (headless_nav *)data_nav;
  if (!form || !nav) return;
  const char *method = kx_form_submission_attr(form, submitter, "method");
  const char *action = kx_form_submission_attr(form, submitter, "action");
  if (!action) action = "";
  kx_node *root = kx_node_root(form);
  if (method && g_ascii_strcasecmp(method, "post") == 0) {
    const char *enctype = kx_form_submission_attr(form, submitter, "enctype");
    GString *body = g_string_new(NULL);
    char *type = NULL;
    if (enctype && g_ascii_strcasecmp(enctype, "multipart/form-data") == 0) {
      char *boundary = kx_multipart_boundary();
      kx_form_collect_multipart(form, root, root, body, boundary, submitter);
      // The closing delimiter ends the multipart body. The same boundary must appear in the
      // content type, so it is freed after both uses.
      g_string_append_printf(body, "--%s--\r\n", boundary);
      type = g_strconcat("multipart/form-data; boundary=", boundary, NULL);
      g_free(boundary);
    } else {
      int first = 1;
      kx_form_collect_inputs(form, root, root, body, &first, submitter);
      type = g_strdup("application/x-www-form-urlencoded");
    }
    // headless_nav_set clears the whole slot, so the type and the body have to be stored after it.
    headless_nav_set(nav, g_strdup(action));
    nav->post_type = type;
    // The length is read first because g_string_free destroys the GString; with FALSE it hands
    // over the buffer, which the byte array then owns.
    gsize length = body->len;
    nav->post_body = g_byte_array_new_take((guint8 *)g_string_free(body, FALSE), length);
    return;
  }
  GString *data = g_string_new(NULL);
  int first = 1;
  kx_form_collect_inputs(form, root, root, data, &first, submitter);
  // The data set replaces the action's query; a fragment stays at the end.
  size_t path_len = strcspn(action, "?#");
  const char *fragment = strchr(action, '#');
  // For action "/s?a=1#top" and data "q=x", the path is the first 2 bytes, the fragment "#top",
  // and the result "/s?q=x#top".
  GString *url = g_string_new_len(action, (gssize)path_len);
  g_string_append_c(url, '?');
  g_string_append_len(url, data->str, (gssize)data->len);
  if (fragment) g_string_append(url, fragment);
  g_string_free(data, TRUE);
  headless_nav_set(nav, g_string_free(url, FALSE));
}

// Runs the pieces in order, with a layout made before the first and after each, so that every
// action hits boxes that reflect the one before.
void headless_play_actions(headless_page *page, const char *script) {
  if (!page || !script) return;
  headless_relayout(page);
  // The split comes before the pieces are read, so typed text cannot contain a semicolon.
  // Stripping also removes blanks at the end of typed text, while extra blanks after "type " are
  // kept.
  char **pieces = g_strsplit(script, ";", -1);
  for (char **p = pieces; *p; p++) {
    char *piece = g_strstrip(*p);
    if (!*piece) continue;
    if (g_str_has_prefix(piece, "click "))
      action_click(page, piece + 6);
    else if (g_str_has_prefix(piece, "drag "))
      action_drag(page, piece + 5);
    else if (g_str_has_prefix(piece, "type ")) {
      trace("[headless] type \"%s\"\n", piece + 5);
      // Replaces the selection, or inserts at the caret when both offsets are equal. Without a
      // focused control it does nothing.
      headless_edit_replace(page, MIN(page->caret.caret, page->caret.anchor),
                            MAX(page->caret.caret, page->caret.anchor), piece + 5);
    } else if (g_str_has_prefix(piece, "wait "))
      action_wait(page, piece + 5);
    else if (g_str_has_prefix(piece, "key "))
      action_key(page, piece + 4);
    else
      trace("[headless] unknown action: %s\n", piece);
    headless_relayout(page);
    // The page is about to be left, so the remaining actions are not played on it.
    if (page->nav && page->nav->url) break;
  }
  g_strfreev(pieces);
}

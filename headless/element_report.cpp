// The element report of a headless run: box geometry, a fixed set of
// computed values, the children and the box-tree path of the elements
// matching a selector list or stacked under a point.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "headless/headless_internal.h"

namespace {

// Bounds the recursion of the selector walk: nodes deeper than this are skipped without a word in
// the report, so that a very deep document cannot exhaust the stack.
constexpr int kMaxWalkDepth = KX_TREE_MAX_DEPTH;
// Size in bytes with the closing NUL. Buffers passed to report_node_label must be this large,
// since it takes no size argument.
constexpr size_t kLabelSize = 320;

// Page text in the report is data: control characters are escaped.
void append_safe(GString *out, const char *text) {
  // The escaped copy is owned here and must go back through g_free. Text goes through this at the
  // moment it is appended, so the helpers below can build raw strings.
  char *safe = headless_printable(text);
  g_string_append(out, safe);
  g_free(safe);
}

// The label of a node (at most kLabelSize - 1 bytes): name#id.class...,
// "#text" or "(anonymous)".
void report_node_label(const kx_node *node, char *buffer) {
  // Built in a growing string first, because id and class come from the page and can have any
  // length; the cut to the buffer happens once at the end.
  GString *s = g_string_new(NULL);
  if (node && node->kind == KX_NODE_ELEMENT && node->name) {
    g_string_append(s, node->name);
    const char *id = kx_element_get_attr(node, "id");
    if (id && *id) {
      g_string_append_c(s, '#');
      g_string_append(s, id);
    }
    const char *cls = kx_element_get_attr(node, "class");
    if (cls) {
      // Splitting on a set gives empty tokens where separators touch. A class of "a  b" splits
      // into "a", "" and "b"; skipping the empty one gives ".a.b" rather than ".a..b".
      char **tokens = g_strsplit_set(cls, " \t\r\n", -1);
      for (char **t = tokens; *t; t++)
        if (**t) {
          g_string_append_c(s, '.');
          g_string_append(s, *t);
        }
      g_strfreev(tokens);
    }
  } else if (node && node->kind == KX_NODE_TEXT) {
    g_string_append(s, "#text");
  } else {
    // Reached for a NULL node, as a box without a node has, and for nodes that are neither text
    // nor a named element.
    g_string_append(s, "(anonymous)");
  }
  // Cuts by bytes, so a long label may end inside a UTF-8 character. The label is still raw here;
  // append_label escapes it afterwards, which also turns such a partial character into escapes.
  g_strlcpy(buffer, s->str, kLabelSize);
  g_string_free(s, TRUE);
}

void append_label(GString *out, const kx_node *node) {
  char label[kLabelSize];
  report_node_label(node, label);
  append_safe(out, label);
}

// The result is a static string, not to be freed. Callers must pass it as a "%s" argument, as "%"
// would be misread inside a format.
const char *unit_text(kx_css_unit unit) {
  switch (unit) {
    case KX_UNIT_PX: return "px";
    case KX_UNIT_EM: return "em";
    case KX_UNIT_REM: return "rem";
    case KX_UNIT_PCT: return "%";
    case KX_UNIT_VW: return "vw";
    case KX_UNIT_VH: return "vh";
    case KX_UNIT_VMIN: return "vmin";
    case KX_UNIT_VMAX: return "vmax";
    default: return "";  // plain numbers and container units
  }
}

// Writes one value as raw text, cut to `size`; callers escape it with append_safe because keywords
// and URLs can carry page text. Numbers use %g, so 1.5 with the em unit gives "1.5em", a plain 1
// gives "1", and 1234567 px is rounded to "1.23457e+06px".
void report_value_str(const kx_css_value *value, char *buffer, size_t size) {
  if (!value) {
    g_strlcpy(buffer, "(unset)", size);
    return;
  }
  switch (value->kind) {
    case KX_CSS_KEYWORD:
      g_strlcpy(buffer, value->text ? value->text : "?", size);
      break;
    case KX_CSS_LENGTH:
      g_snprintf(buffer, size, "%g%s", value->length.number, unit_text(value->length.unit));
      break;
    case KX_CSS_COLOR:
      g_snprintf(buffer, size, "rgba(%u, %u, %u, %u)", value->color.r, value->color.g,
                 value->color.b, value->color.a);
      break;
    case KX_CSS_MIX:
      // The doubled %% prints one percent sign: 50 percent and -10 px give "calc(50% + -10px)".
      g_snprintf(buffer, size, "calc(%g%% + %gpx)", value->mix.percent, value->mix.px);
      break;
    case KX_CSS_URL:
      g_snprintf(buffer, size, "url(%s)", value->text ? value->text : "");
      break;
    default:
      // Kinds without a text form here still show that the property has a value.
      g_strlcpy(buffer, "(set)", size);
  }
}

// One row of the table below: the printed name and the index of the property in a style's `values`
// array.
struct shown_prop {
  const char *name;
  int32_t id;
};

// The order here is the order of the printed lines, for boxes and inline elements alike. To show
// another property, add a row; both printers loop over the table.
const shown_prop kShownProps[] = {
    {"display", KX_PROP_DISPLAY},
    {"position", KX_PROP_POSITION},
    {"box-sizing", KX_PROP_BOX_SIZING},
    {"width", KX_PROP_WIDTH},
    {"height", KX_PROP_HEIGHT},
    {"min-width", KX_PROP_MIN_WIDTH},
    {"max-width", KX_PROP_MAX_WIDTH},
    {"min-height", KX_PROP_MIN_HEIGHT},
    {"max-height", KX_PROP_MAX_HEIGHT},
    {"flex-direction", KX_PROP_FLEX_DIRECTION},
    {"justify-content", KX_PROP_JUSTIFY_CONTENT},
    {"align-items", KX_PROP_ALIGN_ITEMS},
    {"align-self", KX_PROP_ALIGN_SELF},
    {"flex-grow", KX_PROP_FLEX_GROW},
    {"flex-shrink", KX_PROP_FLEX_SHRINK},
    {"flex-basis", KX_PROP_FLEX_BASIS},
    {"gap", KX_PROP_GAP},
    {"font-size", KX_PROP_FONT_SIZE},
    {"color", KX_PROP_COLOR},
    {"background-color", KX_PROP_BACKGROUND_COLOR},
};

// `v` holds four sides in the order top, right, bottom, left, the same indexes that
// report_print_box uses in its sums.
void append_sides(GString *out, const char *name, const double *v) {
  g_string_append_printf(out, "    %-15s T%g R%g B%g L%g\n", name, v[0], v[1], v[2], v[3]);
}

// Parent links lead from the box outwards but the path reads from the root inwards, so the boxes
// are gathered first and printed backwards. The depth cap ends the walk even if the parent links
// should form a loop.
void append_path(GString *out, const kx_box *box) {
  GPtrArray *chain = g_ptr_array_new();
  int depth = 0;
  for (const kx_box *b = box; b && depth < 100000; b = b->parent, depth++)
    g_ptr_array_add(chain, (gpointer)b);
  g_string_append(out, "    path            ");
  // Counts from len down to 1 and reads i - 1, because an unsigned index tested with i >= 0 would
  // never end the loop.
  for (guint i = chain->len; i > 0; i--) {
    append_label(out, ((const kx_box *)g_ptr_array_index(chain, i - 1))->node);
    if (i > 1) g_string_append(out, " > ");
  }
  g_string_append_c(out, '\n');
  // TRUE frees the array's own storage; the boxes in it are borrowed from the tree and stay.
  g_ptr_array_free(chain, TRUE);
}

void report_print_box(const kx_box *box, GString *out) {
  g_string_append(out, "  <");
  append_label(out, box->node);
  g_string_append(out, ">\n");
  g_string_append_printf(out, "    content         %g x %g  (at %g,%g)\n", box->w, box->h, box->x,
                         box->y);
  // Width adds left and right padding and border, height the top and bottom ones: w 100 with
  // padding 10 and border 1 on both sides gives 122. The corner is moved in by the left and top
  // margin, so x 8 with a left margin of 5 prints 13.
  g_string_append_printf(
      out, "    border-box      %g x %g  (at %g,%g)\n",
      box->w + box->padding[3] + box->padding[1] + box->border[3] + box->border[1],
      box->h + box->padding[0] + box->padding[2] + box->border[0] + box->border[2],
      box->x + box->margin[3], box->y + box->margin[0]);
  append_sides(out, "margin", box->margin);
  append_sides(out, "border", box->border);
  append_sides(out, "padding", box->padding);
  char value[256];
  if (box->style) {
    for (const shown_prop &p : kShownProps) {
      // A NULL entry means the style holds no value for the property, and its line is left out
      // instead of printing "(unset)".
      const kx_css_value *v = box->style->values[p.id];
      if (!v) continue;
      report_value_str(v, value, sizeof value);
      g_string_append_printf(out, "    %-15s ", p.name);
      append_safe(out, value);
      g_string_append_c(out, '\n');
    }
  }
  // Lists direct children only, numbered from 0 in sibling order; deeper boxes need a selector or
  // point of their own.
  if (box->first_child) {
    g_string_append(out, "    children:\n");
    int k = 0;
    for (const kx_box *c = box->first_child; c; c = c->next_sibling, k++) {
      g_string_append_printf(out, "      [%d] at %g,%g  %g x %g  <", k, c->x, c->y, c->w, c->h);
      append_label(out, c->node);
      g_string_append_c(out, '>');
      const kx_css_value *grow = c->style ? c->style->values[KX_PROP_FLEX_GROW] : NULL;
      if (grow) {
        char text[32];
        report_value_str(grow, text, sizeof text);
        g_string_append(out, "  grow=");
        append_safe(out, text);
      }
      g_string_append_c(out, '\n');
    }
  }
  append_path(out, box);
}

// Walks the nodes in document order, parents before children, and appends borrowed node pointers
// to `list`. It calls itself one level deeper for the children, so an outside caller starts with
// depth 0.
void headless_collect_matches(const kx_style_env *env, kx_node *node,
                              const kx_css_selector_list *selectors, GPtrArray *list, int depth) {
  if (!node || depth > kMaxWalkDepth) return;
  if (node->kind == KX_NODE_ELEMENT && node->name) {
    for (uint32_t i = 0; i < kx_css_selector_list_count(selectors); i++)
      if (kx_css_selector_matches(env, kx_css_selector_list_at(selectors, i), node)) {
        g_ptr_array_add(list, node);
        // One matching selector is enough. Without the break, an element that fits both parts of
        // "a, .b" would be listed and reported twice.
        break;
      }
  }
  // Children are visited whether or not the node itself matched or is an element, which is how the
  // walk gets past the document node.
  for (kx_node *c = node->first_child; c; c = c->next_sibling)
    headless_collect_matches(env, c, selectors, list, depth + 1);
}

// Finds the first box in tree order made for `node`, or NULL. The walk follows child, sibling and
// parent links instead of recursing, so tree depth costs no stack.
kx_box *report_find_box(kx_box *root, const kx_node *node) {
  kx_box *b = root;
  while (b) {
    if (b->node == node) return b;
    if (b->first_child) {
      b = b->first_child;
      continue;
    }
    while (b && b != root && !b->next_sibling) b = b->parent;
    // Climbing back to the root means the whole tree was searched. Stopping here also keeps the
    // walk from going on to siblings of `root`.
    if (!b || b == root) break;
    b = b->next_sibling;
  }
  return NULL;
}

void report_selector(const kx_style_env *env, kx_node *document, kx_box *root,
                      const char *selector, GString *out) {
  kx_css_selector_list *selectors = kx_css_parse_selector_list(selector);
  // An empty list is taken as a parse failure. It is freed on this path too, since the function
  // owns the parsed list.
  if (kx_css_selector_list_count(selectors) == 0) {
    g_string_append(out, "inspect: could not parse selector '");
    append_safe(out, selector);
    g_string_append(out, "'\n");
    kx_css_selector_list_free(selectors);
    return;
  }
  GPtrArray *matches = g_ptr_array_new();
  headless_collect_matches(env, document, selectors, matches, 0);
  g_string_append(out, "inspect: '");
  append_safe(out, selector);
  g_string_append_printf(out, "' matched %u element(s)\n", matches->len);
  for (guint i = 0; i < matches->len; i++) {
    kx_node *el = (kx_node *)g_ptr_array_index(matches, i);
    g_string_append_printf(out, "\n--- match %u ---\n", i + 1);
    // NULL when no box carries this element as its node, and so for every match when `root` is
    // NULL.
    kx_box *box = report_find_box(root, el);
    if (box) {
      report_print_box(box, out);
    } else {
      g_string_append(out, "  <");
      append_label(out, el);
      g_string_append(out, ">\n    (not in layout: display:none or non-rendered)\n");
    }
  }
  g_ptr_array_free(matches, TRUE);
  kx_css_selector_list_free(selectors);
}

// The report of an inline element without a box of its own, whose line
// fragments the run `run` holds: its fragments, the shown values of its
// style and its path through the boxes around the run.
void report_print_inline(const kx_style_env *env, kx_box *root, kx_box *run, const kx_node *el,
                         const kx_style *style, GString *out) {
  g_string_append(out, "  <");
  append_label(out, el);
  g_string_append(out, ">\n");
  GArray *rects = g_array_new(FALSE, FALSE, sizeof(kx_box_rect));
  kx_inline_element_rects(env, root, run, el, style, KX_BOX_RECT_LAID_OUT, rects);
  g_string_append_printf(out, "    inline          %u line fragment(s)\n", rects->len);
  for (guint i = 0; i < rects->len; i++) {
    const kx_box_rect &r = g_array_index(rects, kx_box_rect, i);
    g_string_append_printf(out, "      [%u] at %g,%g  %g x %g\n", i, r.x, r.y, r.w, r.h);
  }
  g_array_free(rects, TRUE);
  char value[256];
  for (const shown_prop &p : kShownProps) {
    // A NULL style prints no value lines, but the fragments and the path still appear.
    const kx_css_value *v = style ? style->values[p.id] : NULL;
    if (!v) continue;
    report_value_str(v, value, sizeof value);
    g_string_append_printf(out, "    %-15s ", p.name);
    append_safe(out, value);
    g_string_append_c(out, '\n');
  }
  GString *path = g_string_new(NULL);
  // The boxes around the run (a run of no element of its own stands for
  // none), then the element.
  append_path(path, run->node || !run->parent ? run : run->parent);
  // append_path ends its line with a line feed, so the path is built apart and copied without that
  // last byte. "... body > p" can then go on with " > a" on the same line.
  g_string_append_len(out, path->str, (gssize)path->len - 1);
  g_string_append(out, " > ");
  append_label(out, el);
  g_string_append_c(out, '\n');
  g_string_free(path, TRUE);
}

// The report of the element under a point, as a click there reaches it:
// the inline element whose line fragment holds the point (a link, a span)
// before the box around it.
void report_point(const kx_style_env *env, kx_box *root, GHashTable *styles, const char *point,
                  GString *out) {
  double x = 0, y = 0;
  // The spaces in the format match any amount of white space or none, so "10,20" and "10 , 20"
  // both pass, while "10 20" converts one number and is refused. "nan" and "inf" do convert, hence
  // the isfinite checks.
  if (sscanf(point, "%lf , %lf", &x, &y) != 2 || !isfinite(x) || !isfinite(y)) {
    g_string_append(out, "inspect-at: bad coordinate '");
    append_safe(out, point);
    g_string_append(out, "' (expected X,Y)\n");
    return;
  }
  kx_box *run = NULL;
  kx_node *node = root ? kx_box_hit_node(env, styles, root, x, y, &run) : NULL;
  kx_box *hit = root ? kx_box_hit_test(env, root, x, y) : NULL;
  g_string_append_printf(out, "inspect-at: %g,%g\n", x, y);
  if (!node || !run || !hit || !hit->node) {
    g_string_append(out, "  (no element at point)\n");
    return;
  }
  // An element of the run's text rather than the box hit.
  int inline_el = run->node != node && hit->node != node;
  const kx_style *style = NULL;
  if (inline_el) {
    // The table has the inline element's own style; without an entry the style of the run that
    // holds its text stands in.
    style = styles ? (const kx_style *)g_hash_table_lookup(styles, node) : NULL;
    if (!style) style = run->style;
  }
  g_string_append(out, "  stack (innermost first):\n");
  int i = 0;
  if (inline_el) {
    g_string_append(out, "    <");
    append_label(out, node);
    g_string_append(out, ">  inline\n");
    // The inline element takes the first level, so the box hit is then indented as its parent.
    i++;
  }
  for (const kx_box *b = hit; b && i < 100000; b = b->parent, i++) {
    // Pads an empty string to 2 * i columns: the third box out, at i = 3 below an inline element,
    // gets six extra spaces.
    g_string_append_printf(out, "    %*s<", 2 * i, "");
    append_label(out, b->node);
    g_string_append_printf(out, ">  at %g,%g  %g x %g\n", b->x, b->y, b->w, b->h);
  }
  g_string_append_c(out, '\n');
  if (inline_el)
    report_print_inline(env, root, run, node, style, out);
  else
    report_print_box(hit, out);
}

}  // namespace

void headless_element_report(const kx_style_env *env, kx_node *document, kx_box *root, GHashTable *styles,
                      const char *selector,
                      const char *point, GString *out) {
  // Computed values are read from the boxes' styles; an inline element
  // hit at the point has its own in `styles`.
  if (!out) return;
  // The two reports are independent: with both arguments given, the selector's comes first and a
  // failed parse does not hold back the point's.
  if (selector && *selector) report_selector(env, document, root, selector, out);
  if (point && *point) report_point(env, root, styles, point, out);
}

// Style scopes of inlined iframes of the page's origin (and of shadow-root
// sheets made on their own), emulated by rewriting sheet text: every
// selector of a scoped sheet is anchored on the host selector
// :-kx-scope(N), :host and ::slotted become that selector, and the
// rewritten text goes through the ordinary sheet parser (with that one
// engine-only name allowed) and cascade. The sources of style elements,
// for callers that keep parses and give the cascade each shadow root's and
// each frame root's sheets: the document of a frame of another origin is
// no inlined iframe here; its sheets are confined by the cascade, never
// rewritten.
#include "style/scoping.h"

#include <string.h>

#include "style/selector.h"

// Process-wide state of this file, and its threading contract: the scope
// numbers (the last one handed out, and g_scope_numbers below, which maps
// hosts to theirs) are one allocator for the whole process, so that no two
// hosts of any pages share a number. Only the thread that owns the trees
// (the main thread) assigns or reads them, and assigning one writes a mark
// into the tree; there is no lock. Nothing else here outlives a call: a
// rewrite carries its nesting depth as an argument.
static int g_host_scope_counter = 0;  // last number handed out; the next host gets one more

// Deepest element level read by the tree walks of this file.
enum { SCOPE_MAX_TREE_DEPTH = KX_TREE_MAX_DEPTH + 1 };

static int has_prefix_ci(const char *p, const char *end, const char *prefix) {
  size_t n = strlen(prefix);
  return (size_t)(end - p) >= n && g_ascii_strncasecmp(p, prefix, n) == 0;
}

// 1 when the range holds `needle` in exactly this case, else 0.
static int range_contains(const char *start, const char *end, const char *needle) {
  size_t n = strlen(needle);
  for (const char *p = start; (size_t)(end - p) >= n; p++) {
    if (memcmp(p, needle, n) == 0)
      return 1;
  }
  return 0;
}

// A byte that can continue an identifier.
static int is_ident_byte(unsigned char c) {
  return g_ascii_isalnum(c) || c == '-' || c == '_' || c >= 0x80;
}

// For p just after an opening "(": the position of its matching ")", inner
// parentheses counted, or end when it is not closed.
static const char *matching_paren(const char *p, const char *end) {
  const char *close = css_block_close(p - 1, end);
  return close ? close : end;
}

// The scope number a host text names (css_scope_number_read); 0, which no
// element has, for any other text, so that none reaches a host selector.
static int32_t scope_number_of_text(const char *host) {
  return host ? css_scope_number_read(host, host + strlen(host)) : 0;
}

// Returns owned (g_free): the host selector of a scope.
static char *host_selector_new(const char *host) {
  return g_strdup_printf(":-kx-scope(%d)", (int)scope_number_of_text(host));
}

// Writes one trimmed selector [s, e) for the host selector `hsel`.
static void write_scoped_selector(GString *out, const char *s, const char *e, const char *hsel) {
  gsize mark = out->len;
  int replaced = 0;
  if (range_contains(s, e, ":host") || range_contains(s, e, "::slotted")) {
    const char *p = s;
    while (p < e) {
      const char *after = css_skip_opaque(p, e);
      if (after != p) {
        g_string_append_len(out, p, after - p);
        p = after;
        continue;
      }
      if (*p != ':') {
        g_string_append_c(out, *p++);
        continue;
      }
      if (has_prefix_ci(p, e, "::slotted(")) {
        const char *arg = p + 10;
        const char *close = matching_paren(arg, e);
        g_string_append(out, hsel);
        g_string_append(out, " > ");
        g_string_append_len(out, arg, close - arg);
        p = close < e ? close + 1 : e;
        replaced++;
      } else if (has_prefix_ci(p, e, ":host-context(")) {
        const char *close = matching_paren(p + 14, e);
        g_string_append(out, hsel);
        p = close < e ? close + 1 : e;
        replaced++;
      } else if (has_prefix_ci(p, e, ":host(")) {
        const char *arg = p + 6;
        const char *close = matching_paren(arg, e);
        g_string_append(out, hsel);
        g_string_append_len(out, arg, close - arg);
        p = close < e ? close + 1 : e;
        replaced++;
      } else if (has_prefix_ci(p, e, ":host") && (p + 5 == e || !is_ident_byte((unsigned char)p[5]))) {
        g_string_append(out, hsel);
        p += 5;
        replaced++;
      } else {
        g_string_append_c(out, *p++);
      }
    }
  }
  // NOTE: a selector that only mentions :host inside a string or comment,
  // or as part of a longer name (:hostile, :host-context without an
  // argument), would otherwise be written unanchored and match the whole
  // page; it is anchored like any other selector instead.
  if (!replaced) {
    g_string_truncate(out, mark);
    g_string_append(out, hsel);
    g_string_append_c(out, ' ');
    g_string_append_len(out, s, e - s);
  }
}

// Writes the selector list [start, end) with each selector anchored on the
// host selector, joined with ", ".
static void write_scoped_selector_list(GString *out, const char *start, const char *end,
                                       const char *hsel) {
  int64_t parens = 0, brackets = 0;
  const char *piece = start;
  const char *p = start;
  int first = 1;
  for (;;) {
    if (p < end) {
      const char *after = css_skip_opaque(p, end);
      if (after != p) {
        p = after;
        continue;
      }
      if (*p == '(') {
        parens++;
      } else if (*p == ')' && parens > 0) {
        parens--;
      } else if (*p == '[') {
        brackets++;
      } else if (*p == ']' && brackets > 0) {
        brackets--;
      }
      if (*p != ',' || parens > 0 || brackets > 0) {
        p++;
        continue;
      }
    }
    // A selector ends here, at a top-level comma or at the end.
    const char *s = piece, *e = p;
    css_trim_range(&s, &e);
    if (!first)
      g_string_append(out, ", ");
    first = 0;
    if (s < e)
      write_scoped_selector(out, s, e, hsel);
    if (p >= end)
      break;
    p++;
    piece = p;
  }
}

static void scope_rules_at(GString *out, const char *start, const char *end,
                           const char *host_selector, const char *host, int depth);

// What the scoping of a conditional block's content carries down.
struct scope_walk {
  const char *host_selector;
  const char *host;
  int depth;
};

static void scope_block_content(GString *out, const char *start, const char *end, void *data) {
  const scope_walk *w = (const scope_walk *)data;
  scope_rules_at(out, start, end, w->host_selector, w->host, w->depth);
}

static void scope_rules_at(GString *out, const char *start, const char *end,
                           const char *host_selector, const char *host, int depth) {
  if (!out || !start || !end)
    return;
  char *own_selector = NULL;
  if (!host_selector) {
    if (!host || !*host)
      return;
    own_selector = host_selector_new(host);
    host_selector = own_selector;
  }
  if (depth > KX_CSS_MAX_FLATTEN_DEPTH) {
    g_free(own_selector);
    return;
  }
  const char *p = start;
  while (p < end) {
    p = css_skip_ws_comments(p, end);
    if (p >= end)
      break;
    if (*p == '}') {
      p++;
      continue;
    }
    char found = 0;
    const char *stop = css_scan_until(p, end, "{;}", &found);
    if (*p == '@') {
      scope_walk inner = {host_selector, host, depth + 1};
      p = css_rewrite_at_rule(out, p, stop, found, end, scope_block_content, &inner);
      continue;
    }
    if (found != '{') {
      // Text without a block is not a rule; it goes with what ends it.
      p = found ? stop + 1 : end;
      continue;
    }
    const char *inner_end;
    const char *after = css_block_bounds(stop, end, &inner_end);
    write_scoped_selector_list(out, p, stop, host_selector);
    g_string_append_c(out, '{');
    g_string_append_len(out, stop + 1, inner_end - (stop + 1));
    g_string_append_c(out, '}');
    p = after;
  }
  g_free(own_selector);
}

void scope_rule_list(GString *out, const char *start, const char *end, const char *host_selector,
                     const char *host) {
  scope_rules_at(out, start, end, host_selector, host, 0);
}

char *kx_css_scope_css(const char *text, gssize length, const char *host) {
  if (!text || !host || !*host)
    return NULL;
  if (length < 0)
    length = (gssize)strlen(text);
  GString *flat = g_string_new(NULL);
  css_flatten_rule_list(flat, text, text + length, 0);
  char *hsel = host_selector_new(host);
  GString *out = g_string_sized_new(flat->len + flat->len / 2 + 16);
  scope_rule_list(out, flat->str, flat->str + flat->len, hsel, host);
  g_free(hsel);
  g_string_free(flat, TRUE);
  return g_string_free(out, FALSE);
}

kx_stylesheet *kx_css_stylesheet_parse_scoped(const kx_style_env *env, const char *text,
                                              gssize length, const char *host) {
  char *scoped = kx_css_scope_css(text, length, host);
  css_engine_names names = {0, scope_number_of_text(host)};
  kx_stylesheet *sheet = css_stylesheet_parse_engine(env, scoped, -1, &names);
  g_free(scoped);
  return sheet;
}

// ---------------------------------------------------------------------------
// Scope numbers
// ---------------------------------------------------------------------------

// Scope numbers of hosts, keyed by node (GUINT_TO_POINTER(number)); only
// nodes carrying KX_NODE_MARK_STYLE_SCOPE are in it, and a node's entry
// goes when the node is freed. Made on first use; the thread rule at the
// top of the file.
static GHashTable *g_scope_numbers = NULL;

static void scope_node_freed(kx_node *node, void *) {
  if (node->marks & KX_NODE_MARK_STYLE_SCOPE)
    g_hash_table_remove(g_scope_numbers, node);
}

int32_t style_scope_number(const kx_node *node) {
  if (!node || !(node->marks & KX_NODE_MARK_STYLE_SCOPE) || !g_scope_numbers)
    return 0;
  return (int32_t)GPOINTER_TO_UINT(g_hash_table_lookup(g_scope_numbers, node));
}

// Returns owned (g_free): the host's scope number, assigned when it has
// none yet.
static char *host_scope_id(kx_node *host) {
  int32_t number = style_scope_number(host);
  if (number == 0) {
    if (!g_scope_numbers) {
      g_scope_numbers = g_hash_table_new(g_direct_hash, g_direct_equal);
      kx_node_free_hook_add(scope_node_freed, NULL);
    }
    number = ++g_host_scope_counter;
    g_hash_table_insert(g_scope_numbers, host, GUINT_TO_POINTER((guint)number));
    host->marks |= KX_NODE_MARK_STYLE_SCOPE;
  }
  return g_strdup_printf("%d", (int)number);
}

char *style_iframe_scope_id(kx_node *node) {
  for (kx_node *n = node; n; n = n->parent) {
    if (kx_node_is_element_named(n, "iframe"))
      return host_scope_id(n);
  }
  return NULL;
}

char *kx_css_assign_iframe_scope(kx_node *node) { return style_iframe_scope_id(node); }

// ---------------------------------------------------------------------------
// Style elements
// ---------------------------------------------------------------------------

void append_text_children(const kx_node *node, GString *out, int depth) {
  if (!node || !out || depth >= SCOPE_MAX_TREE_DEPTH)
    return;
  for (const kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_TEXT) {
      if (c->text)
        g_string_append(out, c->text);
    } else if (c->kind == KX_NODE_ELEMENT) {
      append_text_children(c, out, depth + 1);
    }
  }
}

// Returns owned (g_free): the text of a style element that gives a sheet
// now, or NULL (not a style element, template contents, a media attribute
// that does not match, no text).
static char *style_element_text(const kx_style_env *env, kx_node *node) {
  if (!kx_node_is_element_named(node, "style"))
    return NULL;
  // NOTE: template contents are inert; a style element there styles
  // nothing until the template is used.
  if (kx_node_in_template_contents(node))
    return NULL;
  const char *media = kx_element_get_attr(node, "media");
  if (media && *media && !media_query_matches(env, media))
    return NULL;
  GString *text = g_string_new(NULL);
  append_text_children(node, text, 0);
  if (text->len == 0) {
    g_string_free(text, TRUE);
    return NULL;
  }
  return g_string_free(text, FALSE);
}

static kx_stylesheet *parse_for_scope(const kx_style_env *env, const char *text,
                                      const char *scope) {
  if (!scope)
    return kx_css_stylesheet_parse(env, text, -1);
  return kx_css_stylesheet_parse_scoped(env, text, -1, scope);
}

int kx_css_style_element_source(const kx_style_env *env, kx_node *node, kx_css_style_source *out) {
  if (!out)
    return 0;
  char *text = style_element_text(env, node);
  if (!text)
    return 0;
  out->text = text;
  out->scope = NULL;
  out->shadow_root = NULL;
  out->frame_root = NULL;
  // The nearest shadow root confines the sheet, but never one beyond the
  // frame root of another origin's document the element lies in: that
  // document's sheets stay in it.
  kx_node *frame = kx_node_frame_root_of(node);
  kx_node *holder = NULL;
  for (kx_node *n = node; n && !holder; n = n == frame ? NULL : n->parent)
    if (kx_node_is_shadow_root(n))
      holder = n;
  if (holder && holder->parent && holder->parent->kind == KX_NODE_ELEMENT)
    out->shadow_root = holder;
  else if (frame)
    out->frame_root = frame;
  else
    out->scope = style_iframe_scope_id(node);
  return 1;
}

void kx_css_style_source_clear(kx_css_style_source *source) {
  if (!source)
    return;
  g_free(source->text);
  g_free(source->scope);
  *source = kx_css_style_source{};
}

kx_stylesheet *kx_css_style_source_parse(const kx_style_env *env,
                                         const kx_css_style_source *source) {
  return parse_for_scope(env, source && source->text ? source->text : "",
                         source ? source->scope : NULL);
}

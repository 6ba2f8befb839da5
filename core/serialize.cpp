// HTML serialisation (innerHTML, outerHTML, saved pages) and the indented
// debug dump of a node tree.
#include "core/kx_core.h"

#include <string.h>

// Turns a node tree into text in two forms: HTML markup that can be parsed again, and an indented
// dump for reading. For markup, serialize_node writes one node and hands an element's children to
// serialize_children, which calls back for each child except raw text. The dump is a separate
// recursion that shortens long text and shows control characters as escapes. Both append to a
// single GString passed down the recursion and write nothing for nodes deeper than
// KX_TREE_MAX_DEPTH.
static int is_raw_text_element(const kx_node *n) {
  return n->kind == KX_NODE_ELEMENT && n->name &&
         (g_ascii_strcasecmp(n->name, "script") == 0 || g_ascii_strcasecmp(n->name, "style") == 0);
}

static void serialize_node(const kx_node *node, GString *out, int depth);

// The raw-text decision depends on the parent, so it is made here and also holds when the inner
// HTML of a script or style element is asked for directly.
static void serialize_children(const kx_node *node, GString *out, int depth) {
  if (kx_node_hides_children_from_scripts(node)) return;
  int raw = is_raw_text_element(node);
  for (const kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (raw && c->kind == KX_NODE_TEXT) {
      // Script and style text goes out unescaped, because an HTML parser does not decode entities
      // there: "a<b" must stay "a<b". This path skips serialize_node, so it has to check the depth
      // limit itself.
      if (depth <= KX_TREE_MAX_DEPTH && c->text) g_string_append(out, c->text);
    } else {
      serialize_node(c, out, depth);
    }
  }
}

static void serialize_node(const kx_node *node, GString *out, int depth) {
  if (depth > KX_TREE_MAX_DEPTH) return;
  switch (node->kind) {
    case KX_NODE_DOCTYPE:
      g_string_append_printf(out, "<!DOCTYPE %s>", node->name ? node->name : "");
      return;
    case KX_NODE_ELEMENT: {
      const char *name = node->name ? node->name : "";
      // A shadow root is written as the declarative template that makes
      // it again when the markup is parsed as a document; its mode comes
      // from the node's marks, not from attributes.
      int shadow_root = kx_node_is_shadow_root(node);
      // Replaced before anything is written, so the start tag, the void check and the end tag all
      // use the same name.
      if (shadow_root) name = "template";
      g_string_append_c(out, '<');
      g_string_append(out, name);
      if (shadow_root) {
        g_string_append(out, " shadowrootmode=\"");
        g_string_append(out, node->marks & KX_NODE_MARK_SHADOW_CLOSED ? "closed" : "open");
        g_string_append_c(out, '"');
      }
      for (const kx_attr *a = node->attrs; a; a = a->next) {
        // The mode was already written from the marks; a copy from the attributes would give the
        // tag a duplicate or conflicting one.
        if (shadow_root && (g_ascii_strcasecmp(a->name, "shadowrootmode") == 0 ||
                            g_ascii_strcasecmp(a->name, "shadowroot") == 0))
          continue;
        g_string_append_c(out, ' ');
        g_string_append(out, a->name);
        g_string_append(out, "=\"");
        kx_html_escape_append(out, a->value, 1);
        g_string_append_c(out, '"');
      }
      g_string_append_c(out, '>');
      // A void element has no end tag, and any children it has in the tree are left out.
      if (kx_html_is_void(name)) return;
      serialize_children(node, out, depth + 1);
      g_string_append(out, "</");
      g_string_append(out, name);
      g_string_append_c(out, '>');
      return;
    }
    case KX_NODE_TEXT:
      kx_html_escape_append(out, node->text, 0);
      return;
    case KX_NODE_COMMENT:
      g_string_append(out, "<!--");
      if (node->text) g_string_append(out, node->text);
      g_string_append(out, "-->");
      return;
    default:
      // Other kinds, such as the document, add no markup of their own, but still use up one level
      // of depth.
      for (const kx_node *c = node->first_child; c; c = c->next_sibling)
        serialize_node(c, out, depth + 1);
      return;
  }
}

// The caller owns the returned string and releases it with g_free; a null node gives an empty
// string, not NULL.
char *kx_node_inner_html(const kx_node *node) {
  GString *out = g_string_new(NULL);
  if (node) serialize_children(node, out, 0);
  return g_string_free(out, FALSE);
}

char *kx_node_outer_html(const kx_node *node) {
  GString *out = g_string_new(NULL);
  if (node) serialize_node(node, out, 0);
  return g_string_free(out, FALSE);
}

// ---------------------------------------------------------------------------
// Debug dump

void kx_dump_text(GString *out, const char *text, size_t limit) {
  if (!text) return;
  size_t len = strlen(text);
  size_t n = len;
  int cut = 0;
  // A limit of 0 means no limit, and the limit counts source bytes, not characters or escaped
  // output. With limit 1, the two-byte "é" (C3 A9) has a continuation byte at index 1, so n steps
  // back to 0 and only the ellipsis is written.
  if (limit != 0 && limit < len) {
    // Cut on a character boundary: never leave half a UTF-8 sequence.
    n = limit;
    while (n > 0 && ((guchar)text[n] & 0xC0) == 0x80) n--;
    cut = 1;
  }
  for (size_t i = 0; i < n; i++) {
    // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative, pass the
    // test below 0x20 and be escaped, breaking UTF-8 text.
    guchar c = (guchar)text[i];
    switch (c) {
      case '\t': g_string_append(out, "\\t"); break;
      case '\n': g_string_append(out, "\\n"); break;
      case '\r': g_string_append(out, "\\r"); break;
      // Doubled so that a backslash in the text cannot be mistaken for the start of an escape.
      case '\\': g_string_append(out, "\\\\"); break;
      default:
        if (c < 0x20)
          g_string_append_printf(out, "\\x%02x", c);
        else
          g_string_append_c(out, (char)c);
    }
  }
  // These bytes are the UTF-8 ellipsis, added on top of the limit.
  if (cut) g_string_append(out, "\xE2\x80\xA6");
}

void kx_dump_node(GString *out, const kx_node *node, int depth) {
  if (!node || depth > KX_TREE_MAX_DEPTH) return;
  for (int i = 0; i < depth; i++) g_string_append(out, "  ");
  switch (node->kind) {
    case KX_NODE_DOCUMENT:
      g_string_append(out, "#document\n");
      break;
    case KX_NODE_DOCTYPE:
      g_string_append_printf(out, "<!DOCTYPE %s>\n", node->name ? node->name : "");
      break;
    case KX_NODE_ELEMENT:
      g_string_append_c(out, '<');
      g_string_append(out, node->name ? node->name : "?");
      for (const kx_attr *a = node->attrs; a; a = a->next) {
        g_string_append_c(out, ' ');
        g_string_append(out, a->name);
        g_string_append(out, "=\"");
        // Attribute values are dumped in full, while text and comments stop at 120 bytes.
        kx_dump_text(out, a->value, 0);
        g_string_append_c(out, '"');
      }
      g_string_append_c(out, '>');
      if (kx_node_is_shadow_root(node))
        g_string_append(out, node->marks & KX_NODE_MARK_SHADOW_CLOSED ? " #shadow-root (closed)"
                                                                      : " #shadow-root (open)");
      g_string_append_c(out, '\n');
      break;
    case KX_NODE_TEXT:
      g_string_append_c(out, '"');
      kx_dump_text(out, node->text, 120);
      g_string_append(out, "\"\n");
      break;
    case KX_NODE_COMMENT:
      g_string_append(out, "<!--");
      kx_dump_text(out, node->text, 120);
      g_string_append(out, "-->\n");
      break;
    default:
      break;
  }
  // Children are walked without asking whether they are hidden from scripts, so the dump can show
  // nodes that the markup omits.
  for (const kx_node *c = node->first_child; c; c = c->next_sibling) kx_dump_node(out, c, depth + 1);
}

// The caller owns the GString; it is empty for a null node.
GString *kx_node_dump(const kx_node *node) {
  GString *out = g_string_new(NULL);
  kx_dump_node(out, node, 0);
  return out;
}

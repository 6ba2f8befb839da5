// Text collection over the node tree and the integer reader for attribute
// values.
#include "core/kx_core.h"

#include <string.h>

// Gathers the text below a node in document order and reads integers from attribute text. Both
// collectors share one recursive walk and differ only in whether style, script, noscript and
// template subtrees are left out. Opaque subtrees are left out by both.
static int skipped_by_collect_text(const kx_node *n) {
  return n->kind == KX_NODE_ELEMENT && n->name &&
         (strcmp(n->name, "style") == 0 || strcmp(n->name, "script") == 0 ||
          strcmp(n->name, "noscript") == 0 || strcmp(n->name, "template") == 0);
}

static void collect_walk(const kx_node *n, GString *out, int skip, int depth) {
  if (depth > KX_TREE_MAX_DEPTH) return;
  if (n->kind == KX_NODE_TEXT && n->text) g_string_append(out, n->text);
  // The starting node is tested too, so collecting from a style element itself yields an empty
  // string.
  if (skip && skipped_by_collect_text(n)) return;
  if (kx_node_hides_children_from_scripts(n)) return;
  for (const kx_node *c = n->first_child; c; c = c->next_sibling)
    collect_walk(c, out, skip, depth + 1);
}

int kx_node_hides_children_from_scripts(const kx_node *node) {
  return node && (node->flags & KX_NODE_OPAQUE_CONTENT) ? 1 : 0;
}

int kx_node_hidden_from_scripts(const kx_node *node) {
  // Starts at the parent: an opaque node is not hidden by its own flag, only its descendants are.
  for (const kx_node *p = node ? node->parent : NULL; p; p = p->parent)
    if (p->flags & KX_NODE_OPAQUE_CONTENT) return 1;
  return 0;
}

// The caller frees the result with g_free; a null node gives an empty string, not NULL.
char *kx_node_collect_text(const kx_node *node) {
  GString *out = g_string_new(NULL);
  if (node) collect_walk(node, out, 1, 0);
  return g_string_free(out, FALSE);
}

char *kx_node_collect_all_text(const kx_node *node) {
  GString *out = g_string_new(NULL);
  if (node) collect_walk(node, out, 0, 0);
  return g_string_free(out, FALSE);
}

// Text after the digits is ignored, so "12px" gives 12; `def` is returned unclamped.
int64_t kx_parse_int(const char *text, int64_t def, int32_t min, int32_t max) {
  if (!text || !*text) return def;
  const char *p = text;
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') p++;
  int neg = 0;
  if (*p == '+' || *p == '-') {
    neg = *p == '-';
    p++;
  }
  if (*p < '0' || *p > '9') return def;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t v = 0;
  int overflow = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    int d = *p - '0';
    if (v < (INT64_MIN + d) / 10) {
      overflow = 1;
      break;
    }
    v = v * 10 - d;
  }
  if (overflow) return neg ? min : max;
  if (!neg) {
    // 9223372036854775808 reaches here as INT64_MIN, whose negation would overflow.
    if (v == INT64_MIN) return max;
    v = -v;
  }
  if (v < min) return min;
  if (v > max) return max;
  return v;
}

// Box-kind names and the box dump shown by the window's box view.
#include <string.h>

#include <utility>

#include "layout/internal.h"

enum { DUMP_TEXT_MAX = 60 };

const char *kx_box_kind_name(uint32_t kind) {
  static const char *const kNames[] = {"block", "inline", "text", "image", "table",
                                       "caption", "row",  "cell", "video"};
  return kind <= KX_BOX_VIDEO ? kNames[kind] : "?";
}

// The number of bytes of text to show: at most DUMP_TEXT_MAX, cut back to
// the start of a UTF-8 character so that the dump stays valid UTF-8.
static size_t dump_cut(const char *text, size_t len) {
  if (len <= DUMP_TEXT_MAX) return len;
  size_t n = DUMP_TEXT_MAX;
  while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
  return n;
}

static void dump_one(GString *out, const kx_box *b, int depth) {
  for (int i = 0; i < depth; i++) g_string_append(out, "  ");
  const char *tag = b->node && b->node->name ? b->node->name : "(anon)";
  g_string_append_printf(out,
                         "[%s %s] x=%.0f y=%.0f w=%.0f h=%.0f m=%.0f/%.0f/%.0f/%.0f "
                         "p=%.0f/%.0f/%.0f/%.0f",
                         kx_box_kind_name(b->kind), tag, b->x, b->y, b->w, b->h,
                         b->margin[KX_EDGE_TOP], b->margin[KX_EDGE_RIGHT],
                         b->margin[KX_EDGE_BOTTOM], b->margin[KX_EDGE_LEFT],
                         b->padding[KX_EDGE_TOP], b->padding[KX_EDGE_RIGHT],
                         b->padding[KX_EDGE_BOTTOM], b->padding[KX_EDGE_LEFT]);
  if (b->kind == KX_BOX_INLINE && b->text) {
    size_t len = strlen(b->text);
    size_t n = dump_cut(b->text, len);
    g_string_append(out, " text=\"");
    for (size_t i = 0; i < n; i++) {
      char c = b->text[i];
      g_string_append_c(out, c == '\t' || c == '\n' ? ' ' : c);
    }
    if (len > DUMP_TEXT_MAX) g_string_append(out, "\u2026");
    g_string_append_c(out, '"');
  }
  g_string_append_c(out, '\n');
}

GString *kx_box_dump(const kx_box *root) {
  GString *out = g_string_new(NULL);
  if (!root) return out;
  // Pre-order through child links without recursion: a stack of boxes with
  // their depths.
  GArray *stack = g_array_new(FALSE, FALSE, sizeof(std::pair<const kx_box *, int>));
  std::pair<const kx_box *, int> top = {root, 0};
  g_array_append_val(stack, top);
  GPtrArray *kids = g_ptr_array_new();
  while (stack->len > 0) {
    top = g_array_index(stack, decltype(top), stack->len - 1);
    g_array_set_size(stack, stack->len - 1);
    dump_one(out, top.first, top.second);
    g_ptr_array_set_size(kids, 0);
    for (const kx_box *c = top.first->first_child; c; c = c->next_sibling)
      g_ptr_array_add(kids, (gpointer)c);
    for (guint i = kids->len; i > 0; i--) {
      std::pair<const kx_box *, int> e = {(const kx_box *)kids->pdata[i - 1], top.second + 1};
      g_array_append_val(stack, e);
    }
  }
  g_ptr_array_free(kids, TRUE);
  g_array_free(stack, TRUE);
  return out;
}

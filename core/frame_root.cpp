// Frame roots: the root elements of documents of another origin grafted
// below their iframes, and their document URLs.
#include "core/kx_core.h"

// Process-wide, main thread only (the tree's rule): the document URL of
// every frame root that has one, keyed by the node; an entry goes when its
// node loses the mark or is freed. Made on first use.
static GHashTable *g_frame_urls = NULL;

static void frame_root_freed(kx_node *node, void *) {
  if (node->marks & KX_NODE_MARK_FRAME_ROOT) g_hash_table_remove(g_frame_urls, node);
}

void kx_node_set_frame_root(kx_node *root, int on, const char *url) {
  if (!root || root->kind != KX_NODE_ELEMENT) return;
  if (!on) {
    if (g_frame_urls) g_hash_table_remove(g_frame_urls, root);
    root->marks &= (uint8_t)~KX_NODE_MARK_FRAME_ROOT;
    return;
  }
  if (!g_frame_urls) {
    g_frame_urls = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, g_free);
    kx_node_free_hook_add(frame_root_freed, NULL);
  }
  if (url)
    g_hash_table_replace(g_frame_urls, root, g_strdup(url));
  else
    g_hash_table_remove(g_frame_urls, root);
  root->marks |= KX_NODE_MARK_FRAME_ROOT;
}

kx_node *kx_node_frame_root_of(const kx_node *node) {
  for (const kx_node *n = node; n; n = n->parent)
    if (n->marks & KX_NODE_MARK_FRAME_ROOT) return (kx_node *)n;
  return NULL;
}

const char *kx_frame_root_url(const kx_node *root) {
  if (!kx_node_is_frame_root(root) || !g_frame_urls) return NULL;
  return (const char *)g_hash_table_lookup(g_frame_urls, root);
}

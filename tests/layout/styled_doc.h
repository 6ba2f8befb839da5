// Test helper: a parsed document styled with its <style> sheets at an
// 800 x 600 viewport, with the working state of a layout pass in place
// (deferred list, block-media memo, counters pre-pass), as the layout entry
// prepares it before construction.
#pragma once

#include <string.h>

#include <vector>

#include "layout/internal.h"
#include "tests/layout/test_pass.h"
#include "tests/support/style_env.h"

struct styled_doc {
  style_env_scope page{800, 600};  // the page's record, handed to its style and layout calls
  kx_node *doc = nullptr;
  std::vector<kx_stylesheet *> sheets;
  GHashTable *styles = nullptr;
  GHashTable *counters = nullptr;
  // The pass record construction works against while the document lives
  // (test_pass() while it is the innermost).
  layout_pass pass = {};
  layout_pass *outer = nullptr;

  explicit styled_doc(const char *html) {
    doc = kx_html_parse(html, -1);
    collect_sheets(doc);
    styles = kx_css_compute(&page.env, doc, sheets.data(), (int32_t)sheets.size());
    pass.env = &page.env;
    outer = test_pass_slot_get().current;
    test_pass_slot_get().current = &pass;
    pass.deferred = g_array_new(FALSE, FALSE, sizeof(deferred_positioned));
    pass.block_media_memo = g_hash_table_new(NULL, NULL);
    pass.counter_snapshots = g_hash_table_new_full(NULL, NULL, NULL, counter_snapshot_destroy);
    counters = counter_table_new();
    counter_walk(doc, styles, counters, pass.counter_snapshots, 0);
  }
  ~styled_doc() {
    g_hash_table_destroy(counters);
    g_hash_table_destroy(pass.counter_snapshots);
    g_hash_table_destroy(pass.block_media_memo);
    g_array_free(pass.deferred, TRUE);
    layout_pass_free_parts(&pass);
    test_pass_slot_get().current = outer;
    g_hash_table_destroy(styles);
    for (kx_stylesheet *s : sheets) kx_css_stylesheet_free(s);
    kx_node_free(doc);
  }
  styled_doc(const styled_doc &) = delete;
  styled_doc &operator=(const styled_doc &) = delete;

  // The first element with the tag, or with the id when given as "#id".
  kx_node *el(const char *what) const {
    if (what[0] == '#') return kx_node_find_by_id(doc, what + 1);
    return kx_node_find_first_element(doc, what);
  }
  const kx_style *style(const char *what) const { return style_of(styles, el(what)); }

 private:
  void collect_sheets(kx_node *node) {
    for (kx_node *c = node ? node->first_child : nullptr; c; c = c->next_sibling) {
      if (c->kind != KX_NODE_ELEMENT) continue;
      if (c->name && strcmp(c->name, "style") == 0) {
        char *text = kx_node_collect_all_text(c);
        sheets.push_back(kx_css_stylesheet_parse(&page.env, text ? text : "", -1));
        g_free(text);
      } else {
        collect_sheets(c);
      }
    }
  }
};

// The dump of a tree as a string.
inline std::string dump_of(const kx_box *box) {
  GString *d = kx_box_dump(box);
  std::string s(d->str, d->len);
  g_string_free(d, TRUE);
  return s;
}

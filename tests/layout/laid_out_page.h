// Test helper: a parsed document with its <style> sheets, styled and laid
// out by the render pipeline at a fixed viewport (800 x 600 unless given).
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "layout/internal.h"
#include "tests/support/style_env.h"

struct laid_out_page {
  // The page's style record (as a tab keeps one), handed to every relayout
  // and to the parses of its sheets.
  style_env_scope page;
  kx_node *doc = nullptr;
  std::vector<kx_stylesheet *> sheets;
  GHashTable *styles = nullptr;
  kx_box *root = nullptr;
  kx_render_input input = {};

  explicit laid_out_page(const std::string &html, double width = 800, double height = 600,
                         double zoom = 1)
      : laid_out_page(html.c_str(), width, height, zoom) {}
  explicit laid_out_page(const char *html, double width = 800, double height = 600,
                         double zoom = 1)
      : laid_out_page(html, nullptr, width, height, zoom) {}
  // With the page's record a copy of `settings` (target fragment,
  // preferences, defined elements).
  laid_out_page(const char *html, const kx_style_env *settings, double width = 800,
                double height = 600, double zoom = 1) {
    if (settings) kx_style_env_copy(&page.env, settings);
    doc = kx_html_parse(html, -1);
    collect_sheets(doc);
    input.document = doc;
    input.sheets = sheets.data();
    input.sheet_count = (uint32_t)sheets.size();
    input.viewport_width = width;
    input.viewport_height = height;
    input.text_zoom = zoom;
    input.style_env = &page.env;
    keep_viewport();
    styles = kx_render_relayout(&input, &root);
  }
  // The page's record keeps the viewport the page is laid out at, and its
  // document, as a page keeps them between layouts.
  void keep_viewport() {
    kx_style_env_set_viewport(&page.env, kx_render_layout_width(doc, input.viewport_width),
                              input.viewport_height);
    page.env.document = doc;
  }
  ~laid_out_page() {
    kx_box_free(root);
    if (styles) g_hash_table_destroy(styles);
    for (kx_stylesheet *s : sheets) kx_css_stylesheet_free(s);
    kx_node_free(doc);
  }
  // Styles and lays the page out again, replacing the tree and the styles.
  void relayout() {
    kx_box_free(root);
    root = nullptr;
    if (styles) g_hash_table_destroy(styles);
    keep_viewport();
    styles = kx_render_relayout(&input, &root);
  }
  laid_out_page(const laid_out_page &) = delete;
  laid_out_page &operator=(const laid_out_page &) = delete;

  // The element with the id.
  kx_node *el(const char *id) const { return kx_node_find_by_id(doc, id); }
  // The first box of the element with the id (NULL without such element).
  kx_box *box(const char *id) const {
    kx_node *n = el(id);
    return n ? find_box_by_dom(root, n) : nullptr;
  }
  std::string dump() const {
    GString *d = kx_box_dump(root);
    std::string s(d->str, d->len);
    g_string_free(d, TRUE);
    return s;
  }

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

// Content-box geometry helpers.
inline double content_left(const kx_box *b) {
  return b->x + b->margin[3] + b->border[3] + b->padding[3];
}
inline double content_top(const kx_box *b) {
  return b->y + b->margin[0] + b->border[0] + b->padding[0];
}
inline double border_top(const kx_box *b) { return b->y + b->margin[0]; }
inline double border_left(const kx_box *b) { return b->x + b->margin[3]; }
inline double border_height(const kx_box *b) {
  return b->h + b->padding[0] + b->padding[2] + b->border[0] + b->border[2];
}

// Every case page of the layout tests (cases/ and cases/laid-out/): file
// name and HTML. Empty when the folders cannot be read.
inline std::vector<std::pair<std::string, std::string>> layout_case_pages() {
  const char *d = g_getenv("KX_TEST_DATA");
  std::string base = std::string(d ? d : KX_TEST_DATA_DIR) + "/layout/cases";
  std::vector<std::pair<std::string, std::string>> pages;
  for (std::string dir : {base, base + "/laid-out"}) {
    GDir *dh = g_dir_open(dir.c_str(), 0, NULL);
    if (!dh) return {};
    while (const char *n = g_dir_read_name(dh)) {
      if (!g_str_has_suffix(n, ".html")) continue;
      char *html = NULL;
      if (g_file_get_contents((dir + "/" + n).c_str(), &html, NULL, NULL)) pages.emplace_back(n, html);
      g_free(html);
    }
    g_dir_close(dh);
  }
  return pages;
}

// Expects every case page to give the same dump with a switch on and off:
// dump(html, 1) against dump(html, 0).
template <typename Dump>
void expect_case_pages_identical(Dump dump) {
  auto pages = layout_case_pages();
  EXPECT_GT(pages.size(), 10u);
  for (const auto &page : pages) {
    SCOPED_TRACE(page.first);
    EXPECT_EQ(dump(page.second, 1), dump(page.second, 0));
  }
}

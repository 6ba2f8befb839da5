// Table construction: the table box with its caption boxes, its column
// entries from col and colgroup, and one row box per table row (header rows
// first, then body rows, footer rows last) holding one cell box per cell.
// Missing parts get anonymous boxes: content of a table or row group that is
// not a row goes into an anonymous row, content of a row that is not a cell
// into an anonymous cell, and rows and cells outside a table into an
// anonymous table (build_anonymous_table).
#include <string.h>

#include <vector>

#include "layout/internal.h"

static int display_is(const kx_style *st, kx_keyword_id word) {
  return kx_css_keyword_of(style_value(st, KX_PROP_DISPLAY)) == word;
}

// Elements that make no table part at all: display none and hidden class
// tokens, as everywhere else in the box tree.
static int is_excluded(const kx_node *el, const kx_style *st) {
  return kx_css_has_hidden_class(el) || display_is(st, KX_KW_NONE);
}

int style_display_is_table(const kx_style *style) {
  return display_is(style, KX_KW_TABLE) || display_is(style, KX_KW_INLINE_TABLE);
}

int is_table_box(const kx_node *element, GHashTable *styles) {
  if (!element || element->kind != KX_NODE_ELEMENT) return 0;
  if (node_is_tag(element, KX_TAG_TABLE)) return 1;
  return style_display_is_table(style_of(styles, element));
}

static int is_caption(const kx_node *n, GHashTable *styles) {
  return n->kind == KX_NODE_ELEMENT &&
         (node_is_tag(n, KX_TAG_CAPTION) || display_is(style_of(styles, n), KX_KW_TABLE_CAPTION));
}

// ---------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------

static int32_t span_of(const kx_node *el) {
  return (int32_t)kx_parse_int(kx_element_get_attr(el, "span"), 1, 1, KX_TABLE_MAX_COL_SPAN);
}

static void add_col(kx_box *table, const kx_style *style, int32_t span) {
  kx_table_col c = {style, span};
  kx_box_array_append(&table->cols, &c, 1, sizeof c);
}

static void build_columns(kx_box *table, kx_node *element, GHashTable *styles) {
  for (kx_node *c = element->first_child; c; c = c->next_sibling) {
    if (node_is_tag(c, KX_TAG_COL)) {
      add_col(table, style_of(styles, c), span_of(c));
    } else if (node_is_tag(c, KX_TAG_COLGROUP)) {
      const kx_style *group = style_of(styles, c);
      int any = 0;
      for (kx_node *k = c->first_child; k; k = k->next_sibling) {
        if (!node_is_tag(k, KX_TAG_COL)) continue;
        const kx_style *ks = style_of(styles, k);
        add_col(table, ks ? ks : group, span_of(k));
        any = 1;
      }
      if (!any) add_col(table, group, span_of(c));
    }
  }
}

// ---------------------------------------------------------------------------
// Captions
// ---------------------------------------------------------------------------

static void build_caption(layout_pass *pass, kx_box *table, kx_node *el, GHashTable *styles) {
  const kx_style *st = style_of(styles, el);
  if (is_excluded(el, st)) return;
  // The caption's children are grouped as those of a block; build_block does
  // that for every caption whose display makes it a block (table-caption
  // does). A positioned caption is set aside by it like any element.
  if (st && style_is_absolute_or_fixed(st)) {
    build_block(pass, el, styles);
    return;
  }
  kx_box *b = style_is_block(st) ? build_block(pass, el, styles) : NULL;
  if (b && b->kind == KX_BOX_BLOCK && b->node == el) {
    b->kind = KX_BOX_CAPTION;
    box_append(table, b);
    return;
  }
  kx_box *cap = box_new(KX_BOX_CAPTION);
  cap->node = el;
  cap->style = st;
  collect_box_bg_image(pass, cap, st);
  if (b)
    box_append(cap, b);
  else
    append_display_contents_children(pass, cap, el, styles, 0, NULL);
  box_append(table, cap);
}

// ---------------------------------------------------------------------------
// Rows and cells
// ---------------------------------------------------------------------------

void collect_rows_recurse(kx_node *node, GHashTable *styles, GPtrArray *rows, int depth) {
  if (!node || depth > KX_LAYOUT_MAX_DEPTH - 1) return;
  if (node->kind == KX_NODE_ELEMENT) {
    const kx_style *st = style_of(styles, node);
    if (is_excluded(node, st)) return;
    if (node_is_tag(node, KX_TAG_TR) || display_is(st, KX_KW_TABLE_ROW)) {
      g_ptr_array_add(rows, node);
      return;
    }
    if (node_is_tag(node, KX_TAG_TABLE) || display_is(st, KX_KW_TABLE_CAPTION) || style_display_is_table(st))
      return;
  }
  for (kx_node *c = node->first_child; c; c = c->next_sibling)
    collect_rows_recurse(c, styles, rows, depth + 1);
}

static int is_cell(const kx_node *n, GHashTable *styles) {
  return n->kind == KX_NODE_ELEMENT && (node_is_tag(n, KX_TAG_TD) || node_is_tag(n, KX_TAG_TH) ||
                                        display_is(style_of(styles, n), KX_KW_TABLE_CELL));
}

static int is_row(const kx_node *n, GHashTable *styles) {
  return n->kind == KX_NODE_ELEMENT &&
         (node_is_tag(n, KX_TAG_TR) || display_is(style_of(styles, n), KX_KW_TABLE_ROW));
}

// 0 not a row group, else the list it feeds: 1 header, 2 body, 3 footer.
static int row_group_kind(const kx_node *n, GHashTable *styles) {
  if (n->kind != KX_NODE_ELEMENT) return 0;
  if (node_is_tag(n, KX_TAG_THEAD)) return 1;
  if (node_is_tag(n, KX_TAG_TFOOT)) return 3;
  if (node_is_tag(n, KX_TAG_TBODY)) return 2;
  const kx_style *st = style_of(styles, n);
  if (display_is(st, KX_KW_TABLE_HEADER_GROUP)) return 1;
  if (display_is(st, KX_KW_TABLE_FOOTER_GROUP)) return 3;
  if (display_is(st, KX_KW_TABLE_ROW_GROUP)) return 2;
  return 0;
}

static int is_column(const kx_node *n, GHashTable *styles) {
  if (n->kind != KX_NODE_ELEMENT) return 0;
  if (node_is_tag(n, KX_TAG_COL) || node_is_tag(n, KX_TAG_COLGROUP)) return 1;
  const kx_style *st = style_of(styles, n);
  return display_is(st, KX_KW_TABLE_COLUMN) || display_is(st, KX_KW_TABLE_COLUMN_GROUP);
}

static int is_space_only_text(const kx_node *n) {
  if (n->kind != KX_NODE_TEXT) return 0;
  for (const char *p = n->text ? n->text : ""; *p; p++)
    if (!strchr(" \t\n\f\r", *p)) return 0;
  return 1;
}

static int is_contents(const kx_node *n, GHashTable *styles) {
  return n->kind == KX_NODE_ELEMENT && display_is(style_of(styles, n), KX_KW_CONTENTS);
}

// Nodes that make no part of a table's structure: white space between its
// parts, comments, and elements without a box.
static int is_ignorable(const kx_node *n, GHashTable *styles) {
  if (n->kind == KX_NODE_TEXT) return is_space_only_text(n);
  if (n->kind != KX_NODE_ELEMENT) return 1;
  return is_excluded(n, style_of(styles, n));
}

int is_table_internal(const kx_node *node, GHashTable *styles) {
  if (!node || node->kind != KX_NODE_ELEMENT || kx_css_has_hidden_class(node)) return 0;
  const kx_style *st = style_of(styles, node);
  kx_keyword_id d = kx_css_keyword_of(style_value(st, KX_PROP_DISPLAY));
  if (d != KX_KW_TABLE_CELL && d != KX_KW_TABLE_ROW && d != KX_KW_TABLE_ROW_GROUP &&
      d != KX_KW_TABLE_HEADER_GROUP && d != KX_KW_TABLE_FOOTER_GROUP)
    return 0;
  return !style_is_floated(st) && !style_is_absolute_or_fixed(st);
}

kx_node *table_internal_run_end(kx_node *first, GHashTable *styles) {
  if (!first) return NULL;
  kx_node *last = first;
  for (kx_node *n = first->next_sibling; n; n = n->next_sibling) {
    if (is_table_internal(n, styles))
      last = n;
    else if (!is_ignorable(n, styles))
      break;
  }
  return last->next_sibling;
}

// The nodes [first, end) with the children of display: contents elements
// spliced in their place.
static void flatten(kx_node *first, kx_node *end, GHashTable *styles, std::vector<kx_node *> &out,
                    int depth) {
  for (kx_node *n = first; n && n != end; n = n->next_sibling) {
    if (is_contents(n, styles) && depth < KX_LAYOUT_MAX_DEPTH)
      flatten(n->first_child, NULL, styles, out, depth + 1);
    else
      out.push_back(n);
  }
}

static int32_t cell_span(const kx_node *el, const char *name) {
  return (int32_t)kx_parse_int(kx_element_get_attr(el, name), 1, 1, KX_TABLE_MAX_CELL_SPAN);
}

static kx_box *build_cell(layout_pass *pass, kx_node *el, GHashTable *styles) {
  const kx_style *st = style_of(styles, el);
  kx_box *cell = box_new(KX_BOX_CELL);
  cell->node = el;
  cell->style = st;
  cell->colspan = cell_span(el, "colspan");
  cell->rowspan = cell_span(el, "rowspan");
  collect_box_bg_image(pass, cell, st);
  // Runs of inline children become inline runs (kept when not empty), other
  // children blocks; display: contents children splice in as anywhere else.
  append_display_contents_children(pass, cell, el, styles, 0, NULL);
  return cell;
}

// Fills an anonymous cell with the items [i, j): runs of inline siblings
// become inline runs, table parts anonymous tables, the rest blocks.
static void fill_anonymous_cell(layout_pass *pass, kx_box *cell,
                                const std::vector<kx_node *> &items, size_t i, size_t j,
                                GHashTable *styles) {
  while (i < j) {
    kx_node *c = items[i];
    if (is_ignorable(c, styles)) {
      i++;
    } else if (is_inline_dom(pass, c, styles)) {
      size_t k = i + 1;
      while (k < j && items[k] == items[k - 1]->next_sibling &&
             is_inline_dom(pass, items[k], styles))
        k++;
      kx_box *run = build_inline_run(pass, c, items[k - 1]->next_sibling, styles);
      inline_run_hoist_floats(cell, run);
      if (run && run->text && run->text[0])
        box_append(cell, run);
      else
        kx_box_free(run);
      i = k;
    } else if (is_table_internal(c, styles)) {
      box_append(cell, build_anonymous_table(pass, c, c->next_sibling, styles));
      i++;
    } else {
      kx_box *b = build_block(pass, c, styles);
      if (b) box_append(cell, b);
      i++;
    }
  }
}

// The cells of a row from the items: cells as they are, each run of other
// content in one anonymous cell.
static void fill_row(layout_pass *pass, kx_box *row, const std::vector<kx_node *> &items, size_t i,
                     size_t j, GHashTable *styles) {
  while (i < j) {
    kx_node *c = items[i];
    if (is_ignorable(c, styles)) {
      i++;
    } else if (is_cell(c, styles)) {
      box_append(row, build_cell(pass, c, styles));
      i++;
    } else {
      size_t k = i;
      while (k < j && !is_cell(items[k], styles)) k++;
      kx_box *cell = box_new(KX_BOX_CELL);
      fill_anonymous_cell(pass, cell, items, i, k, styles);
      if (cell->first_child)
        box_append(row, cell);
      else
        kx_box_free(cell);
      i = k;
    }
  }
}

static kx_box *build_row(layout_pass *pass, kx_node *tr, GHashTable *styles) {
  kx_box *row = box_new(KX_BOX_ROW);
  row->node = tr;
  row->style = style_of(styles, tr);
  std::vector<kx_node *> items;
  flatten(tr->first_child, NULL, styles, items, 0);
  fill_row(pass, row, items, 0, items.size(), styles);
  return row;
}

// An anonymous row around the items [i, j); it stands for the table element
// (NULL for an anonymous table) but carries no style: the table's own height
// and edges are not the row's. NULL when it would be empty.
static kx_box *anonymous_row(layout_pass *pass, kx_node *table_node,
                             const std::vector<kx_node *> &items, size_t i, size_t j,
                             GHashTable *styles) {
  kx_box *row = box_new(KX_BOX_ROW);
  row->node = table_node;
  fill_row(pass, row, items, i, j, styles);
  if (row->first_child) return row;
  kx_box_free(row);
  return NULL;
}

// Marks a row as one of row group number `group`: the group's height and
// relative offset apply to its rows.
static void set_row_group(kx_box *row, const kx_style *group_style, int32_t group) {
  if (!group_style) return;
  kx_table_col g = {group_style, group};
  kx_box_array_append(&row->cols, &g, 1, sizeof g);
}

// The rows of a table made from its items: row groups and rows as they
// are, each run of other content (cells, text, blocks) in an anonymous row.
// Rows go to lists[0] (header), [1] (body) or [2] (footer).
static void collect_table_rows(layout_pass *pass, kx_node *table_node,
                               const std::vector<kx_node *> &items, GHashTable *styles,
                               std::vector<kx_box *> lists[3]) {
  size_t n = items.size();
  int32_t groups = 0;
  for (size_t i = 0; i < n;) {
    kx_node *c = items[i];
    if (is_ignorable(c, styles) || is_caption(c, styles) || is_column(c, styles)) {
      i++;
      continue;
    }
    if (int g = row_group_kind(c, styles)) {
      const kx_style *group_style = style_of(styles, c);
      groups++;
      std::vector<kx_node *> kids;
      flatten(c->first_child, NULL, styles, kids, 0);
      for (size_t a = 0; a < kids.size();) {
        if (is_ignorable(kids[a], styles)) {
          a++;
        } else if (is_row(kids[a], styles)) {
          lists[g - 1].push_back(build_row(pass, kids[a], styles));
          set_row_group(lists[g - 1].back(), group_style, groups);
          a++;
        } else {
          size_t b = a;
          while (b < kids.size() && !is_row(kids[b], styles)) b++;
          if (kx_box *row = anonymous_row(pass, table_node, kids, a, b, styles)) {
            lists[g - 1].push_back(row);
            set_row_group(row, group_style, groups);
          }
          a = b;
        }
      }
      i++;
    } else if (is_row(c, styles)) {
      lists[1].push_back(build_row(pass, c, styles));
      i++;
    } else {
      size_t j = i;
      while (j < n && !row_group_kind(items[j], styles) && !is_row(items[j], styles) &&
             !is_caption(items[j], styles) && !is_column(items[j], styles))
        j++;
      if (kx_box *row = anonymous_row(pass, table_node, items, i, j, styles))
        lists[1].push_back(row);
      i = j;
    }
  }
}

static void append_rows(layout_pass *pass, kx_box *table, kx_node *table_node, kx_node *first,
                        kx_node *end, GHashTable *styles) {
  std::vector<kx_node *> items;
  flatten(first, end, styles, items, 0);
  std::vector<kx_box *> lists[3];
  collect_table_rows(pass, table_node, items, styles, lists);
  for (const std::vector<kx_box *> &list : lists)
    for (kx_box *row : list) box_append(table, row);
}

kx_box *build_anonymous_table(layout_pass *pass, kx_node *first, kx_node *end, GHashTable *styles) {
  kx_box *table = box_new(KX_BOX_TABLE);
  append_rows(pass, table, NULL, first, end, styles);
  return table;
}

// ---------------------------------------------------------------------------
// build_table
// ---------------------------------------------------------------------------

kx_box *build_table(layout_pass *pass, kx_node *element, GHashTable *styles) {
  kx_box *table = box_new(KX_BOX_TABLE);
  table->node = element;
  table->style = style_of(styles, element);
  if (!element) return table;
  build_columns(table, element, styles);
  for (kx_node *c = element->first_child; c; c = c->next_sibling)
    if (is_caption(c, styles)) build_caption(pass, table, c, styles);

  append_rows(pass, table, element, element->first_child, NULL, styles);
  return table;
}

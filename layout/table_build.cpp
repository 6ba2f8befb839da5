// Table construction: the table box with its caption boxes, its column
// entries from col and colgroup, and one row box per table row (header rows
// first, then body rows, footer rows last) holding one cell box per cell. A
// table without rows wraps its content in one anonymous row and cell.
#include <string.h>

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
  if (!table->cols) table->cols = g_array_new(FALSE, TRUE, sizeof(kx_table_col));
  kx_table_col c = {style, span};
  g_array_append_val(table->cols, c);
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

static void build_caption(kx_box *table, kx_node *el, GHashTable *styles) {
  const kx_style *st = style_of(styles, el);
  if (is_excluded(el, st)) return;
  // The caption's children are grouped as those of a block; build_block does
  // that for every caption whose display makes it a block (table-caption
  // does). A positioned caption is set aside by it like any element.
  if (st && style_is_absolute_or_fixed(st)) {
    build_block(el, styles);
    return;
  }
  kx_box *b = style_is_block(st) ? build_block(el, styles) : NULL;
  if (b && b->kind == KX_BOX_BLOCK && b->node == el) {
    b->kind = KX_BOX_CAPTION;
    box_append(table, b);
    return;
  }
  kx_box *cap = box_new(KX_BOX_CAPTION);
  cap->node = el;
  cap->style = st;
  collect_box_bg_image(cap, st);
  if (b)
    box_append(cap, b);
  else
    append_display_contents_children(cap, el, styles, 0, NULL);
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

static int32_t cell_span(const kx_node *el, const char *name) {
  return (int32_t)kx_parse_int(kx_element_get_attr(el, name), 1, 1, KX_TABLE_MAX_CELL_SPAN);
}

static kx_box *build_cell(kx_node *el, GHashTable *styles) {
  const kx_style *st = style_of(styles, el);
  kx_box *cell = box_new(KX_BOX_CELL);
  cell->node = el;
  cell->style = st;
  cell->colspan = cell_span(el, "colspan");
  cell->rowspan = cell_span(el, "rowspan");
  collect_box_bg_image(cell, st);
  // Runs of inline children become inline runs (kept when not empty), other
  // children blocks; display: contents children splice in as anywhere else.
  append_display_contents_children(cell, el, styles, 0, NULL);
  return cell;
}

static kx_box *build_row(kx_node *tr, GHashTable *styles) {
  kx_box *row = box_new(KX_BOX_ROW);
  row->node = tr;
  row->style = style_of(styles, tr);
  for (kx_node *c = tr->first_child; c; c = c->next_sibling) {
    if (!is_cell(c, styles) || is_excluded(c, style_of(styles, c))) continue;
    box_append(row, build_cell(c, styles));
  }
  return row;
}

// ---------------------------------------------------------------------------
// A table without rows
// ---------------------------------------------------------------------------

static int is_space_only_text(const kx_node *n) {
  if (n->kind != KX_NODE_TEXT) return 0;
  for (const char *p = n->text ? n->text : ""; *p; p++)
    if (!strchr(" \t\n\f\r", *p)) return 0;
  return 1;
}

static int is_contents(const kx_node *n, GHashTable *styles) {
  return n->kind == KX_NODE_ELEMENT && display_is(style_of(styles, n), KX_KW_CONTENTS);
}

// 1 when the child takes no part in the anonymous cell.
static int anon_skipped(const kx_node *n, GHashTable *styles) {
  if (is_caption(n, styles) || is_space_only_text(n)) return 1;
  return n->kind == KX_NODE_ELEMENT && display_is(style_of(styles, n), KX_KW_NONE);
}

static void build_anonymous_row(kx_box *table, kx_node *element, GHashTable *styles) {
  kx_box *cell = box_new(KX_BOX_CELL);
  for (kx_node *c = element->first_child; c;) {
    kx_node *next = c->next_sibling;
    if (anon_skipped(c, styles)) {
      // nothing
    } else if (is_contents(c, styles)) {
      append_display_contents_children(cell, c, styles, 0, NULL);
    } else if (is_inline_dom(c, styles)) {
      kx_node *end = next;
      while (end && is_inline_dom(end, styles) && !is_caption(end, styles) &&
             !is_contents(end, styles))
        end = end->next_sibling;
      next = end;
      kx_box *run = build_inline_run(c, end, styles);
      inline_run_hoist_floats(cell, run);
      if (run && run->text && run->text[0])
        box_append(cell, run);
      else
        kx_box_free(run);
    } else {
      kx_box *b = build_block(c, styles);
      if (b) box_append(cell, b);
    }
    c = next;
  }
  if (!cell->first_child) {
    kx_box_free(cell);
    return;
  }
  // The anonymous row stands for the table element but carries no style:
  // the table's own height and edges are not the row's.
  kx_box *row = box_new(KX_BOX_ROW);
  row->node = element;
  box_append(row, cell);
  box_append(table, row);
}

// ---------------------------------------------------------------------------
// build_table
// ---------------------------------------------------------------------------

kx_box *build_table(kx_node *element, GHashTable *styles) {
  kx_box *table = box_new(KX_BOX_TABLE);
  table->node = element;
  table->style = style_of(styles, element);
  if (!element) return table;
  build_columns(table, element, styles);
  for (kx_node *c = element->first_child; c; c = c->next_sibling)
    if (is_caption(c, styles)) build_caption(table, c, styles);

  GPtrArray *head = g_ptr_array_new(), *body = g_ptr_array_new(), *foot = g_ptr_array_new();
  for (kx_node *c = element->first_child; c; c = c->next_sibling) {
    const kx_style *st = c->kind == KX_NODE_ELEMENT ? style_of(styles, c) : NULL;
    GPtrArray *list = body;
    if (node_is_tag(c, KX_TAG_THEAD) || (!node_is_tag(c, KX_TAG_TFOOT) && display_is(st, KX_KW_TABLE_HEADER_GROUP)))
      list = head;
    else if (node_is_tag(c, KX_TAG_TFOOT) || display_is(st, KX_KW_TABLE_FOOTER_GROUP))
      list = foot;
    collect_rows_recurse(c, styles, list, 0);
  }
  GPtrArray *lists[] = {head, body, foot};
  int any = 0;
  for (GPtrArray *list : lists) {
    for (guint i = 0; i < list->len; i++) {
      box_append(table, build_row((kx_node *)list->pdata[i], styles));
      any = 1;
    }
    g_ptr_array_free(list, TRUE);
  }
  if (!any) build_anonymous_row(table, element, styles);
  return table;
}

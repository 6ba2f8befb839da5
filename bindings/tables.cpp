// Table members of node wrappers: rows, caption, tHead, tFoot, tBodies,
// cells, the create/delete section methods and insertRow, deleteRow,
// insertCell, deleteCell. Collections are snapshots (static node lists made
// anew at every read).
//
// Nodes are linked and unlinked directly, without mutation records or
// custom-element reactions, but through the bindings' bookkeeping: a
// removed row, cell or section joins the detached-node set, so wrappers a
// script holds and records still pending keep a live node until nothing
// reaches it.
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <vector>

#include "bindings/bindings_internal.h"

static int named_ci(const kx_node *n, const char *name) {
  return n && n->kind == KX_NODE_ELEMENT && n->name && g_ascii_strcasecmp(n->name, name) == 0;
}

static kx_node *element_of(JSValueConst this_val) {
  kx_node *node = kx_element_node(this_val);
  return node && node->kind == KX_NODE_ELEMENT ? node : NULL;
}

static JSValue list_of(JSContext *ctx, const std::vector<kx_node *> &nodes) {
  return kx_static_node_list(ctx, nodes.data(), nodes.size());
}

// The first element below `node` (itself excluded) named `name` (ASCII
// case-insensitive), in depth-first pre-order; template contents are not
// entered. NULL when none.
static kx_node *first_descendant_named(kx_node *node, const char *name) {
  if (!node) return NULL;
  int depth = 0;
  for (kx_node *n = node->first_child; n;
       n = kx_walk_next(n, node, &depth, !kx_walk_skips_children(n)))
    if (named_ci(n, name)) return n;
  return NULL;
}

// Every element below `node` named `name`, depth-first pre-order.
static std::vector<kx_node *> descendants_named(kx_node *node, const char *name) {
  std::vector<kx_node *> out;
  int depth = 0;
  for (kx_node *n = node->first_child; n;
       n = kx_walk_next(n, node, &depth, !kx_walk_skips_children(n)))
    if (named_ci(n, name)) out.push_back(n);
  return out;
}

static std::vector<kx_node *> row_cells(kx_node *row) {
  std::vector<kx_node *> out;
  for (kx_node *c = row->first_child; c; c = c->next_sibling)
    if (named_ci(c, "td") || named_ci(c, "th")) out.push_back(c);
  return out;
}

// Links the new parentless `node` under `parent` before `ref` (NULL: last).
static void link_new(kx_js *js, kx_node *parent, kx_node *node, kx_node *ref) {
  if (!ref || ref->parent != parent) {
    kx_node_append_child(parent, node);
  } else {
    node->parent = parent;
    node->next_sibling = ref;
    node->prev_sibling = ref->prev_sibling;
    if (ref->prev_sibling)
      ref->prev_sibling->next_sibling = node;
    else
      parent->first_child = node;
    ref->prev_sibling = node;
  }
  kx_dom_note_inserted(js, node);
}

// A new element named `name` linked under `parent` before `ref`; answers
// its wrapper. Without a context the element is still linked (the tree
// owns it).
static JSValue insert_new(JSContext *ctx, kx_node *parent, const char *name, kx_node *ref) {
  kx_node *node = kx_node_new_element(g_strdup(name));
  link_new(kx_js_from_context(ctx), parent, node, ref);
  return kx_make_element(ctx, node);
}

// Unlinks `node`; it stays alive in the detached-node set while scripts may
// reach it (freed at once without a context, where nothing can).
static void remove_node(JSContext *ctx, kx_node *node) {
  if (!node || !node->parent) return;
  kx_js *js = kx_js_from_context(ctx);
  kx_node_remove(node);
  if (js)
    kx_dom_note_removed(js, node);
  else
    kx_node_free(node);
}

// The index argument converted with ToInt32: `absent` without one (or
// for undefined), -1 when the conversion fails (its exception is dropped).
static int32_t index_arg(JSContext *ctx, int argc, JSValueConst *argv, int32_t absent) {
  int32_t index = -1;
  if (argc < 1 || JS_IsUndefined(argv[0])) return absent;
  if (JS_ToInt32(ctx, &index, argv[0]) < 0) {
    JS_FreeValue(ctx, JS_GetException(ctx));
    return -1;
  }
  return index;
}

// ---------------------------------------------------------------------------
// Getters
// ---------------------------------------------------------------------------

JSValue kx_element_table_rows(JSContext *ctx, JSValueConst this_val) {
  kx_node *node = element_of(this_val);
  if (!node) return list_of(ctx, {});
  if (named_ci(node, "textarea")) {
    const char *rows = kx_element_get_attr(node, "rows");
    char *end = NULL;
    long value = rows ? strtol(rows, &end, 10) : 0;
    if (!rows || end == rows) return JS_NewInt32(ctx, 2);
    return JS_NewInt32(ctx, (int32_t)CLAMP(value, INT32_MIN, INT32_MAX));
  }
  if (named_ci(node, "frameset")) {
    const char *rows = kx_element_get_attr(node, "rows");
    return JS_NewString(ctx, rows ? rows : "");
  }
  // Breadth-first: a row is taken and not entered, everything else is.
  std::vector<kx_node *> rows;
  std::deque<kx_node *> queue;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) queue.push_back(c);
  while (!queue.empty()) {
    kx_node *n = queue.front();
    queue.pop_front();
    if (kx_node_is_element_named(n, "tr")) {
      rows.push_back(n);
      continue;
    }
    if (kx_walk_skips_children(n)) continue;
    for (kx_node *c = n->first_child; c; c = c->next_sibling) queue.push_back(c);
  }
  return list_of(ctx, rows);
}

// caption (magic 0), tHead (1), tFoot (2): the first element child of that
// name, or null.
JSValue kx_element_table_section(JSContext *ctx, JSValueConst this_val, int magic) {
  static const char *const names[] = {"caption", "thead", "tfoot"};
  kx_node *node = element_of(this_val);
  if (!node || magic < 0 || magic > 2) return JS_NULL;
  for (kx_node *c = node->first_child; c; c = c->next_sibling)
    if (kx_node_is_element_named(c, names[magic])) return kx_make_element(ctx, c);
  return JS_NULL;
}

JSValue kx_element_table_noop_set(JSContext *ctx, JSValueConst this_val, JSValueConst value,
                                  int magic) {
  (void)ctx, (void)this_val, (void)value, (void)magic;
  return JS_UNDEFINED;
}

JSValue kx_element_table_tbodies(JSContext *ctx, JSValueConst this_val) {
  std::vector<kx_node *> out;
  kx_node *node = element_of(this_val);
  for (kx_node *c = node ? node->first_child : NULL; c; c = c->next_sibling)
    if (kx_node_is_element_named(c, "tbody")) out.push_back(c);
  return list_of(ctx, out);
}

JSValue kx_element_tr_cells(JSContext *ctx, JSValueConst this_val) {
  std::vector<kx_node *> out;
  kx_node *node = element_of(this_val);
  for (kx_node *c = node ? node->first_child : NULL; c; c = c->next_sibling)
    if (kx_node_is_element_named(c, "td") || kx_node_is_element_named(c, "th")) out.push_back(c);
  return list_of(ctx, out);
}

// rowIndex, sectionRowIndex, cellIndex.
JSValue kx_element_table_zero(JSContext *ctx, JSValueConst this_val) {
  (void)ctx, (void)this_val;
  return JS_NewInt32(ctx, 0);
}

// ---------------------------------------------------------------------------
// Sections
// ---------------------------------------------------------------------------

// createCaption (magic 0), createTHead (1), createTFoot (2), createTBody
// (3): the first element of that name below the table, else a new one. A
// caption becomes the first child; a thead goes before the first tbody
// when that tbody is a child of the table; the others are appended.
JSValue kx_table_create_section(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv, int magic) {
  (void)argc, (void)argv;
  static const char *const names[] = {"caption", "thead", "tfoot", "tbody"};
  kx_node *table = element_of(this_val);
  if (!table || magic < 0 || magic > 3) return JS_NULL;
  kx_node *found = first_descendant_named(table, names[magic]);
  if (found) return kx_make_element(ctx, found);
  kx_node *ref = NULL;
  if (magic == 0) ref = table->first_child;
  if (magic == 1) {
    kx_node *body = first_descendant_named(table, "tbody");
    if (body && body->parent == table) ref = body;
  }
  return insert_new(ctx, table, names[magic], ref);
}

// deleteCaption (magic 0), deleteTHead (1), deleteTFoot (2).
JSValue kx_table_delete_section(JSContext *ctx, JSValueConst this_val, int argc,
                                JSValueConst *argv, int magic) {
  (void)argc, (void)argv;
  static const char *const names[] = {"caption", "thead", "tfoot"};
  kx_node *table = element_of(this_val);
  if (!table || magic < 0 || magic > 2) return JS_UNDEFINED;
  remove_node(ctx, first_descendant_named(table, names[magic]));
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Rows and cells
// ---------------------------------------------------------------------------
// Indexes count the table's rows in depth-first pre-order (rows of nested
// tables included) or the row's td and th children. No index is an error:
// insertion clamps an index past the end to the end and appends for any
// negative one; deletion takes the last one for any negative index and
// ignores an index at or past the end.

// Where insertRow and insertCell put the new node among `count` siblings:
// the one to insert before, or `count` to append.
static int32_t insert_position(int32_t index, int32_t count) {
  if (index < 0 || index > count) return count;
  return index;
}

// The one deleteRow and deleteCell remove among `count`, or -1 for none.
static int32_t delete_position(int32_t index, int32_t count) {
  if (count == 0) return -1;
  if (index < 0) return count - 1;
  return index < count ? index : -1;
}

JSValue kx_table_insert_row(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *table = element_of(this_val);
  if (!table) return JS_NULL;
  int32_t index = index_arg(ctx, argc, argv, -1);
  std::vector<kx_node *> rows = descendants_named(table, "tr");
  int32_t count = (int32_t)rows.size();
  int32_t at = insert_position(index, count);
  if (at == count) {
    kx_node *parent = table;
    if (count > 0 && rows.back()->parent)
      parent = rows.back()->parent;
    else if (kx_node *body = first_descendant_named(table, "tbody"))
      parent = body;
    return insert_new(ctx, parent, "tr", NULL);
  }
  kx_node *ref = rows[(size_t)at];
  return insert_new(ctx, ref->parent ? ref->parent : table, "tr", ref);
}

JSValue kx_table_delete_row(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *table = element_of(this_val);
  if (!table || argc < 1) return JS_UNDEFINED;
  int32_t index = index_arg(ctx, argc, argv, 0);
  std::vector<kx_node *> rows = descendants_named(table, "tr");
  int32_t at = delete_position(index, (int32_t)rows.size());
  if (at >= 0) remove_node(ctx, rows[(size_t)at]);
  return JS_UNDEFINED;
}

JSValue kx_tr_insert_cell(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *row = element_of(this_val);
  if (!row) return JS_NULL;
  int32_t index = index_arg(ctx, argc, argv, -1);
  std::vector<kx_node *> cells = row_cells(row);
  int32_t count = (int32_t)cells.size();
  int32_t at = insert_position(index, count);
  return insert_new(ctx, row, "td", at == count ? NULL : cells[(size_t)at]);
}

JSValue kx_tr_delete_cell(JSContext *ctx, JSValueConst this_val, int argc, JSValueConst *argv) {
  kx_node *row = element_of(this_val);
  if (!row || argc < 1) return JS_UNDEFINED;
  int32_t index = index_arg(ctx, argc, argv, 0);
  std::vector<kx_node *> cells = row_cells(row);
  int32_t at = delete_position(index, (int32_t)cells.size());
  if (at >= 0) remove_node(ctx, cells[(size_t)at]);
  return JS_UNDEFINED;
}

// ---------------------------------------------------------------------------
// Interface table
// ---------------------------------------------------------------------------

static const kx_member k_tables_members[] = {
    KX_DEF_GETTER("rows", kx_element_table_rows, KX_ON_TABLE | KX_ON_SECTION | KX_ON_TEXTAREA),
    KX_DEF_ACCESSOR_MAGIC("caption", kx_element_table_section, kx_element_table_noop_set, 0,
                          KX_ON_TABLE),
    KX_DEF_ACCESSOR_MAGIC("tHead", kx_element_table_section, kx_element_table_noop_set, 1,
                          KX_ON_TABLE),
    KX_DEF_ACCESSOR_MAGIC("tFoot", kx_element_table_section, kx_element_table_noop_set, 2,
                          KX_ON_TABLE),
    KX_DEF_GETTER("tBodies", kx_element_table_tbodies, KX_ON_TABLE),
    KX_DEF_GETTER("cells", kx_element_tr_cells, KX_ON_ROW),
    KX_DEF_GETTER("rowIndex", kx_element_table_zero, KX_ON_ROW),
    KX_DEF_GETTER("sectionRowIndex", kx_element_table_zero, KX_ON_ROW),
    KX_DEF_GETTER("cellIndex", kx_element_table_zero, KX_ON_CELL),
    KX_DEF_METHOD_MAGIC("createCaption", 0, kx_table_create_section, 0, KX_ON_TABLE),
    KX_DEF_METHOD_MAGIC("createTHead", 0, kx_table_create_section, 1, KX_ON_TABLE),
    KX_DEF_METHOD_MAGIC("createTFoot", 0, kx_table_create_section, 2, KX_ON_TABLE),
    KX_DEF_METHOD_MAGIC("createTBody", 0, kx_table_create_section, 3, KX_ON_TABLE),
    KX_DEF_METHOD_MAGIC("deleteCaption", 0, kx_table_delete_section, 0, KX_ON_TABLE),
    KX_DEF_METHOD_MAGIC("deleteTHead", 0, kx_table_delete_section, 1, KX_ON_TABLE),
    KX_DEF_METHOD_MAGIC("deleteTFoot", 0, kx_table_delete_section, 2, KX_ON_TABLE),
    KX_DEF_METHOD("insertRow", 0, kx_table_insert_row, KX_ON_TABLE | KX_ON_SECTION),
    KX_DEF_METHOD("deleteRow", 1, kx_table_delete_row, KX_ON_TABLE | KX_ON_SECTION),
    KX_DEF_METHOD("insertCell", 0, kx_tr_insert_cell, KX_ON_ROW),
    KX_DEF_METHOD("deleteCell", 1, kx_tr_delete_cell, KX_ON_ROW),
};

const kx_interface kx_table_interface =
    KX_INTERFACE("HTMLTableElement and its parts", KX_ON_TABLE_PART, k_tables_members);

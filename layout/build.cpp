// Box-tree construction: block boxes for block-level elements, one inline
// run per maximal run of inline siblings, display: contents splicing, flex
// and grid item wrapping, closed details, slots, and the placement of
// ::before and ::after runs.
#include <string.h>

#include "layout/internal.h"

// ---------------------------------------------------------------------------
// Style and node tests
// ---------------------------------------------------------------------------

// The style_of index of the running pass (see internal.h). Process-wide,
// main thread only: kx_layout_build sets it for its pass and clears it
// before returning, and never runs inside another pass.
node_style_index *g_node_styles;

void node_styles_begin(layout_pass *pass, GHashTable *styles) {
  node_styles_end(pass);
  if (!styles) return;
  node_style_index *ix = new node_style_index();
  ix->styles = styles;
  ix->serial = layout_next_numbering();
  guint size = g_hash_table_size(styles);
  // NOTE: from the heap, not the pass's arena: a large page's array would
  // take a mapping of its own there, a whole huge page for less than half.
  ix->style = g_new(const kx_style *, size ? size : 1);
  ix->media = g_new(uint8_t, size ? size : 1);
  // One look over the table's entries in its own order; every key is
  // stamped, so a node without this serial is no key of the table.
  GHashTableIter it;
  gpointer key, value;
  g_hash_table_iter_init(&it, styles);
  uint32_t n = 0;
  while (n < size && g_hash_table_iter_next(&it, &key, &value)) {
    if (!key) continue;  // style_of answers NULL for a NULL node
    kx_node *node = (kx_node *)key;
    ix->style[n] = (const kx_style *)value;
    ix->media[n] = 0;
    // The number is layout's bookkeeping, not part of the document.
    node->order_pass = ix->serial;
    node->order = n++;
  }
  ix->count = n;
  pass->node_styles = ix;
  g_node_styles = ix;
}

void node_styles_end(layout_pass *pass) {
  if (!pass->node_styles) return;
  if (g_node_styles == pass->node_styles) g_node_styles = NULL;
  g_free(pass->node_styles->style);
  g_free(pass->node_styles->media);
  delete pass->node_styles;
  pass->node_styles = NULL;
}

const kx_style *style_of_slow(GHashTable *styles, const kx_node *node) {
  if (!styles || !node) return NULL;
  return (const kx_style *)g_hash_table_lookup(styles, node);
}

const kx_css_value *style_value(const kx_style *style, int32_t prop) {
  return style ? style->values[prop] : NULL;
}

static const kx_css_value *display_of(const kx_style *style) {
  return style_value(style, KX_PROP_DISPLAY);
}

static int display_is(const kx_style *style, kx_keyword_id word) {
  return kx_css_keyword_of(display_of(style)) == word;
}

// `words` ends with KX_KW__NONE.
static int keyword_in(const kx_css_value *v, const kx_keyword_id *words) {
  kx_keyword_id k = kx_css_keyword_of(v);
  for (; *words; words++)
    if (k == *words) return 1;
  return 0;
}

uint32_t node_tag(const kx_node *node) {
  if (!node || node->kind != KX_NODE_ELEMENT) return KX_TAG_UNKNOWN;
  // NOTE: the parser gives SVG and MathML elements below their roots one
  // id; the few whose names are HTML names (a, title, style, script, font)
  // are classified as those, by name.
  if (node->tag_id == KX_TAG_FOREIGN) return kx_tag_lookup(node->name);
  return node->tag_id;
}

int node_is_tag(const kx_node *node, uint32_t tag) {
  return tag != KX_TAG_UNKNOWN && node_tag(node) == tag;
}

int node_is_anchor(const kx_node *node) {
  uint32_t tag = node_tag(node);
  if (tag == KX_TAG_A) return 1;
  return tag == KX_TAG_UNKNOWN && node && node->kind == KX_NODE_ELEMENT && node->name &&
         g_ascii_strcasecmp(node->name, "a") == 0;
}

int tag_in(uint32_t tag, const uint32_t *tags) {
  if (tag == KX_TAG_UNKNOWN) return 0;
  for (; *tags != KX_TAG_UNKNOWN; tags++)
    if (tag == *tags) return 1;
  return 0;
}

int style_is_absolute_or_fixed(const kx_style *style) {
  const kx_css_value *pos = style_value(style, KX_PROP_POSITION);
  return kx_css_keyword_of(pos) == KX_KW_ABSOLUTE || kx_css_keyword_of(pos) == KX_KW_FIXED;
}

int style_is_block_level(const kx_css_value *display) {
  static const kx_keyword_id kWords[] = {KX_KW_BLOCK, KX_KW_FLEX, KX_KW_GRID, KX_KW_LIST_ITEM,
                                         KX_KW_FLOW_ROOT, KX_KW_TABLE, KX_KW_TABLE_CAPTION,
                                         KX_KW_WEBKIT_BOX, KX_KW__NONE};
  return keyword_in(display, kWords);
}

int style_is_block(const kx_style *style) {
  static const kx_keyword_id kWords[] = {KX_KW_BLOCK, KX_KW_FLEX, KX_KW_GRID, KX_KW_LIST_ITEM,
                                         KX_KW_FLOW_ROOT, KX_KW_INLINE_BLOCK, KX_KW_TABLE,
                                         KX_KW_INLINE_TABLE, KX_KW_TABLE_CAPTION, KX_KW_CONTENTS,
                                         KX_KW_WEBKIT_BOX, KX_KW__NONE};
  return keyword_in(display_of(style), kWords);
}

int style_is_flex_container(const kx_style *style) {
  return display_is(style, KX_KW_FLEX) || display_is(style, KX_KW_INLINE_FLEX);
}

int style_is_grid_container(const kx_style *style) {
  return display_is(style, KX_KW_GRID) || display_is(style, KX_KW_INLINE_GRID);
}

int is_replaced_block_tag(uint32_t tag) {
  static const uint32_t kTags[] = {KX_TAG_IMG,   KX_TAG_PICTURE, KX_TAG_SVG,    KX_TAG_AUDIO,
                                   KX_TAG_VIDEO, KX_TAG_TABLE,   KX_TAG_UNKNOWN};
  return tag_in(tag, kTags);
}

int tag_is_non_rendering(uint32_t tag) {
  static const uint32_t kTags[] = {KX_TAG_STYLE,    KX_TAG_SCRIPT,   KX_TAG_HEAD,   KX_TAG_TITLE,
                                   KX_TAG_NOSCRIPT, KX_TAG_TEMPLATE, KX_TAG_UNKNOWN};
  return tag_in(tag, kTags);
}

int style_is_floated(const kx_style *style) {
  const kx_css_value *f = style_value(style, KX_PROP_FLOAT);
  return (kx_css_keyword_of(f) == KX_KW_LEFT || kx_css_keyword_of(f) == KX_KW_RIGHT) &&
         !style_is_absolute_or_fixed(style);
}

int is_inline_level_replaced(const kx_node *node, GHashTable *styles) {
  static const uint32_t kTags[] = {KX_TAG_IMG,   KX_TAG_SVG,   KX_TAG_PICTURE,
                                   KX_TAG_AUDIO, KX_TAG_VIDEO, KX_TAG_UNKNOWN};
  static const kx_keyword_id kBlock[] = {KX_KW_BLOCK, KX_KW_FLEX, KX_KW_GRID, KX_KW_TABLE,
                                         KX_KW_LIST_ITEM, KX_KW_FLOW_ROOT, KX_KW__NONE};
  if (!tag_in(node_tag(node), kTags)) return 0;
  const kx_style *st = style_of(styles, node);
  return st ? !keyword_in(display_of(st), kBlock) : 1;
}

int is_inline_dom(layout_pass *pass, const kx_node *node, GHashTable *styles) {
  if (!node) return 0;
  if (node->kind == KX_NODE_TEXT) return 1;
  if (node->kind != KX_NODE_ELEMENT) return 0;
  uint32_t tag = node_tag(node);
  if (kx_css_has_hidden_class(node) || tag == KX_TAG_SLOT) return 0;
  const kx_style *st = style_of(styles, node);
  if (!is_replaced_block_tag(tag)) {
    if (!st) return node->name && strchr(node->name, '-') ? 1 : 0;
    if (display_is(st, KX_KW_NONE) || style_is_absolute_or_fixed(st)) return 0;
    // A float among inline siblings belongs to their line: the run holds
    // it and hands it to the block around (build_inline_run), so the line
    // is not broken where it stands.
    if (style_is_floated(st)) return 1;
    // Rows and cells outside a table get an anonymous table around them.
    if (is_table_internal(node, styles)) return 0;
    if (!style_is_block(st) && contains_block_media(pass, node, styles)) return 0;
    if (display_is(st, KX_KW_INLINE_BLOCK)) return 1;
    return !style_is_block(st);
  }
  if (tag == KX_TAG_TABLE) return 0;
  if (st && (display_is(st, KX_KW_NONE) || style_is_absolute_or_fixed(st))) return 0;
  if (style_is_floated(st)) return 1;
  return is_inline_level_replaced(node, styles);
}

int contains_block_media_depth(const kx_node *node, GHashTable *styles, int depth) {
  if (!node || node->kind != KX_NODE_ELEMENT || depth >= KX_LAYOUT_MAX_DEPTH) return 0;
  for (const kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind != KX_NODE_ELEMENT || !c->name) continue;
    uint32_t tag = node_tag(c);
    if (tag_is_non_rendering(tag) || kx_css_has_hidden_class(c)) continue;
    const kx_style *st = style_of(styles, c);
    // A float beside the text is not block media: the run that holds it
    // hands it to the block around (build_inline_run). Nor is anything in
    // an element that is not shown or is positioned out of the flow (a
    // hidden or absolutely positioned drop-down menu of a navigation item):
    // its blocks never break the line.
    if (style_is_floated(st)) continue;
    if (st && (display_is(st, KX_KW_NONE) || style_is_absolute_or_fixed(st))) continue;
    if (is_replaced_block_tag(tag) &&
        (tag == KX_TAG_TABLE || !is_inline_level_replaced(c, styles)))
      return 1;
    if (tag == KX_TAG_IFRAME) return 1;
    if (st && (style_is_block_level(display_of(st)) || is_table_internal(c, styles)))
      return 1;
    if (contains_block_media_depth(c, styles, depth + 1)) return 1;
  }
  return 0;
}

// The node's block-media memo in the pass's style index, or NULL when the
// index does not serve `styles` or the node is no key of the table.
static uint8_t *indexed_block_media(layout_pass *pass, const kx_node *node, GHashTable *styles) {
  node_style_index *ix = pass->node_styles;
  if (!ix || !node || ix->styles != styles || node->order_pass != ix->serial) return NULL;
  return &ix->media[node->order];
}

int contains_block_media(layout_pass *pass, const kx_node *node, GHashTable *styles) {
  // OPTIMIZATION: inside a pass the memo is a byte beside the node's style
  // in the pass's index rather than an entry of a hash table.
  uint8_t *known = indexed_block_media(pass, node, styles);
  if (known) {
    if (!*known) *known = contains_block_media_depth(node, styles, 0) ? 2 : 1;
    return *known == 2;
  }
  GHashTable *memo = pass->block_media_memo;
  if (memo) {
    gpointer v = g_hash_table_lookup(memo, node);
    if (v) return GPOINTER_TO_INT(v) == 2;
  }
  int r = contains_block_media_depth(node, styles, 0);
  if (memo) g_hash_table_insert(memo, (gpointer)node, GINT_TO_POINTER(r ? 2 : 1));
  return r;
}

kx_node *layout_shadow_root(kx_node *host) { return kx_node_shadow_root_of(host); }

kx_node *layout_slot_host(kx_node *slot) {
  kx_node *holder = slot ? kx_node_enclosing_shadow_root(slot->parent) : NULL;
  return holder ? holder->parent : NULL;
}

// ---------------------------------------------------------------------------
// Helpers of grouping
// ---------------------------------------------------------------------------

static int run_is_empty(const kx_box *run) { return !run->text || !run->text[0]; }

// Appends a run when its text is not empty, else frees it. Returns the run
// when appended.
static kx_box *append_run_or_free(kx_box *parent, kx_box *run) {
  if (!run) return NULL;
  inline_run_hoist_floats(parent, run);
  if (run_is_empty(run)) {
    kx_box_free(run);
    return NULL;
  }
  box_append(parent, run);
  return run;
}

// Takes the prefix out of the slot (may be NULL) and merges it in front of
// the run.
static kx_box *merge_pending(kx_box **pending, kx_box *run) {
  if (!pending || !*pending) return run;
  kx_box *merged = inline_merge_prefix(*pending, run);
  *pending = NULL;
  return merged;
}

// A block wrapper (the node and style of `element`, or anonymous) holding
// the run of `node` alone; appended when the run's text is not empty,
// otherwise freed with the run.
static kx_box *append_wrapped_run(layout_pass *pass, kx_box *parent, kx_node *element,
                                  const kx_style *style, kx_node *node, GHashTable *styles,
                                  kx_box **pending) {
  kx_box *own = element == node ? build_inline_run_of_self(pass, node, styles)
                                : build_inline_run(pass, node, node->next_sibling, styles);
  kx_box *run = merge_pending(pending, own);
  kx_box *wrap = box_new(KX_BOX_BLOCK);
  wrap->node = element;
  wrap->style = style;
  inline_run_hoist_floats(wrap, run);
  if (run_is_empty(run)) {
    kx_box_free(run);
    if (!wrap->first_child) {
      kx_box_free(wrap);
      return NULL;
    }
    box_append(parent, wrap);
    return wrap;
  }
  box_append(wrap, run);
  box_append(parent, wrap);
  return wrap;
}

static int text_has_non_space(const kx_node *n) {
  if (n->kind != KX_NODE_TEXT || !n->text) return 0;
  for (const char *p = n->text; *p; p++)
    if (!strchr(" \t\n\f\r", *p)) return 1;
  return 0;
}

// The element is a flex or grid item that is wrapped around its own run.
static int needs_item_wrapper(layout_pass *pass, const kx_node *child, const kx_style *st,
                              GHashTable *styles) {
  return !style_is_block(st) && !contains_block_media(pass, child, styles) &&
         !is_replaced_block_tag(node_tag(child)) && node_tag(child) != KX_TAG_TEXTAREA;
}

static kx_box *append_built(layout_pass *pass, kx_box *parent, kx_node *node, GHashTable *styles) {
  kx_box *b = build_block(pass, node, styles);
  if (b) box_append(parent, b);
  return b;
}

// ---------------------------------------------------------------------------
// display: contents
// ---------------------------------------------------------------------------

static kx_box *contents_children(layout_pass *pass, kx_box *parent, kx_node *element,
                                 GHashTable *styles, int blockify, kx_box **slot) {
  const kx_style *est = style_of(styles, element);
  kx_box *last = NULL;
  kx_box *before =
      build_pseudo_box_for(pass, est ? est->pseudo[KX_STYLE_SUB_BEFORE] : NULL, element);
  if (slot && *slot) before = merge_pending(slot, before);
  if (before) {
    box_append(parent, before);
    last = before;
  }
  for (kx_node *c = element->first_child; c;) {
    kx_node *next = c->next_sibling;
    kx_box *made = NULL;
    const kx_style *st = c->kind == KX_NODE_ELEMENT ? style_of(styles, c) : NULL;
    if (c->kind == KX_NODE_ELEMENT && st && display_is(st, KX_KW_NONE)) {
      // skipped
    } else if (c->kind == KX_NODE_ELEMENT && st && display_is(st, KX_KW_CONTENTS)) {
      made = append_display_contents_children(pass, parent, c, styles, blockify, NULL);
    } else if (blockify) {
      if (c->kind == KX_NODE_ELEMENT) {
        if (st && style_is_absolute_or_fixed(st))
          made = append_built(pass, parent, c, styles);
        else if (needs_item_wrapper(pass, c, st, styles))
          made = append_wrapped_run(pass, parent, c, st, c, styles, NULL);
        else
          made = append_built(pass, parent, c, styles);
      } else if (text_has_non_space(c)) {
        made = append_wrapped_run(pass, parent, NULL, NULL, c, styles, NULL);
      }
    } else if (is_table_internal(c, styles)) {
      next = table_internal_run_end(c, styles);
      made = build_anonymous_table(pass, c, next, styles);
      box_append(parent, made);
    } else if (is_inline_dom(pass, c, styles)) {
      kx_node *end = next;
      while (end && is_inline_dom(pass, end, styles) &&
             !(end->kind == KX_NODE_ELEMENT && display_is(style_of(styles, end), KX_KW_CONTENTS)))
        end = end->next_sibling;
      next = end;
      made = append_run_or_free(parent, build_inline_run(pass, c, end, styles));
    } else {
      made = append_built(pass, parent, c, styles);
    }
    if (made) last = made;
    c = next;
  }
  kx_box *after = build_pseudo_box_for(pass, est ? est->pseudo[KX_STYLE_SUB_AFTER] : NULL, element);
  if (after) {
    box_append(parent, after);
    last = after;
  }
  return last;
}

kx_box *append_display_contents_children(layout_pass *pass, kx_box *parent, kx_node *element,
                                         GHashTable *styles, int blockify,
                                         kx_box **pending_prefix) {
  if (!parent || !element) return NULL;
  // Nested display: contents elements splice recursively: they spend the
  // same depth budget as blocks.
  if (pass->depth >= KX_LAYOUT_MAX_DEPTH) return NULL;
  pass->depth++;
  kx_box *r = contents_children(pass, parent, element, styles, blockify, pending_prefix);
  pass->depth--;
  return r;
}

// ---------------------------------------------------------------------------
// Grouping the children of a block
// ---------------------------------------------------------------------------

static int is_contents_element(const kx_node *n, GHashTable *styles) {
  return n->kind == KX_NODE_ELEMENT && display_is(style_of(styles, n), KX_KW_CONTENTS);
}

static void group_flow(layout_pass *pass, kx_box *block, kx_node *element, GHashTable *styles,
                       int show_all, kx_box **pending) {
  for (kx_node *c = element->first_child; c;) {
    kx_node *next = c->next_sibling;
    if (!show_all && !node_is_tag(c, KX_TAG_SUMMARY)) {
      c = next;
      continue;
    }
    if (is_contents_element(c, styles)) {
      append_display_contents_children(pass, block, c, styles, 0, pending);
    } else if (show_all && is_table_internal(c, styles)) {
      // Neighbouring rows and cells share one anonymous table.
      if (*pending) {
        box_append(block, *pending);
        *pending = NULL;
      }
      next = table_internal_run_end(c, styles);
      box_append(block, build_anonymous_table(pass, c, next, styles));
    } else if (is_inline_dom(pass, c, styles)) {
      kx_node *end = next;
      while (end && is_inline_dom(pass, end, styles) && !is_contents_element(end, styles) &&
             (show_all || node_is_tag(end, KX_TAG_SUMMARY)))
        end = end->next_sibling;
      next = end;
      append_run_or_free(block, merge_pending(pending, build_inline_run(pass, c, end, styles)));
    } else {
      if (*pending) {
        box_append(block, *pending);
        *pending = NULL;
      }
      append_built(pass, block, c, styles);
    }
    c = next;
  }
}

static void group_flex(layout_pass *pass, kx_box *block, kx_node *element, GHashTable *styles,
                       int show_all, kx_box **pending) {
  for (kx_node *c = element->first_child; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_ELEMENT) {
      if (!show_all && !node_is_tag(c, KX_TAG_SUMMARY)) continue;
      const kx_style *st = style_of(styles, c);
      if (st && display_is(st, KX_KW_NONE)) continue;
      if (st && display_is(st, KX_KW_CONTENTS)) {
        append_display_contents_children(pass, block, c, styles, 1, pending);
      } else if (st && style_is_absolute_or_fixed(st)) {
        append_built(pass, block, c, styles);
      } else if (needs_item_wrapper(pass, c, st, styles)) {
        append_wrapped_run(pass, block, c, st, c, styles, pending);
      } else {
        append_built(pass, block, c, styles);
      }
    } else if (show_all && text_has_non_space(c)) {
      append_wrapped_run(pass, block, NULL, NULL, c, styles, pending);
    }
  }
}

// Appends the ::after run: its text, spans and atomic boxes join a run that
// ends the block, otherwise it becomes the last child.
static void place_after(kx_box *block, kx_box *after) {
  kx_box *last = block->last_child;
  if (!last || last->kind != KX_BOX_INLINE) {
    box_append(block, after);
    return;
  }
  size_t n = last->text ? strlen(last->text) : 0;
  uint8_t in_arena = 0;
  char *joined = box_string_join(last->text, after->text, &in_arena);
  box_text_replace(last, joined, in_arena);
  run_append_spans(last, after, n);
  // An inline-block ::after keeps its box in the line.
  for (guint i = 0; after->atomics && i < after->atomics->len; i++) {
    kx_atomic_inline a = g_array_index(after->atomics, kx_atomic_inline, i);
    a.offset += n;
    kx_box_array_append(&last->atomics, &a, 1, sizeof a);
  }
  if (after->atomics) after->atomics->len = 0;  // the run owns them now
  kx_box_free(after);
}

// ---------------------------------------------------------------------------
// Slots
// ---------------------------------------------------------------------------

static kx_box *build_slot(layout_pass *pass, kx_node *slot, const kx_style *style,
                          GHashTable *styles) {
  kx_node *host = layout_slot_host(slot);
  kx_node *holder = layout_shadow_root(host);
  if (!host || !holder || !host->first_child) return NULL;
  const char *name = kx_element_get_attr(slot, "name");
  if (!name) name = "";
  kx_box *box = box_new(KX_BOX_BLOCK);
  box->node = slot;
  box->style = style;
  for (kx_node *c = host->first_child; c; c = c->next_sibling) {
    if (c == holder) continue;
    const char *s = c->kind == KX_NODE_ELEMENT ? kx_element_get_attr(c, "slot") : NULL;
    if (strcmp(s ? s : "", name) != 0) continue;
    if (is_inline_dom(pass, c, styles))
      append_run_or_free(box, build_inline_run(pass, c, c->next_sibling, styles));
    else
      append_built(pass, box, c, styles);
  }
  if (box->first_child) return box;
  kx_box_free(box);
  return NULL;
}

// ---------------------------------------------------------------------------
// build_block
// ---------------------------------------------------------------------------

static kx_box *build_document(layout_pass *pass, kx_node *doc, GHashTable *styles) {
  kx_box *root = box_new(KX_BOX_BLOCK);
  for (kx_node *c = doc->first_child; c; c = c->next_sibling) {
    if (is_contents_element(c, styles))
      append_display_contents_children(pass, root, c, styles, 0, NULL);
    else
      append_built(pass, root, c, styles);
  }
  return root;
}

kx_box *build_frame_document(layout_pass *pass, kx_node *root, GHashTable *styles) {
  kx_box *box = box_new(KX_BOX_BLOCK);
  if (is_contents_element(root, styles))
    append_display_contents_children(pass, box, root, styles, 0, NULL);
  else
    append_built(pass, box, root, styles);
  return box;
}

static kx_box *build_element_block(layout_pass *pass, kx_node *el, const kx_style *st,
                                   GHashTable *styles) {
  kx_box *block = box_new(KX_BOX_BLOCK);
  block->node = el;
  block->style = st;
  collect_box_bg_image(pass, block, st);
  int show_all = !(node_is_tag(el, KX_TAG_DETAILS) && !kx_element_get_attr(el, "open"));
  kx_box *pending = build_pseudo_box_for(pass, st ? st->pseudo[KX_STYLE_SUB_BEFORE] : NULL, el);
  // A ::before box of its own (block-level or floated) is the first child;
  // an inline one waits to start the first line.
  if (pending && pending->kind != KX_BOX_INLINE) {
    box_append(block, pending);
    pending = NULL;
  }
  if (style_is_flex_container(st) || style_is_grid_container(st))
    group_flex(pass, block, el, styles, show_all, &pending);
  else
    group_flow(pass, block, el, styles, show_all, &pending);
  if (pending) box_append(block, pending);
  kx_box *after = build_pseudo_box_for(pass, st ? st->pseudo[KX_STYLE_SUB_AFTER] : NULL, el);
  if (after && after->kind != KX_BOX_INLINE)
    box_append(block, after);
  else if (after)
    place_after(block, after);
  return block;
}

kx_box *build_form_control_block(layout_pass *pass, kx_node *element, const kx_style *style,
                                 GHashTable *styles) {
  kx_box *block = box_new(KX_BOX_BLOCK);
  block->node = element;
  block->style = style;
  collect_box_bg_image(pass, block, style);
  append_run_or_free(block, build_inline_run_of_self(pass, element, styles));
  return block;
}

static kx_box *build_node(layout_pass *pass, kx_node *node, GHashTable *styles) {
  if (node->kind == KX_NODE_DOCUMENT) return build_document(pass, node, styles);
  if (node->kind != KX_NODE_ELEMENT) return NULL;
  if (kx_css_has_hidden_class(node) || kx_node_is_shadow_root(node)) return NULL;
  const kx_style *st = style_of(styles, node);
  if (st) {
    if (display_is(st, KX_KW_NONE)) return NULL;
    if (style_is_absolute_or_fixed(st)) {
      if (pass->building_deferred) {
        pass->building_deferred = 0;
      } else {
        // An element already queued gets its box from that one entry: a
        // builder that met it again must not queue it once more, or placing
        // the entries would never end.
        GHashTable *queued = pass->deferred_nodes;
        if (pass->deferred && (!queued || g_hash_table_add(queued, node))) {
          deferred_positioned d = {node, kx_css_keyword_is(style_value(st, KX_PROP_POSITION),
                                                           "fixed"), NULL};
          g_array_append_val(pass->deferred, d);
        }
        return NULL;
      }
    }
  }
  uint32_t tag = node_tag(node);
  // Another origin's document below an iframe takes no part in the page's
  // layout: the iframe is a box of its own.
  if (tag == KX_TAG_IFRAME && (node->flags & KX_NODE_OPAQUE_CONTENT))
    return build_frame_box(pass, node, st);
  // A floated or positioned form control keeps its look: a block holding
  // the run of the control alone. A button laid out as an atomic box (an
  // inline-block, one holding a picture) is a block of its own content.
  static const uint32_t kControls[] = {KX_TAG_INPUT,    KX_TAG_BUTTON, KX_TAG_SELECT,
                                       KX_TAG_TEXTAREA, KX_TAG_PROGRESS, KX_TAG_METER,
                                       KX_TAG_UNKNOWN};
  if ((style_is_floated(st) || style_is_absolute_or_fixed(st)) && tag_in(tag, kControls) &&
      !is_atomic_inline(node, styles))
    return build_form_control_block(pass, node, st, styles);
  // A textarea, whatever its display, is a block holding the run of its
  // text (in a line, an atomic inline box).
  if (tag == KX_TAG_TEXTAREA) return build_form_control_block(pass, node, st, styles);
  if (tag == KX_TAG_IMG || tag == KX_TAG_PICTURE) {
    kx_box *b = build_image_box(pass, node);
    if (b) b->style = st;
    return b;
  }
  if (tag == KX_TAG_INPUT) {
    if (st && (style_is_absolute_or_fixed(st) || style_is_block_level(display_of(st))))
      return build_form_control_block(pass, node, st, styles);
    // A run with nothing in it is never linked into a tree.
    kx_box *run = build_inline_run(pass, node, node->next_sibling, styles);
    if (run_is_empty(run)) {
      kx_box_free(run);
      return NULL;
    }
    return run;
  }
  if (tag == KX_TAG_SVG) return build_inline_svg_box(pass, node, st);
  if (tag == KX_TAG_AUDIO || tag == KX_TAG_VIDEO) {
    kx_box *b = tag == KX_TAG_AUDIO ? build_audio_box(node) : build_video_box(node);
    if (b) b->style = st;
    return b;
  }
  if (is_table_box(node, styles)) return build_table(pass, node, styles);
  if (is_table_internal(node, styles))
    return build_anonymous_table(pass, node, node->next_sibling, styles);
  if (tag == KX_TAG_SLOT) {
    kx_box *b = build_slot(pass, node, st, styles);
    if (b) return b;
  }
  if (style_is_block(st) || display_is(st, KX_KW_INLINE_FLEX) ||
      display_is(st, KX_KW_INLINE_GRID) || contains_block_media(pass, node, styles) ||
      style_is_absolute_or_fixed(st) || style_is_floated(st))
    return build_element_block(pass, node, st, styles);
  return NULL;
}

kx_box *build_block(layout_pass *pass, kx_node *node, GHashTable *styles) {
  if (!node || pass->depth >= KX_LAYOUT_MAX_DEPTH) return NULL;
  pass->depth++;
  kx_box *b = build_node(pass, node, styles);
  pass->depth--;
  return b;
}

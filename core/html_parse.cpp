// The bridge from lexbor's HTML parser into the program's node tree. lexbor
// only parses: its tree is copied into nodes carved from an arena of the
// parse (strings included) and destroyed at once.
#include "core/doc_arena.h"
#include "core/kx_core.h"

#include <lexbor/dom/dom.h>
#include <lexbor/html/html.h>
#include <lexbor/html/tree/insertion_mode.h>
#include <lexbor/html/tree/open_elements.h>
#include <lexbor/tag/tag.h>
#include <string.h>

#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#define X(id, name, value) \
  static_assert((uint32_t)KX_TAG_##id == (uint32_t)LXB_TAG_##id, "tag id of " name);
KX_TAG_LIST(X)
#undef X
static_assert((uint32_t)KX_TAG_FOREIGN >= (uint32_t)LXB_TAG__LAST_ENTRY, "foreign id past the parser's tags");

uint32_t kx_tag_lookup(const char *name) {
  if (!name) return KX_TAG_UNKNOWN;
  // Built once from the parser's own tag table; ids below LXB_TAG_A are its
  // text, comment and document pseudo-tags.
  static const std::unordered_map<std::string_view, uint32_t> kByName = [] {
    std::unordered_map<std::string_view, uint32_t> built;
    for (uint32_t id = LXB_TAG_A; id < LXB_TAG__LAST_ENTRY; id++) {
      size_t len = 0;
      const lxb_char_t *text = lxb_tag_name_by_id(id, &len);
      if (text && len) built.emplace(std::string_view((const char *)text, len), id);
    }
    return built;
  }();
  auto it = kByName.find(std::string_view(name));
  return it == kByName.end() ? KX_TAG_UNKNOWN : it->second;
}

// The tag id of a parsed element: the parser's id for HTML elements, with
// names it registered on the fly (custom elements) unknown and SVG/MathML
// elements below their roots foreign.
static uint32_t parsed_tag_id(const lxb_dom_node_t *n) {
  uint32_t id = (uint32_t)n->local_name;
  if (id < LXB_TAG_A || id >= LXB_TAG__LAST_ENTRY) return KX_TAG_UNKNOWN;
  if (n->ns == LXB_NS_SVG || n->ns == LXB_NS_MATH)
    return id == LXB_TAG_SVG || id == LXB_TAG_MATH ? id : (uint32_t)KX_TAG_FOREIGN;
  return id;
}

static int lxb_is_template(lxb_dom_node_t *n) {
  return n->type == LXB_DOM_NODE_TYPE_ELEMENT && n->local_name == LXB_TAG_TEMPLATE &&
         n->ns == LXB_NS_HTML;
}

static lxb_dom_node_t *template_content_first(lxb_dom_node_t *n) {
  if (!lxb_is_template(n)) return NULL;
  lxb_html_template_element_t *t = lxb_html_interface_template(n);
  if (!t->content) return NULL;
  return lxb_dom_interface_node(t->content)->first_child;
}

namespace {

// One copy out of the parser's tree: the arena the nodes and strings go to,
// and the element and attribute names already copied there, so that every
// "div" or "class" of the document shares one string.
struct tree_copy {
  kx_doc_arena *arena;
  std::unordered_map<std::string_view, const char *> names;
};

const char *copy_name(tree_copy *tc, const lxb_char_t *name, size_t len) {
  std::string_view key((const char *)name, len);
  auto it = tc->names.find(key);
  if (it != tc->names.end()) return it->second;
  const char *copy = kx_doc_arena_strndup(tc->arena, key.data(), len);
  tc->names.emplace(std::string_view(copy, len), copy);
  return copy;
}

// The node's character data, copied up to its recorded length: when the
// tree builder drops characters from a text node it shortens the length in
// place and leaves the old bytes behind it.
char *copy_char_data(tree_copy *tc, lxb_dom_node_t *n) {
  lxb_dom_character_data_t *cd = lxb_dom_interface_character_data(n);
  if (!cd->data.data) return kx_doc_arena_strndup(tc->arena, "", 0);
  return kx_doc_arena_strndup(tc->arena, (const char *)cd->data.data, cd->data.length);
}

// Copies one lexbor node into a new node of the arena (strings borrowed
// from the arena); NULL for node types the tree does not keep.
kx_node *copy_node(tree_copy *tc, lxb_dom_node_t *n) {
  switch (n->type) {
    case LXB_DOM_NODE_TYPE_ELEMENT: {
      lxb_dom_element_t *el = lxb_dom_interface_element(n);
      kx_node *k = kx_doc_arena_node(tc->arena, KX_NODE_ELEMENT);
      size_t len = 0;
      const lxb_char_t *qn = lxb_dom_element_qualified_name(el, &len);
      k->name = (char *)(qn ? copy_name(tc, qn, len) : "unknown");
      k->tag_id = parsed_tag_id(n);
      kx_attr **tail = &k->attrs;
      for (lxb_dom_attr_t *a = lxb_dom_element_first_attribute(el); a;
           a = lxb_dom_element_next_attribute(a)) {
        size_t name_len = 0, value_len = 0;
        const lxb_char_t *an = lxb_dom_attr_qualified_name(a, &name_len);
        if (!an || name_len == 0) continue;
        const lxb_char_t *av = lxb_dom_attr_value(a, &value_len);
        kx_attr *ka = kx_doc_arena_attr(tc->arena);
        ka->name = (char *)copy_name(tc, an, name_len);
        ka->value = kx_doc_arena_strndup(tc->arena, av ? (const char *)av : "", av ? value_len : 0);
        *tail = ka;
        tail = &ka->next;
      }
      return k;
    }
    case LXB_DOM_NODE_TYPE_TEXT:
    case LXB_DOM_NODE_TYPE_CDATA_SECTION: {
      kx_node *k = kx_doc_arena_node(tc->arena, KX_NODE_TEXT);
      k->text = copy_char_data(tc, n);
      return k;
    }
    case LXB_DOM_NODE_TYPE_COMMENT: {
      kx_node *k = kx_doc_arena_node(tc->arena, KX_NODE_COMMENT);
      k->text = copy_char_data(tc, n);
      return k;
    }
    case LXB_DOM_NODE_TYPE_DOCUMENT:
    case LXB_DOM_NODE_TYPE_DOCUMENT_FRAGMENT:
      return kx_doc_arena_node(tc->arena, KX_NODE_DOCUMENT);
    default:
      return NULL;
  }
}

}  // namespace

// Copies the children of lexbor node `n` (and a template's contents) under
// `parent`, carving the copies from `arena`. Iterative with an explicit
// stack, so depth is unlimited.
// A copied node goes under its copied parent, or, when that would put it
// more than KX_TREE_MAX_DEPTH levels below `parent`, under the deepest
// ancestor that leaves it at that level: what the parse nested deeper
// follows there in document order.
struct copy_step {
  lxb_dom_node_t *node;
  kx_node *parent;
  int level;  // of the copies made under `parent`
};

void lxb_walk_into(lxb_dom_node_t *n, kx_node *parent, kx_doc_arena *arena) {
  if (!parent || !arena) return;
  tree_copy tc = {arena, {}};
  std::vector<copy_step> stack;
  if (n->first_child) stack.push_back({n->first_child, parent, 1});
  lxb_dom_node_t *content = template_content_first(n);
  if (content) stack.push_back({content, parent, 1});
  while (!stack.empty()) {
    copy_step step = stack.back();
    stack.pop_back();
    lxb_dom_node_t *cur = step.node;
    kx_node *p = step.parent;
    int level = step.level;
    while (cur) {
      kx_node *c = copy_node(&tc, cur);
      if (!c) {
        cur = cur->next;
        continue;
      }
      kx_node_append_child(p, c);
      if (cur->next) stack.push_back({cur->next, p, level});
      // The children of a copy at the deepest level stay beside it.
      kx_node *below = level < KX_TREE_MAX_DEPTH ? c : p;
      int below_level = level < KX_TREE_MAX_DEPTH ? level + 1 : level;
      content = template_content_first(cur);
      if (content) stack.push_back({content, below, below_level});
      cur = cur->first_child;
      p = below;
      level = below_level;
    }
  }
}

void kx_dsd_convert(kx_node *node, int depth) {
  if (!node || depth > KX_TREE_MAX_DEPTH) return;
  for (kx_node *c = node->first_child; c; c = c->next_sibling) {
    if (c->kind == KX_NODE_ELEMENT && c->name && g_ascii_strcasecmp(c->name, "template") == 0) {
      const char *mode = kx_element_get_attr(c, "shadowrootmode");
      if (!mode) mode = kx_element_get_attr(c, "shadowroot");
      if (mode && (g_ascii_strcasecmp(mode, "open") == 0 || g_ascii_strcasecmp(mode, "closed") == 0)) {
        int closed = g_ascii_strcasecmp(mode, "closed") == 0;
        kx_node_set_name_borrow(c, "div");
        c->marks |= KX_NODE_MARK_SHADOW_ROOT | (closed ? KX_NODE_MARK_SHADOW_CLOSED : 0);
      }
    }
    kx_dsd_convert(c, depth + 1);
  }
}

// The first selectedcontent element under `select`, not looking into nested
// selects; NULL when there is none.
static kx_node *select_selectedcontent(kx_node *select) {
  kx_node *n = select->first_child;
  while (n && n != select) {
    int enter = 1;
    if (n->kind == KX_NODE_ELEMENT) {
      if (kx_node_is_element_named(n, "selectedcontent")) return n;
      if (kx_node_is_element_named(n, "select")) enter = 0;
    }
    if (enter && n->first_child) {
      n = n->first_child;
      continue;
    }
    while (n != select && !n->next_sibling) n = n->parent;
    if (n != select) n = n->next_sibling;
  }
  return NULL;
}

// A customizable select shows its chosen option through its selectedcontent
// element, which holds a copy of that option's children. The parser fills
// it from its DOM events, which the bridge turns off, so the copy is made
// here over the finished tree. A select with `multiple` has no selectedcontent
// to fill; one without options gets an empty one.
static void fill_selectedcontent(kx_node *root) {
  kx_node *n = root->first_child;
  while (n && n != root) {
    if (n->kind == KX_NODE_ELEMENT && kx_node_is_element_named(n, "select") &&
        !kx_element_get_attr(n, "multiple")) {
      kx_node *sc = select_selectedcontent(n);
      if (sc) {
        while (sc->first_child) kx_node_free(kx_node_remove(sc->first_child));
        kx_node *option = kx_select_chosen_option(n);
        if (option) {
          for (kx_node *c = option->first_child; c; c = c->next_sibling) {
            kx_node *copy = kx_node_clone(c, 1);
            if (copy) kx_node_append_child(sc, copy);
          }
        }
      }
    }
    if (n->first_child) {
      n = n->first_child;
      continue;
    }
    while (n != root && !n->next_sibling) n = n->parent;
    if (n != root) n = n->next_sibling;
  }
}

// ---------------------------------------------------------------------------
// Bounds of a parse: the depth cap, no error lists
// ---------------------------------------------------------------------------
//
// The tree builder looks through its whole stack of open elements for many
// start tags (is there a p in button scope to close?), so markup nested
// n deep costs n^2: 200,000 nested divs never finish. Like other engines,
// the stack is capped: a start tag that arrives with KX_HTML_MAX_OPEN_ELEMENTS
// elements open first closes the current one, as if its end tag had come,
// so deeper elements become siblings at the cap and every scope walk stays
// bounded. The cap sits between the tokenizer and the tree builder (lexbor
// itself is left as it is) and only closes ordinary elements: the document,
// its body, templates and the table, select and frameset structure keep
// their insertion modes.
//
// The parser would also keep a record of every parse error, which nothing
// reads: a page of a million stray end tags would hold a million records,
// grown a fixed step at a time. The tokenizer and the tree builder are
// given no error lists during the parse (they then record nothing) and get
// theirs back at its end.

struct depth_cap {
  lxb_html_tokenizer_token_f inner;  // the tree builder's own token callback
  void *inner_ctx;
  lxb_html_tree_t *tree;
  lexbor_array_obj_t *tree_errors;  // the lists set aside during the parse
  lexbor_array_obj_t *tokenizer_errors;
};

// An element the tree builder keeps state about beyond the stack, which
// closing early would leave behind.
static int structural_element(const lxb_dom_node_t *n) {
  if (n->ns != LXB_NS_HTML) return 0;
  switch (n->local_name) {
    case LXB_TAG_HTML: case LXB_TAG_HEAD: case LXB_TAG_BODY: case LXB_TAG_TEMPLATE:
    case LXB_TAG_TABLE: case LXB_TAG_TBODY: case LXB_TAG_THEAD: case LXB_TAG_TFOOT:
    case LXB_TAG_TR: case LXB_TAG_TD: case LXB_TAG_TH: case LXB_TAG_CAPTION:
    case LXB_TAG_COLGROUP: case LXB_TAG_SELECT: case LXB_TAG_OPTION: case LXB_TAG_OPTGROUP:
    case LXB_TAG_FRAMESET: case LXB_TAG_NOSCRIPT: case LXB_TAG_APPLET: case LXB_TAG_OBJECT:
    case LXB_TAG_MARQUEE:
      return 1;
    default:
      return 0;
  }
}

static lxb_html_token_t *cap_depth(lxb_html_tokenizer_t *tkz, lxb_html_token_t *token, void *ctx) {
  depth_cap *cap = (depth_cap *)ctx;
  lxb_html_tree_t *tree = cap->tree;
  lxb_html_tree_insertion_mode_f mode = tree->mode;
  if (!(token->type & LXB_HTML_TOKEN_TYPE_CLOSE) && token->tag_id >= LXB_TAG_A &&
      !lxb_html_tag_is_void(token->tag_id) &&
      tree->open_elements->length >= KX_HTML_MAX_OPEN_ELEMENTS &&
      (mode == lxb_html_tree_insertion_mode_in_body || mode == lxb_html_tree_insertion_mode_in_cell ||
       mode == lxb_html_tree_insertion_mode_in_caption)) {
    lxb_dom_node_t *current = lxb_html_tree_current_node(tree);
    if (current && current->type == LXB_DOM_NODE_TYPE_ELEMENT && !structural_element(current))
      lxb_html_tree_open_elements_pop(tree);
  }
  return cap->inner(tkz, token, cap->inner_ctx);
}

// Puts the cap in front of the tree builder of `parser`, whose parse has
// begun; `cap` lives until depth_cap_remove.
static void depth_cap_install(depth_cap *cap, lxb_html_parser_t *parser) {
  lxb_html_tokenizer_t *tkz = parser->tkz;
  cap->inner = tkz->callback_token_done;
  cap->inner_ctx = tkz->callback_token_ctx;
  cap->tree = parser->tree;
  cap->tokenizer_errors = tkz->parse_errors;
  tkz->parse_errors = NULL;
  cap->tree_errors = cap->tree ? cap->tree->parse_errors : NULL;
  if (cap->tree) cap->tree->parse_errors = NULL;
  if (cap->inner && cap->tree) lxb_html_tokenizer_callback_token_done_set(tkz, cap_depth, cap);
}

// Gives the tree builder its callback and both their error lists back once
// the parse has ended.
static void depth_cap_remove(depth_cap *cap, lxb_html_parser_t *parser) {
  if (parser->tkz->callback_token_done == cap_depth)
    lxb_html_tokenizer_callback_token_done_set(parser->tkz, cap->inner, cap->inner_ctx);
  parser->tkz->parse_errors = cap->tokenizer_errors;
  if (cap->tree) cap->tree->parse_errors = cap->tree_errors;
}

static const size_t kParseStep = (size_t)64 << 10;

// Feeds `bytes` to the parser in steps of about `step` bytes. The parser
// takes markup split anywhere (it is made to be fed from the network), so
// the tree does not depend on the steps; a step still ends before a '<' when
// one is near, so that most tags arrive whole. The parser's pools come from
// huge-page blocks (parser_memory.cpp), which fault in 2 MiB at a time.
static int parse_in_steps(lxb_html_document_t *doc, const char *bytes, size_t length, size_t step) {
  if (lxb_html_document_parse_chunk_begin(doc) != LXB_STATUS_OK) return 0;
  lxb_html_parser_t *parser = (lxb_html_parser_t *)lxb_dom_interface_document(doc)->parser;
  depth_cap cap;
  depth_cap_install(&cap, parser);
  size_t done = 0;
  int ok = 1;
  while (ok && done < length) {
    size_t end = length - done <= step ? length : done + step;
    if (end < length) {
      // A step may run on by a sixteenth to reach a '<'.
      const void *lt = memchr(bytes + end, '<', MIN(step / 16, length - end));
      if (lt) end = (size_t)((const char *)lt - bytes);
    }
    ok = lxb_html_document_parse_chunk(doc, (const lxb_char_t *)bytes + done, end - done) ==
         LXB_STATUS_OK;
    done = end;
  }
  ok = ok && lxb_html_document_parse_chunk_end(doc) == LXB_STATUS_OK;
  depth_cap_remove(&cap, parser);
  return ok;
}

// The parser's large requests come from blocks (parser_memory.cpp). The
// functions are installed as the program loads, before any thread could be
// inside the parser library (URL parsing uses it too).
__attribute__((constructor)) static void install_parser_memory(void) { kx_parser_memory_install(); }

kx_node *kx_html_parse(const char *bytes, gssize length) {
  return kx_html_parse_steps(bytes, length, kParseStep);
}

kx_node *kx_html_parse_steps(const char *bytes, gssize length, size_t step) {
  if (!bytes) return NULL;
  if (length < 0) length = (gssize)strlen(bytes);
  if (step < 1) step = 1;
  lxb_html_document_t *doc = lxb_html_document_create();
  if (!doc) return NULL;
  lxb_dom_document_opt_set(lxb_dom_interface_document(doc), LXB_DOM_DOCUMENT_OPT_WO_EVENTS);
  if (!parse_in_steps(doc, bytes, (size_t)length, step)) {
    lxb_html_document_destroy(doc);
    return NULL;
  }
  kx_doc_arena *arena = kx_doc_arena_new((size_t)length);
  kx_node *root = kx_doc_arena_node(arena, KX_NODE_DOCUMENT);
  lxb_walk_into(lxb_dom_interface_node(doc), root, arena);
  kx_doc_arena_unref(arena);  // the nodes hold it from here on
  lxb_dom_document_cmode_t mode = lxb_dom_interface_document(doc)->compat_mode;
  if (mode == LXB_DOM_DOCUMENT_CMODE_QUIRKS) root->flags |= KX_NODE_QUIRKS;
  if (mode == LXB_DOM_DOCUMENT_CMODE_LIMITED_QUIRKS) root->flags |= KX_NODE_LIMITED_QUIRKS;
  lxb_html_document_destroy(doc);
  kx_dsd_convert(root, 0);
  fill_selectedcontent(root);
  return root;
}

kx_node *kx_html_parse_fragment_in(const char *context, const char *html, gssize length) {
  return kx_html_parse_fragment_ns(context, KX_HTML_NS_HTML, html, length);
}

kx_node *kx_html_parse_fragment_ns(const char *context, kx_html_ns ns, const char *html,
                                   gssize length) {
  if (!html) return NULL;
  if (length < 0) length = (gssize)strlen(html);
  lxb_html_parser_t *parser = lxb_html_parser_create();
  if (!parser) return NULL;
  if (lxb_html_parser_init(parser) != LXB_STATUS_OK) {
    lxb_html_parser_destroy(parser);
    return NULL;
  }
  lxb_html_parser_dom_opt_set(parser, LXB_DOM_DOCUMENT_OPT_WO_EVENTS);
  lxb_html_document_t *doc = lxb_html_document_create();
  if (!doc) {
    lxb_html_parser_destroy(parser);
    return NULL;
  }
  lxb_tag_id_t tag = LXB_TAG_BODY;
  lxb_ns_id_t lns = LXB_NS_HTML;
  if (context && *context) {
    char *lower = g_ascii_strdown(context, -1);
    lxb_tag_id_t found = lxb_tag_id_by_name(lxb_dom_interface_document(doc)->tags,
                                            (const lxb_char_t *)lower, strlen(lower));
    g_free(lower);
    // Custom element names are registered on first sight with ids past the
    // built-in tags; only names the parser knows change the context.
    if (found != LXB_TAG__UNDEF && found < LXB_TAG__LAST_ENTRY) {
      tag = found;
      // A foreign context keeps its namespace: the tree builder treats the
      // content of an SVG title or a MathML mi differently from HTML's.
      if (ns == KX_HTML_NS_SVG) lns = LXB_NS_SVG;
      if (ns == KX_HTML_NS_MATHML) lns = LXB_NS_MATH;
    }
  }
  lxb_dom_node_t *frag = NULL;
  if (lxb_html_parse_fragment_chunk_begin(parser, doc, tag, lns) == LXB_STATUS_OK) {
    depth_cap cap;
    depth_cap_install(&cap, parser);
    if (lxb_html_parse_fragment_chunk_process(parser, (const lxb_char_t *)html, (size_t)length) ==
        LXB_STATUS_OK)
      frag = lxb_html_parse_fragment_chunk_end(parser);
    depth_cap_remove(&cap, parser);
  }
  lxb_html_parser_destroy(parser);
  if (!frag) {
    lxb_html_document_destroy(doc);
    return NULL;
  }
  kx_doc_arena *arena = kx_doc_arena_new((size_t)length);
  kx_node *root = kx_doc_arena_node(arena, KX_NODE_DOCUMENT);
  lxb_walk_into(frag, root, arena);
  kx_doc_arena_unref(arena);
  lxb_html_document_destroy(doc);
  fill_selectedcontent(root);
  return root;
}

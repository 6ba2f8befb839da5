// Public interface of the core subsystem: the document node tree and its
// indexes, the HTML parse bridge, serialisation and dumps, the process-wide
// configuration, the debug log and the security helpers.
//
// Ownership words: "returns owned" means the caller frees the result with the
// named function (g_free for plain strings); "borrows" means the callee keeps
// no reference beyond the call; "takes" means the callee now owns the value.
// Freeing NULL does nothing everywhere.
#pragma once

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Document node tree
// ---------------------------------------------------------------------------

enum kx_node_kind : int32_t {
  KX_NODE_DOCUMENT = 0,  // also fragments and template contents
  KX_NODE_DOCTYPE = 1,
  KX_NODE_ELEMENT = 2,
  KX_NODE_TEXT = 3,
  KX_NODE_COMMENT = 4,
};

enum : uint8_t {
  KX_NODE_OWNS_NAME = 0x01,
  KX_NODE_OWNS_TEXT = 0x02,
  KX_NODE_FRAGMENT = 0x04,
  KX_NODE_LOAD_FIRED = 0x08,
  KX_NODE_TEMPLATE_CONTENT = 0x10,
  KX_NODE_QUIRKS = 0x20,
  KX_NODE_LIMITED_QUIRKS = 0x40,
  // The children are content of another origin grafted for layout only
  // (a cross-origin frame's document below its iframe): page scripts, the
  // document indexes, serialisation and text collection never see them.
  KX_NODE_OPAQUE_CONTENT = 0x80,
};

// Engine marks (kx_node::marks): state the engine keeps on a node beside
// its attributes, so that pages never see it in the attribute list, the
// markup or the attribute methods, and cannot remove it.
enum : uint8_t {
  // A script element that has run, or must never run. Copied by kx_node_clone.
  KX_NODE_MARK_SCRIPT_STARTED = 0x01,
  // An element whose popover is showing (:popover-open).
  KX_NODE_MARK_POPOVER_OPEN = 0x02,
  // A shadow root: the element child of its host that holds the shadow
  // tree (made by attachShadow or a declarative shadow root). Copied by
  // kx_node_clone with SHADOW_CLOSED, its mode.
  KX_NODE_MARK_SHADOW_ROOT = 0x04,
  KX_NODE_MARK_SHADOW_CLOSED = 0x08,
  // An iframe whose document has been grafted below it (shown).
  KX_NODE_MARK_FRAME_LOADED = 0x10,
  // An element that has a style scope number (see the style library's
  // scoping); the number is kept there, keyed by the node.
  KX_NODE_MARK_STYLE_SCOPE = 0x20,
};

enum : uint8_t {
  KX_ATTR_OWNS_NAME = 0x01,
  KX_ATTR_OWNS_VALUE = 0x02,
  // Carved from its node's document arena: released with it, never g_free'd.
  KX_ATTR_IN_ARENA = 0x04,
};

struct kx_attr {
  char *name;   // never NULL
  char *value;  // never NULL; an absent value is ""
  kx_attr *next;
  uint8_t flags;
};

struct kx_class_token {
  const char *start;  // points into the class attribute's current value
  uint32_t len;
};

struct kx_class_set {
  uint32_t count;
  kx_class_token tokens[];  // `count` entries
};

// Stands for an element without class tokens; never freed.
extern kx_class_set g_kx_empty_class_set;

struct kx_node;
// The memory of a parsed document (nodes, attributes, their strings); private
// to core.
struct kx_doc_arena;
typedef void (*kx_node_hook)(kx_node *node);

// A node's indexes. A document's (see "Document indexes" below): a table is
// NULL until its first build; the record is made by the first build of any
// of them and freed with the document. An element's: the table of its
// attributes by name, made once a lookup has walked KX_ATTR_TABLE_AFTER of
// them, and its last attribute (see the attribute calls below). Freed with
// the node.
struct kx_doc_index {
  GHashTable *id_index, *class_index, *tag_index;
  GHashTable *attr_table;  // elements: kx_attr, the first of each name
  kx_attr *attr_last;      // elements: the list's last while attr_table lives
};

struct kx_node {
  int32_t kind;
  uint32_t tag_id;        // elements: kx_tag_id of the name; 0 otherwise
  char *name;
  char *text;
  kx_attr *attrs;
  kx_node *parent;
  kx_node *first_child, *last_child;
  kx_node *prev_sibling, *next_sibling;
  void *wrapper;          // script host's wrapper; never read by core
  kx_node_hook on_free;   // called once when the node is freed (before the free hooks)
  // The parsed document's arena the node was carved from, or NULL for a
  // node of its own allocation. Such a node keeps the arena (and the strings
  // it borrows from it) alive until it is freed, wherever it has moved.
  kx_doc_arena *arena;
  kx_doc_index *index;    // NULL until an index is built
  kx_class_set *class_cache;
  uint8_t flags;
  uint8_t marks;          // KX_NODE_MARK_*
  // Layout's number of the node in one of its numberings (pre-order, or
  // the order of the style table's entries), valid while order_pass equals
  // that numbering's serial (see the layout library); core only zeroes them.
  uint32_t order_pass, order;
  // Moves on at every change of an element's attribute list made through
  // the attribute calls below (set, unlink, remove, append), so that a
  // view of the list kept elsewhere (the script `attributes` map) knows
  // whether it is still current without walking the list.
  uint32_t attr_serial;
};
// A page holds one per node: keep it small.
static_assert(sizeof(void *) != 8 || sizeof(kx_node) == 128, "kx_node grew");

// Tag ids: the HTML parser's id of an element's name, so that code which
// classifies elements compares numbers instead of names. The constants
// below are the tags the engine classifies; other known HTML names get
// the parser's id all the same (compare them with kx_tag_lookup).
// Every HTML tag the engine classifies by id, with the parser's id for it:
// X(constant suffix, name, id).
#define KX_TAG_LIST(X) \
  X(A, "a", 0x0006) \
  X(ABBR, "abbr", 0x0007) \
  X(ADDRESS, "address", 0x0009) \
  X(AREA, "area", 0x0012) \
  X(ARTICLE, "article", 0x0013) \
  X(ASIDE, "aside", 0x0014) \
  X(AUDIO, "audio", 0x0015) \
  X(B, "b", 0x0016) \
  X(BASE, "base", 0x0017) \
  X(BDI, "bdi", 0x0019) \
  X(BDO, "bdo", 0x001a) \
  X(BIG, "big", 0x001c) \
  X(BLOCKQUOTE, "blockquote", 0x001e) \
  X(BODY, "body", 0x001f) \
  X(BR, "br", 0x0020) \
  X(BUTTON, "button", 0x0021) \
  X(CANVAS, "canvas", 0x0022) \
  X(CAPTION, "caption", 0x0023) \
  X(CENTER, "center", 0x0024) \
  X(CITE, "cite", 0x0025) \
  X(CODE, "code", 0x0027) \
  X(COL, "col", 0x0028) \
  X(COLGROUP, "colgroup", 0x0029) \
  X(DATA, "data", 0x002a) \
  X(DATALIST, "datalist", 0x002b) \
  X(DD, "dd", 0x002c) \
  X(DEL, "del", 0x002d) \
  X(DETAILS, "details", 0x002f) \
  X(DFN, "dfn", 0x0030) \
  X(DIALOG, "dialog", 0x0031) \
  X(DIV, "div", 0x0033) \
  X(DL, "dl", 0x0034) \
  X(DT, "dt", 0x0035) \
  X(EM, "em", 0x0036) \
  X(EMBED, "embed", 0x0037) \
  X(FIELDSET, "fieldset", 0x0051) \
  X(FIGCAPTION, "figcaption", 0x0052) \
  X(FIGURE, "figure", 0x0053) \
  X(FONT, "font", 0x0054) \
  X(FOOTER, "footer", 0x0055) \
  X(FORM, "form", 0x0057) \
  X(FRAME, "frame", 0x0058) \
  X(FRAMESET, "frameset", 0x0059) \
  X(H1, "h1", 0x005b) \
  X(H2, "h2", 0x005c) \
  X(H3, "h3", 0x005d) \
  X(H4, "h4", 0x005e) \
  X(H5, "h5", 0x005f) \
  X(H6, "h6", 0x0060) \
  X(HEAD, "head", 0x0061) \
  X(HEADER, "header", 0x0062) \
  X(HR, "hr", 0x0064) \
  X(HTML, "html", 0x0065) \
  X(I, "i", 0x0066) \
  X(IFRAME, "iframe", 0x0067) \
  X(IMG, "img", 0x0069) \
  X(INPUT, "input", 0x006a) \
  X(INS, "ins", 0x006b) \
  X(KBD, "kbd", 0x006d) \
  X(LABEL, "label", 0x006f) \
  X(LEGEND, "legend", 0x0070) \
  X(LI, "li", 0x0071) \
  X(LINK, "link", 0x0073) \
  X(MAIN, "main", 0x0075) \
  X(MAP, "map", 0x0077) \
  X(MARK, "mark", 0x0078) \
  X(MARQUEE, "marquee", 0x0079) \
  X(MATH, "math", 0x007a) \
  X(MENU, "menu", 0x007b) \
  X(META, "meta", 0x007c) \
  X(METER, "meter", 0x007d) \
  X(NAV, "nav", 0x0086) \
  X(NOBR, "nobr", 0x0088) \
  X(NOSCRIPT, "noscript", 0x008b) \
  X(OBJECT, "object", 0x008c) \
  X(OL, "ol", 0x008d) \
  X(OPTGROUP, "optgroup", 0x008e) \
  X(OPTION, "option", 0x008f) \
  X(OUTPUT, "output", 0x0090) \
  X(P, "p", 0x0091) \
  X(PICTURE, "picture", 0x0094) \
  X(PRE, "pre", 0x0096) \
  X(PROGRESS, "progress", 0x0097) \
  X(Q, "q", 0x0098) \
  X(RP, "rp", 0x009b) \
  X(RT, "rt", 0x009c) \
  X(RUBY, "ruby", 0x009e) \
  X(S, "s", 0x009f) \
  X(SAMP, "samp", 0x00a0) \
  X(SCRIPT, "script", 0x00a1) \
  X(SECTION, "section", 0x00a3) \
  X(SELECT, "select", 0x00a4) \
  X(SLOT, "slot", 0x00a6) \
  X(SMALL, "small", 0x00a7) \
  X(SOURCE, "source", 0x00a8) \
  X(SPAN, "span", 0x00aa) \
  X(STRIKE, "strike", 0x00ab) \
  X(STRONG, "strong", 0x00ac) \
  X(STYLE, "style", 0x00ad) \
  X(SUB, "sub", 0x00ae) \
  X(SUMMARY, "summary", 0x00af) \
  X(SUP, "sup", 0x00b0) \
  X(SVG, "svg", 0x00b1) \
  X(TABLE, "table", 0x00b2) \
  X(TBODY, "tbody", 0x00b3) \
  X(TD, "td", 0x00b4) \
  X(TEMPLATE, "template", 0x00b5) \
  X(TEXTAREA, "textarea", 0x00b6) \
  X(TFOOT, "tfoot", 0x00b8) \
  X(TH, "th", 0x00b9) \
  X(THEAD, "thead", 0x00ba) \
  X(TIME, "time", 0x00bb) \
  X(TITLE, "title", 0x00bc) \
  X(TR, "tr", 0x00bd) \
  X(TT, "tt", 0x00bf) \
  X(U, "u", 0x00c0) \
  X(UL, "ul", 0x00c1) \
  X(VAR, "var", 0x00c2) \
  X(VIDEO, "video", 0x00c3) \
  X(WBR, "wbr", 0x00c4) \

enum kx_tag_id : uint32_t {
  KX_TAG_UNKNOWN = 0,  // not an element, or a name the parser does not know
#define X(id, name, value) KX_TAG_##id = value,
  KX_TAG_LIST(X)
#undef X
  // An SVG or MathML element other than the svg and math roots, when the
  // parser saw its namespace: a foreign "a" or "title" is not the HTML one.
  KX_TAG_FOREIGN = 0x10000,
};

// The tag id of an element name, compared byte for byte with the parser's
// lower-case names (so "DIV" and custom names give KX_TAG_UNKNOWN); the
// namespace is not known here, so "a" is always KX_TAG_A. NULL gives
// KX_TAG_UNKNOWN.
uint32_t kx_tag_lookup(const char *name);

// Constructors: each returns owned (free with kx_node_free) and takes
// ownership of the string argument (which may be NULL).
kx_node *kx_node_new_document(void);
kx_node *kx_node_new_element(char *name);  // tag_id from kx_tag_lookup(name)
kx_node *kx_node_new_text(char *text);
kx_node *kx_node_new_comment(char *text);
kx_node *kx_node_new_doctype(char *name);  // the doctype's name

// Moves `child` to the end of `parent`'s children (unlinking it first).
void kx_node_append_child(kx_node *parent, kx_node *child);
// Unlinks `node` from its parent and returns it; indexes are not told.
kx_node *kx_node_remove(kx_node *node);
// Frees the node and its whole subtree (iterative; any depth). Does not unlink.
// For each node it releases, children before parents, it calls the node's
// on_free and then every free hook.
void kx_node_free(kx_node *node);

// Free hooks: the one way for state kept beside the tree to learn that a
// node is gone. Every table keyed by node address that outlives a single
// pass (form defaults, chosen files, the active modal dialogs, the lost ids
// of the indexes, animation states) registers a hook and drops the node's
// entry in it, so no entry outlives its node and a node later allocated at
// the same address never finds one. A hook is called once for each node
// kx_node_free releases, in registration order, with the node's kind, flags,
// strings and attributes still readable (its parent and child links are
// already cleared). A hook may add or remove hooks; one removed while hooks
// run is not called again. Main thread only, like the tree.
typedef void (*kx_node_free_fn)(kx_node *node, void *user_data);
// Registers `hook` with `user_data` (borrowed, passed back to each call).
// Returns the registration's id (> 0, never reused), or 0 when `hook` is NULL.
guint kx_node_free_hook_add(kx_node_free_fn hook, void *user_data);
// Unregisters; 0 and ids not registered do nothing.
void kx_node_free_hook_remove(guint id);

// Prepares `node` (with its subtree) to move into another tree, out of a
// fragment or document parse or out of another document: unlinks it, takes
// its elements out of the indexes of its old tree's root and gives every
// node of the subtree owned copies of its borrowed strings, so it no longer
// depends on the old tree (which may be freed at once).
// Returns `node` (NULL for NULL). The caller then inserts it and, when the
// new tree is indexed, tells its indexes (kx_doc_*_subtree_added) as for any
// insertion. Recorded form state and animation states stay with the node.
kx_node *kx_node_adopt(kx_node *node);

// Attributes; names compare ASCII case-insensitively, and a name held twice
// (differing in case) is found as its first. A lookup, and so a set, walks
// the list until the element has KX_ATTR_TABLE_AFTER attributes; from
// then on a table by name (made once, by the lookup that passes that many)
// answers it at a cost that does not grow with the list, whose order stays
// the order the attributes were added in. Code that changes an element's
// list goes through these calls, which keep the table right.
#define KX_ATTR_TABLE_AFTER 32
const char *kx_element_get_attr(const kx_node *el, const char *name);  // borrowed
// The attribute itself (borrowed, valid until it is removed), or NULL.
kx_attr *kx_element_find_attr(const kx_node *el, const char *name);
void kx_element_set_attr(kx_node *el, const char *name, const char *value);
void kx_element_remove_attr(kx_node *el, const char *name);
// Takes `attr`, one of the element's attributes, out of its list and frees
// it (a later attribute of the same name is then the one found).
void kx_element_unlink_attr(kx_node *el, kx_attr *attr);
void kx_element_append_attr_borrow(kx_node *el, const char *name, const char *value);

// Renames; an element's tag_id becomes kx_tag_lookup(name).
void kx_node_set_name_borrow(kx_node *node, const char *name);
void kx_node_set_text_borrow(kx_node *node, const char *text);
void kx_node_replace_text_owned(kx_node *node, char *text);  // takes `text`
void kx_node_own_strings_deep(kx_node *node);

// Returns owned copy (kind, name, text, attributes, the fragment flag), NULL
// for NULL or an unknown kind; `deep` copies the children too. Nodes more
// than KX_TREE_MAX_DEPTH levels below the start are left out, quietly: one warning line in
// the debug log for the whole clone (never a GLib warning per cut).
kx_node *kx_node_clone(const kx_node *node, int deep);
// kx_node_clone of a node that sits `depth` levels below the clone's start.
kx_node *kx_node_clone_depth(const kx_node *node, int deep, int depth);
// Class tokens. An element's class attribute is split at ASCII whitespace
// once, on first use, into `class_cache`; setting, removing or appending an
// attribute named "class" (any case) and kx_node_own_strings_deep drop the
// cache, so the next read sees the current value. Every reader of class
// tokens goes through these two calls rather than splitting the attribute.
// The set of `el`'s tokens (borrowed; g_kx_empty_class_set for NULL, a
// non-element or no tokens), in attribute order with repeats; valid until
// the class attribute next changes. The cache is filled on this read, so
// two threads must not read the classes of one node at the same time.
const kx_class_set *kx_element_class_set(const kx_node *el);
// 1 when `el` has the class token of `len` bytes at `token` (compared
// exactly, case-sensitively), else 0; a `len` of 0 is never a token.
int kx_node_has_class(const kx_node *el, const char *token, size_t len);
kx_node *kx_node_find_first_element(kx_node *node, const char *tag);
kx_node *kx_node_find_first_element_depth(kx_node *node, const char *tag, int depth);
kx_node *kx_node_root(kx_node *node);
int kx_node_is_element_named(const kx_node *node, const char *name);
// Shadow roots (KX_NODE_MARK_SHADOW_ROOT). 1 when `node` is a shadow root's
// holder element, else 0 (NULL included).
int kx_node_is_shadow_root(const kx_node *node);
// The shadow root of `host`: its first child element marked as one; NULL
// when it has none or is not an element.
kx_node *kx_node_shadow_root_of(const kx_node *host);
// The nearest shadow root at or above `node`, or NULL.
kx_node *kx_node_enclosing_shadow_root(const kx_node *node);
// Content hidden from page scripts: 1 when `node`'s children are (it carries
// KX_NODE_OPAQUE_CONTENT), and 1 when `node` lies below such a node.
int kx_node_hides_children_from_scripts(const kx_node *node);
int kx_node_hidden_from_scripts(const kx_node *node);

char *kx_node_collect_text(const kx_node *node);      // returns owned (g_free)
char *kx_node_collect_all_text(const kx_node *node);  // returns owned (g_free)
int64_t kx_parse_int(const char *text, int64_t def, int32_t min, int32_t max);

// ---------------------------------------------------------------------------
// Number reading
// ---------------------------------------------------------------------------
// The one reader of decimal numbers in attribute and CSS text. It reads the
// same whatever the locale (the decimal separator is always "."), reads at
// most `len` bytes (the text need not be NUL-terminated), never reads
// hexadecimal forms, "inf" or "nan", and yields finite numbers only.
//
// A syntax is one grammar or-ed with options. Both grammars take an optional
// "+" or "-", digits with one optional "." and at least one digit, and an
// exponent ("e" or "E", optional sign, digits) only when digits follow the
// "e" ("1em" reads 1 and leaves "em").
enum : uint32_t {
  // Grammar: a CSS number; a "." counts only with a digit after it, so "1."
  // reads 1 and leaves ".".
  KX_NUMBER_CSS = 0x00,
  // Grammar: a decimal as attributes take it; "1." reads 1 with the point.
  KX_NUMBER_DECIMAL = 0x01,
  // Option: no exponent is read ("1e3" reads 1 and leaves "e3").
  KX_NUMBER_NO_EXPONENT = 0x02,
  // Option: ASCII whitespace (space, TAB, LF, FF, CR) before the number is
  // skipped.
  KX_NUMBER_LEADING_SPACE = 0x04,
  // Option: the number must end the text, after the trailing whitespace
  // allowed by the next two options; else the text is not a number.
  KX_NUMBER_WHOLE = 0x08,
  // Option, with KX_NUMBER_WHOLE: ASCII whitespace may follow the number.
  KX_NUMBER_TRAILING_SPACE = 0x10,
  // Option, with KX_NUMBER_WHOLE: spaces and TABs may follow the number.
  KX_NUMBER_TRAILING_BLANK = 0x20,
};
typedef uint32_t kx_number_syntax;

// Reads a number at the start of the `len` bytes of `text` (borrows). On
// success returns 1, stores the number in *out and, when `end` is not NULL,
// the position after what was read (the end of the text with
// KX_NUMBER_WHOLE). Otherwise returns 0 and leaves both outputs alone. A
// number too large for a double fails; one too small to tell from 0 reads 0.
int kx_read_number(const char *text, size_t len, kx_number_syntax syntax, double *out,
                   const char **end);

// ---------------------------------------------------------------------------
// Document indexes
// ---------------------------------------------------------------------------

void kx_doc_id_index_build(kx_node *doc);
void kx_doc_class_index_build(kx_node *doc);
void kx_doc_tag_index_build(kx_node *doc);

void kx_doc_id_index_register(kx_node *doc, const char *id, kx_node *el);
void kx_doc_id_index_unregister(kx_node *doc, const char *id, kx_node *el);
void kx_doc_class_index_register(kx_node *doc, const char *class_value, kx_node *el);
void kx_doc_class_index_unregister(kx_node *doc, const char *class_value, kx_node *el);

void kx_doc_id_index_subtree_added(kx_node *doc, kx_node *subtree);
void kx_doc_class_index_subtree_added(kx_node *doc, kx_node *subtree);
void kx_doc_tag_index_subtree_added(kx_node *doc, kx_node *subtree);
void kx_doc_id_index_subtree_removed(kx_node *doc, kx_node *subtree);
void kx_doc_class_index_subtree_removed(kx_node *doc, kx_node *subtree);
void kx_doc_tag_index_subtree_removed(kx_node *doc, kx_node *subtree);

kx_node *kx_node_find_by_id(kx_node *node, const char *id);
// Borrowed array of kx_node* owned by the index, or NULL.
GPtrArray *kx_doc_tag_index_lookup(kx_node *doc, const char *tag);
// Drops the index bookkeeping kept beside a document (its free hook calls it
// when the document is freed).
void kx_doc_index_forget(kx_node *doc);
// Destroy function of the class and tag index arrays.
void kx_class_array_destroy(gpointer array);
// Index hooks of a subtree added to or removed from the document: the id,
// class and tag hooks above in one walk (each index that exists).
void kx_doc_indexes_subtree_added(kx_node *doc, kx_node *subtree);
void kx_doc_indexes_subtree_removed(kx_node *doc, kx_node *subtree);

// ---------------------------------------------------------------------------
// HTML parse bridge and text helpers
// ---------------------------------------------------------------------------

// The deepest the parser's stack of open elements grows (the document and
// body elements count): a start tag that comes with this many open closes
// the current element first, so deeper markup nests no further and its
// elements become siblings at this depth. Parsing stays linear in the
// markup however deep it is nested.
#define KX_HTML_MAX_OPEN_ELEMENTS 512

// The most attributes the parser gives one element: a start tag's
// attributes past this many are dropped (a repeated html or body start tag
// adds only up to it), so that the parser's check for a repeated name stays
// bounded however many attributes the markup holds.
#define KX_HTML_MAX_ATTRIBUTES 512

// How deep a document tree goes and every walk over one reaches, in levels
// below the document (the document is level 0). Under the cap above the
// parser's ordinary elements stand at level KX_HTML_MAX_OPEN_ELEMENTS at
// most, their text one level below; the few elements it keeps open past the
// cap (a table's sections, rows and cells, a cell's first child) go a few
// levels further. A node the parse would put deeper than this becomes a
// child of its ancestor at the level above instead, in document order, so
// none is lost. Walks starting at the document visit every node of a parsed
// tree; deeper trees (built by scripts) are cut there, which keeps every
// recursive walk's stack bounded.
#define KX_TREE_MAX_DEPTH (KX_HTML_MAX_OPEN_ELEMENTS + 8)

// Returns owned document tree (kx_node_free), or NULL. length < 0: NUL-terminated.
// The tree's nodes, attributes and strings are carved from an arena of the
// parse (see kx_node::arena; the strings are borrowed, not owned, as
// kx_node_set_*_borrow leaves them); nothing of the parser is kept.
kx_node *kx_html_parse(const char *bytes, gssize length);
// Returns owned KX_NODE_DOCUMENT holding the fragment's nodes, or NULL. Its
// nodes are carved like a document's, from an arena of their own; the
// depth cap of KX_HTML_MAX_OPEN_ELEMENTS holds as in a document.
kx_node *kx_html_parse_fragment_in(const char *context, const char *html, gssize length);
// Namespace of a fragment's context element.
enum kx_html_ns : int32_t { KX_HTML_NS_HTML = 0, KX_HTML_NS_SVG = 1, KX_HTML_NS_MATHML = 2 };
// As kx_html_parse_fragment_in with the context element in namespace `ns`
// (innerHTML on an SVG or MathML element). Returns owned, or NULL.
kx_node *kx_html_parse_fragment_ns(const char *context, kx_html_ns ns, const char *html,
                                   gssize length);
// Declarative shadow roots: every template below `node` (down to
// KX_TREE_MAX_DEPTH levels; the first call passes depth 0) whose shadowrootmode (or legacy
// shadowroot) attribute says "open" or "closed", in any case, becomes the
// shadow root of its parent: renamed "div" and marked
// KX_NODE_MARK_SHADOW_ROOT (with SHADOW_CLOSED for "closed"). The
// serialiser writes such a holder back as that template.
void kx_dsd_convert(kx_node *node, int depth);
// As kx_html_parse, fed to the parser in steps of about `step` bytes of
// markup (each ending before a '<' where one follows soon). kx_html_parse
// calls it; the tree is the same whatever the step.
kx_node *kx_html_parse_steps(const char *bytes, gssize length, size_t step);

int kx_html_is_void(const char *name);
void kx_html_escape_append(GString *out, const char *text, int attribute_mode);
char *kx_html_escape_text(const char *text);  // returns owned
const char *kx_html_engine_name(void);
const char *kx_html_engine_version(void);
// Returns owned NUL-terminated UTF-8 text of a response body.
char *kx_html_decode_body(const char *bytes, gsize length);

// ---------------------------------------------------------------------------
// Serialisation and dumps
// ---------------------------------------------------------------------------

char *kx_node_inner_html(const kx_node *node);  // returns owned
char *kx_node_outer_html(const kx_node *node);  // returns owned
GString *kx_node_dump(const kx_node *node);     // returns owned (g_string_free)
void kx_dump_node(GString *out, const kx_node *node, int depth);
void kx_dump_text(GString *out, const char *text, size_t limit);

// ---------------------------------------------------------------------------
// Configuration
// ---------------------------------------------------------------------------

enum kx_cfg_kind : int32_t {
  KX_CFG_STRING = 0,
  KX_CFG_BOOL = 1,
  KX_CFG_INT = 2,
  KX_CFG_REFERER = 3,
  KX_CFG_COOKIE = 4,
  KX_CFG_COLOR_SCHEME = 5,
  KX_CFG_REDUCED_MOTION = 6,
};

enum kx_referer_policy : int32_t {
  KX_REFERER_NONE = 0,
  KX_REFERER_SAME_ORIGIN = 1,
  KX_REFERER_STRICT_ORIGIN_WHEN_CROSS_ORIGIN = 2,
  KX_REFERER_UNSAFE_URL = 3,
};
enum kx_cookie_policy : int32_t {
  KX_COOKIE_ALWAYS = 0,
  KX_COOKIE_FIRST_PARTY = 1,
  KX_COOKIE_NEVER = 2,
};
enum kx_color_scheme : int32_t {
  KX_COLOR_SCHEME_AUTO = 0,
  KX_COLOR_SCHEME_LIGHT = 1,
  KX_COLOR_SCHEME_DARK = 2,
};
enum kx_reduced_motion : int32_t {
  KX_REDUCED_MOTION_AUTO = 0,
  KX_REDUCED_MOTION_NO_PREFERENCE = 1,
  KX_REDUCED_MOTION_REDUCE = 2,
};

// The one process-wide configuration record; fields in key-table order.
struct kx_config {
  char *home_url;
  char *user_agent;
  char *accept_language;
  char *search_engine;
  char *http_proxy;
  char *https_proxy;
  char *no_proxy;
  char *gsk_renderer;
  int32_t referer_policy;
  int32_t cookie_policy;
  int32_t color_scheme;
  int32_t reduced_motion;
  int32_t do_not_track;
  int32_t images_enabled;
  int32_t webgl_enabled;
  int32_t local_storage_enabled;
  int32_t cache_enabled;
  int32_t tls_allow_insecure_override;
  int32_t watchdog_enabled;
  int32_t cache_cap_mb;
  int32_t default_font_size_px;
  int32_t js_eval_budget_ms;
  int32_t js_memory_cap_mb;
  int32_t max_redirects;
  int32_t window_width_px;
  int32_t window_height_px;
  int32_t layout_viewport_px;
};

struct kx_cfg_field {
  const char *key;
  kx_cfg_kind kind;
  size_t offset;        // position of the field in kx_config
  const char *def_str;  // default of string kinds
  int32_t def_int;      // default of the other kinds
};

extern const kx_cfg_field cfg_fields[27];

// Fills the record: defaults, then the lines of kestrava.conf, then the
// environment overrides. A line that cannot be read whole (a NUL, a control
// byte, not UTF-8, no "=", an unknown key, a value its key does not take) is
// ignored and named once in a GLib warning with the reason; the lines after
// it still count.
void kx_config_init(void);
const kx_config *kx_config_get(void);
kx_config *kx_config_mut(void);
const char *kx_config_path(void);  // borrowed; NULL before init
// Writes the file's values plus the settings the program changed since the
// file was last read or written (never the environment overrides), mode 0600
// in a 0700 directory. Fails with G_FILE_ERROR_INVAL, writing nothing, when a
// string value to be written holds CR or LF, another control byte than a
// tab, or is not UTF-8 (reading would not take it back).
gboolean kx_config_save(GError **error);
char *kx_config_dump(void);  // returns owned
void kx_config_shutdown(void);
// Replaces a string setting of the record returned by kx_config_mut. The old
// text is kept alive until shutdown, so a worker thread that read the old
// pointer never touches freed memory. Main thread only.
void kx_config_set_string(char **field, const char *value);
// Returns owned copy of a string setting (NULL before initialisation), safe
// on any thread; worker threads read string settings only through this.
char *kx_config_dup_string(char *const *field);

// ---------------------------------------------------------------------------
// Debug log
// ---------------------------------------------------------------------------

enum kx_dlog_level : int32_t {
  KX_DLOG_INFO = 0,
  KX_DLOG_WARN = 1,
  KX_DLOG_ERROR = 2,
  KX_DLOG_RENDER = 3,
  KX_DLOG_NET = 4,
  KX_DLOG_JS = 5,
};

struct kx_dlog_entry {
  int64_t time;  // monotonic microseconds
  int32_t level;
  char *category;  // never NULL
  char *message;   // never NULL
};

typedef void (*kx_dlog_listener)(const kx_dlog_entry *entry, gpointer user_data);

void kx_debug_log_init(void);
const char *kx_dlog_level_name(int32_t level);
void kx_debug_log_emit(int32_t level, const char *category, const char *format, ...)
    G_GNUC_PRINTF(3, 4);
guint32 kx_debug_log_subscribe(kx_dlog_listener callback, gpointer user_data);
// After this returns, the callback is not running on any other thread and
// will not be called again (the call waits for calls under way elsewhere).
// A callback may unsubscribe itself or others; two callbacks on two threads
// must not unsubscribe each other's subscriber at the same time.
void kx_debug_log_unsubscribe(guint32 id);
void kx_debug_log_snapshot(kx_dlog_listener callback, gpointer user_data);

// ---------------------------------------------------------------------------
// Security helpers and SHA3-512
// ---------------------------------------------------------------------------

gboolean kx_security_csprng_fill(void *buffer, size_t length);
gboolean kx_security_sri_check(const char *integrity, const void *data, size_t length);
gboolean kx_security_refuse_root(void);
void kx_security_add_writable_dir(const char *path);
extern GPtrArray *kx_extra_writable_dirs;
void kx_security_sandbox_init(const char *exe_path);
void kx_security_seccomp_init(void);
void kx_security_win32_mitigations_init(void);
void kx_sha3_512(const void *data, size_t length, uint8_t digest[64]);

// ---------------------------------------------------------------------------
// Output files
// ---------------------------------------------------------------------------
// A file the user named for an output (a picture, a PDF, a saved page, a
// download). Its bytes are staged and reach the target only when the output
// is closed as complete, so that a failed or interrupted write leaves the
// target as it was. What the target is decides how:
// - missing, or a regular file: the bytes are staged beside it under a
//   hidden temporary name, which is renamed over it;
// - a character device or a FIFO (/dev/null, /dev/stdout, a named pipe),
//   also at the end of symbolic links: it is opened when the output is
//   (a FIFO waits there for its reader, KX_OUTPUT_READER_WAIT_S seconds
//   at most, then the output fails) and the complete bytes are written
//   into it; the device or pipe stays what it is;
// - a symbolic link to a regular file is followed: the file it ends on is
//   replaced as above, and the link stays a link;
// - anything else (a folder, a block device, a socket, a link to nothing,
//   a regular file the process may not write) is refused.
// A regular file that is replaced keeps its mode (and its owner and group
// where the process may give them); a new one gets 0666 less the umask.
// Main thread or any one thread at a time per output.
struct kx_output {
  char *path;     // the file renamed over, or the device or pipe
  char *stage;    // the staging file beside a regular target; NULL for a stream
  int fd;         // the staging file; -1 when none
  int stream_fd;  // the opened device or pipe; -1 for a regular target
  int failed;     // a write failed
  char *why;      // why the output failed, when it did
};

#define KX_OUTPUT_READER_WAIT_S 10
#define KX_OUTPUT_READER_WAIT_MS (KX_OUTPUT_READER_WAIT_S * 1000)

// Opens an output to `path` (borrowed). Returns 1, or 0 when the target is
// refused or cannot be opened (kx_output_close still finishes the record
// and says why).
int kx_output_open(kx_output *out, const char *path);
// Appends bytes; 1 when all were staged, 0 (and the output failed) else.
int kx_output_write(kx_output *out, const void *data, size_t length);
// Drops every byte written so far, for a writer that starts over; 1 on success.
int kx_output_restart(kx_output *out);
// Finishes the output: with `ok` and every write done, the bytes reach the
// target; otherwise nothing of them does. Returns 1 when the target now
// holds the output; else 0 with, when `why` is not NULL, the reason in *why
// (owned). The record is cleared either way.
int kx_output_close(kx_output *out, int ok, char **why);
// 1 when `path` names a target an output would not refuse (nothing is
// opened or made: a FIFO's reader is not waited for); else 0 with, when
// `why` is not NULL, the reason in *why (owned). For a writer that makes
// other files first and must make none when its target is refused.
int kx_output_check(const char *path, char **why);
// Writes `length` bytes as one whole output; kx_output_close's result.
int kx_output_write_file(const char *path, const void *data, size_t length, char **why);
// 1 when `path` itself is a symbolic link, a character device or a FIFO
// (/dev/stdout, /dev/null, a named pipe): the output goes elsewhere than a
// file of that name, and a writer makes no other file beside the name.
int kx_output_leads_elsewhere(const char *path);

// ---------------------------------------------------------------------------
// Profile files
// ---------------------------------------------------------------------------
// The files the browser keeps for the user (configuration, bookmarks, the
// crash-recovery session) are replaced whole: a temporary file of mode
// `mode` beside the file, renamed over it. When `path` is a symbolic link
// (or a chain of them) the file it ends on is replaced and the links stay;
// a link to nothing gets its file made where it points. Writes `length`
// bytes of `data` (-1: up to its NUL). TRUE, or FALSE with `error` set in
// GLib's file-error domain. Any thread.
gboolean kx_profile_file_replace(const char *path, const char *data, gssize length, int mode,
                                 GError **error);
// The path a write of `path` replaces: `path` itself, or the end of the
// chain of symbolic links it starts (relative ones taken from each link's
// folder), which may not exist yet. Returns owned, or NULL with errno set
// when the chain is too long (ELOOP) or cannot be read.
char *kx_profile_file_target(const char *path);

// ---------------------------------------------------------------------------
// Base64
// ---------------------------------------------------------------------------

// Decodes `length` bytes of Base64 text (RFC 4648 alphabet, "+" and "/")
// and appends the bytes to `out` (borrowed). ASCII whitespace (space, TAB,
// LF, FF, CR) is skipped anywhere; "=" padding may close the last group or
// be left out; bits below the last whole byte are dropped. Returns 1, or 0
// for a character outside the alphabet, a lone last character, padding
// that does not close a group or anything but whitespace after it.
// Decoding that would append more than `cap` bytes (G_MAXUINT64: no limit)
// stops and returns 0 with *overflow set to 1 (`overflow` may be NULL; it
// is 0 otherwise). After a failure `out` may hold the bytes decoded so far.
// Any thread.
int kx_base64_decode(const char *text, size_t length, GByteArray *out, uint64_t cap,
                     int *overflow);

// ---------------------------------------------------------------------------
// Form control values, validity and state
// ---------------------------------------------------------------------------
// The default of a control is its content attribute ("value", "checked",
// "selected", a textarea's text); its current state is kept beside the tree
// (see "Current state and defaults" below) and follows the default until the
// user or a script changes it. Type names compare ASCII case-insensitively, element names
// exactly. Controls inside template contents (children of a template element
// or of a template-content fragment) are inert: they have no form owner and
// the walks below never enter them. Main thread only.

// The number-valued kind of an input type.
enum kx_form_input_kind : int32_t {
  KX_FORM_INPUT_NONE = 0,
  KX_FORM_INPUT_NUMBER = 1,
  KX_FORM_INPUT_RANGE = 2,
  KX_FORM_INPUT_DATE = 3,
  KX_FORM_INPUT_MONTH = 4,
  KX_FORM_INPUT_WEEK = 5,
  KX_FORM_INPUT_TIME = 6,
  KX_FORM_INPUT_DATETIME_LOCAL = 7,
};

// Calendar arithmetic over the proleptic Gregorian calendar; day 0 is
// 1970-01-01. Years are meaningful within about +-10^12.
int64_t kx_dt_floormod(int64_t a, int64_t b);  // sign of b; b == -1 gives 0; b != 0
int64_t kx_dt_days_from_civil(int64_t year, int month, int day);
void kx_dt_civil_from_days(int64_t days, int64_t *year, int *month, int *day);
int kx_dt_days_in_month(int64_t year, int month);  // 0 outside 1..12
int kx_dt_iso_weeks_in_year(int64_t year);         // 52 or 53
int64_t kx_dt_iso_week1_monday(int64_t year);      // day number
// Readers: each returns the position after what it read, or NULL (outputs
// untouched). Digits: at most `max` (<= 18), at least `min`. Date: 4-9 digit
// year in 1..275760, "-MM-DD" with a day valid for the month. Time: "HH:MM"
// with optional ":SS" and, after seconds, "." and 1+ digits (the first three
// count as milliseconds); stores milliseconds since midnight.
const char *kx_dt_rd_digits(const char *text, int min, int max, int64_t *value);
const char *kx_dt_rd_date(const char *text, int64_t *year, int *month, int *day);
const char *kx_dt_rd_time(const char *text, int64_t *milliseconds);

// Input types and control capabilities (type texts may be NULL).
kx_form_input_kind kx_form_input_kind_of_type(const char *type);
int kx_input_type_has_number_value(const char *type);
int kx_input_type_supports_readonly(const char *type);
int kx_input_type_supports_text_constraints(const char *type);
int kx_form_control_readonly_bars_validation(const kx_node *el);
int kx_form_control_length_limits_apply(const kx_node *el);
int kx_form_control_supports_required(const kx_node *el);
int kx_node_is_text_input(const kx_node *el);
int kx_node_is_numeric_input(const kx_node *el);
// Returns owned (g_free): the bytes 0-9 + - . e E of the `length` bytes of
// `text`; stores the result's length when `result_length` is non-NULL.
char *kx_numeric_filter_insert(const char *text, size_t length, size_t *result_length);

// 1 when `node` lies inside template contents (below a template element or a
// template-content fragment), else 0.
int kx_node_in_template_contents(const kx_node *node);

// Values and validity. The number of a value is locale-independent:
// number/range as a decimal, date/week/datetime-local in milliseconds since
// 1970-01-01T00:00Z, month as months since 1970-01, time as milliseconds since
// midnight. Returns 1 and stores (when `number` is non-NULL) on success.
int kx_input_value_to_number(const char *type, const char *value, double *number);
// Clears both outs; for an input whose value converts, sets underflow/overflow
// against "min"/"max" and returns 1; else 0.
int kx_input_value_range_state(const kx_node *input, const char *value, int *underflow,
                               int *overflow);
int kx_input_value_step_mismatch(const kx_node *input, const char *value);
// Value missing as if the control were required: checkbox without "checked";
// radio whose group (non-empty name, same form owner, within `root`) has no
// checked member, or a nameless radio that is not checked itself; any other
// control with a NULL or empty value. `root` NULL: the element's tree root.
int kx_form_control_value_missing(kx_node *el, const char *value, kx_node *root);
// 1 when the subtree of `node` (KX_TREE_MAX_DEPTH levels) holds a checked radio input whose
// name (missing: "") equals `name` and whose form owner within `root` is `owner`.
int kx_radio_group_has_checked(kx_node *node, kx_node *root, kx_node *owner, const char *name,
                               int depth);
// The form that owns `el` (borrowed), or NULL; `root` NULL: the tree root.
kx_node *kx_form_owner(kx_node *el, kx_node *root);
int kx_input_email_value_valid(const kx_node *input, const char *value);
int kx_email_token_valid(const char *text, size_t length);
// The minlength/maxlength limit named `attr` of a control: 1 and the limit
// (clamped to 1000000) when the attribute holds a non-negative integer
// (leading whitespace, optional "+", digits; trailing text ignored); 0 when it
// is absent or unparsable ("", "-1", "abc"), meaning no limit.
int kx_form_control_length_limit(const kx_node *el, const char *attr, int64_t *limit);
// Length checks of a non-empty value of a control that length limits apply
// to, in UTF-8 characters against a valid maxlength / minlength.
int kx_form_control_too_long(const kx_node *el, const char *value);
int kx_form_control_too_short(const kx_node *el, const char *value);
// 1 when `pattern` is NULL, empty or does not compile on its own, or when the
// whole value (NULL as "") matches it; "$" never matches before a final newline.
int kx_value_matches_pattern(const char *value, const char *pattern);

// Options and selects; the string results are owned (g_free), "" for NULL.
char *kx_option_text_dup(const kx_node *option);
char *kx_option_label_dup(const kx_node *option);
char *kx_option_value_dup(const kx_node *option);
// Options are the select's option children and its optgroup children's
// option children, in tree order. Both return borrowed nodes or NULL.
kx_node *kx_select_first_selected_option(kx_node *select);
kx_node *kx_select_chosen_option(kx_node *select);

// Current state and defaults. A control's current value, checkedness or
// selectedness is its content attribute until the user or a script sets it
// through the calls below; from then on it is kept beside the tree (with a
// dirty flag) and changes of the attribute alter only the default. Form
// reset drops the kept state, so the control follows its attribute again.
// The kept state is dropped when the node is freed.
// NOTE: kx_form_control_note_default is kept for old callers and does
// nothing: the defaults are the attributes themselves.
void kx_form_control_note_default(kx_node *control);
// Checkedness of a checkbox or radio input (0 for other elements).
int kx_form_control_checked(const kx_node *el);
// Sets the checkedness of `input` apart from its "checked" attribute.
void kx_form_control_set_checked(kx_node *input, int checked);
// The "checked" attribute: the default checkedness.
int kx_form_control_default_checked(const kx_node *el);
void kx_form_control_set_default_checked(kx_node *el, int checked);
// Selectedness of an option (0 for other elements).
int kx_option_selected(const kx_node *option);
// Sets the selectedness of `option` apart from its "selected" attribute; in
// a select without "multiple", selecting one option deselects the others.
void kx_option_set_selected(kx_node *option, int selected);
// The "selected" attribute: the default selectedness.
int kx_option_default_selected(const kx_node *option);
void kx_option_set_default_selected(kx_node *option, int selected);
// Returns owned (g_free): the current value. A text-like input or a
// textarea whose value was set: that value; a select: the value of its
// first selected option (with "multiple") or of its chosen option; any
// other element: its default value. Never NULL.
char *kx_form_control_value_dup(const kx_node *el);
// Sets the current value of a text-like input or a textarea and marks it
// dirty; on other elements writes the "value" attribute. NULL means "".
void kx_form_control_set_value(kx_node *el, const char *value);
// 1 when the current value of `el` was set apart from its default.
int kx_form_control_value_dirty(const kx_node *el);
// Returns owned (g_free): the default value: a textarea's text, else the
// "value" attribute ("" when absent).
char *kx_form_control_default_value_dup(const kx_node *el);
// Sets the default value: a textarea's children become one text node
// (indexes told; the children are freed), other elements get "value".
void kx_form_control_set_default_value(kx_node *el, const char *value);
// The custom validity message of a control (setCustomValidity): borrowed,
// valid until the next set or the node's free; NULL when it has none.
// Kept beside the tree, not in the attributes; form reset leaves it.
const char *kx_form_control_custom_validity(const kx_node *el);
// NULL or "" clears it.
void kx_form_control_set_custom_validity(kx_node *el, const char *message);
// Drops the current state of one control (for a select, of its options) and
// the chosen file of a file input: the control shows its defaults again.
void kx_form_control_reset(kx_node *el);
// Gives `to` the kept current state of `from` (value, checkedness,
// selectedness and their dirty flags; not a chosen file). kx_node_clone
// calls it for every element it copies.
void kx_form_state_copy(const kx_node *from, kx_node *to);

// Form reset: kx_form_control_reset on every control owned by `form` in the
// subtree of `start` (KX_TREE_MAX_DEPTH levels), owners computed within `root`; `start`
// and `root` default to the form.
void kx_form_reset_owned_controls(kx_node *form, kx_node *start, kx_node *root);
void kx_form_reset_walk(kx_node *form, kx_node *node, kx_node *root, int depth);

// Disabled and inert.
int kx_element_supports_disabled(const kx_node *el);
int kx_element_effectively_disabled(const kx_node *el);
// The active modal dialog is kept per document (keyed by the tree root of
// `document`; any node of the tree may be passed). Setting with `dialog` NULL
// clears it; `document` NULL means the root of `dialog`. The lookup answers
// NULL unless the dialog is still in that tree. Both borrow.
void kx_dom_set_active_modal(kx_node *document, kx_node *dialog);
kx_node *kx_dom_active_modal(kx_node *document);
int kx_element_effectively_inert(kx_node *el);
// Drops what the form layer keeps beside `node` (its recorded default, an
// active-modal record of which it is the document or the dialog, its chosen
// file and image click point). The form layer's free hooks do this for
// every node kx_node_free releases.
void kx_form_state_forget(kx_node *node);

// Editable values.
int kx_ce_attr_enables(const char *value);
int kx_node_is_contenteditable_host(const kx_node *el);
int kx_node_is_editable(const kx_node *el);
// Borrowed, valid until the node's value next changes; "" when there is
// none (never NULL). A text-like input or textarea gives its current value
// once set (else its "value" attribute or its first text child).
const char *kx_node_editable_value(const kx_node *node);
// Text-like input or textarea: sets the current value (kx_form_control_set_value).
// Contenteditable host: replaces the children by one owned text node
// (document indexes told); other elements: sets "value". NULL text = "".
void kx_node_set_editable_value(kx_node *node, const char *text);
// Contenteditable host: replaces its children by one text node holding their
// collected text (document indexes told); a host holding exactly one text
// node and any other node are left alone.
void kx_node_flatten_editable(kx_node *host);

// ---------------------------------------------------------------------------
// Form submission and encodings
// ---------------------------------------------------------------------------
// Decides what submits or resets a form, finds the first invalid control and
// encodes the form data set as application/x-www-form-urlencoded or
// multipart/form-data. A control takes part when it is an input, textarea,
// select or button owned by the form (within `root`), with a non-empty name,
// not effectively disabled. Every walk visits the subtree of its start node
// in tree order at any depth, never entering template contents. Main thread
// only; every string argument is borrowed.

int kx_form_is_submit_trigger(const kx_node *element);
int kx_form_is_reset_trigger(const kx_node *element);
// Unchecks every other radio of `radio`'s group (same non-empty name, same
// form owner) under `root` (NULL: the radio's tree root); `radio` itself is
// left as it is. A radio without a name changes nothing.
void kx_clear_radio_group_for(kx_node *root, kx_node *radio);
// The walk of kx_clear_radio_group_for over the subtree of `node`.
void kx_clear_radio_group(kx_node *node, kx_node *root, kx_node *owner, const char *name,
                          kx_node *radio);

// Chosen files. The local path of the file a file input carries is kept by
// the engine, never in the document, so no page can pick a file to upload:
// only the file chooser (the shell, the headless action script, tests)
// records one. The record is dropped when the input is freed.
// Records `path` (copied) as the chosen file of the file input `input`; a
// NULL or empty path clears the choice. Returns 1 when recorded or cleared,
// 0 when `input` is not an input of type "file".
int kx_form_file_choose(kx_node *input, const char *path);
// 1 when `input` has a chosen file, else 0.
int kx_form_file_has_choice(const kx_node *input);
// Returns owned (g_free): the base name of the chosen file (what pages and
// scripts may see; never the directory), or NULL when there is none.
char *kx_form_file_chosen_name(const kx_node *input);
// A number that changes with every new choice of `input`'s file (never
// reused); 0 when it has none. Lets callers cache what they built from it.
uint64_t kx_form_file_choice_id(const kx_node *input);
// Returns owned (g_free): the bytes of the chosen file (with a terminating
// NUL past `*length`), or NULL when there is no choice or the file cannot be
// read, is not a regular file or is larger than KX_FORM_FILE_MAX_BYTES.
char *kx_form_file_read(const kx_node *input, size_t *length);
// Drops the record of `node`; kx_form_state_forget and the free hook of the
// records call it.
void kx_form_file_forget(const kx_node *node);
// Largest file a multipart body carries, in bytes.
enum { KX_FORM_FILE_MAX_BYTES = 64 * 1024 * 1024 };

// 1 when the subtree of `node` holds a file input owned by `form` that is not
// effectively disabled and has a chosen file; NULL form: 0.
int kx_form_has_file_upload(kx_node *form, kx_node *node, kx_node *root);
// Appends the form data set of the controls under `node` as urlencoded
// pairs; *first is non-zero while nothing has been written (no "&" before
// the first pair). `submitter` is the element that triggered submission, or
// NULL. An image submitter adds "name.x" and "name.y" with the point
// recorded by kx_form_image_click (0, 0 without one).
void kx_form_collect_inputs(kx_node *form, kx_node *node, kx_node *root, GString *string,
                            int *first, kx_node *submitter);
// Appends the form data set as multipart parts; the caller writes the
// closing delimiter "--BOUNDARY--\r\n" and the content type header. Returns
// the number of chosen files left out because they could not be read, were
// not regular files or were larger than KX_FORM_FILE_MAX_BYTES (0: every
// file is in the body).
int kx_form_collect_multipart(kx_node *form, kx_node *node, kx_node *root, GString *string,
                              const char *boundary, kx_node *submitter);
// Records the activation point (CSS px from the image's top-left corner) of
// an image submit input for the next submission; negative values count as 0.
void kx_form_image_click(kx_node *input, double x, double y);
// One text part (NULL value: empty).
void multipart_append_field(GString *string, const char *boundary, const char *name,
                            const char *value);
// One file part. `path` must be a file the user chose, never text from a
// page. NULL or empty path: a part for an empty file (filename "" and
// application/octet-stream); returns 1. A file that cannot be opened, is not
// a regular file or is larger than KX_FORM_FILE_MAX_BYTES: nothing is
// appended and 0 is returned. Otherwise the part with the file's bytes and
// its guessed content type; returns 1.
int multipart_append_file(GString *string, const char *boundary, const char *name,
                          const char *path);
// Returns owned (g_ptr_array_free(array, TRUE)): the submitted options of a
// select (borrowed nodes), in tree order.
GPtrArray *form_selected_options(kx_node *select);
// The first control under `node` (tree order) that fails interactive
// validation (borrowed), or NULL. NULL form: NULL.
kx_node *kx_form_first_invalid(kx_node *form, kx_node *node, kx_node *root);
int kx_value_matches_type(const kx_node *input, const char *value, const char *type);
int kx_value_matches_range(const kx_node *input, const char *value);
// Returns owned (g_free): "----KestravaFormBoundary" and 32 lower-case hex
// digits.
char *kx_multipart_boundary(void);
// Appends a name for a Content-Disposition value: '"' as %22, CR as %0D, LF
// as %0A, every other byte as it is. NULL arguments append nothing.
void kx_multipart_quote_field(GString *string, const char *text);
// Appends text in the urlencoded byte encoding: ASCII letters, digits and
// "*-._" as they are, space as "+", every other byte as %XX (upper case).
void kx_form_urlencoded_append(GString *string, const char *text);
// Appends "&" unless *first is set (then clears it), the encoded name, "="
// and the encoded value (NULL: nothing). NULL string, first or name: nothing.
void kx_form_urlencoded_append_pair(GString *string, int *first, const char *name,
                                    const char *value);
// The submission attribute `name` ("action", "method", "enctype", "target")
// of a form submitted by `submitter` (may be NULL): the submitter's
// "form" + name attribute when present and not empty, else the form's own;
// borrowed, NULL when neither has one.
const char *kx_form_submission_attr(const kx_node *form, const kx_node *submitter,
                                    const char *name);

// ---------------------------------------------------------------------------
// Client-side image maps
// ---------------------------------------------------------------------------
// Coordinates are CSS px relative to the image's top-left corner; width and
// height are the image's rendered size. Main thread only.

// Returns owned (g_free): the href of the first area of the map named by
// `usemap` ("#name" or "name") hit by the point, or NULL (no map, no hit, a
// hit area without an href, a negative coordinate). *target (when not NULL)
// is set to NULL first and, on a hit, to the area's target attribute
// (borrowed) or NULL.
char *kx_image_map_resolve(kx_node *root, const char *usemap, const char **target, double x,
                           double y, double width, double height);
// The first map element (pre-order from `node` itself, KX_TREE_MAX_DEPTH levels) whose name
// or id equals `key` exactly (borrowed), or NULL.
kx_node *kx_find_map(kx_node *node, const char *key, int depth);
// The first area element of `map` (KX_TREE_MAX_DEPTH levels below it) hit by the point
// (borrowed), or NULL.
kx_node *kx_map_first_area(kx_node *map, int depth, double x, double y, double width,
                           double height);

// ---------------------------------------------------------------------------
// Large aligned blocks
// ---------------------------------------------------------------------------
// Arenas that fill many pages take their memory in blocks of
// KX_BLOCK_BYTES aligned to KX_BLOCK_BYTES: on the machines the engine runs
// on the first touch of each 4 KiB page costs far more than the records
// written into it, while a block backed by one transparent huge page costs
// about as much as ten small pages. In sanitizer builds the leak checker
// looks for pointers in the blocks in use (mapped or taken and not yet
// given back or unmapped), as it does in the heap.
#define KX_BLOCK_BYTES ((size_t)2 * 1024 * 1024)

// Returns owned (kx_unmap_blocks): `bytes` rounded up to whole blocks of
// fresh zeroed memory starting on a block boundary, or NULL when no mapping
// can be had. With huge_pages 1 the range asks the kernel for huge pages (a
// kernel without them refuses the advice and pages fault in one by one).
void *kx_map_blocks(size_t bytes, int huge_pages);
// Unmaps what kx_map_blocks gave (the same byte count), clearing
// AddressSanitizer's shadow of the range first so that a later mapping at
// the same address starts addressable. NULL does nothing.
void kx_unmap_blocks(void *start, size_t bytes);

// One block for an arena that writes every byte before reading it: a block
// given back earlier in the process (kx_give_block) when one is kept, still
// holding what it held, else a fresh one from kx_map_blocks. *zeroed is set
// to 1 for a fresh (zeroed) block, 0 for a kept one. Returns owned (give it
// back with kx_give_block, or unmap it with kx_unmap_blocks and
// KX_BLOCK_BYTES), or NULL when no mapping can be had. Any thread.
void *kx_take_block(int huge_pages, int *zeroed);
// Takes a block of KX_BLOCK_BYTES that kx_take_block or kx_map_blocks
// gave, and keeps it for the next kx_take_block while fewer than
// KX_KEPT_BLOCKS_MAX are kept, else unmaps it. Blocks may come back in any
// order; the kept ones are poisoned under AddressSanitizer. NULL does
// nothing. Any thread.
void kx_give_block(void *start);
#define KX_KEPT_BLOCKS_MAX 24
// The number of blocks kept now (0 to KX_KEPT_BLOCKS_MAX).
uint32_t kx_kept_blocks(void);

// The style sheets of a page: collection in document order with @import
// expansion, the page's cache of fetched bytes, and the page's kept sheets,
// which let a relayout take the parses of sheets that did not change.
//
// The sheets of a frame's document of another origin (its style and link
// elements lie below a frame root, core's KX_NODE_MARK_FRAME_ROOT) are
// collected with the page's, as the page's requests, but their URLs
// resolve against the frame's document URL, and each of them, its imports
// at every depth included, is handed to the cascade with the frame root as
// its scope, which confines it to that document.
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/kx_core.h"
#include "engine/kx_engine.h"
#include "resources/kx_resources.h"
#include "script/kx_script.h"
#include "style/kx_style.h"
#include "url/kx_url.h"

namespace {

// Walks of the document stop this deep, like every tree walk of the engine.
constexpr int kMaxWalkDepth = KX_TREE_MAX_DEPTH;
// A sheet reached through more @import levels than this keeps its own
// imports unread.
constexpr int kMaxImportDepth = 7;

// What the fetches of one collection share: the page that asks (the
// initiator of every sheet and import: its Referer, Sec-Fetch-Site and
// cookie rules, and its right to read local files), the bytes cache, the
// URLs that failed during this collection (asked for once per collection),
// the page's budget (NULL: no limit), the page's checks and the page's
// style record (NULL: the defaults), which sheets are parsed and media
// attributes matched against.
struct sheet_fetcher {
  const char *page_url;
  GHashTable *cache;   // or NULL
  GHashTable *missed;  // owned URLs; NULL: none recorded
  kx_engine_budget *budget;
  const kx_sheet_hooks *hooks;  // the policy check and error report, or NULL
  const kx_style_env *env;
};

int import_blocked(const sheet_fetcher &f, const char *url) {
  return f.hooks && f.hooks->blocked && f.hooks->blocked(url, f.hooks->data);
}

int usable_sheet_response(const kx_response *r) {
  return r && !r->error && r->status <= 399 && r->body && r->body->len >= 1;
}

// Tells the page's report why a sheet could not be read (not for a
// cancelled request).
void report_failure(const sheet_fetcher &f, const char *url, const kx_response *r,
                    const GError *error) {
  if (!f.hooks || !f.hooks->report) return;
  if (!r) {
    if (error && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      f.hooks->report(url, error->message, f.hooks->data);
    return;
  }
  if (r->error && *r->error) {
    f.hooks->report(url, r->error, f.hooks->data);
    return;
  }
  char *why = g_strdup_printf("HTTP %ld", (long)r->status);
  f.hooks->report(url, why, f.hooks->data);
  g_free(why);
}

// The body of a usable response as bytes: the response gives up its array
// (and gets an empty one), so a large sheet is not copied.
GBytes *take_body(kx_response *r) {
  GByteArray *body = r->body;
  r->body = g_byte_array_new();
  return g_byte_array_free_to_bytes(body);
}

// Asks for every URL of `urls` not in the cache and not missed yet, all at
// once, each in the kx_image_mode of its link's crossorigin in `modes`
// (NULL: all no-cors); successes go into the cache (a copy of the body
// under a copy of the URL), failures into the missed set. A CORS-mode
// answer that does not open to the page is a failure.
void prefetch_sheets(const sheet_fetcher &f, GPtrArray *urls, const GArray *modes = NULL) {
  if (!f.cache || !urls->len) return;
  GPtrArray *wanted = g_ptr_array_new();
  std::vector<int32_t> wanted_modes;
  for (guint i = 0; i < urls->len; i++) {
    const char *url = (const char *)urls->pdata[i];
    if (!url || !*url || g_hash_table_contains(f.cache, url) ||
        (f.missed && g_hash_table_contains(f.missed, url)))
      continue;
    g_ptr_array_add(wanted, (gpointer)url);
    wanted_modes.push_back(modes ? g_array_index(modes, int32_t, i) : KX_IMAGE_NO_CORS);
  }
  kx_engine_request *requests = g_new0(kx_engine_request, wanted->len ? wanted->len : 1);
  for (guint i = 0; i < wanted->len; i++)
    requests[i] = {(const char *)wanted->pdata[i], KX_ENGINE_DEST_STYLE, NULL, NULL,
                   wanted_modes[i]};
  kx_engine_fetch_group(requests, wanted->len, f.page_url, f.budget);
  for (guint i = 0; i < wanted->len; i++) {
    kx_response *r = requests[i].response;
    if (usable_sheet_response(r) &&
        (wanted_modes[i] == KX_IMAGE_NO_CORS || kx_response_readable(r, f.page_url))) {
      g_hash_table_insert(f.cache, g_strdup(requests[i].url), take_body(r));
      continue;
    }
    if (f.missed) g_hash_table_add(f.missed, g_strdup(requests[i].url));
    report_failure(f, requests[i].url, r, requests[i].error);
  }
  kx_engine_requests_clear(requests, wanted->len);
  g_free(requests);
  g_ptr_array_free(wanted, TRUE);
}

// Returns a new reference to the bytes of the sheet at `url`, or NULL.
// Successful fetches are kept in the cache; failures are fetched again at
// the next collection.
GBytes *fetch_css_bytes(const char *url, const sheet_fetcher &f) {
  if (!url || !*url) return NULL;
  if (f.cache) {
    GBytes *hit = (GBytes *)g_hash_table_lookup(f.cache, url);
    if (hit) return g_bytes_ref(hit);
    if (f.missed && g_hash_table_contains(f.missed, url)) return NULL;
  }
  kx_engine_request request = {url, KX_ENGINE_DEST_STYLE, NULL, NULL, 0};
  kx_engine_fetch_group(&request, 1, f.page_url, f.budget);
  kx_response *r = request.response;
  GBytes *bytes = NULL;
  if (usable_sheet_response(r)) {
    bytes = take_body(r);
    if (f.cache) g_hash_table_insert(f.cache, g_strdup(url), g_bytes_ref(bytes));
  } else {
    if (f.missed) g_hash_table_add(f.missed, g_strdup(url));
    // A request the budget never let start has nothing to report.
    if (r || request.error) report_failure(f, url, r, request.error);
  }
  kx_engine_requests_clear(&request, 1);
  return bytes;
}

kx_stylesheet *parse_bytes(const kx_style_env *env, GBytes *bytes) {
  gsize len = 0;
  const char *data = (const char *)g_bytes_get_data(bytes, &len);
  return kx_css_stylesheet_parse(env, data, (gssize)len);
}

int media_matches(const kx_style_env *env, const char *media) {
  return !media || !*media || kx_css_media_query_matches(env, media);
}

kx_stylesheet *parse_link_bytes(const kx_style_env *env, GBytes *bytes, const char *scope);

// What an expansion needs besides the sheet: the fetches it shares with
// its collection, and what it reports back (both counters may be NULL).
struct expansion {
  GHashTable *seen;       // absolute URLs already read in this expansion
  const sheet_fetcher *fetch;
  int64_t *parses;        // advanced by every sheet parsed
  int *missed;            // set when an import could not be fetched
  const char *scope;      // the inlined iframe's scope number imports are rewritten for, or NULL
};

// The absolute URLs of the imports of `sheet` that apply, in order (owned
// strings); the seen set is not changed.
GPtrArray *import_urls(kx_stylesheet *sheet, const char *base, const expansion &x) {
  GPtrArray *urls = g_ptr_array_new_with_free_func(g_free);
  uint32_t n = kx_css_stylesheet_import_count(sheet);
  for (uint32_t i = 0; i < n; i++) {
    const char *href = NULL, *layer = NULL, *media = NULL;
    if (!kx_css_stylesheet_import(sheet, i, &href, &layer, &media)) continue;
    if (!href || !*href || !media_matches(x.fetch->env, media)) continue;
    char *url = kx_url_resolve(base, href);
    if (url && !g_hash_table_contains(x.seen, url) && !import_blocked(*x.fetch, url))
      g_ptr_array_add(urls, url);
    else
      g_free(url);
  }
  return urls;
}

// Appends `sheet` (taken) after the sheets it imports. The imports of one
// sheet are asked for together before they are read in order.
void append_stylesheet_expanded(GPtrArray *sheets, kx_stylesheet *sheet, const char *base,
                                const expansion &x, int depth) {
  if (depth <= kMaxImportDepth) {
    GPtrArray *wanted = import_urls(sheet, base, x);
    prefetch_sheets(*x.fetch, wanted);
    g_ptr_array_free(wanted, TRUE);
    uint32_t n = kx_css_stylesheet_import_count(sheet);
    for (uint32_t i = 0; i < n; i++) {
      const char *href = NULL, *layer = NULL, *media = NULL;
      if (!kx_css_stylesheet_import(sheet, i, &href, &layer, &media)) continue;
      if (!href || !*href || !media_matches(x.fetch->env, media)) continue;
      char *url = kx_url_resolve(base, href);
      if (!url || g_hash_table_contains(x.seen, url) || import_blocked(*x.fetch, url)) {
        g_free(url);
        continue;
      }
      g_hash_table_add(x.seen, g_strdup(url));
      GBytes *bytes = fetch_css_bytes(url, *x.fetch);
      if (bytes) {
        // An import of an inlined iframe's sheet belongs to that iframe too.
        kx_stylesheet *imported = parse_link_bytes(x.fetch->env, bytes, x.scope);
        if (x.parses) (*x.parses)++;
        g_bytes_unref(bytes);
        if (layer && *layer) kx_css_stylesheet_force_layer(imported, layer);
        append_stylesheet_expanded(sheets, imported, url, x, depth + 1);
      } else if (x.missed) {
        *x.missed = 1;
      }
      g_free(url);
    }
  }
  kx_css_stylesheet_resolve_urls(sheet, base);
  g_ptr_array_add(sheets, sheet);
}

GHashTable *new_seen_set(void) { return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL); }

// Expands `sheet` (taken) into `sheets`, its imports rewritten for the
// inlined iframe's `scope` number (NULL: none); a linked sheet's own URL is
// read already.
void expand_top(GPtrArray *sheets, kx_stylesheet *sheet, const char *base, const char *link_url,
                const sheet_fetcher &f, int64_t *parses, int *missed, const char *scope) {
  expansion x = {new_seen_set(), &f, parses, missed, scope};
  if (link_url) g_hash_table_add(x.seen, g_strdup(link_url));
  append_stylesheet_expanded(sheets, sheet, base, x, 0);
  g_hash_table_destroy(x.seen);
}

}  // namespace

int kx_rel_is_stylesheet(const char *rel) {
  if (!rel) return 0;
  int stylesheet = 0, alternate = 0;
  const char *p = rel;
  while (*p) {
    while (*p && strchr(" \t\r\n\f", *p)) p++;
    const char *start = p;
    while (*p && !strchr(" \t\r\n\f", *p)) p++;
    size_t len = (size_t)(p - start);
    if (len == 10 && g_ascii_strncasecmp(start, "stylesheet", 10) == 0) stylesheet = 1;
    if (len == 9 && g_ascii_strncasecmp(start, "alternate", 9) == 0) alternate = 1;
  }
  return stylesheet && !alternate;
}

int kx_link_sheet_applies(const kx_style_env *env, kx_node *link) {
  if (!link || link->kind != KX_NODE_ELEMENT) return 0;
  const char *href = kx_element_get_attr(link, "href");
  const char *media = kx_element_get_attr(link, "media");
  // A disabled link and an alternate sheet do not apply.
  return href && *href && kx_rel_is_stylesheet(kx_element_get_attr(link, "rel")) &&
         !kx_element_get_attr(link, "disabled") && media_matches(env, media);
}

char *kx_link_sheet_url(const kx_style_env *env, kx_node *link, const char *base) {
  if (!kx_link_sheet_applies(env, link)) return NULL;
  return kx_url_resolve(base, kx_element_get_attr(link, "href"));
}

namespace {

// Appends the style and link elements of the document that may give sheets,
// in document order (template contents and noscript are left out; links
// only with a base URL).
void find_sheet_elements(kx_node *node, const char *base, std::vector<kx_node *> &out, int depth) {
  if (!node || depth > kMaxWalkDepth) return;
  if (node->flags & KX_NODE_TEMPLATE_CONTENT) return;
  if (node->kind == KX_NODE_ELEMENT && node->name) {
    if (node->tag_id == KX_TAG_NOSCRIPT) return;
    if (node->tag_id == KX_TAG_STYLE || (node->tag_id == KX_TAG_LINK && base))
      out.push_back(node);
  }
  for (kx_node *c = node->first_child; c; c = c->next_sibling)
    find_sheet_elements(c, base, out, depth + 1);
}

// The parsed sheets of one style or link element, imports first.
struct kept_parse {
  GPtrArray *sheets = NULL;  // kx_stylesheet *, owned
  GBytes *bytes = NULL;      // a link's bytes they were parsed from (a reference), else NULL
  uint64_t used = 0;         // the collection that last took them
  int incomplete = 0;        // an import could not be fetched: parsed again next time
};

// Frees the sheets of the array and the array.
void free_stylesheets(GPtrArray *sheets) {
  for (guint i = 0; i < sheets->len; i++)
    kx_css_stylesheet_free((kx_stylesheet *)g_ptr_array_index(sheets, i));
  g_ptr_array_free(sheets, TRUE);
}

void kept_parse_clear(kept_parse &k) {
  if (k.sheets) free_stylesheets(k.sheets);
  if (k.bytes) g_bytes_unref(k.bytes);
  k.sheets = NULL;
  k.bytes = NULL;
  k.incomplete = 0;
}

}  // namespace

// The page's kept sheets. Parses are found by what decides them: a style
// element's text and scope, a link's absolute URL with the bytes fetched
// for it. The list of the page's style and link elements is found again
// only when the DOM generation of the page's script context moved (every
// insertion and removal moves it), so a relayout of an unchanged page
// walks only those elements; their text and attributes are read again on
// every collection, so text, media and href changes are always seen.
struct kx_engine_sheets {
  GHashTable *bytes = NULL;  // absolute URL (owned) -> GBytes: the page's bytes cache
  std::unordered_map<std::string, kept_parse> parses;
  std::vector<kx_node *> elements;  // borrowed; valid while `generation` is current
  const kx_style_env *env = NULL;   // borrowed: the page's record during a collection
  int have_elements = 0;
  guint free_hook = 0;  // forgets the list when one of its kind of element is freed
  uint64_t generation = 0;
  uint64_t collections = 0;
  int64_t parse_count = 0;
  kx_engine_budget *budget = NULL;  // borrowed: the page's, or NULL for no limit
  GHashTable *missed = NULL;        // URLs that failed in the collection under way
  // The page's sub-resource check (kx_engine_sheets_set_policy) or a tab's
  // hooks (kx_engine_sheets_set_hooks), or none.
  char *page_url = NULL;
  const kx_csp_policy *policy = NULL;  // borrowed
  kx_sheet_hooks checks = {};
  int have_checks = 0;
  // Linked sheets come from the answers handed in, not from fetches.
  int answers_only = 0;
  GHashTable *answers = NULL;  // absolute URL (owned) -> GBytes of the answer
};

namespace {

// URL (owned) -> GBytes.
GHashTable *bytes_table_new(void) {
  return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)g_bytes_unref);
}

// The URL an element's references resolve against: its frame's document
// URL when it lies in a frame of another origin, else the page's.
const char *element_base(const kx_node *node, const char *page) {
  const char *url = kx_frame_root_url(kx_node_frame_root_of(node));
  return url ? url : page;
}

// Asks for the sheets of every applying link of `elements` at once.
void prefetch_links(const std::vector<kx_node *> &elements, const char *base,
                    const sheet_fetcher &f) {
  GPtrArray *urls = g_ptr_array_new_with_free_func(g_free);
  GArray *modes = g_array_new(FALSE, FALSE, sizeof(int32_t));
  for (kx_node *node : elements) {
    if (node->tag_id != KX_TAG_LINK) continue;
    char *url = kx_link_sheet_url(f.env, node, element_base(node, base));
    if (url && !import_blocked(f, url)) {
      g_ptr_array_add(urls, url);
      // crossorigin asks for the sheet in CORS mode, as for an image.
      int32_t mode = kx_image_mode_of(kx_element_get_attr(node, "crossorigin"));
      g_array_append_val(modes, mode);
    } else {
      g_free(url);
    }
  }
  prefetch_sheets(f, urls, modes);
  g_array_free(modes, TRUE);
  g_ptr_array_free(urls, TRUE);
}

}  // namespace

void kx_sheet_elements(kx_node *document, GPtrArray *out) {
  if (!document || !out) return;
  std::vector<kx_node *> elements;
  find_sheet_elements(document, "", elements, 0);
  for (kx_node *node : elements) g_ptr_array_add(out, node);
}

namespace {

// NOTE: every removal a script makes moves the DOM generation before the
// node can be freed; a style or link element freed by any other path
// still never leaves the list pointing at freed memory.
void sheet_element_freed(kx_node *node, void *data) {
  if (node->kind == KX_NODE_ELEMENT && (node->tag_id == KX_TAG_STYLE || node->tag_id == KX_TAG_LINK))
    ((kx_engine_sheets *)data)->have_elements = 0;
}

}  // namespace

kx_engine_sheets *kx_engine_sheets_new(void) {
  kx_engine_sheets *kept = new kx_engine_sheets;
  kept->bytes = bytes_table_new();
  kept->free_hook = kx_node_free_hook_add(sheet_element_freed, kept);
  return kept;
}

void kx_engine_sheets_free(kx_engine_sheets *kept) {
  if (!kept) return;
  kx_node_free_hook_remove(kept->free_hook);
  g_free(kept->page_url);
  if (kept->answers) g_hash_table_destroy(kept->answers);
  for (auto &entry : kept->parses) kept_parse_clear(entry.second);
  g_hash_table_destroy(kept->bytes);
  delete kept;
}

void kx_engine_sheets_set_budget(kx_engine_sheets *kept, kx_engine_budget *budget) {
  if (kept) kept->budget = budget;
}

int64_t kx_engine_sheets_parse_count(const kx_engine_sheets *kept) {
  return kept ? kept->parse_count : 0;
}

namespace {

sheet_fetcher fetcher_of(kx_engine_sheets *kept, const char *base) {
  return sheet_fetcher{base, kept->bytes, kept->missed, kept->budget,
                       kept->have_checks ? &kept->checks : NULL, kept->env};
}

int page_sheet_blocked(const char *url, void *data) {
  kx_engine_sheets *kept = (kx_engine_sheets *)data;
  return kx_subresource_blocked(kept->page_url, kept->policy, url, KX_CSP_STYLE_SRC, "stylesheet");
}

// A kept parse with an import that could not be fetched is parsed again
// (and the import asked for again) at the next collection; within one
// collection it serves every element it fits.
void drop_if_incomplete(kx_engine_sheets *kept, kept_parse &k) {
  if (k.sheets && k.incomplete && k.used != kept->collections) kept_parse_clear(k);
}

// The kept parse of a style element, parsed now when none fits, with the
// shadow root or frame root the cascade confines it to in *tree; NULL when
// the element gives no sheet. `base` resolves its URLs, `page` is the
// page's URL, which its imports are asked for as.
kept_parse *style_parse(kx_engine_sheets *kept, kx_node *node, const char *base, const char *page,
                        kx_node **tree) {
  kx_css_style_source source = {};
  if (!kx_css_style_element_source(kept->env, node, &source)) return NULL;
  // The base URL resolves the sheet's URLs; the scope number rewrites it.
  std::string key = "style\n";
  key += base ? base : "";
  key += '\n';
  key += source.scope ? source.scope : "";
  key += '\n';
  key += source.text;
  kept_parse &k = kept->parses[key];
  drop_if_incomplete(kept, k);
  if (!k.sheets) {
    k.sheets = g_ptr_array_new();
    kx_stylesheet *sheet = kx_css_style_source_parse(kept->env, &source);
    kept->parse_count++;
    expand_top(k.sheets, sheet, base, NULL, fetcher_of(kept, page), &kept->parse_count,
               &k.incomplete, source.scope);
  }
  *tree = source.shadow_root ? source.shadow_root : source.frame_root;
  kx_css_style_source_clear(&source);
  return &k;
}

// Returns owned (g_free): the absolute URL of a link whose sheet applies,
// through the tab's resolution when it has one and the link is the page's;
// NULL otherwise.
char *link_url(kx_engine_sheets *kept, kx_node *node, const char *base, int in_frame) {
  if (in_frame || !kept->have_checks || !kept->checks.resolve)
    return kx_link_sheet_url(kept->env, node, base);
  if (!kx_link_sheet_applies(kept->env, node)) return NULL;
  return kept->checks.resolve(kx_element_get_attr(node, "href"), kept->checks.data);
}

// A linked sheet, rewritten for the inlined iframe it is linked from when
// there is one (as written when the rewrite gives nothing).
kx_stylesheet *parse_link_bytes(const kx_style_env *env, GBytes *bytes, const char *scope) {
  if (scope) {
    gsize len = 0;
    const char *data = (const char *)g_bytes_get_data(bytes, &len);
    char *scoped = kx_css_scope_css(data, (gssize)len, scope);
    int usable = scoped && *scoped;
    g_free(scoped);
    if (usable) return kx_css_stylesheet_parse_scoped(env, data, (gssize)len, scope);
  }
  return parse_bytes(env, bytes);
}

// The bytes of a link's sheet: the answer handed in, or fetched now.
GBytes *link_bytes(kx_engine_sheets *kept, const char *url, const char *base) {
  if (!kept->answers_only) return fetch_css_bytes(url, fetcher_of(kept, base));
  GBytes *answer = kept->answers ? (GBytes *)g_hash_table_lookup(kept->answers, url) : NULL;
  return answer ? g_bytes_ref(answer) : NULL;
}

// The kept parse of a link element, parsed now when none fits (or the bytes
// fetched for its URL are others), with the frame root the cascade confines
// it to in *tree; NULL when it gives no sheet now. `base` and `page` as for
// style_parse.
kept_parse *link_parse(kx_engine_sheets *kept, kx_node *node, const char *base, const char *page,
                       kx_node **tree) {
  kx_node *frame = kx_node_frame_root_of(node);
  char *url = link_url(kept, node, base, frame != NULL);
  // An answer is handed in only for a URL its requester checked already.
  if (url && !kept->answers_only && import_blocked(fetcher_of(kept, page), url))
    g_clear_pointer(&url, g_free);
  GBytes *bytes = url ? link_bytes(kept, url, page) : NULL;
  if (!bytes) {
    g_free(url);
    return NULL;
  }
  // A sheet of another origin's document is confined by the cascade; one of
  // an inlined iframe of the page's origin is rewritten for its scope.
  char *scope = frame ? NULL : kx_css_assign_iframe_scope(node);
  std::string key = "link\n";
  key += url;
  key += '\n';
  key += scope ? scope : "";
  kept_parse &k = kept->parses[key];
  if (k.sheets && k.bytes != bytes && !g_bytes_equal(k.bytes, bytes)) kept_parse_clear(k);
  drop_if_incomplete(kept, k);
  if (!k.sheets) {
    k.sheets = g_ptr_array_new();
    k.bytes = g_bytes_ref(bytes);
    kx_stylesheet *sheet = parse_link_bytes(kept->env, bytes, scope);
    kept->parse_count++;
    expand_top(k.sheets, sheet, url, url, fetcher_of(kept, page), &kept->parse_count,
               &k.incomplete, scope);
  }
  *tree = frame;
  g_free(scope);
  g_bytes_unref(bytes);
  g_free(url);
  return &k;
}

}  // namespace

void kx_engine_sheets_collect(const kx_style_env *env, kx_engine_sheets *kept, kx_node *document,
                              const char *base_url,
                              const kx_js *js, GPtrArray *sheets, GPtrArray *scopes) {
  if (!kept || !sheets) return;
  kept->collections++;
  kept->env = env;
  uint64_t generation = kx_js_dom_generation(js);
  if (!js || !kept->have_elements || generation != kept->generation) {
    kept->elements.clear();
    if (document) find_sheet_elements(document, base_url, kept->elements, 0);
    kept->have_elements = js != NULL;
    kept->generation = generation;
  }
  kept->missed = new_seen_set();
  if (!kept->answers_only) prefetch_links(kept->elements, base_url, fetcher_of(kept, base_url));
  for (kx_node *node : kept->elements) {
    kx_node *tree = NULL;
    const char *base = element_base(node, base_url);
    kept_parse *k = node->tag_id == KX_TAG_STYLE
                        ? style_parse(kept, node, base, base_url, &tree)
                        : link_parse(kept, node, base, base_url, &tree);
    if (!k) continue;
    for (guint i = 0; i < k->sheets->len; i++) {
      g_ptr_array_add(sheets, g_ptr_array_index(k->sheets, i));
      if (scopes) g_ptr_array_add(scopes, tree);
    }
    k->used = kept->collections;
  }
  // Parses no element took this time are dropped: the caller of the last
  // collection is done with them.
  for (auto it = kept->parses.begin(); it != kept->parses.end();) {
    if (it->second.used == kept->collections) {
      ++it;
      continue;
    }
    kept_parse_clear(it->second);
    it = kept->parses.erase(it);
  }
  g_hash_table_destroy(kept->missed);
  kept->missed = NULL;
  kept->env = NULL;
}

void kx_engine_sheets_set_policy(kx_engine_sheets *kept, const char *page_url,
                                 const kx_csp_policy *policy) {
  if (!kept) return;
  g_free(kept->page_url);
  kept->page_url = g_strdup(page_url);
  kept->policy = policy;
  kept->checks = {};
  kept->checks.blocked = page_sheet_blocked;
  kept->checks.data = kept;
  kept->have_checks = 1;
}

void kx_engine_sheets_set_hooks(kx_engine_sheets *kept, const kx_sheet_hooks *hooks) {
  if (!kept) return;
  kept->policy = NULL;
  kept->checks = hooks ? *hooks : kx_sheet_hooks{};
  kept->have_checks = hooks != NULL;
}

void kx_engine_sheets_take_answers(kx_engine_sheets *kept) {
  if (!kept) return;
  kept->answers_only = 1;
  if (!kept->answers) kept->answers = bytes_table_new();
}

void kx_engine_sheets_hand_in(kx_engine_sheets *kept, const char *url, GBytes *bytes) {
  if (!kept || !url) return;
  kx_engine_sheets_take_answers(kept);
  if (bytes)
    g_hash_table_replace(kept->answers, g_strdup(url), g_bytes_ref(bytes));
  else
    g_hash_table_remove(kept->answers, url);
}

uint32_t kx_engine_sheets_link_sheets(const kx_engine_sheets *kept, const char *url) {
  if (!kept || !url) return 0;
  std::string prefix = std::string("link\n") + url + "\n";
  uint32_t n = 0;
  for (const auto &entry : kept->parses)
    if (entry.first.compare(0, prefix.size(), prefix) == 0 && entry.second.sheets &&
        entry.second.used == kept->collections)
      n += entry.second.sheets->len;
  return n;
}

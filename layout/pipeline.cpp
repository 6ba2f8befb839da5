// The render pipeline: from a parsed document and its sheets to a style
// table and a laid-out box tree. It lays the page out at its meta viewport
// width when that is wider than the viewport (the caller learns that width
// from kx_render_layout_width; the input is never written), computes
// styles, feeds animations and web-font requests,
// applies the text zoom, lays out, runs style and layout a second time when
// container queries meet query containers, and hands the results to the
// receiver named in the request (the root box only after the call has
// returned).
#include <string.h>

#include <vector>

#include "layout/internal.h"
#include "url/kx_url.h"

static const double META_WIDTH_MIN = 320, META_WIDTH_MAX = 4096;

// ---------------------------------------------------------------------------
// Meta viewport
// ---------------------------------------------------------------------------

kx_node *render_find_viewport_meta(kx_node *node) {
  // Pre-order through first-child and next-sibling links without a stack:
  // climbing back up through parent links, never above the start. A frame's
  // document of another origin (below a frame root) is not the page's.
  for (kx_node *n = node; n;) {
    if (n->kind == KX_NODE_ELEMENT && n->tag_id == KX_TAG_META) {
      const char *name = kx_element_get_attr(n, "name");
      if (name && g_ascii_strcasecmp(name, "viewport") == 0) return n;
    }
    if (n->first_child && (n == node || !kx_node_is_frame_root(n))) {
      n = n->first_child;
      continue;
    }
    while (n && n != node && !n->next_sibling) n = n->parent;
    n = n && n != node ? n->next_sibling : NULL;
  }
  return NULL;
}

double render_meta_viewport_width(kx_node *document) {
  kx_node *meta = render_find_viewport_meta(document);
  const char *content = meta ? kx_element_get_attr(meta, "content") : NULL;
  if (!content || !*content) return 0;
  char **pieces = g_strsplit_set(content, ",;", -1);
  double width = 0;
  for (char **piece = pieces; *piece; piece++) {
    char *eq = strchr(*piece, '=');
    if (!eq) continue;
    *eq = '\0';
    char *key = g_strstrip(*piece), *value = g_strstrip(eq + 1);
    if (g_ascii_strcasecmp(key, "width") != 0) continue;
    if (g_ascii_strcasecmp(value, "device-width") == 0) break;
    double n;
    // The leading number, without an exponent ("1e3" reads 1).
    if (!kx_read_number(value, strlen(value), KX_NUMBER_DECIMAL | KX_NUMBER_NO_EXPONENT, &n,
                        NULL))
      continue;
    if (n >= META_WIDTH_MIN && n <= META_WIDTH_MAX) {
      width = n;
      break;
    }
  }
  g_strfreev(pieces);
  return width;
}

double kx_render_layout_width(kx_node *document, double viewport_width) {
  double meta = document ? render_meta_viewport_width(document) : 0;
  return meta > viewport_width ? meta : viewport_width;
}

// ---------------------------------------------------------------------------
// Style pass
// ---------------------------------------------------------------------------

static void feed_animations(const kx_style_env *env, const kx_render_input *in,
                            GHashTable *styles) {
  if (!in->anim) return;
  for (uint32_t i = 0; i < in->sheet_count; i++)
    if (in->sheets[i])
      kx_anim_load_scoped(in->anim, env, in->sheets[i], in->sheet_scopes ? in->sheet_scopes[i] : NULL);
  int64_t now = g_get_monotonic_time();
  GHashTableIter it;
  gpointer node, style;
  g_hash_table_iter_init(&it, styles);
  while (g_hash_table_iter_next(&it, &node, &style))
    kx_anim_observe(in->anim, env, (kx_node *)node, (const kx_style *)style, now);
  kx_anim_prune(in->anim, styles);
}

static void request_fonts(const kx_style_env *env, const kx_render_input *in) {
  if (!kx_font_available()) return;
  for (uint32_t i = 0; i < in->sheet_count; i++) {
    const kx_stylesheet *sheet = in->sheets[i];
    // Web fonts are the page's, found by family across its text: the faces
    // of a frame's document of another origin would restyle the page's
    // text, so they are not loaded.
    if (in->sheet_scopes && kx_node_frame_root_of(in->sheet_scopes[i])) continue;
    uint32_t count = kx_css_stylesheet_font_face_count(sheet);
    for (uint32_t k = 0; k < count; k++) {
      const char *family = NULL, *src = NULL;
      if (!kx_css_stylesheet_font_face(env, sheet, k, &family, &src) || !family || !src) continue;
      char *url = in->resolve_url ? in->resolve_url(src, in->user_data)
                                  : kx_url_resolve(in->base_url, src);
      if (url && (!in->font_allowed || in->font_allowed(url, in->user_data)))
        kx_font_request(in->document, family, url, in->base_url);
      g_free(url);
    }
  }
}

// Scales every length font size once. A value record may be shared with
// rules and other styles (and a rule's record lives on into the next pass),
// so a style never scales its record in place: it gets a new record of its
// own, and zoom cannot compound from pass to pass.
static void apply_text_zoom(const kx_render_input *in, GHashTable *styles) {
  double f = in->text_zoom > 0 ? in->text_zoom : 1;
  if (f - 1 <= 0.001 && 1 - f <= 0.001) return;
  GHashTable *done = g_hash_table_new(NULL, NULL);
  GHashTableIter it;
  gpointer node, value;
  g_hash_table_iter_init(&it, styles);
  while (g_hash_table_iter_next(&it, &node, &value)) {
    kx_style *st = (kx_style *)value;
    if (!st || !g_hash_table_add(done, st)) continue;
    kx_css_value *fs = st->values[KX_PROP_FONT_SIZE];
    if (!fs || fs->kind != KX_CSS_LENGTH) continue;
    double px = layout_clamp_px(fs->length.number * f, fs->length.number);
    st->values[KX_PROP_FONT_SIZE] = kx_css_value_new_length(px, fs->length.unit);
    kx_css_value_free(fs);
  }
  g_hash_table_destroy(done);
}

void render_style_pass(const kx_style_env *env, const kx_render_input *in, GHashTable *styles) {
  if (!in || !styles) return;
  feed_animations(env, in, styles);
  request_fonts(env, in);
  apply_text_zoom(in, styles);
}

// ---------------------------------------------------------------------------
// Query containers
// ---------------------------------------------------------------------------

void render_collect_containers(const kx_box *box, kx_css_container_map *map) {
  if (!box || !map) return;
  std::vector<const kx_box *> stack{box};
  while (!stack.empty()) {
    const kx_box *b = stack.back();
    stack.pop_back();
    const kx_css_value *type = style_value(b->style, KX_PROP_CONTAINER_TYPE);
    if (b->node && type && type->kind == KX_CSS_KEYWORD &&
        g_ascii_strcasecmp(type->text, "normal") != 0) {
      const kx_css_value *name = style_value(b->style, KX_PROP_CONTAINER_NAME);
      kx_css_container_map_add(map, b->node, type->text,
                               name && name->kind == KX_CSS_KEYWORD ? name->text : NULL, b->w,
                               b->h);
    }
    std::vector<const kx_box *> kids;
    for (const kx_box *c = b->first_child; c; c = c->next_sibling) kids.push_back(c);
    for (size_t i = kids.size(); i > 0; i--) stack.push_back(kids[i - 1]);
  }
}

// ---------------------------------------------------------------------------
// Hand-over of the layout root
// ---------------------------------------------------------------------------
//
// The receiver of the root may run page code (the script host runs observer
// callbacks there): code that asks for layout would start a relayout while
// this one is still running, and the caller would not hold the new tree
// yet. So the root is handed over after kx_render_relayout has returned,
// from a high-priority idle callback (or kx_render_deliver). A pending
// hand-over whose tree is freed first is dropped.

namespace {

struct handover {
  kx_render_deliver_root_fn deliver;
  void *data;
  kx_box *root;
  uint64_t serial;
};

// Process-wide, main thread only (the idle callback runs on the main
// loop): the queue serves every page, each entry holding its own receiver
// and tree, and a newer tree replaces only its own receiver's entry.
std::vector<handover> g_pending;
uint64_t g_handover_serial;
guint g_deliver_source;
// Set while a relayout runs. Process-wide on purpose, and safe with several
// pages: a relayout runs to its end on the main thread, and the only calls
// it makes out (resolve_url, font_allowed) start no other page's relayout,
// so nothing can ask for one of another page while it runs. What it does
// refuse is a relayout started from inside the running one (layout's own
// pass state, g_pass_running and its scratch, is one per process), and a
// delivery of trees in the middle of it.
int g_relayout_running;

gboolean deliver_idle(gpointer) {
  g_deliver_source = 0;
  kx_render_deliver();
  return G_SOURCE_REMOVE;
}

// A newer tree for the same receiver replaces the one still waiting.
void queue_handover(kx_render_deliver_root_fn deliver, void *data, kx_box *root) {
  for (size_t i = 0; i < g_pending.size(); i++)
    if (g_pending[i].deliver == deliver && g_pending[i].data == data) {
      g_pending.erase(g_pending.begin() + (long)i);
      break;
    }
  g_pending.push_back({deliver, data, root, ++g_handover_serial});
  if (!g_deliver_source)
    g_deliver_source = g_idle_add_full(G_PRIORITY_HIGH, deliver_idle, NULL, NULL);
}

}  // namespace

void render_forget_tree(const kx_box *root) {
  if (!root) return;
  for (size_t i = 0; i < g_pending.size();)
    if (g_pending[i].root == root)
      g_pending.erase(g_pending.begin() + (long)i);
    else
      i++;
}

void kx_render_deliver(void) {
  if (g_relayout_running) return;
  if (g_deliver_source) {
    g_source_remove(g_deliver_source);
    g_deliver_source = 0;
  }
  // Only the hand-overs queued so far: a relayout started by an observer
  // callback is delivered on the next round, so delivery cannot loop.
  uint64_t last = g_handover_serial;
  while (!g_pending.empty() && g_pending.front().serial <= last) {
    handover h = g_pending.front();
    g_pending.erase(g_pending.begin());
    h.deliver(h.root, h.data);
  }
}

// ---------------------------------------------------------------------------
// kx_render_relayout
// ---------------------------------------------------------------------------

static int sheets_have_container_rules(const kx_render_input *in) {
  for (uint32_t i = 0; i < in->sheet_count; i++)
    if (in->sheets[i] && kx_css_stylesheet_has_container_rules(in->sheets[i])) return 1;
  return 0;
}

// Each computation is counted on the render debug channel, as is each
// table taken over instead.
static GHashTable *compute(const kx_style_env *env, const kx_render_input *in) {
  kx_debug_log_emit(KX_DLOG_RENDER, "cascade", "computed");
  return kx_css_compute_scoped(env, in->document, in->sheets, in->sheet_scopes,
                               (int32_t)in->sheet_count);
}

static kx_box *build(const kx_style_env *env, const kx_render_input *in, GHashTable *styles,
                     double width) {
  return kx_layout_build(env, in->document, styles, in->focus, in->caret_start, in->caret_end,
                         in->images, in->base_url, width);
}

GHashTable *kx_render_relayout(const kx_render_input *in, kx_box **root_out) {
  // The table handed over is this call's to keep or free.
  GHashTable *given = in ? in->styles : NULL;
  if (!root_out || !in || !in->document || g_relayout_running ||
      (in->sheet_count && !in->sheets)) {
    if (root_out) *root_out = NULL;
    if (given) g_hash_table_destroy(given);
    return NULL;
  }
  *root_out = NULL;
  g_relayout_running = 1;

  double width = in->layout_width > 0 ? in->layout_width
                                      : kx_render_layout_width(in->document, in->viewport_width);
  // A shallow copy, handed to every style and layout call of the relayout:
  // it shares what the page's record owns and is never cleared.
  kx_style_env page;
  if (in->style_env)
    page = *in->style_env;
  else
    kx_style_env_init(&page);
  kx_style_env_set_viewport(&page, width, in->viewport_height);
  page.focus = in->focus;
  page.container_map = NULL;
  page.container_w = page.container_h = 0;
  page.document = in->document;  // family lookups below see this page's web fonts
  // The table handed over was computed from the same inputs when the
  // viewport and focus are the ones of this pass.
  GHashTable *styles = NULL;
  if (given && !in->focus && page.viewport_w == in->styles_w &&
      page.viewport_h == in->styles_h) {
    styles = given;
    kx_debug_log_emit(KX_DLOG_RENDER, "cascade", "kept");
  } else if (given) {
    g_hash_table_destroy(given);
  }
  if (!styles) styles = compute(&page, in);
  render_style_pass(&page, in, styles);
  kx_box *root = build(&page, in, styles, width);

  kx_css_container_map *map = kx_css_container_map_new();
  if (in->sheet_count && sheets_have_container_rules(in)) render_collect_containers(root, map);
  if (g_hash_table_size(map) > 0) {
    page.container_map = map;
    GHashTable *styles2 = compute(&page, in);
    page.container_map = NULL;
    render_style_pass(&page, in, styles2);
    kx_box *root2 = build(&page, in, styles2, width);
    kx_box_free(root);
    g_hash_table_destroy(styles);
    styles = styles2;
    root = root2;
  }
  kx_css_container_map_free(map);
  g_relayout_running = 0;

  if (in->deliver_styles) in->deliver_styles(styles, in->deliver_data);
  if (in->deliver_root) queue_handover(in->deliver_root, in->deliver_data, root);
  *root_out = root;
  return styles;
}

// Replaced elements: the URL an img or picture shows (src, srcset with
// sizes, lazy-loading attributes, picture sources), image, video and audio
// boxes with their media records and preset sizes, background images of
// boxes, and inline svg elements turned into standalone SVG documents whose
// decoded pictures live in the pass's image cache.
#include <string.h>

#include <string>
#include <unordered_set>

#include "layout/internal.h"
#include "url/kx_url.h"

// ---------------------------------------------------------------------------
// Small readers
// ---------------------------------------------------------------------------

static int is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The attribute's value when it is present and not empty, else NULL.
static const char *attr_nonempty(const kx_node *el, const char *name) {
  const char *v = kx_element_get_attr(el, name);
  return v && *v ? v : NULL;
}

static int is_data_url(const char *url) { return url && strncmp(url, "data:", 5) == 0; }

double replaced_leading_number(const char *text, double fallback) {
  double n;
  if (!text || !kx_read_number(text, strlen(text), KX_NUMBER_CSS | KX_NUMBER_LEADING_SPACE, &n,
                               NULL))
    return fallback;
  return n;
}

// A width or height attribute as a size: its leading number, 0 when absent,
// unreadable or negative.
static double attr_size(const kx_node *el, const char *name) {
  double n = replaced_leading_number(kx_element_get_attr(el, name), 0);
  return n > 0 ? layout_clamp_px(n, 0) : 0;
}

// A width or height attribute with a default: the default when the
// attribute is absent or holds no number of 0 or more.
static double attr_size_or(const kx_node *el, const char *name, double fallback) {
  double n = replaced_leading_number(kx_element_get_attr(el, name), -1);
  return n >= 0 ? layout_clamp_px(n, 0) : fallback;
}

// ---------------------------------------------------------------------------
// srcset
// ---------------------------------------------------------------------------

// One candidate of a srcset text: byte ranges of its URL and descriptor.
struct srcset_candidate {
  const char *url;
  size_t url_len;
  const char *desc;
  size_t desc_len;
};

// Reads the next candidate at *cursor; 0 at the end of the text.
static int srcset_next(const char **cursor, srcset_candidate *c) {
  const char *p = *cursor;
  for (;;) {
    while (*p == ',' || is_ascii_space(*p)) p++;
    if (!*p) {
      *cursor = p;
      return 0;
    }
    const char *u = p;
    while (*p && *p != ',' && !is_ascii_space(*p)) p++;
    const char *ue = p;
    while (ue > u && ue[-1] == ',') ue--;
    while (*p == ' ' || *p == '\t') p++;
    const char *d = p;
    while (*p && *p != ',') p++;
    const char *de = p;
    while (de > d && (de[-1] == ',' || is_ascii_space(de[-1]))) de--;
    if (ue == u) continue;  // a URL of commas only
    c->url = u;
    c->url_len = (size_t)(ue - u);
    c->desc = d;
    c->desc_len = (size_t)(de - d);
    *cursor = p;
    return 1;
  }
}

// 'w' for a width descriptor, 'x' for a density; *value gets the number
// (densities of 0 or less, and anything unreadable, count as 1x).
static char descriptor_read(const srcset_candidate *c, double *value) {
  const char *p = c->desc, *end = c->desc + c->desc_len;
  double n;
  if (kx_read_number(c->desc, c->desc_len, KX_NUMBER_CSS, &n, &p) && p < end) {
    if (*p == 'w' || *p == 'W') {
      *value = n;
      return 'w';
    }
    if (*p == 'x' || *p == 'X') {
      *value = n > 0 ? n : 1;
      return 'x';
    }
  }
  *value = 1;
  return 'x';
}

// 1 when a candidate's descriptor ends in "w" or "W".
static int srcset_has_w_descriptor(const char *srcset) {
  if (!srcset) return 0;
  const char *p = srcset;
  srcset_candidate c;
  while (srcset_next(&p, &c))
    if (c.desc_len > 0 && (c.desc[c.desc_len - 1] == 'w' || c.desc[c.desc_len - 1] == 'W'))
      return 1;
  return 0;
}

char *first_url_from_srcset_sized(const kx_style_env *env, const char *srcset, const char *sizes) {
  if (!srcset || !*srcset) return NULL;
  // First pass: does any width descriptor occur?
  int any_w = 0;
  const char *p = srcset;
  srcset_candidate c;
  double v;
  while (srcset_next(&p, &c))
    if (descriptor_read(&c, &v) == 'w') any_w = 1;

  // Smallest value not below the floor (the slot width, or 1x), else the
  // largest value; the first of equal values wins.
  srcset_candidate best = {}, largest = {};
  int have_best = 0, have_largest = 0;
  double best_v = 0, largest_v = 0;
  double threshold = 1;
  int slot_known = 0;
  p = srcset;
  while (srcset_next(&p, &c)) {
    char kind = descriptor_read(&c, &v);
    if (any_w && kind != 'w') continue;
    if (any_w && !slot_known) {
      threshold = kx_css_sizes_resolve(env, sizes);
      slot_known = 1;
    }
    if (v >= threshold && (!have_best || v < best_v)) {
      best = c;
      best_v = v;
      have_best = 1;
    }
    if (!have_largest || v > largest_v) {
      largest = c;
      largest_v = v;
      have_largest = 1;
    }
  }
  const srcset_candidate *pick = have_best ? &best : have_largest ? &largest : NULL;
  return pick ? g_strndup(pick->url, pick->url_len) : NULL;
}

// ---------------------------------------------------------------------------
// img and picture URLs
// ---------------------------------------------------------------------------

char *pick_img_url(const kx_style_env *env, const kx_node *element) {
  if (!element) return NULL;
  const char *sizes = kx_element_get_attr(element, "sizes");
  const char *lazy_srcset = attr_nonempty(element, "data-srcset");
  if (!lazy_srcset) lazy_srcset = kx_element_get_attr(element, "data-lazy-srcset");
  char *lazy_pick = first_url_from_srcset_sized(env, lazy_srcset, sizes);
  if (lazy_pick && srcset_has_w_descriptor(lazy_srcset)) return lazy_pick;

  static const char *const kLazySrc[] = {"data-src", "data-original", "data-lazy-src"};
  for (const char *name : kLazySrc) {
    const char *v = attr_nonempty(element, name);
    if (v) {
      g_free(lazy_pick);
      return g_strdup(v);
    }
  }
  if (lazy_pick) return lazy_pick;

  const char *srcset = kx_element_get_attr(element, "srcset");
  const char *src = attr_nonempty(element, "src");
  if (srcset_has_w_descriptor(srcset) || !src || is_data_url(src)) {
    char *u = first_url_from_srcset_sized(env, srcset, sizes);
    if (u) return u;
  }
  return src ? g_strdup(src) : NULL;
}

static kx_node *first_img_child(kx_node *picture) {
  for (kx_node *c = picture->first_child; c; c = c->next_sibling)
    if (node_is_tag(c, KX_TAG_IMG)) return c;
  return NULL;
}

// The URL a picture shows: the first usable source's URL that is not a
// data: URL; else its img child's; else a data: URL met on the way.
static char *pick_picture_url(const kx_style_env *env, kx_node *picture, kx_node *img) {
  char *kept_data = NULL;
  char *found = NULL;
  for (kx_node *s = picture->first_child; s && !found; s = s->next_sibling) {
    if (!node_is_tag(s, KX_TAG_SOURCE)) continue;
    const char *type = attr_nonempty(s, "type");
    if (type && !kx_image_pixbuf_supports_mime(type)) continue;
    const char *media = attr_nonempty(s, "media");
    if (media && !kx_css_media_query_matches(env, media)) continue;
    const char *sizes = kx_element_get_attr(s, "sizes");
    char *tries[3] = {
        first_url_from_srcset_sized(env, kx_element_get_attr(s, "data-srcset"), sizes),
        first_url_from_srcset_sized(env, kx_element_get_attr(s, "srcset"), sizes),
                      attr_nonempty(s, "src") ? g_strdup(kx_element_get_attr(s, "src")) : NULL};
    for (char *&t : tries) {
      if (!t) continue;
      if (!found && !is_data_url(t)) {
        found = t;
        t = NULL;
      } else if (!found && !kept_data) {
        kept_data = t;
        t = NULL;
      }
      g_free(t);
    }
  }
  if (found) {
    g_free(kept_data);
    return found;
  }
  char *own = img ? pick_img_url(env, img) : NULL;
  if (own) {
    g_free(kept_data);
    return own;
  }
  return kept_data;
}

// ---------------------------------------------------------------------------
// Image cache lookups
// ---------------------------------------------------------------------------

// The cache entry of a URL as written, fetched in `mode`: resolved against
// the pass's base URL (the text itself when there is no base or it does not
// resolve). NULL without a cache.
static kx_image *peek_url(layout_pass *pass, const char *url, kx_image_mode mode) {
  kx_image_cache *cache = pass->images;
  if (!cache || !url) return NULL;
  const char *base = pass->base_url;
  char *abs = base && *base ? kx_url_resolve(base, url) : NULL;
  char *key = kx_image_cache_key(abs ? abs : url, mode);
  kx_image *img = kx_image_cache_peek(cache, key);
  g_free(key);
  g_free(abs);
  return img;
}

// ---------------------------------------------------------------------------
// Boxes
// ---------------------------------------------------------------------------

kx_box *build_image_box(layout_pass *pass, kx_node *element) {
  kx_box *box = box_new(KX_BOX_IMAGE);
  kx_node *node = element;
  char *url;
  if (node_is_tag(element, KX_TAG_PICTURE)) {
    kx_node *img = first_img_child(element);
    if (img) node = img;
    url = element->first_child ? pick_picture_url(pass->env, element, img) : NULL;
  } else {
    url = pick_img_url(pass->env, element);
  }
  box->node = node;
  box->w = attr_size(node, "width");
  box->h = attr_size(node, "height");
  kx_box_media *m = box_media(box);
  m->image_url = url;
  m->image_mode = kx_image_mode_of(kx_element_get_attr(node, "crossorigin"));
  m->image = peek_url(pass, url, (kx_image_mode)m->image_mode);
  return box;
}

kx_box *build_content_image_box(layout_pass *pass, const char *url) {
  kx_box *box = box_new(KX_BOX_IMAGE);
  kx_box_media_set_url(box, KX_MEDIA_IMAGE_URL, url);
  box->media->image = peek_url(pass, box->media->image_url, KX_IMAGE_NO_CORS);
  return box;
}

void collect_box_bg_image(layout_pass *pass, kx_box *box, const kx_style *style) {
  if (!box || !style) return;
  const kx_css_value *v = style->values[KX_PROP_BACKGROUND_IMAGE];
  if (!v || v->kind != KX_CSS_URL) v = style->values[KX_PROP_MASK_IMAGE];
  if (!v || v->kind != KX_CSS_URL || !v->text) return;
  kx_box_media_set_url(box, KX_MEDIA_BG_URL, v->text);
  box->media->bg_image = peek_url(pass, box->media->bg_url, KX_IMAGE_NO_CORS);
}

// The src attribute when not empty, else the first non-empty src of a
// source child.
static const char *media_source(const kx_node *element) {
  const char *src = attr_nonempty(element, "src");
  if (src) return src;
  for (const kx_node *c = element->first_child; c; c = c->next_sibling)
    if (node_is_tag(c, KX_TAG_SOURCE) && attr_nonempty(c, "src"))
      return kx_element_get_attr(c, "src");
  return NULL;
}

kx_box *build_video_box(kx_node *element) {
  kx_box *box = box_new(KX_BOX_VIDEO);
  box->node = element;
  kx_box_media_set_url(box, KX_MEDIA_VIDEO_SRC, media_source(element));
  kx_box_media_set_url(box, KX_MEDIA_POSTER_URL, attr_nonempty(element, "poster"));
  kx_box_media_set_url(box, KX_MEDIA_AUDIO_SRC, attr_nonempty(element, "data-audio-src"));
  box->w = attr_size_or(element, "width", 320);
  box->h = attr_size_or(element, "height", 180);
  return box;
}

kx_box *build_audio_box(kx_node *element) {
  kx_box *box = box_new(KX_BOX_VIDEO);
  box->node = element;
  kx_box_media_set_url(box, KX_MEDIA_AUDIO_SRC, media_source(element));
  if (kx_element_get_attr(element, "controls")) {
    box->w = attr_size_or(element, "width", 250);
    box->h = attr_size_or(element, "height", 32);
  }
  return box;
}

// ---------------------------------------------------------------------------
// Standalone SVG
// ---------------------------------------------------------------------------

static int is_def_element(const char *tag) {
  static const char *const kDefs[] = {"symbol", "linearGradient", "radialGradient", "clipPath",
                                      "mask",   "filter",         "pattern"};
  if (!tag) return 0;
  for (const char *d : kDefs)
    if (strcmp(tag, d) == 0) return 1;
  return 0;
}

void kx_collect_svg_defs(const kx_node *node, GString *out, GHashTable *seen, int depth) {
  if (!node || !out || !seen || depth >= KX_LAYOUT_MAX_DEPTH) return;
  if (node->kind == KX_NODE_ELEMENT && is_def_element(node->name)) {
    const char *id = attr_nonempty(node, "id");
    if (id && !g_hash_table_contains(seen, id)) {
      g_hash_table_add(seen, g_strdup(id));
      char *html = kx_node_outer_html(node);
      if (html) g_string_append(out, html);
      g_free(html);
    }
    return;
  }
  for (const kx_node *c = node->first_child; c; c = c->next_sibling)
    kx_collect_svg_defs(c, out, seen, depth + 1);
}

// The part of the pass record this file keeps, from replaced_pass_begin to
// replaced_pass_end (NULL: not in a pass).
struct replaced_pass_state {
  // The definitions of the whole tree of `defs_root`, collected once per
  // pass and document: every inline svg of a page repeats the same walk
  // otherwise. Outside a pass nothing is kept.
  const kx_node *defs_root = NULL;
  GString *defs = NULL;
  // The inline svg keys the pass's boxes use (see below).
  std::unordered_set<std::string> svg_keys;
};

static const char *document_defs(layout_pass *pass, const kx_node *root, GString **scratch) {
  replaced_pass_state *rs = pass->images ? pass->replaced : NULL;
  if (rs && rs->defs && rs->defs_root == root) return rs->defs->str;
  GString *text = g_string_new(NULL);
  GHashTable *seen = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  kx_collect_svg_defs(root, text, seen, 0);
  g_hash_table_destroy(seen);
  if (!rs) {
    *scratch = text;
    return text->str;
  }
  if (rs->defs) g_string_free(rs->defs, TRUE);
  rs->defs = text;
  rs->defs_root = root;
  return text->str;
}

char *kx_svg_outer_with_defs(layout_pass *pass, const kx_node *svg) {
  if (!svg) return NULL;
  char *html = kx_node_outer_html(svg);
  if (!html) return NULL;
  GString *s = g_string_new(html);
  g_free(html);
  const char *open = strstr(s->str, "<svg");
  if (open) {
    size_t at = (size_t)(open - s->str) + 4;
    const char *gt = strchr(s->str + at, '>');
    std::string tag(s->str + at, gt ? (size_t)(gt - (s->str + at)) : strlen(s->str + at));
    std::string add;
    if (tag.find("xmlns=") == std::string::npos) add += " xmlns=\"http://www.w3.org/2000/svg\"";
    if (tag.find("xmlns:xlink") == std::string::npos)
      add += " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    g_string_insert(s, (gssize)at, add.c_str());
  }
  if (svg->parent) {
    const kx_node *root = svg;
    while (root->parent) root = root->parent;
    GString *scratch = NULL;
    const char *defs = document_defs(pass, root, &scratch);
    const char *gt = strchr(s->str, '>');
    if (defs && *defs && gt) {
      std::string block = std::string("<defs>") + defs + "</defs>";
      g_string_insert(s, (gssize)(gt - s->str) + 1, block.c_str());
    }
    if (scratch) g_string_free(scratch, TRUE);
  }
  return g_string_free(s, FALSE);
}

// ---------------------------------------------------------------------------
// Inline svg pictures in the image cache
// ---------------------------------------------------------------------------
//
// The key names the markup, not the element: a SHA-256 of the serialised
// text with its length. An element freed and another allocated at the same
// address can never show the old picture, and an edited svg gets a new key
// and is decoded again. The same markup shared by many elements (icons) is
// decoded once.
//
// Keys of earlier passes are not reused forever: when a cache holds
// KX_INLINE_SVG_MAX of them, inserting a new one first removes keys that
// the running pass has not used. Keys of the running pass are never
// removed, since its boxes borrow their entries; the boxes of earlier
// passes are freed before a new pass starts.

void replaced_pass_end(layout_pass *pass) {
  replaced_pass_state *rs = pass->replaced;
  if (!rs) return;
  if (rs->defs) g_string_free(rs->defs, TRUE);
  delete rs;
  pass->replaced = NULL;
}

void replaced_pass_begin(layout_pass *pass) {
  replaced_pass_end(pass);
  pass->replaced = new replaced_pass_state;
}

char *inline_svg_key(const char *text, size_t length) {
  if (!text) return NULL;
  char *digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, (const guchar *)text, length);
  char *key = g_strdup_printf("%s%s:%zu", KX_INLINE_SVG_KEY_PREFIX, digest, length);
  g_free(digest);
  return key;
}

// Makes room for one more inline svg entry in the cache.
static void trim_inline_svg_entries(layout_pass *pass, kx_image_cache *cache) {
  GPtrArray *keys = kx_image_cache_keys_with_prefix(cache, KX_INLINE_SVG_KEY_PREFIX);
  if (!keys) return;
  guint count = keys->len;
  for (guint i = 0; i < keys->len && count >= KX_INLINE_SVG_MAX; i++) {
    const char *k = (const char *)keys->pdata[i];
    if (pass->replaced && pass->replaced->svg_keys.count(k)) continue;
    if (kx_image_cache_remove(cache, k)) count--;
  }
  g_ptr_array_free(keys, TRUE);
}

kx_box *build_inline_svg_box(layout_pass *pass, kx_node *element, const kx_style *style) {
  kx_box *box = box_new(KX_BOX_IMAGE);
  box->node = element;
  box->style = style;
  box->w = attr_size(element, "width");
  box->h = attr_size(element, "height");
  kx_image_cache *cache = pass->images;
  if (!cache) return box;
  char *text = kx_svg_outer_with_defs(pass, element);
  if (!text || !*text) {
    g_free(text);
    return box;
  }
  size_t len = strlen(text);
  char *key = inline_svg_key(text, len);
  kx_image *img = kx_image_cache_peek(cache, key);
  if (!img) {
    int32_t w = 0, h = 0;
    kx_texture *tex = kx_image_decode_bytes(text, len, &w, &h);
    if (tex) {
      trim_inline_svg_entries(pass, cache);
      img = kx_image_cache_insert_loaded(cache, key, tex, w, h);
      if (!img) kx_texture_unref(tex);
    }
  }
  g_free(text);
  kx_box_media *m = box_media(box);
  m->image_url = key;
  if (img) {
    if (pass->replaced) pass->replaced->svg_keys.insert(key);
    m->image = img;
    if (box->w <= 0) box->w = img->width > 0 ? img->width : 0;
    if (box->h <= 0) box->h = img->height > 0 ? img->height : 0;
  }
  return box;
}

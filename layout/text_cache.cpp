// The text measure cache: what layout reads of a laid-out PangoLayout (its
// logical extents, pixel size and line starts), keyed by everything that
// decides Pango's result, so that text with the same content, attributes,
// font and width is shaped once however many runs hold it.
//
// Pango lays a layout out as a pure function of: the text; the attribute
// list (type, range and value of each attribute); the layout's settings
// (font description, width, height, wrap, indent, spacing, alignment,
// justification, ellipsizing, auto direction, paragraph mode, tab stops);
// the context's settings (base direction, gravity, language, font options,
// glyph rounding, matrix); and the fonts the font map offers (its serial
// changes when fonts are added). The key is those inputs written out byte by
// byte, and an entry is found by the key's 128-bit keyed digest; a layout
// holding anything the key cannot write (an attribute type registered by
// someone else) is measured directly and not cached. Pango shapes lazily, so
// a hit never shapes at all.
//
// The cache is per thread and kept across passes: a relayout finds its text
// again. It is emptied when its entries come to more than 16 MiB.
//
// Painting keeps laid-out layouts here too (text_cache_shaped): the first
// run painted with a key leaves its layout, shaped, in the entry, and every
// later run with the same key (the same run in the next picture strip, a
// like run elsewhere, the next frame) draws those glyphs instead of shaping
// them again. Colours and decorations are not in the key; painting applies
// them to copies of the kept glyphs. A kept layout also holds the font
// options it was shaped under (the target surface's, which the key does not
// hold), and is handed out only for the same. Kept layouts have a budget of
// their own: past it, they are all let go and the measures stay.
//
// Threading and documents: the table, its byte count, the digest keys and
// the scratch key strings are thread_local, so each thread has a cache of
// its own and no lock is taken. The switch, the limit and the counters are
// plain process-wide values that tests and benchmarks set and read on the
// main thread only. An entry may serve any document laid out on the
// thread: its key holds every input of Pango's result and nothing of the
// page or pass it was first measured for; the pass number an entry keeps
// only counts repeats within a pass (text_cache_repeat_count).
#include <string.h>

#include <pango/pangocairo.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "layout/internal.h"

namespace {

struct layout_unref {
  void operator()(PangoLayout *layout) const { g_object_unref(layout); }
};

struct cached_value {
  text_measure measure;
  int has_measure;
  uint64_t pass;  // the layout pass that last measured with it (0: none)
  std::vector<std::pair<int, int>> ints;  // (tag, value) of text_cache_int
  // The laid-out layout kept for the key (text_cache_shaped,
  // text_cache_measure_keep), the hash of the font options it was shaped
  // under, its share of g_shaped_bytes and whether layout kept it (then it
  // also counts in g_layout_kept_bytes).
  std::unique_ptr<PangoLayout, layout_unref> shaped;
  uint64_t shaped_options;
  size_t shaped_bytes;
  int shaped_by_layout;
};

const size_t kCacheBytesMax = (size_t)16 << 20;
size_t g_limit = kCacheBytesMax;
const size_t kShapedBytesMax = (size_t)16 << 20;
size_t g_shaped_limit = kShapedBytesMax;

// A key's 128-bit SipHash-2-4 under a key drawn at random for each thread:
// entries hold this digest instead of the key's bytes (most of them the
// run's text), which halves the cache's memory. Without the secret, a page
// cannot make two of its texts collide; by chance, two keys collide with a
// probability of about n^2 / 2^129 for n entries.
struct digest {
  uint64_t lo, hi;
  bool operator==(const digest &o) const { return lo == o.lo && hi == o.hi; }
};

struct digest_hash {
  size_t operator()(const digest &d) const { return (size_t)d.lo; }
};

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

#define SIP_ROUND                                                                  \
  do {                                                                             \
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);                      \
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;                                         \
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;                                         \
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);                      \
  } while (0)

// SipHash-2-4 of `len` bytes under (k0, k1): the 128-bit form when `wide`,
// else the 64-bit one in `lo`.
digest siphash(const unsigned char *in, size_t len, uint64_t k0, uint64_t k1, int wide) {
  uint64_t v0 = 0x736f6d6570736575ULL ^ k0, v1 = 0x646f72616e646f6dULL ^ k1;
  uint64_t v2 = 0x6c7967656e657261ULL ^ k0, v3 = 0x7465646279746573ULL ^ k1;
  if (wide) v1 ^= 0xee;
  size_t whole = len & ~(size_t)7;
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t m;
    memcpy(&m, in + i, 8);  // little-endian machines only, as the engine targets
    v3 ^= m;
    SIP_ROUND;
    SIP_ROUND;
    v0 ^= m;
  }
  uint64_t b = (uint64_t)len << 56;
  for (size_t i = 0; i < (len & 7); i++) b |= (uint64_t)in[whole + i] << (8 * i);
  v3 ^= b;
  SIP_ROUND;
  SIP_ROUND;
  v0 ^= b;
  v2 ^= wide ? 0xee : 0xff;
  for (int r = 0; r < 4; r++) SIP_ROUND;
  digest d = {v0 ^ v1 ^ v2 ^ v3, 0};
  if (!wide) return d;
  v1 ^= 0xdd;
  for (int r = 0; r < 4; r++) SIP_ROUND;
  d.hi = v0 ^ v1 ^ v2 ^ v3;
  return d;
}

#undef SIP_ROUND

thread_local uint64_t g_sip_k0, g_sip_k1;
thread_local int g_sip_keyed;

digest key_digest(const std::string &key) {
  if (!g_sip_keyed) {
    g_sip_k0 = ((uint64_t)g_random_int() << 32) | g_random_int();
    g_sip_k1 = ((uint64_t)g_random_int() << 32) | g_random_int();
    g_sip_keyed = 1;
  }
  return siphash((const unsigned char *)key.data(), key.size(), g_sip_k0, g_sip_k1, 1);
}

thread_local std::unordered_map<digest, cached_value, digest_hash> g_cache;
// An entry's bytes besides its line starts and ints: digest, value, and the
// table's node and bucket.
const size_t kEntryBytes = sizeof(digest) + sizeof(cached_value) + 48;
thread_local size_t g_cache_bytes;
// Estimated bytes of the laid-out layouts entries keep, and of those that
// layout kept.
thread_local size_t g_shaped_bytes;
thread_local size_t g_layout_kept_bytes;
thread_local std::string g_key;
thread_local std::unordered_map<std::string, uint32_t> g_settings;
thread_local std::string g_settings_key;
int g_enabled = 1;
uint64_t g_hits;
uint64_t g_repeats;  // hits on entries measured before in the same pass
uint64_t g_misses;

// Pango's settings and attribute values are ints and enums: four bytes
// each keep the keys (and the hashing and comparing of them) short.
void put_int(std::string &k, int32_t v) { k.append((const char *)&v, sizeof v); }

void put_int64(std::string &k, int64_t v) { k.append((const char *)&v, sizeof v); }

void put_double(std::string &k, double v) { k.append((const char *)&v, sizeof v); }

void put_str(std::string &k, const char *s) {
  size_t n = s ? strlen(s) : 0;
  put_int64(k, s ? (int64_t)n : -1);
  if (n) k.append(s, n);
}

// Every field of a font description, read in place (writing it out as a
// string would cost an allocation per key).
void put_desc(std::string &k, const PangoFontDescription *d) {
  if (!d) {
    put_int(k, -1);
    return;
  }
  put_int(k, pango_font_description_get_set_fields(d));
  put_str(k, pango_font_description_get_family(d));
  put_int(k, pango_font_description_get_style(d));
  put_int(k, pango_font_description_get_variant(d));
  put_int(k, pango_font_description_get_weight(d));
  put_int(k, pango_font_description_get_stretch(d));
  put_int(k, pango_font_description_get_size(d));
  put_int(k, pango_font_description_get_size_is_absolute(d));
  put_int(k, pango_font_description_get_gravity(d));
  put_str(k, pango_font_description_get_variations(d));
}

struct attr_writer {
  std::string *key;
  int ok;
};

// Writes one attribute: its type, range and value, through the typed
// readers Pango offers; an attribute no reader knows makes the key unusable.
gboolean write_attr(PangoAttribute *a, gpointer data) {
  attr_writer *w = (attr_writer *)data;
  if (!w->ok) return FALSE;
  std::string &k = *w->key;
  put_int(k, (int32_t)a->klass->type);
  put_int(k, (int32_t)a->start_index);
  put_int(k, (int32_t)a->end_index);
  if (PangoAttrInt *i = pango_attribute_as_int(a)) {
    put_int(k, i->value);
  } else if (PangoAttrFloat *f = pango_attribute_as_float(a)) {
    put_double(k, f->value);
  } else if (PangoAttrString *s = pango_attribute_as_string(a)) {
    put_str(k, s->value);
  } else if (PangoAttrSize *z = pango_attribute_as_size(a)) {
    put_int(k, z->size);
    put_int(k, z->absolute);
  } else if (pango_attribute_as_color(a)) {
    // Colours never change extents or lines: texts differing only in
    // colour share one entry.
  } else if (PangoAttrLanguage *l = pango_attribute_as_language(a)) {
    put_str(k, pango_language_to_string(l->value));
  } else if (PangoAttrFontDesc *fd = pango_attribute_as_font_desc(a)) {
    put_desc(k, fd->desc);
  } else if (PangoAttrFontFeatures *ff = pango_attribute_as_font_features(a)) {
    put_str(k, ff->features);
  } else if (PangoAttrShape *sh = pango_attribute_as_shape(a)) {
    // The rectangles, and the data: an atomic box's line alignment
    // (KX_SHAPE_ALIGN_TOP, KX_SHAPE_ALIGN_BOTTOM or 0), which the line
    // boxes of the measure depend on.
    const PangoRectangle *r[2] = {&sh->ink_rect, &sh->logical_rect};
    for (const PangoRectangle *x : r) {
      put_int(k, x->x);
      put_int(k, x->y);
      put_int(k, x->width);
      put_int(k, x->height);
    }
    put_int64(k, (int64_t)(intptr_t)sh->data);
  } else {
    w->ok = 0;
  }
  return FALSE;  // keep every attribute in the list
}

// Writes the settings a layout shares with most others into `k`: its
// context's and its own, but for the width, height and indent.
void put_settings(std::string &k, PangoLayout *layout) {
  k.clear();
  PangoContext *ctx = pango_layout_get_context(layout);
  const PangoMatrix *mx = pango_context_get_matrix(ctx);
  put_int(k, mx != NULL);
  if (mx) {
    const double m[6] = {mx->xx, mx->xy, mx->yx, mx->yy, mx->x0, mx->y0};
    for (double v : m) put_double(k, v);
  }
  PangoFontMap *map = pango_context_get_font_map(ctx);
  put_int64(k, (int64_t)(uintptr_t)map);
  put_int(k, map ? (int32_t)pango_font_map_get_serial(map) : 0);
  put_int(k, pango_context_get_base_dir(ctx));
  put_int(k, pango_context_get_base_gravity(ctx));
  put_int(k, pango_context_get_gravity_hint(ctx));
  put_int(k, pango_context_get_round_glyph_positions(ctx));
  PangoLanguage *lang = pango_context_get_language(ctx);
  put_str(k, lang ? pango_language_to_string(lang) : NULL);
  put_desc(k, pango_context_get_font_description(ctx));
  const cairo_font_options_t *fo = pango_cairo_context_get_font_options(ctx);
  put_int64(k, fo ? (int64_t)cairo_font_options_hash(fo) : -1);
  put_double(k, pango_cairo_context_get_resolution(ctx));

  put_desc(k, pango_layout_get_font_description(layout));
  put_int(k, pango_layout_get_wrap(layout));
  put_int(k, pango_layout_get_spacing(layout));
  put_double(k, pango_layout_get_line_spacing(layout));
  put_int(k, pango_layout_get_alignment(layout));
  put_int(k, pango_layout_get_justify(layout));
  put_int(k, pango_layout_get_justify_last_line(layout));
  put_int(k, pango_layout_get_ellipsize(layout));
  put_int(k, pango_layout_get_auto_dir(layout));
  put_int(k, pango_layout_get_single_paragraph_mode(layout));
  PangoTabArray *tabs = pango_layout_get_tabs(layout);
  if (tabs) {
    char *s = pango_tab_array_to_string(tabs);
    put_str(k, s);
    g_free(s);
    pango_tab_array_free(tabs);
  } else {
    put_str(k, NULL);
  }
}

// Writes the key of a set-up layout into g_key; 0 when it cannot be cached.
// OPTIMIZATION: the settings (a few hundred bytes, the same for most texts
// of a page) are numbered in g_settings, and the key holds their number:
// entries keep only their own width, attributes and text.
int build_key(PangoLayout *layout) {
  put_settings(g_settings_key, layout);
  auto numbered = g_settings.try_emplace(g_settings_key, (uint32_t)g_settings.size());
  if (numbered.second) g_cache_bytes += g_settings_key.size() + 64;
  std::string &k = g_key;
  k.clear();
  put_int(k, (int32_t)numbered.first->second);
  put_int(k, pango_layout_get_width(layout));
  put_int(k, pango_layout_get_height(layout));
  put_int(k, pango_layout_get_indent(layout));
  PangoAttrList *attrs = pango_layout_get_attributes(layout);
  attr_writer w = {&k, 1};
  if (attrs) {
    PangoAttrList *none = pango_attr_list_filter(attrs, write_attr, &w);
    if (none) pango_attr_list_unref(none);
  }
  put_int(k, -2);  // end of the attributes
  if (!w.ok) return 0;
  const char *text = pango_layout_get_text(layout);
  put_str(k, text);
  return 1;
}

// Empties the entries and the settings' numbers together: a number names
// its settings only as long as the entries made under it live.
void cache_clear(void) {
  g_cache.clear();
  g_settings.clear();
  g_cache_bytes = 0;
  g_shaped_bytes = 0;
  g_layout_kept_bytes = 0;
}

// Lets go of every kept layout; the measures stay.
void shaped_clear(void) {
  for (auto &e : g_cache) {
    e.second.shaped.reset();
    e.second.shaped_bytes = 0;
    e.second.shaped_by_layout = 0;
  }
  g_shaped_bytes = 0;
  g_layout_kept_bytes = 0;
}

// Lets go of the entry's kept layout.
void shaped_drop(cached_value *v) {
  g_shaped_bytes -= v->shaped_bytes;
  if (v->shaped_by_layout) g_layout_kept_bytes -= v->shaped_bytes;
  v->shaped.reset();
  v->shaped_bytes = 0;
  v->shaped_by_layout = 0;
}

void shaped_keep(cached_value *v, PangoLayout *layout, uint64_t options, size_t bytes,
                 int by_layout) {
  v->shaped.reset((PangoLayout *)g_object_ref(layout));
  v->shaped_options = options;
  v->shaped_bytes = bytes;
  v->shaped_by_layout = by_layout;
  g_shaped_bytes += bytes;
  if (by_layout) g_layout_kept_bytes += bytes;
}

// A rough count of what a laid-out layout of `len` bytes of text holds:
// the layout and its context, glyphs, clusters, character attributes,
// items and lines.
size_t shaped_bytes_of(size_t len) { return 2048 + 64 * len; }

void measure_direct(PangoLayout *layout, text_measure *out) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, NULL, &logical);
  out->logical_x = logical.x;
  out->logical_y = logical.y;
  out->logical_w = logical.width;
  out->logical_h = logical.height;
  // What pango_layout_get_pixel_size gives, without laying the extents out
  // a second time: Pango keeps no copy of them.
  pango_extents_to_pixels(&logical, NULL);
  out->pixel_w = logical.width;
  out->pixel_h = logical.height;
  out->line_count = pango_layout_get_line_count(layout);
  inline_measure_lines(layout, out);
}

// The cache entry of the layout's key, made when missing; NULL when the
// layout cannot be cached.
cached_value *entry_for(PangoLayout *layout) {
  if (!g_enabled || !layout || !build_key(layout)) return NULL;
  // One hash of the key, found or made.
  auto found = g_cache.try_emplace(key_digest(g_key));
  auto it = found.first;
  if (!found.second) return &it->second;
  if (g_cache_bytes + kEntryBytes > g_limit) {
    // The key's settings number goes with the clearing: write it again.
    cache_clear();
    if (!build_key(layout)) return NULL;
    it = g_cache.try_emplace(key_digest(g_key)).first;
  }
  g_cache_bytes += kEntryBytes;
  return &it->second;
}

}  // namespace

namespace {

void measure_entry(layout_pass *pass, cached_value *v, PangoLayout *layout, text_measure *out) {
  uint64_t serial = text_memo_pass_serial(pass);
  if (v && v->has_measure) {
    g_hits++;
    if (serial && v->pass == serial) g_repeats++;
    v->pass = serial;
    *out = v->measure;
    return;
  }
  if (v) v->pass = serial;
  g_misses++;
  measure_direct(layout, out);
  if (v) {
    v->measure = *out;
    v->has_measure = 1;
    g_cache_bytes += out->lines.size() * sizeof(text_line) +
                     out->aligned.size() * sizeof(text_line_aligned);
  }
}

int int_entry(cached_value *v, PangoLayout *layout, int tag, int (*fn)(PangoLayout *, void *),
              void *data) {
  if (v) {
    for (const auto &p : v->ints) {
      if (p.first == tag) {
        g_hits++;
        return p.second;
      }
    }
  }
  g_misses++;
  int r = fn(layout, data);
  if (v) {
    v->ints.emplace_back(tag, r);
    g_cache_bytes += sizeof(std::pair<int, int>);
  }
  return r;
}

}  // namespace

void text_cache_measure(layout_pass *pass, PangoLayout *layout, text_measure *out) {
  measure_entry(pass, entry_for(layout), layout, out);
}

int text_cache_int(PangoLayout *layout, int tag, int (*fn)(PangoLayout *, void *), void *data) {
  return int_entry(entry_for(layout), layout, tag, fn, data);
}

// OPTIMIZATION: the measure and an int of one layout under one key: the
// key (the layout's settings, attributes and text written out and hashed)
// is built once.
int text_cache_measure_int(layout_pass *pass, PangoLayout *layout, text_measure *out, int tag,
                           int (*fn)(PangoLayout *, void *), void *data) {
  cached_value *v = entry_for(layout);
  measure_entry(pass, v, layout, out);
  return int_entry(v, layout, tag, fn, data);
}

int text_cache_shaped_room(void) {
  return g_enabled && g_layout_kept_bytes < g_shaped_limit / 2;
}

int text_cache_measure_keep(layout_pass *pass, PangoLayout *layout, text_measure *out,
                            uint64_t options, int tag, int (*fn)(PangoLayout *, void *)) {
  cached_value *v = entry_for(layout);
  uint64_t misses = g_misses;
  measure_entry(pass, v, layout, out);
  int shaped = g_misses != misses;
  int r = fn ? int_entry(v, layout, tag, fn, NULL) : 0;
  // Only a layout this measure laid out is worth keeping; one found in the
  // cache was never shaped.
  if (!v || !shaped || v->shaped) return r;
  size_t bytes = shaped_bytes_of(strlen(pango_layout_get_text(layout)));
  if (g_layout_kept_bytes + bytes > g_shaped_limit / 2) return r;
  shaped_keep(v, layout, options, bytes, 1);
  return r;
}

PangoLayout *text_cache_shaped_find(PangoLayout *layout, uint64_t options) {
  cached_value *v = layout ? entry_for(layout) : NULL;
  if (!v || !v->shaped || v->shaped_options != options) return NULL;
  return (PangoLayout *)g_object_ref(v->shaped.get());
}

PangoLayout *text_cache_shaped(PangoLayout *fresh, uint64_t options) {
  if (!fresh) return NULL;
  cached_value *v = entry_for(fresh);
  if (!v) return (PangoLayout *)g_object_ref(fresh);
  if (v->shaped && v->shaped_options == options)
    return (PangoLayout *)g_object_ref(v->shaped.get());
  shaped_drop(v);
  size_t bytes = shaped_bytes_of(strlen(pango_layout_get_text(fresh)));
  if (bytes > g_shaped_limit) return (PangoLayout *)g_object_ref(fresh);
  // Painting's own layouts have the budget; past it, every kept layout
  // goes (those of the page painted now come back as it is painted).
  if (g_shaped_bytes - g_layout_kept_bytes + bytes > g_shaped_limit) shaped_clear();
  shaped_keep(v, fresh, options, bytes, 0);
  return (PangoLayout *)g_object_ref(fresh);
}

void text_cache_set_shaped_limit(size_t bytes) {
  g_shaped_limit = bytes ? bytes : kShapedBytesMax;
  if (g_shaped_bytes > g_shaped_limit) shaped_clear();
}

size_t text_cache_shaped_bytes(void) { return g_shaped_bytes; }

void text_cache_set_enabled(int enabled) { g_enabled = enabled ? 1 : 0; }

int text_cache_enabled(void) { return g_enabled; }

void text_cache_digest(const std::string &key, uint64_t out[2]) {
  digest d = key_digest(key);
  out[0] = d.lo;
  out[1] = d.hi;
}

void text_cache_clear(void) {
  cache_clear();
  text_memo_kept_clear();
}

void text_cache_set_limit(size_t bytes) { g_limit = bytes ? bytes : kCacheBytesMax; }

uint64_t text_cache_hit_count(void) { return g_hits; }

uint64_t text_cache_repeat_count(void) { return g_repeats; }
uint64_t text_cache_miss_count(void) { return g_misses; }
